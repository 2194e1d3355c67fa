// The members that do not reach the client library: null pointers, re-entry, the A-law
// conversion, opening files, the recorder and sound playing (on ALSA's file plugin).

#include "tests/support/TempFolder.h"
#include "tests/support/wave/WaveTestKit.h"
#include "tests/unit/webobject/core/WebCoreTestKit.h"

#include "audio/recorder/CWavePCMDevice.h"
#include "platform/msgqueue/MsgQueue.h"
#include "platform/shell/Shell.h"
#include "platform/wave/WaveFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace webcoretest {
namespace {

namespace fs = std::filesystem;

using TempFolder = orvtest::CTempFolder;

// A missing or unreadable file leaves the stream failed, so the result is an empty string rather
// than an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes in binary mode and truncates any older file. The temporary stream is closed at the end of
// the statement, so the bytes are on disk before the next line reads them.
void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every method of the object, each called once with usable arguments and the given State.
std::vector<std::pair<const char*, std::function<HRESULT(CPellorWebCore&, VARIANT_BOOL*)>>>
EveryMethod(const std::string& file)
{
    // Each entry pairs a member's name, used in failure messages, with one call using the kit's
    // defaults. `file` is captured by value so the lambdas stay usable after this function
    // returns.
    return {
        {"SendMsg", [](CPellorWebCore& c, VARIANT_BOOL* s) { return Send(c, SendArgs{}, s); }},
        {"uploadfile",
         [file](CPellorWebCore& c, VARIANT_BOOL* s) {
             UploadArgs up;
             up.filepath = file;
             return Upload(c, up, s);
         }},
        {"downloadfile",
         [](CPellorWebCore& c, VARIANT_BOOL* s) {
             DownloadArgs down;
             down.StorageFile = "/a/b.pcm";
             down.TargetFolder = "/tmp";
             return Download(c, down, s);
         }},
        {"DeleteMessage",
         [](CPellorWebCore& c, VARIANT_BOOL* s) { return Delete(c, Credentials{}, "J1", s); }},
        {"executefile",
         [file](CPellorWebCore& c, VARIANT_BOOL* s) { return c.executefile(Arg(file), s); }},
        {"InitRecord", [](CPellorWebCore& c, VARIANT_BOOL* s) { return c.InitRecord(s); }},
        {"CloseRecord", [](CPellorWebCore& c, VARIANT_BOOL* s) { return c.CloseRecord(s); }},
        {"Record", [](CPellorWebCore& c, VARIANT_BOOL* s) { return c.Record(s); }},
        {"StopRecord", [](CPellorWebCore& c, VARIANT_BOOL* s) { return c.StopRecord(s); }},
        {"MicPlay", [](CPellorWebCore& c, VARIANT_BOOL* s) { return c.MicPlay(s); }},
        {"StopPlay", [](CPellorWebCore& c, VARIANT_BOOL* s) { return c.StopPlay(s); }},
        {"WavFilePlay",
         [file](CPellorWebCore& c, VARIANT_BOOL* s) { return c.WavFilePlay(Arg(file), s); }},
        {"WavFileStop", [](CPellorWebCore& c, VARIANT_BOOL* s) { return c.WavFileStop(s); }},
        {"pcmtowave",
         [file](CPellorWebCore& c, VARIANT_BOOL* s) { return c.pcmtowave(Arg(file), s); }},
    };
}

// Whatever a stray call could touch: the network (nothing listens at the recommendation
// address), the launcher and the chooser.
class CoreMembers : public ::testing::Test {
protected:
    // Both addresses point at the refusing port. A member that does reach the client library then
    // fails to connect (orvresult "14", as GettersHandOutFreshCopies shows) instead of reaching a
    // server.
    void SetUp() override
    {
        const std::string address = "127.0.0.1:" + std::to_string(refused.Port());
        ::setenv("ORVMSG_RECOMMEND", address.c_str(), 1);
        ::setenv("ORVMSG_FALLBACK", address.c_str(), 1);
        // The shell launcher is replaced by a recorder of (verb, path) pairs. inLauncher lets a
        // test run code while the member that launched is still on the stack.
        Platform::SetShellLauncher([this](std::string_view verb, const std::string& path) {
            launched.emplace_back(std::string(verb), path);
            if (inLauncher)
                inLauncher();
        });
        // The chooser always answers with no folder, so no call ever waits on a dialog.
        Platform::SetFolderChooser([](std::string_view) { return std::nullopt; });
    }
    // Empties both hooks and unsets the variables, so nothing set here carries into the next test.
    void TearDown() override
    {
        Platform::SetShellLauncher({});
        Platform::SetFolderChooser({});
        ::unsetenv("ORVMSG_RECOMMEND");
        ::unsetenv("ORVMSG_FALLBACK");
    }

