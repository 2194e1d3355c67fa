// The admin commands and the executable's configuration parsing.
#include "server/control/AdminCommands.h"
#include "server/control/ServerConfig.h"
#include "tests/unit/server/ServerFixture.h"

#include <map>
#include <sstream>

namespace orvtest {
namespace {

using OrvServer::RunAdminCommand;

// Commands go straight to RunAdminCommand on the fixture's running server, with no HTTP in
// between; Run keeps the reply text and drops the quit flag.
class AdminTest : public ServerFixture {
protected:
    std::string Run(const std::string& line) { return RunAdminCommand(*server_, line).text; }
};

// rfind from position 0 checks only the start, so this is a prefix test for "error: ".
bool IsError(const std::string& text)
{
    return text.rfind("error: ", 0) == 0;
}

TEST_F(AdminTest, BadCommandsAreReportedNotRun)
{
    // Each line is an unknown word, a command without its arguments, one with an extra argument,
    // or one whose value does not parse ("delay -5", "delay 10x", "pings maybe"); none of them may
    // set quit.
    for (const char* line : {"bogus",          "kick",        "kick 1",
                             "kick x 5",       "kick 1 5 go", "close",
                             "close 1 hard",   "delay",       "delay -5",
                             "delay 10x",      "drop all",    "pings maybe",
                             "garbage",        "oversize x",  "transcript",
                             "result req_set", "recommend",   "recommend result",
                             "recommend loud", "sessions now"}) {
        SCOPED_TRACE(line);
        const auto reply = RunAdminCommand(*server_, line);
        EXPECT_TRUE(IsError(reply.text)) << reply.text;
        EXPECT_FALSE(reply.quit);
    }
    // The switches still hold their defaults, so a refused "pings maybe" or "recommend loud"
    // changed nothing.
    EXPECT_TRUE(server_->AnswerPings());
    EXPECT_EQ(server_->CurrentRecommendAnswer().mode, OrvServer::RecommendMode::Normal);
    // A line of blanks is neither an error nor a command: it gives empty text.
    EXPECT_EQ(Run("   "), "");
}

TEST_F(AdminTest, CommandsOnASession)
{
    const std::string header =
        "id\tpeer\tstate\tprovider\tuser\tsession-id\treports\tread\twritten\n";
    EXPECT_EQ(Run("sessions"), header);
    std::uint64_t id = 0;
    auto client = ConnectRegistered(&id);
    const std::string n = std::to_string(id);
    // A script finds the listening session by column: the same columns before and after
    // registration and req_set, "-" where nothing is known yet.
    std::uint64_t bare = 0;
    // This second client is connected but never registered, so its row shows "connected", "-" in
    // every column not yet known, and read and written counts of 0.
    auto unregistered = Connect(&bare);
    const auto rowOf = [&](std::uint64_t session) {
        std::istringstream lines(Run("sessions"));
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line + "\n", header);
        while (std::getline(lines, line)) {
            std::vector<std::string> columns;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) {
                columns.push_back(field);
            }
            EXPECT_EQ(columns.size(), 9u) << line;
            if (!columns.empty() && columns[0] == std::to_string(session)) {
                return columns;
            }
        }
        return std::vector<std::string>();
    };
    const auto registered = rowOf(id);
    ASSERT_EQ(registered.size(), 9u);
    EXPECT_EQ(registered[1].rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(registered[2], "registered");
    EXPECT_EQ(registered[3], "demo-sp");
    EXPECT_EQ(registered[4], "demo-user");
    EXPECT_EQ(registered[5].rfind("SESS-", 0), 0u);
    EXPECT_EQ(registered[5], server_->Session(id)->sessionId);
    EXPECT_EQ(registered[6], "-");
    // The peer column is compared with itself because the client's port changes from run to run.
    EXPECT_EQ(rowOf(bare), (std::vector<std::string>{std::to_string(bare), rowOf(bare)[1],
                                                     "connected", "-", "-", "-", "-", "0", "0"}));
    unregistered.reset();
    Protocol::CMASRequestSet set;
    set.SendReport = 1;
    ASSERT_TRUE(client->Send(set));
    ASSERT_TRUE(client->NextAs<Protocol::CMASResponseSet>());
    const auto reporting = rowOf(id);
    ASSERT_EQ(reporting.size(), 9u);
    EXPECT_EQ(reporting[6], "1");
    // read and written count documents. Two are read (req_regist and req_set) and two are written
    // (res_regist and res_set).
    EXPECT_EQ(reporting[7], "2"); // req_regist, req_set
    EXPECT_EQ(reporting[8], "2");
    // "<" marks a document read from the client and ">" one sent to it, named by method and in
    // order.
    EXPECT_EQ(Run("transcript " + n), "< req_regist\n> res_regist\n< req_set\n> res_set\n");

    // 999 names no session, so the command is refused.
    EXPECT_TRUE(IsError(Run("kick 999 5")));
    EXPECT_FALSE(IsError(Run("garbage " + n)));
    // "garbage" writes raw bytes to the session; Next receives them as text up to a zero byte, and
    // the transcript later logs them as "(22 raw bytes)" rather than as a method.
    EXPECT_TRUE(client->Next());
    // The reason 7 reaches the client as the Reason of a req_unregist, after which the server
    // closes the connection.
    EXPECT_FALSE(IsError(Run("kick " + n + " 7")));
    auto unregist = client->NextAs<Protocol::CMASRequestUnregist>();
    ASSERT_TRUE(unregist);
    EXPECT_EQ(unregist->Reason, 7);
    EXPECT_TRUE(client->WaitClosed());
    // find is used instead of an equality check because the transcript also holds everything
    // exchanged before the kick.
    EXPECT_NE(Run("transcript " + n).find("> (22 raw bytes)\n> req_unregist\n"), std::string::npos);
}

TEST_F(AdminTest, ServerWideSwitches)
{
    EXPECT_EQ(Run("pings off"), "pings ignored\n");
    EXPECT_FALSE(server_->AnswerPings());
    EXPECT_EQ(Run("pings on"), "pings answered\n");
    EXPECT_TRUE(server_->AnswerPings());

    // "recommend result 404" switches the mode to ResultNonZero with that result, and "recommend
    // normal" switches it back.
    EXPECT_FALSE(IsError(Run("recommend result 404")));
    EXPECT_EQ(server_->CurrentRecommendAnswer().mode, OrvServer::RecommendMode::ResultNonZero);
    EXPECT_EQ(server_->CurrentRecommendAnswer().result, 404);
    EXPECT_FALSE(IsError(Run("recommend normal")));

    // "drop" and "result" act on the next response.
    std::uint64_t id = 0;
    auto client = Connect(&id);
    // "drop" and "result" apply to the next response only. The first ping's answer is dropped, so
    // Next(200) times out, and the forced 9 is spent on that dropped answer. The second ping
    // therefore gets Result 0.
    EXPECT_FALSE(IsError(Run("drop")));
    EXPECT_FALSE(IsError(Run("result req_ping 9")));
    Protocol::CMASRequestPing ping;
    ASSERT_TRUE(client->Send(ping));
    EXPECT_FALSE(client->Next(200));
    ASSERT_TRUE(client->Send(ping));
    auto answer = client->NextAs<Protocol::CMASResponsePing>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, 0); // the forced result went to the dropped response

