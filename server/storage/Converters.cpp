/*
 * Converts message content into stored files. SpeakToAlaw renders text through the espeak-ng
 * engine into a sample buffer, resamples it to 8 kHz and A-law encodes each sample. MakeFax
 * collects bilevel FaxPage images from a cover text, TIFF sources and text sources, then writes
 * them as one Group 4 TIFF. Both outputs are written through a CAtomicFile opened by OpenConverted
 * and take their name only on Commit. KeepSourceText and ReadSourceText store and read back the
 * text beside a converted file, trimming a partial UTF-8 character at the cut.
 */
#include "server/storage/Converters.h"

#include "audio/ALaw.h"
#include "platform/file/AtomicFile.h"
#include "server/storage/FaxText.h"

#include <espeak-ng/speak_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace OrvServer {

namespace {

constexpr unsigned kOutRate = 8000;
// A source page larger than this many pixels is refused rather than decoded into memory.
constexpr std::uint64_t kMaxSourcePixels = 64ull * 1024 * 1024;

// Held across voice choice, synthesis and synchronisation together, because the callback and voice
// are engine-wide and one conversion's samples must not mix with another's.
std::mutex g_speechMutex; // espeak-ng keeps one engine per process

struct SpeechSink {
    std::vector<short> samples;
};

// Registered as the engine's synth callback. It finds the buffer through the user_data pointer
// that espeak_Synth was given, appends each chunk, and returns 0 so synthesis continues.
int OnSynth(short* wav, int count, espeak_EVENT* events)
{
    auto* sink = static_cast<SpeechSink*>(events != nullptr ? events->user_data : nullptr);
    if (sink != nullptr && wav != nullptr && count > 0)
        sink->samples.insert(sink->samples.end(), wav, wav + count);
    return 0;
}

// A converted file is written beside its name and takes it only when complete.
int OpenConverted(Platform::CAtomicFile& file, const std::string& path)
{
    return file.Open(path.c_str(), Platform::AtomicMode::Replace, ".part");
}

} // namespace

HRESULT SpeakToAlaw(const std::string& text, bool female, const std::string& outPath,
                    std::uint64_t* bytes)
{
    if (text.empty())
        return E_INVALIDARG;
    SpeechSink sink;
    int rate = 0;
    {
        std::lock_guard<std::mutex> lock(g_speechMutex);
        // Started once and kept: the engine does not come back reliably after
        // espeak_Terminate.
        static const int engineRate = [] {
            const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
            if (r > 0)
                espeak_SetSynthCallback(&OnSynth);
            return r;
        }();
        rate = engineRate;
        if (rate <= 0)
            return E_FAIL;
        espeak_ERROR err = espeak_SetVoiceByName(female ? "en+f3" : "en+m3");
        // The size passed includes the terminating NUL, and &sink becomes the user_data that
        // OnSynth reads.
        if (err == EE_OK)
            err = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                               nullptr, &sink);
        if (err == EE_OK)
            err = espeak_Synchronize();
        if (err != EE_OK)
            return E_FAIL;
    }
    if (sink.samples.empty())
        return E_FAIL;
    // Linear interpolation down to 8 kHz; speech from the engine has little energy above
    // 4 kHz, so the missing low-pass filter is not audible on a telephone line.
    const std::size_t inCount = sink.samples.size();
    // The output length scales by 8000 over the engine rate; at a rate of 22050, 22050 input
    // samples give 8000 codes.
    const std::size_t outCount = inCount * kOutRate / static_cast<unsigned>(rate);
    std::vector<std::uint8_t> codes(outCount);
    for (std::size_t i = 0; i < outCount; ++i) {
        // Output sample i sits at input position i*rate/8000. For i = 1 at 22050 Hz that is
        // 2.75625, so k = 2 and the value lies 75.625% of the way from sample 2 to sample 3.
        const double at = static_cast<double>(i) * rate / kOutRate;
        const std::size_t k = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(k);
        const double a = sink.samples[k];
        // Past the last input sample the neighbour is that sample itself, so the final code keeps
        // the last value.
        const double b = k + 1 < inCount ? sink.samples[k + 1] : a;
        codes[i] = Audio::AlawEncode(static_cast<std::int16_t>(a + (b - a) * frac));
    }
    Platform::CAtomicFile file;
    // If any step fails before Commit, E_FAIL is returned and *bytes is left untouched.
    if (OpenConverted(file, outPath) != 0 || file.Write(codes.data(), codes.size()) != 0 ||
        file.Commit() != 0)
        return E_FAIL;
    *bytes = codes.size();
    return S_OK;
}

namespace {

void SilenceTiff()
{
    // call_once resets the handlers only once, even when conversions run on several threads. With
    // null handlers libtiff prints nothing, and callers see only return values.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    });
}

HRESULT ReadTiffPages(const std::string& path, std::vector<FaxPage>* pages)
{
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (in == nullptr)
        return E_FAIL;
    HRESULT hr = S_OK;
    // Reads every directory in turn. A page that fails stops the loop; the pages read before it
    // stay appended to *pages, and the file is still closed below.
    do {
        std::uint32_t w = 0, h = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
        // The product is taken in 64 bits, so a 65536 x 65536 page is measured correctly. The
        // limit of 64 Mi pixels bounds the RGBA buffer at 256 MiB.
        if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > kMaxSourcePixels) {
            hr = E_INVALIDARG;
            break;
        }
        std::vector<std::uint32_t> rgba(static_cast<std::size_t>(w) * h);
        // The image is delivered with row 0 at the top, so rgba is indexed y * w + x from the
        // top-left corner.
        if (TIFFReadRGBAImageOriented(in, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) == 0) {
            hr = E_FAIL;
            break;
        }
        FaxPage page(w, h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t p = rgba[static_cast<std::size_t>(y) * w + x];
                // Luminance is weighted 30/59/11 per cent. Pure red (255,0,0) gives 76 and is
                // marked; pure yellow (255,255,0) gives 226 and stays unmarked.
                const unsigned lum = (TIFFGetR(p) * 30 + TIFFGetG(p) * 59 + TIFFGetB(p) * 11) / 100;
                if (lum < 128)
                    page.Set(x, y);
            }
        }
        pages->push_back(std::move(page));
    } while (TIFFReadDirectory(in) != 0);
    TIFFClose(in);
    return hr;
}

} // namespace

