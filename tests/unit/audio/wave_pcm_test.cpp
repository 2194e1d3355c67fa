/*
 * Tests CWavePCM's conversion of A-law files into 16-bit mono 8000 Hz WAV files, and its saving of
 * an in-memory take in A-law or WAV form. Each test builds its input in a TempDir and calls
 * ConvertAlawToWave, SaveAlaw or SaveWave. It then compares the output with a header built by
 * VoiceHeader and with samples from the Audio codec, and lists the folder to show that no
 * temporary or partial file is left. Failures are checked by their HRESULT, made from Audio's
 * Win32 error codes, and by the debug line that DebugOutputCapture records. Tests that lower the
 * file size limit or ignore SIGXFSZ restore both right after the call under test.
 */
#include "audio/CWavePCM.h"

#include "audio/ALaw.h"
#include "platform/file/FileIO.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/unit/audio/AudioTestKit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using audiotest::Bytes;
using audiotest::ReadFile;
using audiotest::TempDir;
using audiotest::WriteFile;

HRESULT Win32(long error)
{
    return HRESULT_FROM_WIN32(error);
}

// The high byte is taken from the unsigned value, so -1 gives FF FF and -32768 gives 00 80 with no
// sign extension.
Bytes LittleEndian(std::initializer_list<std::int16_t> samples)
{
    Bytes bytes;
    for (std::int16_t s : samples) {
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xFF));
    }
    return bytes;
}

std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    // The top byte is widened to 32 bits before the shift by 24, so a byte of 0x80 or more cannot
    // land in an int's sign bit; bytes 38 00 00 00 read as 56.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The header of a voice WAV file with `dataLength` bytes of samples, byte by byte.
Bytes VoiceHeader(std::uint32_t dataLength)
{
    // The RIFF size counts everything after its own 8 bytes, which is the 36 header bytes plus the
    // data: 20 bytes of data give 56.
    const std::uint32_t riff = 36 + dataLength;
    Bytes h = {'R',  'I',  'F', 'F', 0,   0,   0,  0, 'W', 'A',
               'V',  'E',  'f', 'm', 't', ' ', 16, 0, 0,   0, // fmt chunk size
               1,    0,    1,   0,                            // PCM, mono
               0x40, 0x1F, 0,   0,                            // 8000 samples per second
               0x80, 0x3E, 0,   0,                            // 16000 bytes per second
               2,    0,    16,  0,                            // block alignment, bits per sample
               'd',  'a',  't', 'a', 0,   0,   0,  0};
    // Writes both lengths low byte first: the RIFF size at offset 4 and the data chunk size at
    // offset 40.
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
        h[40 + i] = static_cast<std::uint8_t>(dataLength >> (8 * i));
    }
    return h;
}

TEST(WavePCMConvert, TenCodesGiveA64ByteFileWithTheFixedHeader)
{
    TempDir dir;
    // Ten codes decode to ten 2-byte samples, so the file is 44 + 20 = 64 bytes.
    const Bytes codes = {0xD5, 0x55, 0xAA, 0x2A, 0x00, 0x80, 0x7F, 0xFF, 0x01, 0x81};
    WriteFile(dir / "in.pcm", codes);

    CWavePCM wave;
    // A format unlike the voice format, set first, shows that the conversion writes its own fixed
    // header and format.
    wave.SetFormat({3, 2, 44100, 1, 4, 8, 0}); // whatever it held, the conversion resets it
    ASSERT_EQ(wave.ConvertAlawToWave((dir / "in.pcm").c_str(), (dir / "out.wav").c_str()), S_OK);

    const Bytes wav = ReadFile(dir / "out.wav");
    ASSERT_EQ(wav.size(), 64u);
    EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), VoiceHeader(20));
    EXPECT_EQ(Get32(wav, 4), 56u);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Rebuilds each sample from its two little-endian bytes and compares it with the library's
        // decoding of the matching code.
        const auto sample = static_cast<std::int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
        EXPECT_EQ(sample, Audio::AlawDecode(codes[i])) << i;
    }
    EXPECT_EQ(wave.Format().wBitsPerSample, 16);
    EXPECT_EQ(wave.Format().nSamplesPerSec, 8000u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.pcm", "out.wav"}));
}

