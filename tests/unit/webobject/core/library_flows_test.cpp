// The four members that work through the client library, against the local server: what each
// sends, what reaches the properties, and what a failure leaves in place.

#include "tests/unit/webobject/core/WebCoreTestKit.h"
#include "webobject/core/ScriptText.h"

#include "platform/shell/Shell.h"
#include "platform/text/CodePage.h"
#include "tests/support/TempFolder.h"
#include "tests/unit/platform/ScopedThreadLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace webcoretest {
namespace {

namespace fs = std::filesystem;

// Each test gets its own server child, a fresh core and a temporary folder.
class LibraryFlows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start sets ORVMSG_RECOMMEND and ORVMSG_FALLBACK, so every library call in the test goes
        // to this child.
        server.Start();
        ASSERT_TRUE(orvtest::MakeTempFolder("orv_webcore_files", files));
    }
    void TearDown() override
    {
        // Empties any hooks a test set. The server is stopped before the folder is removed.
        Platform::SetFolderChooser({});
        Platform::SetShellLauncher({});
        server.Stop();
        fs::remove_all(files);
    }

    // Every session the server accepted was closed again by the client.
    void ExpectEverySessionClosed()
    {
        // Counts the occurrences of `what` in the server's log, read again on each call.
        auto count = [&](const std::string& what) {
            const std::string log = server.Log();
            int n = 0;
            for (std::size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        // Polls for up to 100 × 20 ms, about two seconds, because a session's close may reach the
        // log after the member has returned.
        for (int i = 0; i < 100 && count(": closed") < count(": accepted from"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(count(": closed"), count(": accepted from")) << server.Log();
    }

    // Writes `size` bytes of `fill` under `files`. A file of the same name is overwritten.
    std::string MakeFile(const std::string& name, std::size_t size, char fill = '\x55')
    {
        const std::string path = files + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
        return path;
    }

    // Uploads a voice file of `size` bytes as it is; returns its storage path.
    std::string StoreVoiceFile(std::size_t size)
    {
        // Uses UploadArgs' defaults and EXPECTs orvresult "0". Returns "" when orvuploadpath is
        // null.
        UploadArgs up;
        up.filepath = MakeFile("voice.pcm", size);
        VARIANT_BOOL state = -7;
        EXPECT_EQ(Upload(core, up, &state), S_OK);
        EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0");
        return Property(core, &CPellorWebCore::get_orvuploadpath).value_or("");
    }

    ServerProcess server;
    CPellorWebCore core;
    std::string files;
};

TEST_F(LibraryFlows, PropertiesAreNullBeforeAnyOperation)
{
    EXPECT_EQ(Snapshot::Of(core), Snapshot{});
}

TEST_F(LibraryFlows, ASendFillsTheSendPropertiesAndClosesItsSession)
{
    SendArgs send;
    // Three receivers, joined by "|".
    send.Receiver = "01011110001|01011110002|01011110003";
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Send(core, send, &state), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0");
    // One message per receiver: the count is 3, and MessageID holds three ids with a "|" between
    // each pair and none at either end.
    EXPECT_EQ(Property(core, &CPellorWebCore::get_MessageCount), "3");
    const std::string ids = Property(core, &CPellorWebCore::get_MessageID).value_or("");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), '|'), 2) << ids;
    EXPECT_FALSE(ids.front() == '|' || ids.back() == '|') << ids;
    EXPECT_FALSE(Property(core, &CPellorWebCore::get_SummaryMessageID).value_or("").empty());
    // Upload and download properties are not the send's.
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvuploadpath), std::nullopt);
    // One registration, no arrival information (MSGplus is empty) and one send.
    EXPECT_EQ(server.Received("req_regist"), 1);
    EXPECT_EQ(server.Received("req_modify_arrival_info"), 0);
    EXPECT_EQ(server.Received("req_send_message"), 1);
    ExpectEverySessionClosed();
}