    // The port must keep refusing for the whole test, so it lives as long as the fixture.
    orvtest::RefusingPort refused;
    TempFolder folder;
    // A fresh core for each test, so every test starts with all properties null.
    CPellorWebCore core;
    // Every launch in call order, as (verb, path).
    std::vector<std::pair<std::string, std::string>> launched;
    std::function<void()> inLauncher;
};

TEST_F(CoreMembers, NullOutPointersRunNothing)
{
    // The source exists, so a member that wrongly ran past its null check would find a file to act
    // on.
    const std::string file = folder.str() + "/x.pcm";
    WriteAll(file, std::string(100, '\x55'));
    // Every method is called with a null State and must answer E_POINTER.
    for (const auto& [name, call] : EveryMethod(file))
        EXPECT_EQ(call(core, nullptr), E_POINTER) << name;
    // No launch, no converted file and no property set: the null check comes before any work.
    EXPECT_TRUE(launched.empty());
    EXPECT_FALSE(fs::exists(folder.str() + "/x.wav"));
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});
    // The getters refuse a null out-pointer in the same way.
    for (Getter getter : {&CPellorWebCore::get_orvuploadpath, &CPellorWebCore::get_FileSize,
                          &CPellorWebCore::get_PageCount, &CPellorWebCore::get_duration,
                          &CPellorWebCore::get_orvresult, &CPellorWebCore::get_PCMFilePath,
                          &CPellorWebCore::get_WAVFilePath, &CPellorWebCore::get_MessageID,
                          &CPellorWebCore::get_SummaryMessageID, &CPellorWebCore::get_MessageCount})
        EXPECT_EQ((core.*getter)(nullptr), E_POINTER);
}

TEST_F(CoreMembers, GettersHandOutFreshCopies)
{
    // -7 is a value no member writes in these tests (they write 0 or 1), so a State still at -7
    // shows the member left it alone.
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Send(core, SendArgs{}, &state), S_OK); // no server: orvresult "14"
    BSTR first = nullptr;
    BSTR second = nullptr;
    ASSERT_EQ(core.get_orvresult(&first), S_OK);
    ASSERT_EQ(core.get_orvresult(&second), S_OK);
    ASSERT_NE(first, nullptr);
    // Different pointers: each read allocates a new BSTR rather than handing out the object's own.
    EXPECT_NE(first, second);
    // "14" is two UTF-16 code units, which makes 4 bytes.
    EXPECT_EQ(SysStringByteLen(first), 4u);
    EXPECT_EQ(SysStringByteLen(second), 4u);
    SysFreeString(first); // the caller's to free; the object's own stays
    SysFreeString(second);
    // After both copies are freed the property still reads "14", so the object kept its own
    // string.
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "14");
}

