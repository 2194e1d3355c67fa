// The inbox's JSON API and event stream against sends, reports and arrivals made through the
// client library, on an in-process server: what the page shows is what the store and the
// session book hold, filters and paging select from it, attachments come back playable and
// viewable, buttons post only from the server's own page, and Stop ends open event streams.
#include "tests/e2e/SessionFixture.h"

#include "server/inbox/InboxService.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

using Json = nlohmann::json;

// One connection to 127.0.0.1:port; closed with the object.
class Connection {
public:
    explicit Connection(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 &&
            ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Send(const std::string& bytes)
    {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
    }
    // Reads until `part` has come (true), the peer closed or `timeout` passed (false).
    bool ReadUntil(const std::string& part, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (received.find(part) == std::string::npos) {
            if (!ReadSome(deadline))
                return false;
        }
        return true;
    }
    // Reads to the peer's close; false when it did not close in time.
    bool ReadToClose(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (!closed_) {
            if (!ReadSome(deadline))
                return closed_;
        }
        return true;
    }

    std::string received;

private:
    bool ReadSome(Clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (fd_ < 0 || closed_ || left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
};

struct Answer {
    int status = 0;
    std::string head, body;
};

// One request with "Connection: close"; extra header lines go after Host.
Answer Request(std::uint16_t port, const std::string& method, const std::string& path,
               const std::string& host, const std::vector<std::string>& headers = {},
               const std::string& body = {})
{
    Connection connection(port);
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const std::string& line : headers)
        request += line + "\r\n";
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    Answer answer;
    if (!connection.Send(request) || !connection.ReadToClose(10s))
        return answer;
    const std::string& text = connection.received;
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos || text.size() < 12)
        return answer;
    answer.status = std::atoi(text.c_str() + 9);
    answer.head = text.substr(0, end);
    answer.body = text.substr(end + 4);
    return answer;
}

class InboxApi : public SessionE2E {
protected:
    void SetUp() override
    {
        SessionE2E::SetUp();
        // The inbox cases wait for answers as a caller would (nothing here is about a time-out):
        // drawing a fax text loads the fonts first, which takes seconds where the font cache is
        // cold, longer under the sanitizers, and enciphering a text of megabytes takes long too.
        Session::SessionTimers timers = e2e::ShortTimers();
        timers.requestMs = 20000;
        Session::SetTimersForTesting(timers);
        OrvServer::ReportPolicy policy;
        policy.delay = 20ms;
        server.SetReportPolicy(policy);
        port = server.RecommendPort();
        host = "127.0.0.1:" + std::to_string(port);
    }

    Json Get(const std::string& path)
    {
        const Answer answer = Request(port, "GET", path, host);
        EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body;
        Json body = Json::parse(answer.body, nullptr, false);
        EXPECT_FALSE(body.is_discarded()) << answer.body;
        return body;
    }

    // A send through the library; the GroupID the server gave it.
    std::string Send(int handle, const std::string& receivers, const std::string& content,
                     int type = 1, const std::string& file = {}, int subType = 1)
    {
        ORV_MESSAGE message{};
        message.MessageType = type;
        message.MessageSubType = subType;
        std::string to = receivers, text = content, paths = file;
        message.ReceiveNumber = to.data();
        message.Content = text.data();
        if (!file.empty()) {
            message.FileCount = 1;
            message.FilePaths = paths.data();
        }
        char items[1024] = {};
        ORV_SEND_RESULT result{};
        result.ItemText = items;
        result.ItemTextSize = sizeof items;
        EXPECT_EQ(ORVSendMessage(handle, &message, 1, nullptr, false, &result), ORV_OK);
        return result.GroupID;
    }

    // Waits until every job the inbox lists is settled (reported).
    bool AllReported(std::size_t sends)
    {
        return server.WaitUntil(
            [&] {
                const Answer answer = Request(port, "GET", "/api/messages", host);
                const Json body = Json::parse(answer.body, nullptr, false);
                if (body.is_discarded() || body["sends"].size() < sends)
                    return false;
                for (const Json& send : body["sends"])
                    for (const Json& message : send["messages"])
                        for (const Json& job : message["jobs"])
                            if (job["status"] == "pending" || job["reports"].empty() ||
                                job["fee"].is_null())
                                return false;
                return true;
            },
            10s);
    }

