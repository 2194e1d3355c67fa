// orvmsg run as a child process, as people and scripts run it, against the in-process local
// server: exit codes, messages for wrong input, JSON parsed back, listen's events, the
// workbook results file, the generated manual page and bash completion.
#include "ORVMSG_VAVU.h"
#include "server/MessageServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"
#include "tests/unit/xlsbiff/XlsTestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using orvtest::ChildRun;

// Drives the orvmsg executable as a child process against an in-process CMessageServer. SetUp
// starts the server and makes a temporary working folder. It also points ORVMSG_RECOMMEND at that
// server and ORVMSG_FALLBACK at a port that refuses connections, so a run can only reach the test
// server. Run puts the tool path first, lets each case's environment override the fixture's, and
// names each run run1, run2 and so on for RunChild. Document parses the single JSON line that a
// --json run prints, and WriteBook stores a workbook built with XlsTest as book.xls for the
// workbook and xls dump cases. TearDown stops any spawned listener before the server and then
// removes the folder.
class OrvmsgProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(server.Start(), S_OK);
        ASSERT_TRUE(orvtest::MakeTempFolder("orvmsg-cli", folder));
        // The fallback port refuses connections, so a run that cannot reach the recommend address
        // fails rather than finding another server.
        env = {"ORVMSG_RECOMMEND=" + server.RecommendHostPort(),
               "ORVMSG_FALLBACK=127.0.0.1:" + std::to_string(refused.Port())};
    }
    void TearDown() override
    {
        // listener stays -1 unless a test spawned one and has not waited for it; the listen test
        // sets it back to -1 after Wait.
        orvtest::Stop(listener);
        server.Stop();
        fs::remove_all(folder);
    }

    ChildRun Run(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {})
    {
        // The tool path becomes argv[0], so cases list only their arguments.
        args.insert(args.begin(), ORVMSG_TOOL);
        // A variable given by the case replaces the fixture's of the same name.
        std::vector<std::string> all = extraEnv;
        for (const std::string& entry : env) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(extraEnv.begin(), extraEnv.end(),
                             [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
                all.push_back(entry);
        }
        // The counter gives each run its own name, run1, run2 and so on, within the same test.
        return orvtest::RunChild(args, all, folder, "run" + std::to_string(++runs), 60s);
    }

    // The one JSON document a --json run wrote; fails the test when there is not exactly one.
    static json Document(const ChildRun& run)
    {
        std::istringstream lines(run.out);
        std::string first, more;
        std::getline(lines, first);
        // A second line passes only if it is empty. A trailing blank line is accepted, but two
        // JSON lines fail the test.
        EXPECT_FALSE(std::getline(lines, more) && !more.empty()) << run.out;
        // With no callback and exceptions disabled, malformed text gives a discarded value instead
        // of throwing, and callers check that with is_discarded.
        return json::parse(first, nullptr, false);
    }

    std::string File(const std::string& name) const { return (folder / name).string(); }
    // `biff` as the Workbook stream of the compound document File("book.xls").
    void WriteBook(const XlsTest::Biff& biff) const
    {
        EXPECT_TRUE(XlsTest::WriteWorkbook(File("book.xls"), biff));
    }

    OrvServer::CMessageServer server;
    orvtest::RefusingPort refused;
    fs::path folder;
    std::vector<std::string> env;
    pid_t listener = -1;
    // Counts the runs of one test and gives each run its name.
    int runs = 0;
};

// 34 Hangul syllables, 3 bytes each in UTF-8.
const std::string kHangul34 = [] {
    std::string text;
    // 34 × 3 = 102 bytes, three more than the 99-byte field that the subject case names in its
    // message.
    for (int i = 0; i < 34; ++i)
        text += "\xEA\xB0\x80"; // U+AC00
    return text;
}();