// A method called while another runs on the thread (here from the launcher, which runs
// inside executefile) is refused and changes nothing: no State written, no file, no launch.
TEST_F(CoreMembers, AMethodIsRefusedWhileAnotherRuns)
{
    const std::string file = folder.str() + "/x.pcm";
    WriteAll(file, std::string(100, '\x55'));
    std::vector<std::pair<std::string, HRESULT>> answers;
    std::vector<VARIANT_BOOL> states;
    // Runs every method from inside the launcher, that is, while the outer executefile has not yet
    // returned.
    inLauncher = [&] {
        for (const auto& [name, call] : EveryMethod(file)) {
            VARIANT_BOOL state = -7;
            answers.emplace_back(name, call(core, &state));
            states.push_back(state);
        }
        // orvresult is still null, so the nested SendMsg and the other nested calls reached
        // nothing.
        EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), std::nullopt);
    };
    VARIANT_BOOL state = -7;
    ASSERT_EQ(core.executefile(Arg(file), &state), S_OK);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(launched.size(), 1u); // the outer call only
    // Every nested call was refused with E_UNEXPECTED.
    for (const auto& [name, hr] : answers)
        EXPECT_EQ(hr, E_UNEXPECTED) << name;
    // No nested call wrote its State.
    for (VARIANT_BOOL s : states)
        EXPECT_EQ(s, -7);
    EXPECT_FALSE(fs::exists(folder.str() + "/x.wav"));
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});

    // Once the outer call returned, the object takes calls again.
    inLauncher = nullptr;
    // The refusal lasts only while the outer call runs: pcmtowave now converts and writes x.wav.
    ASSERT_EQ(core.pcmtowave(Arg(file), &state), S_OK);
    EXPECT_TRUE(fs::exists(folder.str() + "/x.wav"));
}

TEST_F(CoreMembers, ExecutefileHandsTheFileToTheShellAndAnswersTrue)
{
    const std::string text = folder.str() + "/notes.txt";
    WriteAll(text, "some notes\n");
    // The three paths are an existing file, a missing one and the empty string. Each one goes to
    // the launcher unchanged.
    for (const std::string& path : {text, folder.str() + "/missing.txt", std::string()}) {
        launched.clear();
        VARIANT_BOOL state = -7;
        ASSERT_EQ(core.executefile(Arg(path), &state), S_OK);
        // The answer is State 1 whether or not the file exists.
        EXPECT_EQ(state, 1);
        ASSERT_EQ(launched.size(), 1u) << path;
        EXPECT_EQ(launched[0].second, path);
        // A file that cannot be looked at is opened as usual (and fails there).
        if (path != text) {
            // Only the missing and empty paths pin the verb to "Open"; the existing file may get
            // any verb.
            EXPECT_EQ(launched[0].first, "Open") << path;
        }
    }
    // executefile sets no property.
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});
}

TEST_F(CoreMembers, PcmtowaveWritesTheWaveBesideOrInPlace)
{
    const std::string codes(1000, '\xD5'); // A-law for a quiet sample
    // As the expected targets show, each lowercase ".pcm" in the whole path, folder names
    // included, becomes ".wav". A path with none, such as "voice.PCM" or "noext", is converted in
    // place.
    const struct {
        const char* source; // relative to the folder
        const char* target; // where the WAV must be
        const char* mkdirs; // folders to make first
    } cases[] = {
        {"a.pcm", "a.wav", ""},
        {"voice.PCM", "voice.PCM", ""}, // no ".pcm": converted in place
        {"noext", "noext", ""},
        {"x.pcm/a.pcm", "x.wav/a.wav", "x.pcm x.wav"}, // the folder's ".pcm" too
        {"b.pcm.pcm", "b.wav.wav", ""},
    };
    for (const auto& c : cases) {
        std::istringstream dirs(c.mkdirs);
        // mkdirs lists folders separated by spaces. "x.wav" is made so the converted file has a
        // folder to land in.
        for (std::string d; dirs >> d;)
            fs::create_directories(folder.str() + "/" + d);
        const std::string source = folder.str() + "/" + c.source;
        const std::string target = folder.str() + "/" + c.target;
        WriteAll(source, codes);
        VARIANT_BOOL state = -7;
        ASSERT_EQ(core.pcmtowave(Arg(source), &state), S_OK);
        EXPECT_EQ(state, 1);
        const std::string wav = ReadAll(target);
        // The WAV holds a header plus two bytes per code, so 1000 codes give kWavHeaderSize + 2000
        // bytes.
        ASSERT_EQ(wav.size(), Platform::kWavHeaderSize + 2 * codes.size()) << c.source;
        EXPECT_EQ(wav.substr(0, 4), "RIFF") << c.source;
        // Only a conversion written beside its source must leave the source intact; an in-place
        // one overwrites it.
        if (source != target) {
            EXPECT_EQ(ReadAll(source), codes) << "the source stays: " << c.source;
        }
    }
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});
}