    std::uint16_t port = 0;
    std::string host;
};

TEST_F(InboxApi, ASendToThreeReceiversShowsItsJobsReportsAndTheArrivalItCaused)
{
    ASSERT_EQ(server.SetAccountNumber("demo-sp", "demo-user", "01099990000"), S_OK);
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    ASSERT_EQ(ORVSetConfig(handle, 1), ORV_OK);
    const std::string group = Send(handle, "01011112222|01033334444|01099990000", "three of them");
    ASSERT_FALSE(group.empty());
    ASSERT_TRUE(AllReported(1));
    ASSERT_TRUE(server.WaitUntil([&] { return !Get("/api/messages")["arrivals"].empty(); }, 5s));

    const Json body = Get("/api/messages");
    EXPECT_EQ(body["total"], 1);
    ASSERT_EQ(body["sends"].size(), 1u);
    const Json& send = body["sends"][0];
    EXPECT_EQ(send["groupId"], group);
    EXPECT_EQ(send["serviceProviderId"], "demo-sp");
    ASSERT_EQ(send["messages"].size(), 1u);
    const Json& message = send["messages"][0];
    EXPECT_EQ(message["content"], "three of them");
    const Json& jobs = message["jobs"];
    ASSERT_EQ(jobs.size(), 3u);
    const char* receivers[] = {"01011112222", "01033334444", "01099990000"};
    std::string arrivedJob;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(receivers[i]);
        EXPECT_EQ(jobs[i]["receiver"], receivers[i]); // deciphered, in sequence order
        EXPECT_EQ(jobs[i]["sequenceNumber"], static_cast<int>(i) + 1);
        EXPECT_EQ(jobs[i]["status"], "delivered");
        EXPECT_EQ(jobs[i]["fee"], 10);
        ASSERT_EQ(jobs[i]["reports"].size(), 1u);
        EXPECT_EQ(jobs[i]["reports"][0]["result"], 0);
        EXPECT_EQ(jobs[i]["arrived"], i == 2);
        if (i == 2)
            arrivedJob = jobs[i]["jobId"];
    }
    // The session acknowledged the reports it was sent.
    EXPECT_TRUE(server.WaitUntil(
        [&] {
            const Json now = Get("/api/messages")["sends"][0]["messages"][0]["jobs"];
            for (const Json& job : now)
                if (!job["reports"][0]["acknowledged"].get<bool>())
                    return false;
            return true;
        },
        5s));

    const Json& arrivals = body["arrivals"];
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0]["jobId"], arrivedJob);
    EXPECT_EQ(arrivals[0]["content"], "three of them"); // deciphered under the user's key
    EXPECT_EQ(arrivals[0]["receiveNumber"], "01099990000");
    EXPECT_EQ(arrivals[0]["deciphered"], true);
    EXPECT_EQ(arrivals[0]["endUserId"], "demo-user");

    const Json sessions = Get("/api/sessions")["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["open"], true);
    EXPECT_EQ(sessions[0]["state"], "registered");
    EXPECT_EQ(sessions[0]["reports"], true);
    EXPECT_FALSE(sessions[0]["since"].get<std::string>().empty());

    Close(handle);
    ASSERT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
    const Json after = Get("/api/sessions")["sessions"];
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["open"], false); // kept, for the page to grey out
}