    // Only "quit" sets the flag that tells the caller to stop.
    EXPECT_TRUE(RunAdminCommand(*server_, "quit").quit);
}

// Help explains every command in a line of its own, and each command's usage error repeats
// what help says; a command left out of help, or help out of step with the command, fails.
TEST_F(AdminTest, HelpExplainsEachCommandOnItsOwnLine)
{
    const std::string help = Run("help");
    std::map<std::string, std::string> lines; // command -> its help line
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        // The first word of a help line is its key; a word that appears twice fails emplace and is
        // reported.
        const std::string word = line.substr(0, line.find(' '));
        EXPECT_TRUE(lines.emplace(word, line).second) << "twice: " << word;
    }
    for (const char* command :
         {"sessions", "kick", "close", "delay", "drop", "result", "pings", "garbage", "oversize",
          "transcript", "accounts", "number", "recommend", "help", "quit"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(lines.count(command), 1u) << help;
        const std::string& line = lines[command];
        // The usage, then at least two blanks, then words saying what it does.
        const std::size_t gap = line.find("  ");
        ASSERT_NE(gap, std::string::npos) << line;
        // The first non-blank after the gap lies beyond both blanks, so a line such as "drop  ..."
        // has its usage and its words apart.
        EXPECT_GT(line.find_first_not_of(' ', gap), gap + 1);
        const std::string usage = line.substr(0, gap);
        // Four extra words are too many for every command listed, so each command must answer with
        // "error: usage: " followed by exactly the usage part of its own help line.
        const std::string bad = std::string(command) + " x y z w";
        EXPECT_EQ(Run(bad), "error: usage: " + usage + "\n");
    }
    // The columns of "sessions" are named in help too.
    EXPECT_NE(help.find("id\tpeer\tstate\tprovider\tuser\tsession-id\treports\tread\twritten"),
              std::string::npos);
    EXPECT_EQ(Run("frobnicate 1"), "error: unknown command \"frobnicate\" (help lists them)\n");
}