TEST_F(CoreMembers, PcmtowaveOfAnUnreadableSourceWritesNothing)
{
    const std::string existing = folder.str() + "/kept.wav";
    WriteAll(existing, "older file");
    // The source exists but is a directory, so it cannot be read as a file.
    fs::create_directory(folder.str() + "/dir.pcm");
    const struct {
        std::string source;
        std::string target;
    } cases[] = {
        {folder.str() + "/missing.pcm", folder.str() + "/missing.wav"},
        {folder.str() + "/kept.pcm", existing}, // missing source, existing target
        {folder.str() + "/dir.pcm", folder.str() + "/dir.wav"},
        {"", ""},
    };
    for (const auto& c : cases) {
        VARIANT_BOOL state = -7;
        // Even a conversion that writes nothing answers S_OK with State 1.
        ASSERT_EQ(core.pcmtowave(Arg(c.source), &state), S_OK);
        EXPECT_EQ(state, 1) << c.source;
        // The existing target keeps its text, so nothing was written over it.
        if (c.target == existing) {
            EXPECT_EQ(ReadAll(existing), "older file");
        } else if (!c.target.empty()) {
            EXPECT_FALSE(fs::exists(c.target)) << c.target;
        }
    }
    // Nothing but what the test made.
    std::vector<std::string> names;
    // Only what the test made may remain, so no stray output was written anywhere in the folder.
    for (const auto& entry : fs::directory_iterator(folder.str()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir.pcm", "kept.wav"}));
}

// Handles this thread's messages one at a time, counting `message`, until `done()`.
template <typename Done>
bool Pump(Done done, UINT message, int* seen,
          std::chrono::seconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MSG msg;
    while (!done()) {
        // Takes one message at a time with PM_REMOVE, counts it if it matches, then dispatches it
        // so the object's window handles it.
        if (Platform::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            *seen += msg.message == message;
            Platform::DispatchMessageA(&msg);
            continue;
        }
        // The deadline is checked only when the queue is empty, so a steady stream of messages
        // keeps the loop going past the timeout.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waits briefly for the next message, then checks done() again.
        Platform::WaitMessage(20);
    }
    // True only once done() held; false means the timeout passed with the queue empty.
    return true;
}

// As the tests below use it, WriteFile("in.raw") supplies what the recorder captures and
// ReadFile("out.raw") returns what playback wrote.
class CoreRecorder : public WaveTest::AlsaFiles {
protected:
    void SetUp() override
    {
        // The base setup runs first. ORVMSG_DOCUMENTS_DIR then points at a temporary folder, where
        // the tests below expect the recorder's files.
        AlsaFiles::SetUp();
        ::setenv("ORVMSG_DOCUMENTS_DIR", documents.str().c_str(), 1);
    }
    void TearDown() override
    {
        // Stops any sound WavFilePlay started before the fixture's folders go away.
        Platform::sndPlaySoundA(nullptr, 0);
        ::unsetenv("ORVMSG_DOCUMENTS_DIR");
    }

    // Calls a member that takes only a State, EXPECTs S_OK and returns the State, which is still
    // -7 if the member left it alone.
    VARIANT_BOOL Call(HRESULT (CPellorWebCore::*member)(VARIANT_BOOL*))
    {
        VARIANT_BOOL state = -7;
        EXPECT_EQ((core.*member)(&state), S_OK);
        return state;
    }

    TempFolder documents;
    CPellorWebCore core;
};

TEST_F(CoreRecorder, NothingRecordsOrPlaysBeforeInitRecord)
{
    // Before InitRecord, recording and playing answer false, while stopping playback and closing
    // answer true.
    EXPECT_EQ(Call(&CPellorWebCore::Record), 0);
    EXPECT_EQ(Call(&CPellorWebCore::MicPlay), 0);
    EXPECT_EQ(Call(&CPellorWebCore::StopRecord), 0);
    EXPECT_EQ(Call(&CPellorWebCore::StopPlay), 1);
    EXPECT_EQ(Call(&CPellorWebCore::CloseRecord), 1);
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});
    // Nothing was written to the documents folder.
    EXPECT_TRUE(fs::is_empty(documents.str()));
}