TEST_F(LibraryFlows, TheAuthIndexIsReadAsAtoiReadsIt)
{
    const struct {
        const char* authindex;
        const char* orvresult;
        int registrations;
    } cases[] = {
        {"abc", "0", 1},  // no digits: 0, which the account has
        {" 0x9", "0", 1}, // reads 0, stops at the x
        {"-1", "23", 0},  // refused by the library before any network work
    };
    // A running total, because Received counts over the server's whole life.
    int registrations = 0;
    // The cases follow atoi: "abc" reads 0, " 0x9" skips the space and stops at the x, and "-1" is
    // refused with 23 before any registration.
    for (const auto& c : cases) {
        SendArgs send;
        send.authindex = c.authindex;
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Send(core, send, &state), S_OK) << c.authindex;
        EXPECT_EQ(state, 1) << c.authindex;
        EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), c.orvresult) << c.authindex;
        registrations += c.registrations;
        EXPECT_EQ(server.Received("req_regist"), registrations) << c.authindex;
    }
    ExpectEverySessionClosed();
}

TEST_F(LibraryFlows, OnlyTheExactTextTrueSetsTheArrivalInformationFirst)
{
    const struct {
        const char* msgPlus;
        bool arrival;
    } cases[] = {{"true", true}, {"TRUE", false}, {"1", false}, {"", false}, {"true ", false}};
    int arrivals = 0;
    int sends = 0;
    // Only the exact text "true" sends req_modify_arrival_info before the message; every case
    // still sends one message.
    for (const auto& c : cases) {
        SendArgs send;
        send.MSGplus = c.msgPlus;
        send.VMSMessageData = "I am away";
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Send(core, send, &state), S_OK);
        EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0") << c.msgPlus;
        arrivals += c.arrival;
        EXPECT_EQ(server.Received("req_modify_arrival_info"), arrivals) << c.msgPlus;
        EXPECT_EQ(server.Received("req_send_message"), ++sends) << c.msgPlus;
    }
}

TEST_F(LibraryFlows, AnArrivalInformationFailureEndsTheSend)
{
    // Admin waits for the reply, so the server already answers req_modify_arrival_info with 55
    // when the send arrives.
    server.Admin("result req_modify_arrival_info 55");
    SendArgs send;
    send.MSGplus = "true";
    send.VMSMessageData = "I am away";
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Send(core, send, &state), S_OK);
    EXPECT_EQ(state, 1);
    // The server's code reaches orvresult, no message is sent and MessageID stays null.
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "55");
    EXPECT_EQ(server.Received("req_modify_arrival_info"), 1);
    EXPECT_EQ(server.Received("req_send_message"), 0);
    EXPECT_EQ(Property(core, &CPellorWebCore::get_MessageID), std::nullopt);
    ExpectEverySessionClosed();
}

TEST_F(LibraryFlows, SendArgumentsTheRecordCannotCarryAreRefused)
{
    const struct {
        const char* what;
        std::function<void(SendArgs&)> change;
        bool connects; // the library's own check comes after the session opened
    } cases[] = {
        {"MessageCount 0", [](SendArgs& a) { a.MessageCount = "0"; }, true},
        {"MessageCount 2 without a workbook", [](SendArgs& a) { a.MessageCount = "2"; }, false},
        {"MessageCount -1 without a workbook", [](SendArgs& a) { a.MessageCount = "-1"; }, false},
        {"ContentCount 2", [](SendArgs& a) { a.ContentCount = "2"; }, false},
        {"ReserveTime of 16", [](SendArgs& a) { a.ReserveTime = std::string(16, '2'); }, false},
        {"CallbackNo of 32", [](SendArgs& a) { a.CallbackNo = std::string(32, '0'); }, false},
        {"CustomMessageID of 48", [](SendArgs& a) { a.CustomMessageID = std::string(48, 'c'); },
         false},
        {"CallbackURL of 256", [](SendArgs& a) { a.CallbackURL = std::string(256, 'u'); }, false},
        {"Subject of 100", [](SendArgs& a) { a.Subject = std::string(100, 's'); }, false},
        // Bytes count, not characters: 34 Hangul syllables are 102 bytes of UTF-8.
        {"Subject of 102 bytes",
         [](SendArgs& a) {
             a.Subject.clear();
             for (int i = 0; i < 34; ++i)
                 a.Subject += "한";
         },
         false},
    };
    // Only "MessageCount 0" passes the object's own checks and is refused by the library after
    // registering. Every other case is refused before any connection.
    int registrations = 0;
    for (const auto& c : cases) {
        SendArgs send;
        c.change(send);
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Send(core, send, &state), S_OK) << c.what;
        EXPECT_EQ(state, 1) << c.what;
        // Every case answers State 1 with orvresult "23".
        EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "23") << c.what;
        registrations += c.connects;
        EXPECT_EQ(server.Received("req_regist"), registrations) << c.what;
    }
    // No case sent a message.
    EXPECT_EQ(server.Received("req_send_message"), 0);
    ExpectEverySessionClosed();
}