TEST_F(OrvmsgProgram, WrongInputExitsTwoSaysWhyAndSendsNothing)
{
    // env defaults to empty, so most cases give only the arguments and the text expected in the
    // error output.
    struct Case {
        std::vector<std::string> args;
        std::string says;
        std::vector<std::string> env = {};
    };
    const std::string missing = File("missing.bin");
    // Each says text is a substring that stderr must contain. The cases cover misspelt and unknown
    // options, bad numbers, ranges and dates (2026-02-30 is not a calendar date), missing
    // receivers, missing local files, byte limits and where --json is placed.
    const Case cases[] = {
        {{"send", "--to", "0101", "--text", "Hi", "--tpye", "2"},
         "unknown option --tpye; did you mean --type?"},
        {{"send", "--to", "0101", "--text", "Hi", "--bogus", "1"}, "unknown option --bogus"},
        {{"send", "--to", "0101", "--text", "Hi", "--async", "--wait", "abc"},
         "--wait: \"abc\" is not a whole number"},
        {{"send", "--to", "0101", "--text", "Hi", "--type", "7"}, "\"7\" is out of range: 1 to 4"},
        {{"send", "--to", "0101", "--text", "Hi", "--reserve", "tomorrow"}, "is not a date"},
        {{"send", "--text", "Hi"}, "give the receivers"},
        {{"history", "--from", "2026"}, "--from: \"2026\" is not a date"},
        {{"history", "--to", "2026-02-30"}, "--to: \"2026-02-30\" is not a date"},
        {{"config", "--reports", "maybe"}, "--reports"},
        {{"upload", missing},
         "\"" + missing +
             "\" does not exist on this machine (to use a file already in storage, "
             "name it with --stored PATH)"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"sned"}, "did you mean \"send\"?"},
        {{}, "a command is required"},
        {{"connect"}, "--auth-key: \"x1\" is not a whole number", {"ORVMSG_AUTH_KEY=x1"}},
        // Local files are checked before anything is sent or read.
        {{"send", "--to", "0101", "--attach", missing},
         "\"" + missing + "\" does not exist on this machine"},
        {{"send", "--to", "0101", "--text", "Hi", "--attach", "note.txt|" + missing},
         "\"note.txt\" does not exist on this machine"},
        {{"xls", "dump", missing}, "\"" + missing + "\" does not exist on this machine"},
        // Fields hold bytes: 34 Hangul syllables are 102 bytes of UTF-8.
        {{"send", "--to", "0101", "--text", "Hi", "--subject", kHangul34},
         "--subject: is 102 bytes long; the field holds 99 bytes"},
        // --json before the command is the command's own, with the same checks.
        {{"--json", "cipher", "encrypt", "--key", "k", "x"}, "--json: this command writes no JSON"},
        {{"cipher", "encrypt", "--key", "k", "x", "--json"}, "--json: this command writes no JSON"},
        {{"--json", "xls", "dump", "--format", "tsv", ORVMSG_TOOL}, "two forms of output"},
        // A command's option before the command is named as such, not as unknown.
        {{"--to", "0101", "send", "--text", "Hi"}, "--to belongs to the command"},
    };
    for (const Case& c : cases) {
        const ChildRun run = Run(c.args, c.env);
        // The first argument labels each failure, and the case with no arguments prints (none).
        const std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.exitCode, 2) << line << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << line << "\n" << run.err;
        // Every usage error also points to --help, quoted as the program's hint writes it.
        EXPECT_NE(run.err.find("--help\" for the"), std::string::npos) << run.err;
        // Nothing goes to stdout, so a script reading the output sees no partial result.
        EXPECT_EQ(run.out, "") << line;
    }
    // No session and no transcript for session 1: none of the wrong command lines connected.
    EXPECT_TRUE(server.Sessions().empty());
    EXPECT_TRUE(server.Transcript(1).empty()) << "a wrong command line reached the server";
}