TEST(WavePCMConvert, EmptySourceGivesHeaderOnly)
{
    TempDir dir;
    WriteFile(dir / "empty.pcm", {});
    CWavePCM wave;
    ASSERT_EQ(wave.ConvertAlawToWave((dir / "empty.pcm").c_str(), (dir / "e.wav").c_str()), S_OK);
    EXPECT_EQ(ReadFile(dir / "e.wav"), VoiceHeader(0));
}

TEST(WavePCMConvert, OntoItselfLeavesOnlyTheWaveFile)
{
    TempDir dir;
    // 70000 codes, varied by i * 7, are converted with the same path as source and target, so
    // every code must be read before the file is replaced.
    Bytes codes(70000);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::uint8_t>(i * 7);
    WriteFile(dir / "voice", codes);
    CWavePCM wave;
    ASSERT_EQ(wave.ConvertAlawToWave((dir / "voice").c_str(), (dir / "voice").c_str()), S_OK);

    const Bytes wav = ReadFile(dir / "voice");
    ASSERT_EQ(wav.size(), 44 + 2 * codes.size());
    EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), VoiceHeader(2 * 70000));
    // Re-encoding the last decoded sample gives back the last source code, which shows the tail
    // was converted from the original codes.
    EXPECT_EQ(Audio::AlawEncode(
                  static_cast<std::int16_t>(wav[44 + 2 * 69999] | (wav[45 + 2 * 69999] << 8))),
              codes[69999]);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"voice"});
}

TEST(WavePCMConvert, RealRecordingIsByteForByteWhatSoxWrites)
{
    ORV_SKIP_WITHOUT_SOX();
    TempDir dir;
    const std::string recording = ORVMSG_TEST_DATA_DIR "/audio/voice_message.al";
    ASSERT_GT(ReadFile(recording).size(), 4000u);
    CWavePCM wave;
    ASSERT_EQ(wave.ConvertAlawToWave(recording.c_str(), (dir / "ours.wav").c_str()), S_OK);
    // sox decodes the same A-law file to WAV, and the two files must match byte for byte, header
    // included.
    ASSERT_TRUE(audiotest::SoxDecode(recording, dir / "sox.wav", "wav"));
    EXPECT_EQ(ReadFile(dir / "ours.wav"), ReadFile(dir / "sox.wav"));
}

// Each failure returns its code, writes its debug line, and leaves no file behind.
TEST(WavePCMConvert, BadSourcesAndTargetsFailCleanly)
{
    TempDir dir;
    WriteFile(dir / "ok.pcm", Bytes(100, 0xD5));
    ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string source;
        std::string target;
        HRESULT hr;
    };
    // A missing source or target folder gives file-not-found, a directory in either place gives
    // access-denied, and a regular file used as a folder gives path-not-found.
    const Case cases[] = {
        {dir / "missing.pcm", dir / "out.wav", Win32(Audio::kErrorFileNotFound)},
        {dir / "subdir", dir / "out.wav", Win32(Audio::kErrorAccessDenied)},
        // A pipe has no size and might never end; opening it must not wait for a writer.
        {dir / "fifo", dir / "out.wav", E_INVALIDARG},
        {dir / "ok.pcm", dir / "no/such/dir/out.wav", Win32(Audio::kErrorFileNotFound)},
        {dir / "ok.pcm", dir / "subdir", Win32(Audio::kErrorAccessDenied)},
        {dir / "ok.pcm", dir / "ok.pcm/out.wav", Win32(Audio::kErrorPathNotFound)},
        // The write errors the original left unchecked: reported, not success.
        {dir / "ok.pcm", "/dev/full", Win32(Audio::kErrorDiskFull)},
    };
    for (const Case& c : cases) {
        TestSupport::DebugOutputCapture capture;
        CWavePCM wave;
        EXPECT_EQ(wave.ConvertAlawToWave(c.source.c_str(), c.target.c_str()), c.hr)
            << c.source << " -> " << c.target;
        // Only the prefix up to "hr=0x" is matched, because the hex code differs from case to
        // case.
        EXPECT_TRUE(capture.Contains("CWavePCM::ConvertAlawToWave(" + c.source + ", " + c.target +
                                     ") - hr=0x"))
            << c.source;
    }
    // After every case only the three fixtures remain: no out.wav in the folder and nothing inside
    // subdir.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo", "ok.pcm", "subdir"}));
    EXPECT_EQ(std::filesystem::is_empty(dir / "subdir"), true);

    CWavePCM wave;
    // A null source or target path is refused as an invalid argument.
    EXPECT_EQ(wave.ConvertAlawToWave(nullptr, (dir / "x").c_str()), E_INVALIDARG);
    EXPECT_EQ(wave.ConvertAlawToWave((dir / "ok.pcm").c_str(), nullptr), E_INVALIDARG);
}

