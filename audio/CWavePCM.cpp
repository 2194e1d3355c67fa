/*
 * Saves a voice take as headerless A-law or as a WAV file, and streams an A-law file into a WAV
 * file. Each writer opens a CReplaceFile, writes every piece, and commits only when all writes
 * succeeded; an early return leaves the CReplaceFile to discard what was not committed. The public
 * methods check their arguments, and each failure passes through Fail, which logs one line and
 * returns the same HRESULT. The take is one malloc'd block that AppendToTake grows with realloc
 * and that ClearTake and the destructor free.
 */
#include "audio/CWavePCM.h"

#include "audio/ALaw.h"
#include "platform/debugout/DebugOutput.h"
#include "platform/file/FileIO.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Codes per chunk while streaming. Large enough that system calls cost little against the
// decoding (a 10-minute take is 19 reads and 19 writes), small enough that both buffers stay
// in the cache: a 1 GiB source needs no more than this.
constexpr std::size_t kChunkSamples = 256 * 1024;

std::unique_ptr<std::uint8_t[]> NewBuffer(std::size_t size)
{
    // The nothrow form yields a null pointer instead of throwing, so callers report E_OUTOFMEMORY.
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

HRESULT Fail(const char* operation, const char* path1, const char* path2, HRESULT hr)
{
    // A null first path is printed as "(null)". Callers pass "(null)" themselves for a missing
    // second path, because a null second path selects the one-path line.
    if (path2 != nullptr)
        Platform::DebugPrintf("CWavePCM::%s(%s, %s) - hr=0x%x\r\n", operation,
                              path1 != nullptr ? path1 : "(null)", path2,
                              static_cast<unsigned>(hr));
    else
        Platform::DebugPrintf("CWavePCM::%s(%s) - hr=0x%x\r\n", operation,
                              path1 != nullptr ? path1 : "(null)", static_cast<unsigned>(hr));
    return hr;
}

HRESULT WriteAlaw(const std::uint8_t* take, std::uint32_t samples, const char* path)
{
    auto codes = NewBuffer(kChunkSamples);
    if (!codes)
        return E_OUTOFMEMORY;
    Platform::CReplaceFile file;
    HRESULT hr = file.Open(path);
    // The loop runs only while every earlier step succeeded, and it stops at the first failed Open
    // or Write.
    for (std::uint32_t done = 0; SUCCEEDED(hr) && done < samples;) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSamples, samples - done));
        // The offset is computed in 64 bits; each sample is two bytes of the take.
        Audio::AlawEncodeFromLittleEndian(take + 2ull * done, n, codes.get());
        hr = file.Write(codes.get(), n);
        done += n;
    }
    return SUCCEEDED(hr) ? file.Commit() : hr;
}

HRESULT WriteWave(const WAVEFORMATEX& format, const std::uint8_t* take, std::uint32_t length,
                  const char* path)
{
    std::uint8_t header[Platform::kWavHeaderSize];
    if (!Platform::BuildWavHeader(format, length, header))
        return HRESULT_FROM_WIN32(Audio::kErrorFileTooLarge);
    Platform::CReplaceFile file;
    HRESULT hr = file.Open(path);
    if (SUCCEEDED(hr))
        hr = file.Write(header, sizeof(header));
    // An empty take may have a null pointer, so the data write is skipped and the file holds only
    // the 44-byte header.
    if (SUCCEEDED(hr) && length > 0)
        hr = file.Write(take, length);
    return SUCCEEDED(hr) ? file.Commit() : hr;
}