// A workbook with rows ("before"), (long Latin-1 text), (long Hangul text), ("after", 17):
// one message per row makes one message (the only row with a content), one message to all
// reaches every receiver of column 0 (many: the long texts hold "|", which separates numbers).
TEST_F(LibraryFlows, AWorkbookSendsToItsRowsAsBundleExcelSays)
{
    // A name beyond ASCII: the path travels as narrow text, then as wide text.
    const std::string book = files + "/수신자 목록.xls";
    // Copies a workbook from the test data under the non-ASCII name.
    fs::copy_file(std::string(ORVMSG_TEST_DATA_DIR) + "/xlsbiff/long_string.xls", book);
    // The cases show BundleExcel choosing one message per row for the exact text "true" or for
    // text that atoi reads as nonzero ("1", " 7x", "-1"). "", "0", "abc" and "TRUE" send one
    // message to all.
    const struct {
        const char* bundleExcel;
        bool perRow;
    } cases[] = {
        {"", false},  {"true", true}, {"TRUE", false}, {"1", true},
        {"0", false}, {" 7x", true},  {"abc", false},  {"-1", true},
    };
    for (const auto& c : cases) {
        SendArgs send;
        // An empty Receiver leaves the workbook as the only source of receivers.
        send.Receiver = "";
        send.ExcelFilePath = book;
        send.BundleExcel = c.bundleExcel;
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Send(core, send, &state), S_OK);
        ASSERT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0") << c.bundleExcel;
        // atoi of a null property, read as "", gives 0.
        const int count =
            std::atoi(Property(core, &CPellorWebCore::get_MessageCount).value_or("").c_str());
        if (c.perRow) {
            EXPECT_EQ(count, 1) << '"' << c.bundleExcel << '"';
        } else {
            EXPECT_GT(count, 4) << '"' << c.bundleExcel << '"';
        }
    }
    // With a workbook the library takes the count and refuses anything but 1.
    SendArgs send;
    send.ExcelFilePath = book;
    send.MessageCount = "2";
    // One more registration is expected: this refusal (23) comes from the library after the
    // session opened.
    const int registrations = server.Received("req_regist");
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Send(core, send, &state), S_OK);
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "23");
    EXPECT_EQ(server.Received("req_regist"), registrations + 1);
    ExpectEverySessionClosed();
}

// Each length is one below a refused case in SendArgumentsTheRecordCannotCarryAreRefused: 31, 47,
// 255 and 99.
TEST_F(LibraryFlows, TextsThatJustFitTheRecordAreSent)
{
    SendArgs send;
    send.ReserveTime = "";
    send.CallbackNo = std::string(31, '0');
    send.CustomMessageID = std::string(47, 'c');
    send.CallbackURL = "http://127.0.0.1/" + std::string(255 - 17, 'u');
    send.Subject = std::string(99, 's');
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Send(core, send, &state), S_OK);
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0");
    EXPECT_EQ(server.Received("req_send_message"), 1);
}