TEST_F(OrvmsgProgram, HelpAndVersionPrintOnStdoutAndExitZero)
{
    const ChildRun sendHelp = Run({"send", "--help"});
    EXPECT_EQ(sendHelp.exitCode, 0) << sendHelp.err;
    // The numbers are named, and the date's forms are shown.
    for (const char* part :
         {"Usage: orvmsg send", "--to", "--workbook", "--json", "Example:", "orvmsg send --to",
          "Exit codes:", "1 text, 2 voice, 3 fax", "6 sends --text as text", "YYYYMMDDhhmmss",
          "2026-12-13T14:05", "--stored", "at most 99 bytes"})
        EXPECT_NE(sendHelp.out.find(part), std::string::npos) << part << "\n" << sendHelp.out;
    // help send must print the same text as send --help.
    EXPECT_EQ(Run({"help", "send"}).out, sendHelp.out);

    const ChildRun top = Run({"-h"});
    EXPECT_EQ(top.exitCode, 0);
    // The top-level help lists listen together with its ping alias, and explains exit code 3.
    for (const char* part : {"send", "listen, ping", "--auth-key", "ORVMSG_RECOMMEND",
                             "3  listen: the connection was lost"})
        EXPECT_NE(top.out.find(part), std::string::npos) << part << "\n" << top.out;

    const ChildRun version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find(std::string("orvmsg ") + ORVMSG_VERSION_TEXT), std::string::npos);
    // The library's version line is the program's version with .0 appended, followed by an opening
    // parenthesis.
    EXPECT_NE(version.out.find(std::string("libORVMSG_VAVU.so ") + ORVMSG_VERSION_TEXT + ".0 ("),
              std::string::npos)
        << version.out;
}

