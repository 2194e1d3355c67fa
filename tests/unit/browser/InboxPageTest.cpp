// The server's inbox page in headless Chromium, after sends made with the orvmsg program: a
// send to three receivers with its reports, a voice message the page can play, a fax page
// shown as an image, the text of every message, an arrival, and message texts that hold
// markup shown as text.
//
//   orvmsg send / listen --protocol-->  orvmsg-server  <--GET /, /api/...--  chromium --dump-dom
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerChild.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using orvtest::ReadText;
using orvtest::ReadyValue;
using orvtest::RunChild;
using orvtest::Spawn;
using orvtest::Stop;
using orvtest::Wait;

// Texts a client may send: each must come out as the same text, never as markup.
const char* const kHostileTexts[] = {
    "<script>document.title='owned'</script>",
    "<img src=x onerror=\"document.title='owned'\">",
};

class InboxPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EXPECT_TRUE(orvtest::MakeTempFolder("inbox-page", dir_));
        fs::create_directories(dir_ / "logs");
        server_ = new orvtest::CServerChild(std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg-server");
        const bool served = server_->Start(dir_ / "logs");
        http_ = server_->HttpPort();
        token_ = server_->ReadyValue("export ORVMSG_ADMIN_TOKEN");
        if (!served || http_.empty() || token_.empty())
            return;
        env_ = {"ORVMSG_RECOMMEND=127.0.0.1:" + http_, "HOME=" + dir_.string()};
        httplib::Client admin("127.0.0.1", std::stoi(http_));
        const httplib::Headers auth = {{"Authorization", "token " + token_}};
        const auto numbered =
            admin.Post("/admin", auth, "number demo-sp demo-user 01099990000", "text/plain");
        if (!numbered || numbered->status != 200)
            return;
        listener_ = Spawn({Orvmsg(), "listen", "--with-reports", "--seconds", "120"}, env_,
                          dir_ / "logs" / "listen.log");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadText(dir_ / "logs" / "listen.log").find("ready:") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

        const std::vector<std::vector<std::string>> sends = {
            {"send", "--to", "01011112222|01033334444|01055556666", "--text", "Hello from ORVMSG"},
            {"send", "--type", "2", "--subtype", "1", "--to", "01011112222", "--text",
             "This is a voice message"},
            {"send", "--type", "3", "--subtype", "1", "--to", "0212345678", "--text",
             "This is a fax page"},
            {"send", "--to", "01099990000", "--text", "A message for you"},
            {"send", "--type", "4", "--subtype", "1", "--to", "01011112222", "--text",
             "This is a message of type 4"},
            {"send", "--to", "01077778888", "--text", kHostileTexts[0]},
            {"send", "--to", "01077778888", "--text", kHostileTexts[1]},
        };
        int n = 0;
        for (const auto& args : sends) {
            std::vector<std::string> argv = {Orvmsg()};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto run = RunChild(argv, env_, dir_ / "logs", "send" + std::to_string(++n),
                                      std::chrono::seconds(60));
            if (run.exitCode != 0)
                return;
        }
        // Every job reported before the page is read.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < settled) {
            httplib::Client api("127.0.0.1", std::stoi(http_));
            const auto answer = api.Get("/api/messages", auth);
            if (answer && answer->status == 200 &&
                answer->body.find("\"pending\"") == std::string::npos &&
                Json::parse(answer->body)["sends"].size() == sends.size()) {
                setupOk_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    static void TearDownTestSuite()
    {
        Stop(listener_);
        delete server_;
        server_ = nullptr;
        if (!::testing::Test::HasFailure())
            fs::remove_all(dir_);
    }

    void SetUp() override { ASSERT_TRUE(setupOk_) << "set-up failed; logs in " << (dir_ / "logs"); }

    static std::string Orvmsg() { return std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg"; }

    // The document after the page's scripts ran. ?live=0: an open event stream would keep a
    // headless browser waiting for the network to go quiet. The token comes in the address, as
    // the server prints it; the page's own requests carry the cookie its answer set.
    static std::string Dom()
    {
        const fs::path profile = dir_ / "chrome";
        const fs::path dom = dir_ / "logs" / "inbox.html";
        const pid_t pid = Spawn(
            {"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--user-data-dir=" + profile.string(), "--virtual-time-budget=15000",
             "--dump-dom", "http://127.0.0.1:" + http_ + "/?live=0&token=" + token_},
            {"HOME=" + dir_.string()}, dom);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(Wait(pid, std::chrono::seconds(120)), 0);
        fs::remove_all(profile);
        return ReadText(dom);
    }

    // The opening tags that start with `start` ("img class=\"fax-page\"", "tr data-job").
    static std::vector<std::string> Tags(const std::string& html, const std::string& start)
    {
        std::vector<std::string> tags;
        const std::regex open("<" + start + "(?=[\\s>=])[^>]*>");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), open);
             it != std::sregex_iterator(); ++it)
            tags.push_back(it->str());
        return tags;
    }
    static std::string Attribute(const std::string& tag, const std::string& name)
    {
        std::smatch m;
        return std::regex_search(tag, m, std::regex(" " + name + "=\"([^\"]*)\"")) ? m[1].str()
                                                                                   : std::string();
    }
    // The part of the document from the article that holds `text` to that article's end.
    static std::string ArticleWith(const std::string& html, const std::string& text)
    {
        const auto at = html.find(text);
        if (at == std::string::npos)
            return {};
        const auto begin = html.rfind("<article", at);
        const auto end = html.find("</article>", at);
        return begin == std::string::npos || end == std::string::npos
                   ? std::string()
                   : html.substr(begin, end - begin);
    }

    static fs::path dir_;
    static orvtest::CServerChild* server_;
    static pid_t listener_;
    static std::string http_;
    static std::string token_; // the server's access token
    static std::vector<std::string> env_;
    static bool setupOk_;
};