// A send and then an upload, so that both sets of properties hold values before the failures.
TEST_F(LibraryFlows, AFailedCallKeepsEveryPropertyButOrvresult)
{
    SendArgs send;
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Send(core, send, &state), S_OK);
    StoreVoiceFile(16000);
    Snapshot before = Snapshot::Of(core);
    ASSERT_EQ(before.orvresult, "0");

    const struct {
        const char* what;
        std::function<void()> call;
        const char* orvresult;
    } failures[] = {
        {"send refused by the server",
         [&] {
             // From here on the server answers req_send_message with 77.
             server.Admin("result req_send_message 77");
             ASSERT_EQ(Send(core, send, &state), S_OK);
         },
         "77"},
        {"wrong ticket",
         [&] {
             SendArgs bad;
             bad.authstring = "not-the-ticket";
             ASSERT_EQ(Send(core, bad, &state), S_OK);
         },
         "403"},
        {"upload of a missing file",
         [&] {
             // Expected to answer 21.
             UploadArgs up;
             // Relative: an absolute path that names no local file is a storage path.
             up.filepath = "no-such-voice.pcm";
             ASSERT_EQ(Upload(core, up, &state), S_OK);
         },
         "21"},
        {"download of a missing file",
         [&] {
             DownloadArgs down;
             down.StorageFile = "/no/such/file.pcm";
             down.TargetFolder = files;
             // No code is pinned for this failure; any orvresult other than "0" passes.
             ASSERT_EQ(Download(core, down, &state), S_OK);
         },
         nullptr},
    };
    for (const auto& f : failures) {
        state = -7;
        f.call();
        EXPECT_EQ(state, 1) << f.what;
        Snapshot after = Snapshot::Of(core);
        // A failure shows as an orvresult other than "0".
        EXPECT_NE(after.orvresult, "0") << f.what;
        if (f.orvresult != nullptr) {
            EXPECT_EQ(after.orvresult, f.orvresult) << f.what;
        }
        // Copying the old orvresult in makes the comparison check that every other property kept
        // its value.
        after.orvresult = before.orvresult;
        EXPECT_EQ(after, before) << f.what;
    }
    ExpectEverySessionClosed();
}

TEST_F(LibraryFlows, AnUploadWorksOutThePlayingTimeItselfOnlyForTypeTwo)
{
    // A voice file goes up as it is: the library reports its size and a Duration of 0.
    const struct {
        // The expected durations agree with size / 8000.4, truncated: 16000 gives 1, 24001 gives 2
        // and 800040 gives 100.
        const char* messageType;
        std::size_t size;
        const char* duration;
    } cases[] = {
        {"2", 16000, "1"},   {"2", 24001, "2"}, {"2", 800040, "100"},
        {"02", 24001, "1"}, // not exactly "2": the library's Duration, 0, shown as 1
        {"2 ", 800040, "1"},
    };
    for (const auto& c : cases) {
        UploadArgs up;
        up.MessageType = c.messageType;
        // The same name each time, so each case uploads a file of exactly that size.
        up.filepath = MakeFile("voice.pcm", c.size);
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Upload(core, up, &state), S_OK);
        EXPECT_EQ(state, 1);
        ASSERT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0") << server.Log();
        // FileSize is the local file's byte count, and PageCount is "0".
        EXPECT_EQ(Property(core, &CPellorWebCore::get_FileSize), std::to_string(c.size));
        EXPECT_EQ(Property(core, &CPellorWebCore::get_PageCount), "0");
        EXPECT_EQ(Property(core, &CPellorWebCore::get_duration), c.duration)
            << '"' << c.messageType << "\" " << c.size;
        const std::string stored = Property(core, &CPellorWebCore::get_orvuploadpath).value_or("");
        // The stored path keeps the local base name.
        EXPECT_EQ(stored.substr(stored.rfind('/') + 1), "voice.pcm");
    }
    // Waits for five finish messages, one for each case.
    EXPECT_EQ(server.ReceivedEventually("req_finish_upload", 5), 5);
    ExpectEverySessionClosed();
}