TEST_F(CoreRecorder, ARecordedTakeIsSavedAsBothFilesAndPlayedBack)
{
    constexpr std::size_t kBuffer = CWavePCMDevice::kRecordBufferBytes;
    // The input holds six buffers, more than the two the test waits for.
    WriteFile("in.raw", Pattern(6 * kBuffer));
    EXPECT_EQ(Call(&CPellorWebCore::InitRecord), 1);
    EXPECT_EQ(Call(&CPellorWebCore::InitRecord), 1); // a second call keeps what it made
    ASSERT_EQ(Call(&CPellorWebCore::Record), 1);
    int buffers = 0;
    // Pumps until two MM_WIM_DATA messages arrive, meaning two buffers were recorded and handed
    // back.
    ASSERT_TRUE(Pump([&] { return buffers == 2; }, MM_WIM_DATA, &buffers));
    ASSERT_EQ(Call(&CPellorWebCore::StopRecord), 1);

    // value_or("") makes a null property fail the path checks below rather than throw.
    const std::string pcm = Property(core, &CPellorWebCore::get_PCMFilePath).value_or("");
    const std::string wav = Property(core, &CPellorWebCore::get_WAVFilePath).value_or("");
    // The take is saved in the documents folder as a .pcm file, and the .wav has the same name
    // beside it.
    EXPECT_EQ(fs::path(pcm).parent_path(), documents.str());
    EXPECT_EQ(fs::path(pcm).extension(), ".pcm");
    EXPECT_EQ(wav, fs::path(pcm).replace_extension(".wav").string());
    // The two buffers handed back, and what the device held at the stop; one code per sample.
    const std::uintmax_t codes = fs::file_size(pcm);
    EXPECT_GE(codes, kBuffer);
    // The WAV holds a header plus two bytes per code of the .pcm.
    EXPECT_EQ(fs::file_size(wav), Platform::kWavHeaderSize + 2 * codes);
    // Only the recorder's two properties changed.
    Snapshot expected;
    expected.PCMFilePath = pcm;
    expected.WAVFilePath = wav;
    // Only PCMFilePath and WAVFilePath changed.
    EXPECT_EQ(Snapshot::Of(core), expected);

    // The stop handled the device's last buffers and its close: the take plays at once.
    WriteFile("out.raw", {});
    // out.raw was emptied first, so its size counts only this playback.
    ASSERT_EQ(Call(&CPellorWebCore::MicPlay), 1);
    int played = 0;
    // Pumps until MM_WOM_CLOSE arrives, meaning playback has ended.
    ASSERT_TRUE(Pump([&] { return played == 1; }, MM_WOM_CLOSE, &played));
    // At least the two recorded buffers came out as samples.
    EXPECT_GE(ReadFile("out.raw").size(), 2 * kBuffer);
    EXPECT_EQ(Call(&CPellorWebCore::StopPlay), 1);
    EXPECT_EQ(Call(&CPellorWebCore::CloseRecord), 1);
    EXPECT_EQ(Call(&CPellorWebCore::Record), 0); // closed: InitRecord again first
}

TEST_F(CoreRecorder, WavFilePlayAndStopAlwaysAnswerTrue)
{
    const auto samples = Pattern(8000, 3);
    WriteWav("tone.wav", samples);
    WriteFile("out.raw", {});
    VARIANT_BOOL state = -7;
    ASSERT_EQ(core.WavFilePlay(Arg(Path("tone.wav")), &state), S_OK);
    EXPECT_EQ(state, 1);
    // Waits until the output holds at least as many bytes as samples, then checks that the samples
    // came first, followed by silence.
    ASSERT_TRUE(WaveTest::WaitUntil([&] { return ReadFile("out.raw").size() >= samples.size(); }));
    WaveTest::ExpectPrefixThenSilence(ReadFile("out.raw"), samples);
    EXPECT_EQ(Call(&CPellorWebCore::WavFileStop), 1);
    EXPECT_EQ(Call(&CPellorWebCore::WavFileStop), 1); // nothing playing
    state = -7;
    // A missing file still answers true.
    ASSERT_EQ(core.WavFilePlay(Arg(Path("missing.wav")), &state), S_OK);
    EXPECT_EQ(state, 1);
    // Playing sets no property.
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});
}

} // namespace
} // namespace webcoretest