// A write that fails halfway (here: the file size limit) leaves the old target untouched and
// no temporary file.
TEST(WavePCMConvert, FailedWriteKeepsThePreviousTarget)
{
    TempDir dir;
    WriteFile(dir / "big.pcm", Bytes(256 * 1024, 0x55));
    WriteFile(dir / "out.wav", Bytes{'o', 'l', 'd'});

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // The 256 KiB source becomes 512 KiB of samples, so a 100 KiB limit makes the write fail part
    // way through.
    small.rlim_cur = 100 * 1024;
    // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of ending the test
    // process. The limit and the handler are restored before any assertion can return early.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of a signal
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CWavePCM wave;
    const HRESULT hr = wave.ConvertAlawToWave((dir / "big.pcm").c_str(), (dir / "out.wav").c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(hr, Win32(Audio::kErrorFileTooLarge));
    // The old target still holds "old", and the listing shows no temporary file next to it.
    EXPECT_EQ(ReadFile(dir / "out.wav"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.pcm", "out.wav"}));
}

TEST(WavePCMConvert, SourceTooLongForTheHeaderIsRefusedBeforeWriting)
{
    TempDir dir;
    const std::string source = dir / "huge.pcm";
    const int fd = open(source.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // A source one code past kMaxAlawSource must be refused before out.wav is created.
    const int sized = ftruncate(fd, static_cast<off_t>(CWavePCM::kMaxAlawSource + 1)); // sparse
    close(fd);
    ASSERT_EQ(sized, 0);
    CWavePCM wave;
    EXPECT_EQ(wave.ConvertAlawToWave(source.c_str(), (dir / "out.wav").c_str()),
              Win32(Audio::kErrorFileTooLarge));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"huge.pcm"});

    std::uint8_t header[Platform::kWavHeaderSize];
    // BuildWavHeader refuses a data length one past kMaxWavDataLength and accepts the maximum, at
    // which the RIFF size field reads as the largest 32-bit value.
    EXPECT_FALSE(Platform::BuildWavHeader(Platform::kVoiceFormat,
                                          Platform::kMaxWavDataLength + 1ull, header));
    ASSERT_TRUE(
        Platform::BuildWavHeader(Platform::kVoiceFormat, Platform::kMaxWavDataLength, header));
    EXPECT_EQ(Get32(Bytes(header, header + 44), 4), 0xFFFFFFFFu);
}

long MaxResidentKiB()
{
    // ru_maxrss is the process's peak resident size, in KiB on Linux, so only growth beyond the
    // earlier peak shows up.
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 1 GiB source (sparse, so it costs no disk) converts in bounded memory: it is streamed,
// never loaded whole.
TEST(WavePCMConvert, OneGigabyteSourceStreamsInBoundedMemory)
{
    TempDir dir;
    const std::string source = dir / "long.pcm";
    const int fd = open(source.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // A file made by ftruncate reads back as 1 GiB of zero codes.
    const int sized = ftruncate(fd, 1ll << 30);
    close(fd);
    ASSERT_EQ(sized, 0);

    const long before = MaxResidentKiB();
    CWavePCM wave;
    // The 2 GiB of output is discarded by /dev/null. A peak growth under 64 MiB shows that neither
    // the source nor the output is held whole in memory.
    EXPECT_EQ(wave.ConvertAlawToWave(source.c_str(), "/dev/null"), S_OK);
    EXPECT_LT(MaxResidentKiB() - before, 64 * 1024) << "KiB of peak memory added";
}

TEST(WavePCMSave, TakeInBothFormsAndTheEmptyTake)
{
    TempDir dir;
    CWavePCM wave;
    // Empty: the A-law save refuses and writes nothing; the WAV save writes a bare header.
    EXPECT_EQ(wave.SaveAlaw((dir / "e.pcm").c_str()), Win32(Audio::kErrorNoData));
    EXPECT_EQ(wave.SaveWave((dir / "e.wav").c_str()), S_OK);
    EXPECT_EQ(ReadFile(dir / "e.wav"), VoiceHeader(0));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"e.wav"});

    // Five whole samples followed by one odd byte, for 11 bytes in all.
    Bytes take = LittleEndian({0, -1, 32767, -32768, 1000});
    take.push_back(0x12); // an odd last byte: no whole sample, dropped from the A-law form
    // The take is appended in two pieces, 4 bytes and then 7, to show that appends join end to
    // end.
    ASSERT_EQ(wave.AppendToTake(take.data(), 4), S_OK);
    ASSERT_EQ(wave.AppendToTake(take.data() + 4, static_cast<std::uint32_t>(take.size() - 4)),
              S_OK);
    ASSERT_EQ(wave.TakeLength(), take.size());

    ASSERT_EQ(wave.SaveAlaw((dir / "t.pcm").c_str()), S_OK);
    // Five codes for the five whole samples; the odd eleventh byte gives no code.
    EXPECT_EQ(ReadFile(dir / "t.pcm"), (Bytes{0xD5, 0x55, 0xAA, 0x2A, Audio::AlawEncode(1000)}));
    ASSERT_EQ(wave.SaveWave((dir / "t.wav").c_str()), S_OK);
    // The WAV form keeps all 11 appended bytes, odd byte included, as its data.
    Bytes expected = VoiceHeader(11);
    expected.insert(expected.end(), take.begin(), take.end());
    EXPECT_EQ(ReadFile(dir / "t.wav"), expected);

    // Saving over an existing file replaces it.
    ASSERT_EQ(wave.SaveAlaw((dir / "t.wav").c_str()), S_OK);
    // Writing the 5-byte A-law form over t.wav leaves exactly 5 bytes, so a save truncates the old
    // file rather than writing into it.
    EXPECT_EQ(ReadFile(dir / "t.wav").size(), 5u);

    wave.ClearTake();
    EXPECT_EQ(wave.TakeLength(), 0u);
    // After ClearTake the A-law save again reports no data and does not touch the existing t.pcm.
    EXPECT_EQ(wave.SaveAlaw((dir / "t.pcm").c_str()), Win32(Audio::kErrorNoData));
    EXPECT_EQ(ReadFile(dir / "t.pcm").size(), 5u); // untouched
}

TEST(WavePCMSave, FailuresAreReportedAndLeaveNothing)
{
    TempDir dir;
    CWavePCM wave;
    const Bytes take = LittleEndian({100, 200, 300});
    ASSERT_EQ(wave.AppendToTake(take.data(), static_cast<std::uint32_t>(take.size())), S_OK);

    // /dev/full accepts the open but fails the write, which both forms report as disk-full; a
    // missing folder gives file-not-found.
    EXPECT_EQ(wave.SaveWave("/dev/full"), Win32(Audio::kErrorDiskFull));
    EXPECT_EQ(wave.SaveAlaw("/dev/full"), Win32(Audio::kErrorDiskFull));
    EXPECT_EQ(wave.SaveWave((dir / "no/dir/x.wav").c_str()), Win32(Audio::kErrorFileNotFound));
    EXPECT_EQ(wave.SaveAlaw(nullptr), E_INVALIDARG);

    // A-law holds 16-bit mono only; a take in another format is refused, not mangled.
    wave.SetFormat({WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0});
    EXPECT_EQ(wave.SaveAlaw((dir / "s.pcm").c_str()), Win32(Audio::kErrorBadFormat));
    // No failed save leaves a file in the folder.
    EXPECT_TRUE(dir.Entries().empty());
}

// Writing through a link replaces the file it names and keeps the link.
TEST(WavePCMSave, SymbolicLinkTargetStaysALink)
{
    TempDir dir;
    WriteFile(dir / "real.wav", Bytes{'o', 'l', 'd'});
    // The link's target is relative, so it resolves inside dir.
    ASSERT_EQ(symlink("real.wav", (dir / "link.wav").c_str()), 0);
    CWavePCM wave;
    // The take is empty, so the save writes a bare header. It must go into real.wav while link.wav
    // stays a link, not be replaced by a new regular file.
    ASSERT_EQ(wave.SaveWave((dir / "link.wav").c_str()), S_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.wav"));
    EXPECT_EQ(ReadFile(dir / "real.wav"), VoiceHeader(0));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.wav", "real.wav"}));
}

} // namespace