fs::path InboxPage::dir_;
orvtest::CServerChild* InboxPage::server_ = nullptr;
pid_t InboxPage::listener_ = -1;
std::string InboxPage::http_;
std::string InboxPage::token_;
std::vector<std::string> InboxPage::env_;
bool InboxPage::setupOk_ = false;

TEST_F(InboxPage, ShowsTheSendsTheirReportsAndTheirAttachments)
{
    // The media pipeline decodes on real time, outside the browser's virtual clock: a short
    // run can end before the audio's metadata is read. A page whose audio never plays fails
    // every try.
    std::string html;
    for (int attempt = 0; attempt < 3; ++attempt) {
        html = Dom();
        const auto audio = Tags(html, "audio");
        if (!audio.empty() && !Attribute(audio[0], "data-duration").empty())
            break;
    }

    // One send to three receivers: one row per job, each delivered with its report.
    const std::string three = ArticleWith(html, "Hello from ORVMSG");
    ASSERT_FALSE(three.empty()) << "no such send in the page; document in " << dir_;
    const auto jobs = Tags(three, "tr data-job");
    EXPECT_EQ(jobs.size(), 3u);
    for (const char* receiver : {"01011112222", "01033334444", "01055556666"})
        EXPECT_NE(three.find(receiver), std::string::npos) << receiver;
    std::size_t reports = 0;
    for (auto at = three.find(": Result 0"); at != std::string::npos;
         at = three.find(": Result 0", at + 1))
        ++reports;
    EXPECT_EQ(reports, 3u);

    // The voice message plays: its audio element read the WAV's length.
    const auto audio = Tags(html, "audio");
    ASSERT_EQ(audio.size(), 1u);
    const std::string duration = Attribute(audio[0], "data-duration");
    ASSERT_FALSE(duration.empty()) << audio[0];
    EXPECT_GT(std::stod(duration), 0.5);

    // The fax page is an image that loaded.
    const auto pages = Tags(html, "img class=\"fax-page\"");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Attribute(pages[0], "data-width"), "1728");

    // The arrival is listed as one, beside the send that caused it.
    const std::string arrival = ArticleWith(html, "data-arrival");
    EXPECT_NE(arrival.find("A message for you"), std::string::npos) << arrival;
    EXPECT_NE(arrival.find(">arrival<"), std::string::npos) << arrival;
}

// Voice and fax messages go out without Content (their text went to the server's conversion):
// the page shows that text, as it shows every other message's Content.
TEST_F(InboxPage, EveryMessageShowsItsText)
{
    const std::string html = Dom();
    for (const char* text : {"Hello from ORVMSG", "This is a voice message", "This is a fax page",
                             "This is a message of type 4"}) {
        SCOPED_TRACE(text);
        const std::string article = ArticleWith(html, text);
        ASSERT_FALSE(article.empty()) << "not in the page; document in " << dir_;
        const auto at = article.find(text);
        EXPECT_NE(article.rfind("<div class=\"content", at), std::string::npos) << article;
    }
}

TEST_F(InboxPage, TextsThatHoldMarkupStayText)
{
    const std::string html = Dom();
    // Either text, run, would have renamed the page.
    EXPECT_NE(html.find("<title>Inbox - orvmsg-server</title>"), std::string::npos);
    for (const char* text : kHostileTexts) {
        SCOPED_TRACE(text);
        // As the DOM writes text: the markup characters escaped, inside a content element.
        std::string escaped;
        for (const char c : std::string(text))
            escaped += c == '<'   ? "&lt;"
                       : c == '>' ? "&gt;"
                       : c == '&' ? "&amp;"
                                  : std::string(1, c);
        EXPECT_NE(html.find("<div class=\"content\">" + escaped + "</div>"), std::string::npos);
    }
    EXPECT_TRUE(Tags(html, "img src=\"x\"").empty());
    // The page's one script is its own file.
    const auto scripts = Tags(html, "script");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(Attribute(scripts[0], "src"), "/inbox.js");
}

} // namespace