TEST_F(LibraryFlows, AnUploadWithTextConvertsTheTextAndIgnoresTheFile)
{
    UploadArgs up;
    up.MessageData = "Hello from the page";
    up.UploadType = "2"; // female speech
    up.filepath = MakeFile("ignored.pcm", 16000);
    std::string speech;
    for (const char* type : {"2", "02"}) {
        up.MessageType = type;
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Upload(core, up, &state), S_OK);
        ASSERT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0") << server.Log();
        const std::string size = Property(core, &CPellorWebCore::get_FileSize).value_or("");
        // The size differs from the local file's 16000 bytes, so the file was not what went up.
        ASSERT_NE(size, "16000");
        ASSERT_GT(std::atoi(size.c_str()), 0);
        const std::string duration = Property(core, &CPellorWebCore::get_duration).value_or("");
        // For exactly "2" the duration is worked out with PlayingTime from the reported size; for
        // "02" it is the server's own.
        if (std::string(type) == "2") {
            EXPECT_EQ(duration, std::to_string(PellorCOM::PlayingTime(std::atoi(size.c_str()))));
        } else {
            // The server's own measure of the speech, whatever it is, but never 0.
            EXPECT_GE(std::atoi(duration.c_str()), 1) << duration;
        }
        EXPECT_NE(Property(core, &CPellorWebCore::get_orvuploadpath).value_or("").find("ignored"),
                  0u);
    }
    // Two conversions and no storage: with MessageData set, the text goes up instead of the file.
    EXPECT_EQ(server.Received("req_convert_data"), 2);
    EXPECT_EQ(server.Received("req_storage"), 0); // no file went up
}

TEST_F(LibraryFlows, ADownloadLandsInTheGivenFolderWithItsPlayingTime)
{
    const std::string stored = StoreVoiceFile(16000);
    const std::string target = files + "/into";
    fs::create_directory(target);
    DownloadArgs down;
    down.StorageFile = stored;
    down.TargetFolder = target;
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Download(core, down, &state), S_OK);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0") << server.Log();
    // The A-law file arrives as WAV: a 44-byte header and two bytes per sample.
    const std::string local = Property(core, &CPellorWebCore::get_orvuploadpath).value_or("");
    // The stored ".pcm" arrives in the target folder as voice.wav.
    EXPECT_EQ(local, target + "/voice.wav");
    EXPECT_TRUE(fs::is_regular_file(local));
    // 16000 codes make 44 + 2 × 16000 = 32044 bytes.
    EXPECT_EQ(Property(core, &CPellorWebCore::get_FileSize), "32044");
    EXPECT_EQ(Property(core, &CPellorWebCore::get_PageCount), "0");
    EXPECT_EQ(Property(core, &CPellorWebCore::get_duration), "4"); // 32044 / 8000.4
    ExpectEverySessionClosed();
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // Saves any earlier value, then sets the variable, or unsets it when value is null; the
    // destructor restores the earlier state. name_ keeps only the pointer, so the name must
    // outlive the object.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    // Not copyable, so the restore runs only once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(LibraryFlows, TargetFolderTrueIsTheDocumentsFolder)
{
    const std::string stored = StoreVoiceFile(8000);
    const std::string documents = files + "/Documents";
    fs::create_directory(documents);
    // Lasts to the end of the test, then the earlier value comes back.
    ScopedEnv forced("ORVMSG_DOCUMENTS_DIR", documents.c_str());
    DownloadArgs down;
    down.StorageFile = stored;
    down.TargetFolder = "true";
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Download(core, down, &state), S_OK);
    ASSERT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0") << server.Log();
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvuploadpath), documents + "/voice.wav");
    EXPECT_TRUE(fs::is_regular_file(documents + "/voice.wav"));
}

// With an empty TargetFolder and a chooser that gives no folder, the call answers S_FALSE with
// State 0, changes nothing and opens no session.
TEST_F(LibraryFlows, AnEmptyTargetFolderAsksTheUserFirst)
{
    const std::string stored = StoreVoiceFile(8000);
    const Snapshot before = Snapshot::Of(core);
    const int sessions = server.Received("req_regist");

    std::vector<std::string> titles;
    Platform::SetFolderChooser([&](std::string_view title) -> std::optional<std::string> {
        titles.emplace_back(title);
        return std::nullopt;
    });
    DownloadArgs down;
    down.StorageFile = stored;
    VARIANT_BOOL state = -7;
    EXPECT_EQ(Download(core, down, &state), S_FALSE);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(Snapshot::Of(core), before);
    EXPECT_EQ(server.Received("req_regist"), sessions); // no session was opened
    ASSERT_EQ(titles.size(), 1u);
    // The exact title text is checked.
    EXPECT_EQ(titles[0], "저장할 폴더를 지정하세요.");

    const std::string chosen = files + "/chosen";
    fs::create_directory(chosen);
    // Once a folder is chosen, the same arguments download into it.
    Platform::SetFolderChooser([&](std::string_view) { return std::optional(chosen); });
    state = -7;
    EXPECT_EQ(Download(core, down, &state), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvuploadpath), chosen + "/voice.wav");
}