HRESULT Convert(const char* source, const char* target, CWavePCM::LinkAtTarget link)
{
    Platform::CSourceFile in;
    HRESULT hr = in.Open(source);
    if (FAILED(hr))
        return hr;
    const std::uint64_t size = in.Size();
    std::uint8_t header[Platform::kWavHeaderSize];
    // The size test runs first and short-circuits, so 2 * size is computed only for sizes that
    // cannot overflow. The header is built before the target is opened, so a source that is too
    // large writes nothing.
    if (size > CWavePCM::kMaxAlawSource ||
        !Platform::BuildWavHeader(Platform::kVoiceFormat, 2 * size, header))
        return HRESULT_FROM_WIN32(Audio::kErrorFileTooLarge);
    auto codes = NewBuffer(kChunkSamples);
    std::unique_ptr<std::uint16_t[]> samples(new (std::nothrow) std::uint16_t[kChunkSamples]);
    if (!codes || !samples)
        return E_OUTOFMEMORY;
    // The source stays open while the target is written: when both name the same file, the
    // rename at the end replaces the name, and this descriptor still reads the old bytes.
    Platform::CReplaceFile out;
    hr = out.Open(target, link == CWavePCM::LinkAtTarget::Follow
                              ? Platform::AtomicMode::ReplaceThrough
                              : Platform::AtomicMode::Replace);
    if (SUCCEEDED(hr))
        hr = out.Write(header, sizeof(header));
    // For example, a 600,000-byte source is read in chunks of 262,144, 262,144 and 75,712 codes.
    // The target then holds 44 + 1,200,000 bytes. If the source shrinks, Read fails and nothing is
    // committed.
    for (std::uint64_t done = 0; SUCCEEDED(hr) && done < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSamples, size - done));
        hr = in.Read(codes.get(), n);
        if (FAILED(hr))
            break;
        Audio::AlawDecodeToLittleEndian(codes.get(), n, samples.get());
        hr = out.Write(samples.get(), 2 * n);
        done += n;
    }
    return SUCCEEDED(hr) ? out.Commit() : hr;
}

} // namespace

CWavePCM::CWavePCM() noexcept : format_(Platform::kVoiceFormat) {}

CWavePCM::~CWavePCM()
{
    std::free(take_);
}

HRESULT CWavePCM::SaveAlaw(const char* path)
{
    if (path == nullptr)
        return Fail("SaveAlaw", path, nullptr, E_INVALIDARG);
    if (take_ == nullptr || takeLength_ == 0)
        return Fail("SaveAlaw", path, nullptr, HRESULT_FROM_WIN32(Audio::kErrorNoData));
    // A-law carries one 16-bit mono sample per code; anything else would be mangled.
    if (format_.wFormatTag != WAVE_FORMAT_PCM || format_.wBitsPerSample != 16 ||
        format_.nChannels != 1 || format_.nBlockAlign != 2)
        return Fail("SaveAlaw", path, nullptr, HRESULT_FROM_WIN32(Audio::kErrorBadFormat));
    // A one-byte take passes the earlier check but holds no whole sample.
    const std::uint32_t samples = takeLength_ / 2;
    if (samples == 0)
        return Fail("SaveAlaw", path, nullptr, HRESULT_FROM_WIN32(Audio::kErrorNoData));
    const HRESULT hr = WriteAlaw(take_, samples, path);
    return FAILED(hr) ? Fail("SaveAlaw", path, nullptr, hr) : hr;
}

HRESULT CWavePCM::SaveWave(const char* path)
{
    if (path == nullptr)
        return Fail("SaveWave", path, nullptr, E_INVALIDARG);
    const HRESULT hr = WriteWave(format_, take_, takeLength_, path);
    return FAILED(hr) ? Fail("SaveWave", path, nullptr, hr) : hr;
}

HRESULT CWavePCM::ConvertAlawToWave(const char* source, const char* target, LinkAtTarget link)
{
    if (source == nullptr || target == nullptr)
        return Fail("ConvertAlawToWave", source, target != nullptr ? target : "(null)",
                    E_INVALIDARG);
    // The format is set before the conversion runs, so it stays set even when the conversion
    // fails.
    format_ = Platform::kVoiceFormat;
    const HRESULT hr = Convert(source, target, link);
    return FAILED(hr) ? Fail("ConvertAlawToWave", source, target, hr) : hr;
}

HRESULT CWavePCM::AppendToTake(const void* bytes, std::uint32_t count)
{
    if (count == 0)
        return S_OK;
    if (bytes == nullptr)
        return E_POINTER;
    // This keeps takeLength_ + count within 32 bits. For example, a length of 0xFFFFFFF0 with a
    // count of 0x20 is rejected.
    if (count > 0xFFFFFFFFu - takeLength_)
        return HRESULT_FROM_WIN32(Audio::kErrorFileTooLarge);
    void* grown = std::realloc(take_, static_cast<std::size_t>(takeLength_) + count);
    if (grown == nullptr)
        return E_OUTOFMEMORY; // take_ is still valid and unchanged
    take_ = static_cast<std::uint8_t*>(grown);
    std::memcpy(take_ + takeLength_, bytes, count);
    takeLength_ += count;
    return S_OK;
}

void CWavePCM::ClearTake()
{
    std::free(take_);
    take_ = nullptr;
    takeLength_ = 0;
}