TEST_F(InboxApi, FiltersAndPagesSelectNewestFirst)
{
    server.SetReportPolicy(OrvServer::ReportPolicy{false});
    OrvServer::Account other{"other-sp", "other-user", "t", 0, "other-key"};
    ASSERT_EQ(server.AddAccount(other), S_OK);
    int demo = 0, second = 0;
    ASSERT_EQ(Connect(&demo), ORV_OK);
    ASSERT_EQ(Connect(&second, other), ORV_OK);
    const std::string g1 = Send(demo, "01011112222", "first: 50% off_now");
    const std::string g2 = Send(demo, "01033334444|01055556666", "second", 4);
    const std::string g3 = Send(second, "01077778888", "third");

    const Json all = Get("/api/messages");
    ASSERT_EQ(all["sends"].size(), 3u);
    EXPECT_EQ(all["sends"][0]["groupId"], g3);
    EXPECT_EQ(all["sends"][2]["groupId"], g1);
    const std::string jobOfSecond = all["sends"][1]["messages"][0]["jobs"][1]["jobId"];

    const struct {
        std::string query;
        std::vector<std::string> groups; // newest first
    } cases[] = {
        {"q=0103333", {g2}},        // part of a receiver
        {"q=" + jobOfSecond, {g2}}, // a job id, whole
        {"q=50%25%20off", {g1}},    // text, LIKE's characters taken literally
        {"q=%25", {g1}},
        {"q=off_now", {g1}},
        {"q=o_f", {}}, // "_" is no wildcard: "off" does not match
        {"account=other-sp/other-user", {g3}},
        {"account=demo-sp/demo-user", {g2, g1}},
        {"type=4", {g2}},
        {"status=pending", {g3, g2, g1}},
        {"status=delivered", {}},
        {"status=reserved", {}},
        {"limit=2", {g3, g2}},
        {"limit=2&offset=2", {g1}},
        {"account=demo-sp/demo-user&q=second&type=4", {g2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Json body = Get("/api/messages?" + c.query);
        std::vector<std::string> groups;
        for (const Json& send : body["sends"])
            groups.push_back(send["groupId"]);
        EXPECT_EQ(groups, c.groups);
        if (c.query.rfind("limit", 0) != 0) {
            EXPECT_EQ(body["total"], c.groups.size());
        }
    }
    EXPECT_EQ(Get("/api/messages?limit=1")["total"], 3);

    for (const char* bad : {"limit=501", "limit=x", "offset=-1", "status=lost", "type=two"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Request(port, "GET", std::string("/api/messages?") + bad, host).status, 400);
    }
}

TEST_F(InboxApi, VoiceComesBackAsWavAndFaxPagesAsPng)
{
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    ORV_FILE_INFO voice{}, fax{};
    ASSERT_EQ(ORVUploadData(handle, 2, 2, "Hello from the inbox test", 0, &voice), ORV_OK);
    ASSERT_EQ(ORVUploadData(handle, 3, 1, "A fax page from the inbox test", 0, &fax), ORV_OK);
    Send(handle, "01011112222", "", 2, voice.Path);
    Send(handle, "0212345678", "", 3, fax.Path);

    const Json sends = Get("/api/messages")["sends"];
    ASSERT_EQ(sends.size(), 2u);
    const Json faxFile = sends[0]["messages"][0]["attachments"][0];
    const Json voiceFile = sends[1]["messages"][0]["attachments"][0];
    EXPECT_EQ(voiceFile["kind"], "voice");
    EXPECT_EQ(faxFile["kind"], "fax");

    const Answer wav = Request(port, "GET", voiceFile["play"], host);
    ASSERT_EQ(wav.status, 200);
    EXPECT_NE(wav.head.find("Content-Type: audio/wav"), std::string::npos);
    ASSERT_GT(wav.body.size(), 44u);
    EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.body.substr(8, 8), "WAVEfmt ");
    const std::string raw = Request(port, "GET", voiceFile["url"], host).body;
    EXPECT_EQ(wav.body.size(), 44 + 2 * raw.size()); // one 16-bit sample per A-law byte
    EXPECT_GT(raw.size(), 8000u);                    // more than a second of speech

    ASSERT_EQ(faxFile["pages"].size(), static_cast<std::size_t>(fax.PageCount));
    const Answer png = Request(port, "GET", faxFile["pages"][0], host);
    ASSERT_EQ(png.status, 200);
    EXPECT_NE(png.head.find("Content-Type: image/png"), std::string::npos);
    EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");

    // Only files a stored message names; nothing else in or out of storage.
    const std::string page = faxFile["pages"][0];
    for (const std::string& path : {std::string("/api/attachment?path=/etc/passwd"),
                                    std::string("/api/attachment?path=") + fax.Path + "/../x",
                                    page.substr(0, page.find("page=")) + "page=7"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Request(port, "GET", path, host).status, 404);
    }
}

// Voice and fax messages go out without Content: the library converts their text on the
// server and attaches the result. The inbox shows that text for them, sent and arrived alike.
TEST_F(InboxApi, EveryMessageTypeShowsWhatItSays)
{
    ASSERT_EQ(server.SetAccountNumber("demo-sp", "demo-user", "01099990000"), S_OK);
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    const struct {
        int type, subType;
        std::string text;
    } cases[] = {
        {1, 1, "a text message"},
        {2, 1, "a voice message, spoken"},
        {2, 6, "a voice message of subtype 6"},
        {3, 1, "a fax message\n\xED\x8C\xA9\xEC\x8A\xA4 on two lines"},
        {4, 1, "a message of type 4"},
    };
    for (const auto& c : cases)
        ASSERT_FALSE(Send(handle, "01099990000", c.text, c.type, {}, c.subType).empty());
    ASSERT_TRUE(server.WaitUntil(
        [&] { return Get("/api/messages")["arrivals"].size() == std::size(cases); }, 10s));

    // A message's text as the page shows it: its Content, else its attachments' texts.
    const auto shown = [](const Json& message) {
        std::string text = message["content"];
        if (text.empty())
            for (const Json& file : message["attachments"])
                text += file.value("text", "");
        return text;
    };
    const Json body = Get("/api/messages");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto is = [&c](const Json& m) {
            return m["type"] == c.type && m["subType"] == c.subType;
        };
        std::vector<std::string> sent, arrived;
        for (const Json& send : body["sends"])
            for (const Json& message : send["messages"])
                if (is(message))
                    sent.push_back(shown(message));
        for (const Json& arrival : body["arrivals"])
            if (is(arrival))
                arrived.push_back(shown(arrival));
        EXPECT_EQ(sent, std::vector<std::string>{c.text});
        EXPECT_EQ(arrived, std::vector<std::string>{c.text});
    }
}