TEST_F(LibraryFlows, ExecuteTrueOpensTheDownloadedFileOnceThePropertiesAreSet)
{
    const std::string stored = StoreVoiceFile(8000);
    struct Opened {
        std::string verb, path, orvresult, uploadPath, sessions;
        HRESULT reentry = S_OK;
    };
    std::vector<Opened> opened;
    Platform::SetShellLauncher([&](std::string_view verb, const std::string& path) {
        // Records what the properties held at the moment of the launch.
        Opened o{std::string(verb),
                 path,
                 Property(core, &CPellorWebCore::get_orvresult).value_or(""),
                 Property(core, &CPellorWebCore::get_orvuploadpath).value_or(""),
                 "",
                 S_OK};
        // The launcher runs inside the member: the object takes no second call meanwhile.
        VARIANT_BOOL state = -7;
        // A call made from inside the launcher is refused with E_UNEXPECTED and leaves its State
        // at -7.
        o.reentry = core.executefile(Arg(path), &state);
        EXPECT_EQ(state, -7);
        // Asks the server for its sessions while the download has not yet returned.
        o.sessions = server.Admin("sessions");
        opened.push_back(o);
    });
    const struct {
        const char* execute;
        bool opens;
    } cases[] = {{"TRUE", false}, {"", false}, {"1", false}, {"true", true}};
    for (const auto& c : cases) {
        opened.clear();
        DownloadArgs down;
        down.StorageFile = stored;
        down.TargetFolder = files;
        down.Execute = c.execute;
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Download(core, down, &state), S_OK);
        ASSERT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0");
        // Only the exact text "true" launches.
        ASSERT_EQ(opened.size(), c.opens ? 1u : 0u) << c.execute;
    }
    // The "true" case, last: what the launcher saw while it ran.
    EXPECT_EQ(opened[0].path, files + "/voice.wav");
    // orvresult and orvuploadpath were already set when the launcher ran.
    EXPECT_EQ(opened[0].orvresult, "0");
    EXPECT_EQ(opened[0].uploadPath, files + "/voice.wav");
    EXPECT_EQ(opened[0].reentry, E_UNEXPECTED);
    // The download's session is still open while the file is opened.
    EXPECT_NE(opened[0].sessions.find("registered"), std::string::npos) << opened[0].sessions;
    // A WAV file has a program where the desktop knows one, else the user is asked.
    EXPECT_TRUE(opened[0].verb == "Open" || opened[0].verb == "Openas") << opened[0].verb;
}

TEST_F(LibraryFlows, ASentJobCanBeDeletedOnce)
{
    SendArgs send;
    send.Receiver = "01022220001|01022220002";
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Send(core, send, &state), S_OK);
    const std::string ids = Property(core, &CPellorWebCore::get_MessageID).value_or("");
    // The first id is the text before the first "|".
    const std::string first = ids.substr(0, ids.find('|'));
    ASSERT_FALSE(first.empty());

    const Snapshot sent = Snapshot::Of(core);
    state = -7;
    ASSERT_EQ(Delete(core, Credentials{}, first, &state), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0");
    // Deleting touches only orvresult.
    EXPECT_EQ(Snapshot::Of(core), sent);

    state = -7;
    ASSERT_EQ(Delete(core, Credentials{}, first, &state), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), "404"); // no such job any more
    // Both delete requests reached the server; the second was answered 404.
    EXPECT_EQ(server.Received("req_delete_message"), 2);
    ExpectEverySessionClosed();
}