TEST(ServerConfigTest, AccountsFile)
{
    std::vector<OrvServer::Account> accounts;
    std::string error;
    // Comment lines and blank lines are skipped, and CRLF, tabs and runs of spaces are all taken
    // as separators. Everything from the fifth field on is kept as one value with its inner blanks
    // ("alice key"), and trailing blanks are dropped.
    ASSERT_TRUE(OrvServer::ParseAccounts("# accounts\n"
                                         "\n"
                                         "sp1 alice t-1 0 alice key\r\n"
                                         "  sp1\tbob  t-2  12   k:2  \n",
                                         &accounts, &error))
        << error;
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0], (OrvServer::Account{"sp1", "alice", "t-1", 0, "alice key"}));
    EXPECT_EQ(accounts[1], (OrvServer::Account{"sp1", "bob", "t-2", 12, "k:2"}));

    struct Case {
        const char* text;
        const char* error;
    };
    const Case bad[] = {
        {"sp alice t 0", "line 1: expected"},
        {"ok u t 0 k\nsp alice t x key", "line 2: AuthKey \"x\""},
        {"sp alice t -1 key", "line 1: AuthKey \"-1\""},
        {"sp alice t 99999999999 key", "line 1: AuthKey"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.text);
        std::vector<OrvServer::Account> ignored;
        EXPECT_FALSE(OrvServer::ParseAccounts(c.text, &ignored, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// Every loopback spelling is taken and kept as an address the listeners can bind.
TEST(ServerConfigTest, BindAcceptsLoopbackOnly)
{
    struct Case {
        const char* text;
        const char* address;
    };
    const Case good[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.45.6.7", "127.45.6.7"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0:1"},
        {"localhost", "127.0.0.1"},
    };
    for (const Case& c : good) {
        const char* argv[] = {"orvmsg-server", "--bind", c.text};
        OrvServer::CommandLine line;
        std::string error;
        EXPECT_TRUE(OrvServer::ParseCommandLine(3, argv, &line, &error)) << c.text << error;
        EXPECT_EQ(line.options.bindAddress, c.address);
    }
}

TEST(ServerConfigTest, CommandLine)
{
    // --http-port sets recommendPort. --account splits on ':' into five fields and gives
    // everything after the fourth colon ("k:e:y") to the last one.
    const char* argv[] = {
        "orvmsg-server", "--port",        "7001",      "--http-port", "7002",
        "--account",     "a:b:c:3:k:e:y", "--no-demo", "--no-stdin",  "--admin-fifo",
        "/tmp/f",        "--threads",     "4",         "--db",        ":memory:"};
    OrvServer::CommandLine line;
    std::string error;
    ASSERT_TRUE(OrvServer::ParseCommandLine(static_cast<int>(std::size(argv)), argv, &line, &error))
        << error;
    EXPECT_EQ(line.options.protocolPort, 7001);
    EXPECT_EQ(line.options.recommendPort, 7002);
    ASSERT_EQ(line.options.accounts.size(), 1u);
    EXPECT_EQ(line.options.accounts[0], (OrvServer::Account{"a", "b", "c", 3, "k:e:y"}));
    EXPECT_FALSE(line.options.demoAccount);
    EXPECT_EQ(line.stdinUse, OrvServer::StdinUse::Never);
    EXPECT_EQ(line.adminFifo, "/tmp/f");
    EXPECT_EQ(line.options.threads, 4u);
    // With no --storage option, storageRoot stays empty.
    EXPECT_TRUE(line.options.storageRoot.empty());

    // The last word on stdin wins; a named storage folder is taken as given.
    const char* more[] = {"orvmsg-server", "--no-stdin", "--stdin", "--storage", "files"};
    OrvServer::CommandLine other;
    ASSERT_TRUE(OrvServer::ParseCommandLine(5, more, &other, &error)) << error;
    EXPECT_EQ(other.stdinUse, OrvServer::StdinUse::Always);
    EXPECT_EQ(other.options.storageRoot, "files");

    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    const Case bad[] = {
        {{"x", "--port", "70000"}, "--port: \"70000\" is not a port"},
        {{"x", "--port"}, "--port needs a value"},
        {{"x", "--threads", "0"}, "--threads takes 1 to 64"},
        {{"x", "--storage", ""}, "--storage needs a folder"},
        {{"x", "--account", "a:b:c"}, "--account: expected"},
        {{"x", "--accounts", "/nonexistent/accounts"}, "cannot read"},
        {{"x", "--frobnicate"}, "unknown option --frobnicate"},
        {{"x", "--bind", "10.0.0.1"},
         "--bind 10.0.0.1: not a loopback address; the local server binds to 127.0.0.0/8 or "
         "::1 only"},
        {{"x", "--bind", "::"}, "--bind ::: not a loopback address"},
        {{"x", "--bind", "128.0.0.1"}, "--bind 128.0.0.1: not a loopback address"},
        {{"x", "--bind", "example.org"}, "--bind example.org: not an IP address"},
        {{"x", "--bind", "::ffff:127.0.0.1"}, "--bind ::ffff:127.0.0.1: not a loopback"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.error);
        OrvServer::CommandLine ignored;
        EXPECT_FALSE(OrvServer::ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(),
                                                 &ignored, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

} // namespace
} // namespace orvtest