TEST_F(OrvmsgProgram, ConnectAnswersInJsonAndNamesTheServersRefusal)
{
    const ChildRun ok = Run({"connect", "--json"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    const json doc = Document(ok);
    EXPECT_EQ(doc["result"]["code"], 0);
    EXPECT_EQ(doc["result"]["name"], "ORV_OK");
    // The handle must be positive, and the session must match the id the server gave its first
    // session.
    EXPECT_GT(doc["handle"].get<int>(), 0);
    const auto session = server.Session(1);
    ASSERT_TRUE(session);
    EXPECT_EQ(doc["session"], session->sessionId);

    const ChildRun refused = Run({"connect", "--ticket", "wrong-ticket"});
    // A refusal by the server is exit 1, which separates it from the exit 2 of a usage error.
    EXPECT_EQ(refused.exitCode, 1);
    // What failed, what it means and what to check, then the code in brackets.
    EXPECT_NE(refused.err.find("orvmsg: connect failed: The server refused the credentials"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("[403 BAD_CREDENTIALS]"), std::string::npos) << refused.err;
    // ORVMSG_USER is added to the fixture's environment. The refusal goes only to stderr, even
    // with --json.
    const ChildRun unknown = Run({"connect", "--json"}, {"ORVMSG_USER=nobody"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("[401 UNKNOWN_ACCOUNT]"), std::string::npos) << unknown.err;
}

TEST_F(OrvmsgProgram, NothingAnsweringNamesTheAddressesAsked)
{
    // A second refusing port takes the place of the recommend address, so neither address answers.
    // The message must name both addresses and the variable each one came from.
    orvtest::RefusingPort recommend;
    const std::string at = "127.0.0.1:" + std::to_string(recommend.Port());
    const ChildRun run = Run({"connect"}, {"ORVMSG_RECOMMEND=" + at});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Check that the server runs"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[14 ORV_ERR_NETWORK]"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(at + " (ORVMSG_RECOMMEND)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("127.0.0.1:" + std::to_string(refused.Port()) + " (ORVMSG_FALLBACK)"),
              std::string::npos)
        << run.err;
}

TEST_F(OrvmsgProgram, SendAndHistoryInJsonAndInAlignedColumns)
{
    // Two receivers joined by '|' give two jobs, and the quotes in the text check that JSON
    // escaping survives the round trip.
    const ChildRun sent =
        Run({"send", "--json", "--to", "01011112222|01033334444", "--text", "Hi, \"there\""});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const json outcome = Document(sent);
    EXPECT_EQ(outcome["result"]["name"], "ORV_OK");
    ASSERT_EQ(outcome["jobs"].size(), 2u) << outcome.dump();
    EXPECT_EQ(outcome["jobs"][1]["receiver"], "01033334444");
    const std::string job = outcome["jobs"][0]["job_id"];

    const ChildRun history = Run({"history", "--json", "--from", "2000-01-01"});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    const json list = Document(history);
    // The date 2000-01-01 comes back in the 14-digit raw form 20000101000000.
    EXPECT_EQ(list["from"]["raw"], "20000101000000");
    ASSERT_EQ(list["count"], 2) << list.dump();
    const json& first = list["messages"][0];
    EXPECT_EQ(first["job_id"], job);
    EXPECT_EQ(first["content"], "Hi, \"there\"");
    EXPECT_TRUE(first["status"]["name"].is_string());
    const std::string raw = first["submit_time"]["raw"];
    // raw is YYYYMMDDhhmmss, and iso is rebuilt from its slices at offsets 0, 4, 6, 8, 10 and 12
    // joined with '-', 'T' and ':'.
    ASSERT_TRUE(std::regex_match(raw, std::regex("[0-9]{14}"))) << raw;
    EXPECT_EQ(first["submit_time"]["iso"], raw.substr(0, 4) + "-" + raw.substr(4, 2) + "-" +
                                               raw.substr(6, 2) + "T" + raw.substr(8, 2) + ":" +
                                               raw.substr(10, 2) + ":" + raw.substr(12, 2));
    // No --reserve was given, so reserve_time is null.
    EXPECT_TRUE(first["reserve_time"].is_null());

    // A range that ends before the send lists nothing: the dates reach the server.
    const ChildRun none = Run({"history", "--json", "--to", "2000-01-01"});
    EXPECT_EQ(Document(none)["count"], 0) << none.out;

    // People's view: the receivers stand under their heading although RESERVED is empty.
    const ChildRun plain = Run({"history"});
    ASSERT_EQ(plain.exitCode, 0);
    std::istringstream lines(plain.out);
    std::string count, header, row;
    std::getline(lines, count);
    std::getline(lines, header);
    // find gives npos when the heading is missing, and adding 2 turns that into npos + 2, which is
    // why the next check compares against npos + 2. Skipping the two spaces puts column where TO
    // itself starts.
    const std::size_t column = header.find("  TO  ") + 2;
    ASSERT_NE(column, std::string::npos + 2) << plain.out;
    int rows = 0;
    while (std::getline(lines, row)) {
        ++rows;
        // Each receiver starts in the TO column, which shows that the columns are padded to the
        // heading's width.
        EXPECT_EQ(row.find("010"), column) << plain.out;
        EXPECT_NE(row.find(" - "), std::string::npos) << "empty fields show as -: " << row;
    }
    // Two rows, one for each receiver of the earlier send.
    EXPECT_EQ(rows, 2);
}

TEST_F(OrvmsgProgram, ListenWritesOneJsonObjectPerEvent)
{
    // Gives demo-user the number 01099990000, so the message sent below to that number reaches the
    // listener as an arrival.
    ASSERT_EQ(server.SetAccountNumber("demo-sp", "demo-user", "01099990000"), S_OK);
    const fs::path out = folder / "listen.out";
    // listen runs in the background with stdout going to listen.out, which waitFor polls.
    listener =
        orvtest::Spawn({ORVMSG_TOOL, "listen", "--json", "--with-reports", "--seconds", "60"}, env,
                       out, folder / "listen.err");
    ASSERT_GT(listener, 0);

    // Every line read so far, parsed; waits up to 10 s for an event of `kind`.
    std::vector<json> events;
    auto waitFor = [&](const std::string& kind) -> json {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The whole file is read again on each poll because listen keeps appending lines, and
        // events is rebuilt from scratch so it never holds duplicates.
        do {
            events.clear();
            std::istringstream lines(orvtest::ReadText(out));
            for (std::string line; std::getline(lines, line);) {
                events.push_back(json::parse(line, nullptr, false));
                EXPECT_FALSE(events.back().is_discarded()) << line;
                if (events.back().value("event", "") == kind)
                    return events.back();
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        // On timeout the failure shows both listen's stdout and its stderr, and the lambda returns
        // a null json.
        ADD_FAILURE() << "no " << kind << " event in:\n"
                      << orvtest::ReadText(out) << orvtest::ReadText(folder / "listen.err");
        return json();
    };

    const json ready = waitFor("ready");
    EXPECT_EQ(ready["reports"], true);
    // The listener holds the only session, so its id is the one to kick.
    ASSERT_EQ(server.Sessions().size(), 1u);
    const std::uint64_t session = server.Sessions().front().id;

    const ChildRun sent = Run({"send", "--json", "--to", "01099990000", "--text", "for you"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    // The job id is kept to match the delivery report that follows.
    const std::string job = Document(sent)["jobs"][0]["job_id"];

    const json arrival = waitFor("arrival");
    EXPECT_EQ(arrival["content"], "for you");
    EXPECT_EQ(arrival["service_provider_id"], "demo-sp");
    const json report = waitFor("report");
    EXPECT_EQ(report["job_id"], job);
    EXPECT_EQ(report["result"]["name"], "ORV_OK");
    EXPECT_TRUE(report["time"].is_null() || report["time"]["iso"].is_string());

    // Kicks with reason 5. The listener must report that reason in a kickout event and then exit
    // with 3.
    ASSERT_EQ(server.Kick(session, 5), S_OK);
    const json kickout = waitFor("kickout");
    EXPECT_EQ(kickout["reason"], 5);
    EXPECT_EQ(orvtest::Wait(listener, 20s), 3) << "a lost connection ends listen with 3";
    // Reset after Wait so that TearDown does not try to stop a process that has already been
    // reaped.
    listener = -1;
    // The closed event is written before listen exits, so it is already in the file.
    EXPECT_EQ(waitFor("closed")["connection_lost"], true);
}

TEST_F(OrvmsgProgram, UploadRefusesMissingFilesAndTakesStoredOnes)
{
    {
        // The temporary stream is flushed and closed at the end of the statement, before the
        // upload reads the file.
        std::ofstream(File("note.bin"), std::ios::binary) << std::string(3000, 'n');
    }
    const ChildRun up = Run({"upload", "--json", "--type", "4", "--kind", "4", File("note.bin")});
    ASSERT_EQ(up.exitCode, 0) << up.err;
    const json stored = Document(up);
    EXPECT_EQ(stored["size"], 3000);
    const std::string path = stored["path"];
    ASSERT_FALSE(path.empty());

    const ChildRun again = Run({"upload", "--json", "--kind", "4", "--stored", path});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // --stored takes the path as it is given, and the answer names the same path.
    EXPECT_EQ(Document(again)["path"], path);

    fs::create_directory(folder / "inbox");
    // The second argument is a directory, and the answer gives the full local path of the file
    // written there.
    const ChildRun down = Run({"download", "--json", path, File("inbox")});
    ASSERT_EQ(down.exitCode, 0) << down.err;
    const std::string local = Document(down)["path"];
    EXPECT_EQ(orvtest::ReadText(local), std::string(3000, 'n'));

    // The library would take this absolute path for one in storage and report success.
    const ChildRun missing = Run({"upload", "/data/missing.bin"});
    // Refused as a usage error with exit 2, and the hint points to --stored.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--stored PATH"), std::string::npos) << missing.err;
}

// --attach takes local files: they are uploaded and the message names their storage paths,
// which hold the files' bytes; --stored names a file already in storage as it is.
TEST_F(OrvmsgProgram, SendUploadsLocalAttachmentsAndTakesStoredOnes)
{
    {
        std::ofstream(File("note.bin"), std::ios::binary) << std::string(2500, 'a');
        std::ofstream(File("more.bin"), std::ios::binary) << std::string(700, 'b');
    }
    const ChildRun sent = Run({"send", "--json", "--to", "01011112222", "--text", "See files",
                               "--attach", File("note.bin") + "|" + File("more.bin")});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const json outcome = Document(sent);
    ASSERT_EQ(outcome["attachments"].size(), 2u) << outcome.dump();
    fs::create_directory(folder / "back");
    const std::string contents[] = {std::string(2500, 'a'), std::string(700, 'b')};
    for (int i = 0; i < 2; ++i) {
        const std::string stored = outcome["attachments"][i];
        // The message must carry storage paths, not the local paths it was given.
        EXPECT_NE(stored, File(i == 0 ? "note.bin" : "more.bin")) << "a local path was sent";
        const ChildRun down = Run({"download", "--json", stored, File("back")});
        ASSERT_EQ(down.exitCode, 0) << down.err;
        // Downloading each stored path gives back the bytes of the matching local file, in the
        // same order.
        EXPECT_EQ(orvtest::ReadText(Document(down)["path"].get<std::string>()), contents[i]);
    }

    const std::string first = outcome["attachments"][0];
    const ChildRun again = Run({"send", "--to", "01011112222", "--stored", first});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // In plain output, a stored attachment is named on its own line as "Attachment <path>".
    EXPECT_NE(again.out.find("Attachment " + first + "\n"), std::string::npos) << again.out;
}

// --json given before the command is the command's own.
TEST_F(OrvmsgProgram, JsonBeforeTheCommandIsTheCommandsOwn)
{
    // A single-cell sheet whose one shared string, the receiver, sits at row 0, column 0, so the
    // xls dump case has a real workbook to read.
    XlsTest::Biff biff;
    biff.Globals({u"01011112222"});
    biff.Bof(0x0010).Dims(1, 1);
    biff.LabelSst(0, 0, 0);
    biff.Eof();
    WriteBook(biff);
    const std::vector<std::string> cases[] = {
        {"--json", "connect"},
        {"--json", "send", "--to", "01011112222", "--text", "Hi"},
        {"--json", "--user", "demo-user", "history"},
        {"--json", "xls", "dump", File("book.xls")},
    };
    for (const auto& args : cases) {
        const ChildRun run = Run(args);
        // args[1] names the command, or --user for the history case.
        ASSERT_EQ(run.exitCode, 0) << args[1] << "\n" << run.err;
        EXPECT_FALSE(Document(run).is_discarded()) << run.out;
    }
}

// A file that is not a workbook: what failed, what to do, the reader's code in brackets.
TEST_F(OrvmsgProgram, XlsDumpOfAFileThatIsNoWorkbookSaysWhatToDo)
{
    // CSV text, not a compound document, under an .xls name.
    std::ofstream(File("notes.xls")) << "name,number\n";
    const ChildRun run = Run({"xls", "dump", File("notes.xls")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("orvmsg: xls dump: cannot read " + File("notes.xls") +
                           ": the file is not a compound document"),
              std::string::npos)
        << run.err;
    // The reader's code appears in brackets both in hex and by name.
    EXPECT_NE(run.err.find("save it from the spreadsheet as an Excel 97-2003 workbook (.xls). "
                           "[0x800300FB STG_E_INVALIDHEADER]"),
              std::string::npos)
        << run.err;
}

// Receivers with a comma and a quote in their cells, and a blank row between: the results
// file numbers rows as "xls dump" does and quotes what needs quoting.
TEST_F(OrvmsgProgram, WorkbookResultsAreRfc4180AndNumberedAsTheDump)
{
    XlsTest::Biff biff;
    // Six shared strings, a receiver and a label for each of three rows; index 2 holds a comma and
    // index 4 a double quote.
    biff.Globals({u"01011112222", u"plain", u"0102,0103", u"comma", u"01\"04", u"quote"});
    biff.Bof(0x0010).Dims(4, 2);
    biff.LabelSst(0, 0, 0).LabelSst(0, 1, 1);
    // Row 1 has no cells, so the three messages come from rows 0, 2 and 3.
    biff.LabelSst(2, 0, 2).LabelSst(2, 1, 3);
    biff.LabelSst(3, 0, 4).LabelSst(3, 1, 5);
    biff.Eof();
    WriteBook(biff);

    const ChildRun sent = Run({"send", "--json", "--workbook", File("book.xls"), "--per-row",
                               "--results", File("out.csv")});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const json outcome = Document(sent);
    ASSERT_EQ(outcome["messages"], 3) << outcome.dump();
    std::vector<std::string> jobs;
    for (const json& j : outcome["jobs"])
        jobs.push_back(j["job_id"]);
    // Three jobs for three rows: the comma in 0102,0103 did not split that cell into two
    // receivers.
    ASSERT_EQ(jobs.size(), 3u) << "a comma does not separate receivers: " << outcome.dump();

    // The rows the dump gives the receivers' cells.
    const ChildRun dump = Run({"xls", "dump", "--json", File("book.xls")});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    std::vector<int> rows;
    const json cells = Document(dump)["cells"];
    // Row numbers are taken from the column-0 cells as the dump numbers them, so the CSV is
    // checked against the dump rather than against a fixed base.
    for (const json& cell : cells) {
        if (cell["column"] == 0)
            rows.push_back(cell["row"]);
    }
    ASSERT_EQ(rows.size(), 3u);

    // RFC 4180 form: CRLF line ends, a field with a comma is quoted, and a quote inside a field is
    // doubled, as in "01""04".
    const std::string expected = "row,receivers,jobs\r\n" + std::to_string(rows[0]) +
                                 ",01011112222," + jobs[0] + "\r\n" + std::to_string(rows[1]) +
                                 ",\"0102,0103\"," + jobs[1] + "\r\n" + std::to_string(rows[2]) +
                                 ",\"01\"\"04\"," + jobs[2] + "\r\n";
    EXPECT_EQ(orvtest::ReadText(File("out.csv")), expected);
}

} // namespace

namespace {

// The TSV form: every place of the sheet, empty ones as empty text, and the characters that
// would break a line or a column written as escapes, so a script can split on TAB and LF.
TEST_F(OrvmsgProgram, XlsDumpAsTsvKeepsOneRowALineAndEscapesSeparators)
{
    XlsTest::Biff biff;
    // Strings that need escapes (tab, LF, CR, backslash) and strings that need multibyte UTF-8,
    // one of them written as a UTF-16 surrogate pair.
    biff.Globals({u"a\tb", u"line\nend\r\\x", u"caf\u00e9", u"\ud55c\U0001F600"});
    // Five rows by three columns; every position is printed, including those where no cell was
    // written.
    biff.Bof(0x0010).Dims(5, 3);
    biff.LabelSst(0, 0, 0).Number(0, 2, 1.5);
    // An RK value with low bits 10: the integer flag is set and the value is not divided by 100,
    // so (42 << 2) | 2 = 170 decodes as 42.
    biff.Rk(2, 0, (42u << 2) | 2u).LabelSst(2, 1, 1).LabelSst(2, 2, 2);
    // Rows 1 and 4 have no cells, so each prints as two tabs.
    biff.LabelSst(3, 1, 3);
    biff.Eof();
    WriteBook(biff);

    const ChildRun dump =
        Run({"xls", "dump", "--format", "tsv", File("book.xls")}, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // Tab, LF, CR and backslash become backslash escapes, so each sheet row stays on one line and
    // each cell in one column; 1.5 and 42 print as written.
    EXPECT_EQ(dump.out, "a\\tb\t\t1.5\n"
                        "\t\t\n"
                        "42\tline\\nend\\r\\\\x\tcaf\xC3\xA9\n"
                        "\t\xED\x95\x9C\xF0\x9F\x98\x80\t\n"
                        "\t\t\n");

    // --json is a format of its own.
    const ChildRun both = Run({"xls", "dump", "--json", "--format", "tsv", File("book.xls")});
    // Asking for both --json and --format tsv is a usage error, exit 2.
    EXPECT_EQ(both.exitCode, 2) << both.err;
}

// Text is copied in runs of plain characters: a character that needs an escape or two bytes
// of UTF-8 is found wherever it stands in a long cell, and one that needs neither passes as it
// is.
TEST_F(OrvmsgProgram, XlsDumpAsTsvFindsEveryCharacterThatNeedsWorkInLongCells)
{
    // The special character stands at a different offset in each cell: 8, 9, 10, 11, 13, then 0,
    // then 8 again for the control bytes 0x01 and 0x7f, which pass through unchanged.
    const struct {
        std::u16string text;
        std::string tsv;
    } cases[] = {
        {u"abcdefgh\tijklmnop", "abcdefgh\\tijklmnop"},
        {u"abcdefghi\njklmnopq", "abcdefghi\\njklmnopq"},
        {u"abcdefghij\rklmnopq", "abcdefghij\\rklmnopq"},
        {u"abcdefghijk\\lmnopq", "abcdefghijk\\\\lmnopq"},
        {u"abcdefghijklm\u00e9nop", "abcdefghijklm\xC3\xA9nop"},
        {u"\u00ffbcdefghijklmnop", "\xC3\xBF"
                                   "bcdefghijklmnop"},
        {u"abcdefgh\x01\x7fijklmnop", "abcdefgh\x01\x7fijklmnop"},
    };
    std::vector<std::u16string> strings;
    std::string expected;
    for (const auto& c : cases) {
        strings.push_back(c.text);
        expected += c.tsv + "\n";
    }
    XlsTest::Biff biff;
    biff.Globals(strings);
    // One row for each case, in a single column.
    biff.Bof(0x0010).Dims(static_cast<std::uint32_t>(strings.size()), 1);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        biff.LabelSst(static_cast<std::uint16_t>(i), 0, static_cast<std::uint32_t>(i));
    }
    biff.Eof();
    WriteBook(biff);

    const ChildRun dump =
        Run({"xls", "dump", "--format", "tsv", File("book.xls")}, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // Each cell becomes one line, in the order of the cases.
    EXPECT_EQ(dump.out, expected);
}

// The 65,000-row receiver workbook of make_large.py, every other message in Hangul, its string
// table split across CONTINUE records: the TSV is every row as the script wrote it, byte for
// byte.
TEST_F(OrvmsgProgram, XlsDumpAsTsvOfTheLargeWorkbookIsEveryRowAsWritten)
{
    constexpr std::uint32_t kRows = 65000;
    const std::string book = XlsTest::LargeWorkbook(kRows);
    // LargeWorkbook returns an empty path when it cannot build the file, and the test is then
    // skipped.
    if (book.empty()) {
        GTEST_SKIP() << "python3-xlwt is needed to make the 65,000-row workbook";
    }
    std::string expected;
    char number[16];
    for (std::uint32_t i = 0; i < kRows; ++i) {
        // Receiver numbers are 010 followed by the row number padded to eight digits; for example,
        // i = 7 gives 01000000007.
        std::snprintf(number, sizeof number, "010%08u", i);
        expected += number;
        // Even rows hold a Hangul message containing the row number and odd rows an English one,
        // each written as the script writes it.
        expected += i % 2 == 0 ? "\t\xEA\xB3\xA0\xEA\xB0\x9D\xEB\x8B\x98 " + std::to_string(i) +
                                     "\xEB\xB2\x88 \xEC\xA3\xBC\xEB\xAC\xB8\xEC\x9D\xB4 "
                                     "\xEB\xB0\x9C\xEC\x86\xA1\xEB\x90\x98\xEC\x97\x88"
                                     "\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4\n"
                               : "\tCustomer " + std::to_string(i) + ", your order has shipped\n";
    }
    const ChildRun dump = Run({"xls", "dump", "--format", "tsv", book}, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // Sizes are compared first, so the three-iterator mismatch below never reads past the end of
    // expected.
    ASSERT_EQ(dump.out.size(), expected.size());
    const auto differs = std::mismatch(dump.out.begin(), dump.out.end(), expected.begin());
    // On a difference, the failure prints its byte offset and 60 bytes from there rather than all
    // 65,000 rows.
    EXPECT_TRUE(differs.first == dump.out.end())
        << "first difference at byte " << (differs.first - dump.out.begin()) << ": \""
        << dump.out.substr(static_cast<std::size_t>(differs.first - dump.out.begin()), 60) << "\"";
}

} // namespace