// Arguments become text in the thread's codeset, and results come back from it: in EUC-KR a
// Hangul syllable takes two bytes (three in UTF-8), and a folder name is stored in those bytes.
TEST_F(LibraryFlows, TextTravelsInTheThreadsCodeset)
{
    // Sets an EUC-KR locale for this thread, and skips the test where none is available.
    ScopedThreadLocale euckr(ORVMSG_EUCKR_LOCALE);
    if (!euckr.ok())
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    auto hangul = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "한";
        return text;
    };
    // The Subject's length limit applies to the bytes in the thread's codeset, not to UTF-8.
    const struct {
        int syllables;
        const char* orvresult;
    } subjects[] = {{49, "0"}, {50, "23"}}; // 98 and 100 bytes for a 99-byte field
    for (const auto& c : subjects) {
        SendArgs send;
        send.Subject = hangul(c.syllables);
        VARIANT_BOOL state = -7;
        ASSERT_EQ(Send(core, send, &state), S_OK);
        EXPECT_EQ(Property(core, &CPellorWebCore::get_orvresult), c.orvresult) << c.syllables;
    }

    const std::string stored = StoreVoiceFile(8000);
    const std::string folderName = "받은 파일";
    // The folder name as it becomes bytes in the thread's codeset. These bytes differ from its
    // UTF-8 form.
    const std::string onDisk = Platform::Utf16ToNarrow(Platform::Utf8ToUtf16(folderName));
    ASSERT_NE(onDisk, folderName);
    // The folder is made under the codeset bytes; a download addressed to the UTF-8 name must land
    // there.
    fs::create_directory(files + "/" + onDisk);
    DownloadArgs down;
    down.StorageFile = stored;
    down.TargetFolder = files + "/" + folderName;
    VARIANT_BOOL state = -7;
    ASSERT_EQ(Download(core, down, &state), S_OK);
    ASSERT_EQ(Property(core, &CPellorWebCore::get_orvresult), "0") << server.Log();
    EXPECT_TRUE(fs::is_regular_file(files + "/" + onDisk + "/voice.wav"));
    // orvuploadpath comes back converted to the UTF-8 name.
    EXPECT_EQ(Property(core, &CPellorWebCore::get_orvuploadpath),
              files + "/" + folderName + "/voice.wav");
}

TEST_F(LibraryFlows, AConnectFailureShowsTheCodeAndNothingElse)
{
    // Stopping also unsets both variables, and the ScopedEnvs below then point them at a refusing
    // port.
    server.Stop();
    // Both the recommendation and the fallback address refuse.
    orvtest::RefusingPort refused;
    const std::string address = "127.0.0.1:" + std::to_string(refused.Port());
    ScopedEnv recommend("ORVMSG_RECOMMEND", address.c_str());
    ScopedEnv fallback("ORVMSG_FALLBACK", address.c_str());
    const struct {
        const char* what;
        std::function<HRESULT(VARIANT_BOOL*)> call;
    } members[] = {
        {"SendMsg", [&](VARIANT_BOOL* s) { return Send(core, SendArgs{}, s); }},
        {"uploadfile",
         [&](VARIANT_BOOL* s) {
             UploadArgs up;
             up.filepath = MakeFile("v.pcm", 100);
             return Upload(core, up, s);
         }},
        {"downloadfile",
         [&](VARIANT_BOOL* s) {
             DownloadArgs down;
             down.StorageFile = "/a/b.pcm";
             down.TargetFolder = files;
             return Download(core, down, s);
         }},
        {"DeleteMessage", [&](VARIANT_BOOL* s) { return Delete(core, Credentials{}, "J1", s); }},
    };
    for (const auto& m : members) {
        VARIANT_BOOL state = -7;
        ASSERT_EQ(m.call(&state), S_OK) << m.what;
        EXPECT_EQ(state, 1) << m.what;
        // A connection failure leaves orvresult "14", and every other property stays null.
        Snapshot expected;
        expected.orvresult = "14";
        EXPECT_EQ(Snapshot::Of(core), expected) << m.what;
    }
}

} // namespace
} // namespace webcoretest