// A message may name any path of the store, and someone with access to the storage folder may
// have put a link there: the inbox never follows one, whether it is the file itself or a folder
// on the way to it.
TEST_F(InboxApi, AttachmentsNamingALinkInStorageAreNotFound)
{
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    ORV_FILE_INFO fax{};
    ASSERT_EQ(ORVUploadData(handle, 3, 1, "A fax page", 0, &fax), ORV_OK);
    const std::string stored = fax.Path;
    const std::string folder = stored.substr(0, stored.find_last_of('/'));
    const std::string root = server.StorageRoot();
    const std::string local = root + folder; // a storage path names a file under the root
    const std::string outside = root + "-outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/secret.txt") << "not for the inbox";
    std::filesystem::create_symlink(outside + "/secret.txt", local + "/lnk.txt");
    std::filesystem::create_directory_symlink(outside, local + "/lnkdir");
    const std::string tif = stored.substr(stored.find_last_of('/'));
    std::filesystem::create_symlink(local + tif, local + "/lnk.tif"); // inside, still a link

    for (const std::string& named :
         {folder + "/lnk.txt", folder + "/lnkdir/secret.txt", folder + "/lnk.tif"}) {
        SCOPED_TRACE(named);
        Send(handle, "01011112222", "", 3, named);
        const Json sends = Get("/api/messages")["sends"];
        ASSERT_FALSE(sends.empty());
        const Json file = sends[0]["messages"][0]["attachments"][0];
        EXPECT_EQ(file["path"], named);
        EXPECT_EQ(file["kind"], "missing");
        for (const char* as : {"", "&as=wav", "&as=png&page=0"}) {
            const Answer answer = Request(port, "GET", "/api/attachment?path=" + named + as, host);
            EXPECT_EQ(answer.status, 404) << as;
            EXPECT_EQ(answer.body.find("not for the inbox"), std::string::npos);
        }
    }
    // A conversion of a stored file opens it the same way: a link answers "no such file"
    // instead of a fax of what it points to (whose text the inbox would then show).
    for (const std::string& named : {folder + "/lnk.txt", folder + "/lnkdir/secret.txt"}) {
        SCOPED_TRACE(named);
        ORV_FILE_INFO converted{};
        EXPECT_EQ(ORVUpload(handle, 3, 1, named.c_str(), nullptr, &converted), 404);
    }
    // The text kept beside a converted file is opened the same way.
    std::filesystem::remove(root + stored + ".txt");
    std::filesystem::create_symlink(outside + "/secret.txt", root + stored + ".txt");
    Send(handle, "01011112222", "", 3, stored);
    const Json file = Get("/api/messages")["sends"][0]["messages"][0]["attachments"][0];
    EXPECT_EQ(file["kind"], "fax");
    EXPECT_FALSE(file.contains("text")) << file.dump();
    std::filesystem::remove_all(outside);
}