HRESULT MakeFax(const std::string& cover, const std::vector<FaxSource>& sources,
                const std::string& outPath, int* pages)
{
    SilenceTiff();
    std::vector<FaxPage> all;
    // The cover text, when given, is drawn before any source, so it forms the first page or pages.
    if (!cover.empty()) {
        const HRESULT hr = DrawFaxText(cover, &all);
        if (FAILED(hr))
            return hr;
    }
    for (const FaxSource& source : sources) {
        const HRESULT hr =
            source.isTiff ? ReadTiffPages(source.tiffPath, &all) : DrawFaxText(source.text, &all);
        if (FAILED(hr))
            return hr;
    }
    // With no cover, and sources that added no page, there is nothing to write, and the call
    // returns E_INVALIDARG.
    if (all.empty())
        return E_INVALIDARG;
    Platform::CAtomicFile file;
    if (OpenConverted(file, outPath) != 0)
        return E_FAIL;
    // The TIFF writer seeks back to link its directories and closes what it writes to: it
    // gets a descriptor of its own onto the file being written.
    const int fd = ::dup(file.Descriptor());
    TIFF* out = fd < 0 ? nullptr : TIFFFdOpen(fd, outPath.c_str(), "w");
    if (out == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return E_FAIL;
    }
    bool ok = true;
    for (std::size_t i = 0; i < all.size() && ok; ++i) {
        const FaxPage& page = all[i];
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page is one strip, so each page's rows are compressed together.
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.height);
        TIFFSetField(out, TIFFTAG_XRESOLUTION, 204.0);
        TIFFSetField(out, TIFFTAG_YRESOLUTION, 196.0);
        TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Page numbers are zero-based, with the total as the second value; three pages carry 0/3,
        // 1/3 and 2/3.
        TIFFSetField(out, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(i),
                     static_cast<std::uint16_t>(all.size()));
        const std::size_t stride = FaxPage::Stride(page.width);
        // Rows are taken from page.bits at y * stride. This loop and the outer one both stop at
        // the first scanline or directory write that fails.
        for (std::uint32_t y = 0; y < page.height && ok; ++y)
            ok = TIFFWriteScanline(out, const_cast<std::uint8_t*>(&page.bits[y * stride]), y, 0) ==
                 1;
        ok = ok && TIFFWriteDirectory(out) == 1;
    }
    // The TIFF is closed before Commit, so everything libtiff buffered reaches the file before it
    // takes its name.
    TIFFClose(out);
    if (!ok || file.Commit() != 0)
        return E_FAIL;
    *pages = static_cast<int>(all.size());
    return S_OK;
}

HRESULT KeepSourceText(const std::string& convertedPath, const std::string& text)
{
    // The kept text lives at the converted path plus ".txt", the same name ReadSourceText opens.
    const std::string path = convertedPath + ".txt";
    const std::string readable = FaxReadableText(text);
    Platform::CAtomicFile file;
    return file.Open(path.c_str(), Platform::AtomicMode::Replace, ".part") == 0 &&
                   file.Write(readable.data(), readable.size()) == 0 && file.Commit() == 0
               ? S_OK
               : E_FAIL;
}

bool ReadSourceText(Platform::CRegularFile& kept, std::size_t most, std::string* text)
{
    // Reads min(most, bytes remaining); an empty file or a `most` of 0 gives an empty string and
    // true.
    std::string read(static_cast<std::size_t>(std::min<std::uint64_t>(most, kept.Remaining())),
                     '\0');
    if (!read.empty() && kept.ReadExact(read.data(), read.size()) != 0)
        return false;
    if (!read.empty()) {
        // The last character's first byte, and whether all of its bytes came.
        std::size_t lead = read.size() - 1;
        const auto byte = [&read](std::size_t at) { return static_cast<unsigned char>(read[at]); };
        // Walks back over continuation bytes (10xxxxxx) to the lead byte of the last character,
        // stopping at index 0.
        while (lead > 0 && (byte(lead) & 0xC0) == 0x80)
            --lead;
        // The lead byte gives the character's expected length. If the text ends with 0xC3, the
        // first byte of a two-byte character, only 1 of its 2 bytes is present, so the string is
        // cut at that lead byte.
        const std::size_t length = byte(lead) >= 0xF0   ? 4
                                   : byte(lead) >= 0xE0 ? 3
                                   : byte(lead) >= 0xC0 ? 2
                                                        : 1;
        if (read.size() - lead < length)
            read.resize(lead);
    }
    *text = std::move(read);
    return true;
}

bool ReadSourceText(const std::string& convertedPath, std::size_t most, std::string* text)
{
    Platform::CRegularFile kept;
    // Returns false both when no ".txt" file opens and when reading it fails.
    return kept.Open((convertedPath + ".txt").c_str()) == 0 && ReadSourceText(kept, most, text);
}

int TiffPageCount(const std::string& path)
{
    SilenceTiff();
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (in == nullptr)
        return 0;
    int count = 0;
    // Counts directories, so a file that opens counts as at least one page.
    do {
        ++count;
    } while (TIFFReadDirectory(in) != 0);
    TIFFClose(in);
    return count;
}

} // namespace OrvServer
