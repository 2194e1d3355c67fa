// orvmsg record and play against the file-plugin devices, run as a child process.
//
// Capture reads a FIFO the test writes: the device waits for bytes while the test holds the
// FIFO open, so a recording holds exactly what the test wrote; past the end of its source the
// file device hands over frames of no defined content until the stop. The test lets go of the
// FIFO once the tool says it is stopping; the reset of the stop would otherwise wait for bytes
// that never come.

#include "audio/ALaw.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/wave/WaveTestKit.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace WaveTest;
namespace fs = std::filesystem;

namespace {

struct Child {
    pid_t pid = -1;
    int stderrFd = -1;
};

// Runs orvmsg with `args`, stdout into `stdoutPath`, stderr into a pipe the test reads.
Child Spawn(const std::vector<std::string>& args, const std::string& stdoutPath)
{
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::vector<std::string> all{ORVMSG_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    Child child;
    child.pid = orvtest::Spawn(all, orvtest::SpawnOptions{{}, stdoutPath, {}, -1, pipeFds[1]});
    EXPECT_GT(child.pid, 0);
    close(pipeFds[1]);
    child.stderrFd = pipeFds[0];
    return child;
}

// Reads the child's stderr until it contains `needle` or ends; returns what was read.
std::string ReadStderrUntil(const Child& child, const std::string& needle)
{
    std::string text;
    char chunk[256];
    while (text.find(needle) == std::string::npos) {
        const ssize_t n = read(child.stderrFd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

int Finish(Child& child)
{
    char chunk[256];
    while (read(child.stderrFd, chunk, sizeof chunk) > 0) {
    }
    close(child.stderrFd);
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OrvmsgAudioTest : public AlsaFiles {};

TEST_F(OrvmsgAudioTest, RecordSavesWhatTheDeviceGave)
{
    const auto source = Pattern(2 * 16384);
    const int fifo = open(Path("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, source.data(), source.size()), static_cast<ssize_t>(source.size()));
    const std::string out = Path("takes");
    fs::remove_all(out);
    fs::create_directory(out);
    setenv("ORVMSG_CAPTURE_DEVICE", "capfifo", 1);

    // Two seconds of sound (32,000 bytes) are in the second buffer: the command stops there,
    // however fast the device delivers, and saves both buffers.
    Child child = Spawn({"record", "--seconds", "2", "--out", out}, Path("stdout"));
    std::string said = ReadStderrUntil(child, "saving");
    close(fifo);
    said += ReadStderrUntil(child, "orvmsg: saved ");
    ASSERT_EQ(Finish(child), 0) << said;
    EXPECT_NE(said.find("32768 bytes handed back so far"), std::string::npos) << said;
    EXPECT_NE(said.find("orvmsg: saved "), std::string::npos) << said;

    std::ifstream printed(Path("stdout"));
    std::string pcm, wav;
    std::getline(printed, pcm);
    std::getline(printed, wav);
    EXPECT_EQ(fs::path(pcm).parent_path(), out);
    EXPECT_EQ(fs::path(wav), fs::path(pcm).replace_extension(".wav"));
    const auto wavBytes = ReadAll(wav);
    ASSERT_GE(wavBytes.size(), Platform::kWavHeaderSize + source.size());
    const std::vector<std::uint8_t> samples(wavBytes.begin() + Platform::kWavHeaderSize,
                                            wavBytes.end());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), samples.begin()));
    std::vector<std::uint8_t> codes(samples.size() / 2);
    Audio::AlawEncodeFromLittleEndian(samples.data(), codes.size(), codes.data());
    EXPECT_EQ(ReadAll(pcm), codes);
}

TEST_F(OrvmsgAudioTest, PlayWritesTheSamplesToTheDevice)
{
    const auto samples = Pattern(5000);
    std::vector<std::uint8_t> codes(samples.size() / 2);
    Audio::AlawEncodeFromLittleEndian(samples.data(), codes.size(), codes.data());
    std::vector<std::uint8_t> decoded(samples.size());
    Audio::AlawDecodeToLittleEndian(codes.data(), codes.size(), decoded.data());
    WriteWav("voice.wav", samples);
    WriteFile("voice.pcm", codes);

    const struct {
        std::vector<std::string> args;
        const std::vector<std::uint8_t>& expected;
    } cases[] = {
        {{"play", Path("voice.wav")}, samples},
        {{"play", "--take", Path("voice.pcm")}, decoded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        fs::remove(Path("out.raw"));
        Child child = Spawn(c.args, Path("stdout"));
        ASSERT_EQ(Finish(child), 0);
        ExpectPrefixThenSilence(ReadFile("out.raw"), c.expected);
    }
}

TEST_F(OrvmsgAudioTest, UsageErrors)
{
    const std::vector<std::string> cases[] = {
        {"record"},
        {"record", "--seconds", "0"},
        {"record", "--seconds", "x"},
        {"record", "--seconds", "1", "--out", Path("no-such-folder")},
        {"play"},
        {"play", "a.wav", "--take", "b.pcm"},
        {"play", Path("no-such.wav")},
        {"play", "--take", Path("no-such.pcm")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        Child child = Spawn(args, Path("stdout"));
        EXPECT_EQ(Finish(child), 2);
    }
}

} // namespace