// A message text of several MB makes one XML value past libxml2's default bound of 10,000,000
// bytes once enciphered: the server reads it (its requests may be up to 64 MiB) and stores it
// whole, and the synchronous send gets its acknowledgement.
TEST_F(InboxApi, AnEightMegabyteTextIsAcknowledgedAndStoredWhole)
{
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    std::string text(8u << 20, 'a');
    text.back() = 'z';
    EXPECT_FALSE(Send(handle, "01011112222", text).empty()); // Send expects ORV_OK
    const Json sends = Get("/api/messages")["sends"];
    ASSERT_EQ(sends.size(), 1u);
    const std::string stored = sends[0]["messages"][0]["content"];
    EXPECT_EQ(stored.size(), text.size());
    EXPECT_EQ(stored.back(), 'z');
}

TEST_F(InboxApi, ThePageAndItsFilesAllowNoScriptButItsOwn)
{
    const struct {
        const char* path;
        const char* type;
        const char* part; // something the file must hold
    } files[] = {
        {"/", "text/html", "<script src=\"/inbox.js\""},
        {"/inbox.js", "text/javascript", "textContent"},
        {"/inbox.css", "text/css", "font"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const Answer answer = Request(port, "GET", f.path, host);
        ASSERT_EQ(answer.status, 200);
        EXPECT_NE(answer.head.find(std::string("Content-Type: ") + f.type), std::string::npos);
        EXPECT_NE(answer.head.find("script-src 'self';"), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
        EXPECT_NE(answer.body.find(f.part), std::string::npos);
    }
    // No route writes a page's data into markup: the page builds its DOM from the JSON.
    EXPECT_EQ(Request(port, "GET", "/", host).body.find("<script>"), std::string::npos);
}

// A page of another site whose name was rebound to 127.0.0.1 is the same origin to the browser,
// and could read deciphered receivers and texts; it names its own host, which nothing of the
// inbox answers. The recommendation document stays open to any host.
TEST_F(InboxApi, ReadsAnswerOnlyRequestsForALoopbackHost)
{
    const std::string rebound = "inbox.example:" + std::to_string(port);
    const std::string otherPort = "127.0.0.1:" + std::to_string(port + 1);
    for (const char* path : {"/", "/inbox.js", "/api/messages", "/api/sessions", "/api/events",
                             "/api/attachment?path=x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Request(port, "GET", path, rebound).status, 403);
        EXPECT_EQ(Request(port, "GET", path, otherPort).status, 403);
    }
    EXPECT_EQ(Request(port, "GET", "/api/sessions", "localhost:" + std::to_string(port)).status,
              200);
    EXPECT_EQ(Request(port, "GET", "/api/messages", host).status, 200);
    EXPECT_NE(Request(port, "GET", "/catalogs/MAS/recommended/0", rebound).status, 403);
}

TEST_F(InboxApi, ActionsRunOnlyForThePagesOfThisServer)
{
    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    const std::uint64_t session = OnlySession();
    const std::string origin = "http://" + host;
    const std::string body = R"({"ms": 1234})";
    const std::string json = "Content-Type: application/json";
    const struct {
        const char* what;
        std::string host;
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {"a script without Origin", host, {json}, 403},
        {"another origin", host, {json, "Origin: http://127.0.0.1:1"}, 403},
        {"a name rebound to loopback",
         "inbox.example:" + std::to_string(port),
         {json, "Origin: http://inbox.example:" + std::to_string(port)},
         403},
        {"a cross-site fetch",
         host,
         {json, "Origin: " + origin, "Sec-Fetch-Site: cross-site"},
         403},
        {"the null origin", host, {json, "Origin: null"}, 403},
        {"the page itself", host, {json, "Origin: " + origin, "Sec-Fetch-Site: same-origin"}, 200},
        {"localhost",
         "localhost:" + std::to_string(port),
         {json, "Origin: http://localhost:" + std::to_string(port)},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetReportPolicy(OrvServer::ReportPolicy{});
        const Answer answer =
            Request(port, "POST", "/api/actions/delay-reports", c.host, c.headers, body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(server.CurrentReportPolicy().delay == 1234ms, c.status == 200);
    }

    const std::vector<std::string> page = {json, "Origin: " + origin};
    const auto post = [&](const std::string& action, const std::string& json) {
        return Request(port, "POST", "/api/actions/" + action, host, page, json);
    };
    EXPECT_EQ(post("kick", R"({"session": 999, "reason": 5})").status, 404);
    EXPECT_EQ(post("kick", R"({"session": "1"})").status, 400);
    EXPECT_EQ(post("nothing", "{}").status, 404);
    EXPECT_EQ(post("delay-reports", "not json").status, 400);

    // An arrival to the account of the open session, deciphered by the library.
    EXPECT_EQ(post("arrival", R"({"serviceProviderId": "demo-sp", "endUserId": "demo-user",
                                 "content": "from the page", "type": 1})")
                  .status,
              200);
    EXPECT_TRUE(WaitReceived(session, "res_arrive_message"));
    EXPECT_EQ(post("arrival", R"({"serviceProviderId": "demo-sp", "endUserId": "nobody",
                                 "content": "x"})")
                  .status,
              409);
    EXPECT_EQ(Get("/api/messages?status=arrival")["arrivals"][0]["content"], "from the page");

    // The next acknowledgement fails with the Result asked for.
    EXPECT_EQ(post("fail-next-ack", R"({"result": 503})").status, 200);
    ORV_MESSAGE message{};
    std::string to = "01011112222", text = "refused";
    message.ReceiveNumber = to.data();
    message.Content = text.data();
    char items[256] = {};
    ORV_SEND_RESULT result{};
    result.ItemText = items;
    result.ItemTextSize = sizeof items;
    EXPECT_EQ(ORVSendMessage(handle, &message, 1, nullptr, false, &result), 503);
    EXPECT_EQ(result.Result, 503);

    EXPECT_EQ(post("kick", "{\"session\": " + std::to_string(session) + ", \"reason\": 5}").status,
              200);
    EXPECT_TRUE(server.WaitUntil([&] { return server.Sessions().empty(); }, 5s));
}

TEST_F(InboxApi, TheEventStreamTellsOfSendsAndStopEndsIt)
{
    Connection stream(port);
    ASSERT_TRUE(stream.Send("GET /api/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    ASSERT_TRUE(stream.ReadUntil("event: hello", 5s)) << stream.received;
    EXPECT_NE(stream.received.find("Content-Type: text/event-stream"), std::string::npos);

    // The listeners are bounded: the workers must stay free for the page's other requests.
    std::vector<std::unique_ptr<Connection>> more;
    for (unsigned i = 1; i < OrvServer::CInboxService::kMostListeners; ++i) {
        more.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(more.back()->Send("GET /api/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        ASSERT_TRUE(more.back()->ReadUntil("event: hello", 5s));
    }
    EXPECT_EQ(Request(port, "GET", "/api/events", host).status, 503);
    EXPECT_EQ(Request(port, "GET", "/api/sessions", host).status, 200);

    int handle = 0;
    ASSERT_EQ(Connect(&handle), ORV_OK);
    ASSERT_EQ(ORVSetConfig(handle, 1), ORV_OK);
    Send(handle, "01011112222", "live");
    EXPECT_TRUE(stream.ReadUntil("\"kind\":\"send\"", 5s)) << stream.received;
    EXPECT_TRUE(stream.ReadUntil("\"kind\":\"report\"", 5s)) << stream.received;

    const auto start = Clock::now();
    server.Stop();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(stream.ReadToClose(2s));
}

} // namespace
} // namespace e2e
