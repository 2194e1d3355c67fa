// The example pages in a real browser: headless Chromium loads them from a loopback page
// server (an origin of its own, as in real use), they drive the objects through pellor-agent,
// and the test reads what each page wrote into its document.
//
//   page server 127.0.0.1:P (allowed)   --/pellor.js, XHR-->  pellor-agent 127.0.0.1:A
//   page server 127.0.0.2:Q (refused)   --XHR, 403------->        |  registry (temporary)
//                                                                 v
//                                        orvmsg-server (loopback, in-memory store)
#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GridSequences.h"
#include "tests/support/ServerChild.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using orvtest::ReadText;
using orvtest::ReadyValue;
using orvtest::Spawn;
using orvtest::Stop;
using orvtest::Wait;

std::string Unescape(std::string text)
{
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + 1))
            text.replace(at, std::strlen(from), to);
    }
    return text;
}

// A static page server on one loopback address: the example pages at /, the test's own at
// /test/, the test data (tests/data) at /data/.
class PageServer {
public:
    // files: a folder of the test's own files, served at /files/.
    PageServer(const std::string& address, const fs::path& files)
    {
        server_.set_mount_point("/", ORVMSG_EXAMPLE_PAGES);
        server_.set_mount_point("/test", ORVMSG_BROWSER_TEST_PAGES);
        server_.set_mount_point("/files", files.string());
        server_.set_mount_point("/data", ORVMSG_TEST_DATA_DIR);
        port_ = server_.bind_to_any_port(address);
        if (port_ > 0)
            thread_ = std::thread([this] { server_.listen_after_bind(); });
        origin_ = "http://" + address + ":" + std::to_string(port_);
    }
    ~PageServer()
    {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    bool Ok() const { return port_ > 0; }
    const std::string& Origin() const { return origin_; }

private:
    httplib::Server server_;
    int port_ = -1;
    std::string origin_;
    std::thread thread_;
};

class BrowserPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EXPECT_TRUE(orvtest::MakeTempFolder("browser-pages", dir_));
        for (const char* sub : {"registry", "docs", "home", "downloads", "logs", "served"})
            fs::create_directories(dir_ / sub);
        setenv("ORVMSG_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        RegisterTestModule();
        moduleRegistered_ = RegisterPellorCom();
        gridRegistered_ = RegisterPellorList();

        // Capture reads a fixed pattern; playback writes into a file.
        {
            std::ofstream in(dir_ / "in.raw", std::ios::binary);
            for (int i = 0; i < 8000 * 20; ++i) {
                const std::int16_t sample = static_cast<std::int16_t>((i * 37) % 4000 - 2000);
                in.write(reinterpret_cast<const char*>(&sample), sizeof sample);
            }
            std::ofstream conf(dir_ / "alsa.conf");
            conf << "pcm.nul { type null }\n"
                 << "pcm.cap { type file; slave.pcm \"nul\"; file \"/dev/null\"; infile \""
                 << (dir_ / "in.raw").string() << "\"; format \"raw\" }\n"
                 << "pcm.play { type file; slave.pcm \"nul\"; file \""
                 << (dir_ / "out.raw").string() << "\"; format \"raw\" }\n";
        }

        server_ = new orvtest::CServerChild(std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg-server");
        const bool served = server_->Start(dir_ / "logs");
        const std::string http = server_->HttpPort();
        recommend_ = "127.0.0.1:" + http;

        // The spreadsheet dialogs of a page's grid: open cancels, save answers saved.xls and
        // keeps the proposed name.
        {
            std::ofstream chooser(dir_ / "sheet-chooser.sh");
            chooser << "#!/bin/sh\n[ \"$1\" = --save ] || exit 1\n"
                    << "printf '%s\\n' \"$3\" > '" << (dir_ / "proposed.txt").string() << "'\n"
                    << "echo '" << (dir_ / "saved.xls").string() << "'\n";
        }
        fs::permissions(dir_ / "sheet-chooser.sh", fs::perms::owner_all);

        agent_ = Spawn({std::string(ORVMSG_BUILD_DIR) + "/bin/pellor-agent", "--port", "0",
                        "--ready-file", (dir_ / "agent.ready").string(), "--idle-seconds", "120"},
                       {"ORVMSG_REGISTRY_DIR=" + (dir_ / "registry").string(),
                        "ORVMSG_RECOMMEND=" + recommend_,
                        "ALSA_CONFIG_PATH=" + (dir_ / "alsa.conf").string(),
                        "ORVMSG_CAPTURE_DEVICE=cap", "ORVMSG_PLAYBACK_DEVICE=play",
                        "ORVMSG_DOCUMENTS_DIR=" + (dir_ / "docs").string(),
                        "ORVMSG_SHEET_CHOOSER=" + (dir_ / "sheet-chooser.sh").string(),
                        "HOME=" + (dir_ / "home").string()},
                       dir_ / "logs" / "agent.log");
        agentPort_ = ReadyValue(dir_ / "agent.ready", "port");

        allowed_ = new PageServer("127.0.0.1", dir_ / "served");
        refused_ = new PageServer("127.0.0.2", dir_ / "served");
        setupOk_ = served && !http.empty() && agent_ > 0 && !agentPort_.empty() && allowed_->Ok() &&
                   refused_->Ok();
    }

    static void TearDownTestSuite()
    {
        delete allowed_;
        delete refused_;
        Stop(agent_);
        delete server_;
        server_ = nullptr;
        unsetenv("ORVMSG_REGISTRY_DIR");
        if (!::testing::Test::HasFailure())
            fs::remove_all(dir_);
    }

    void SetUp() override { ASSERT_TRUE(setupOk_) << "set-up failed; logs in " << (dir_ / "logs"); }

    // The test module's classes, written as a per-user registration writes them.
    static void RegisterTestModule()
    {
        namespace Registry = Platform::Registry;
        const struct {
            const char* progId;
            const char* clsid;
        } classes[] = {{"Agent.Test.Safe", "{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A101}"},
                       {"Agent.Test.Unsafe", "{6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A102}"}};
        for (const auto& c : classes) {
            const std::string root = "Software\\Classes\\";
            Registry::SetValue(Registry::Root::HKCU, root + c.progId + "\\CLSID", "", c.clsid);
            const std::string server = root + "CLSID\\" + c.clsid + "\\InprocServer32";
            Registry::SetValue(Registry::Root::HKCU, server, "", AGENT_TEST_MODULE);
            Registry::SetValue(Registry::Root::HKCU, server, "ThreadingModel", "Apartment");
        }
    }

    // The scripting object, registered per user by the project's registrar tool.
    static bool RegisterPellorCom()
    {
#ifdef BROWSER_PELLORCOM_MODULE
        const pid_t pid = Spawn({std::string(ORVMSG_BUILD_DIR) + "/bin/pellor-register", "--user",
                                 BROWSER_PELLORCOM_MODULE},
                                {}, dir_ / "logs" / "register.log");
        return pid > 0 && Wait(pid, std::chrono::seconds(30)) == 0;
#else
        return false;
#endif
    }

    // The receiver grid, registered per user the same way.
    static bool RegisterPellorList()
    {
#ifdef BROWSER_PELLORLIST_MODULE
        const pid_t pid = Spawn({std::string(ORVMSG_BUILD_DIR) + "/bin/pellor-register", "--user",
                                 BROWSER_PELLORLIST_MODULE},
                                {}, dir_ / "logs" / "register-grid.log");
        return pid > 0 && Wait(pid, std::chrono::seconds(30)) == 0;
#else
        return false;
#endif
    }

    // Loads url in headless Chromium and returns what the page wrote into #results-data.
    static Json RunPage(const std::string& url, const std::string& name, int budgetMs = 15000)
    {
        const fs::path profile = dir_ / ("chrome-" + name);
        const fs::path dom = dir_ / "logs" / (name + ".html");
        const pid_t pid =
            Spawn({"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                   "--no-first-run", "--user-data-dir=" + profile.string(),
                   "--virtual-time-budget=" + std::to_string(budgetMs), "--dump-dom", url},
                  {"HOME=" + (dir_ / "home").string()}, dom);
        EXPECT_GT(pid, 0) << "chromium did not start";
        if (pid <= 0)
            return Json();
        EXPECT_EQ(Wait(pid, std::chrono::seconds(120)), 0) << "chromium on " << url;
        fs::remove_all(profile);
        const std::string html = ReadText(dom);
        const std::string open = "<pre id=\"results-data\">";
        const auto begin = html.find(open);
        const auto end = html.find("</pre>", begin);
        if (begin == std::string::npos || end == std::string::npos) {
            ADD_FAILURE() << "no results in the page; document in " << dom;
            return Json();
        }
        const std::string text =
            Unescape(html.substr(begin + open.size(), end - begin - open.size()));
        Json results = Json::parse(text, nullptr, false);
        EXPECT_FALSE(results.is_discarded()) << text;
        return results;
    }

    static std::string PageUrl(const PageServer& server, const std::string& page,
                               const std::string& query = "")
    {
        return server.Origin() + "/" + page + "?agent=" + agentPort_ +
               (query.empty() ? "" : "&" + query);
    }

    static std::string AgentLog()
    {
        return ReadText(dir_ / "logs" / "agent.log");
    }

    static std::size_t CountLines(const std::string& text, const std::string& part)
    {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    static fs::path dir_;
    static std::string recommend_;
    static orvtest::CServerChild* server_;
    static pid_t agent_;
    static std::string agentPort_;
    static PageServer* allowed_;
    static PageServer* refused_;
    static bool setupOk_;
    static bool moduleRegistered_;
    static bool gridRegistered_;
};

fs::path BrowserPages::dir_;
std::string BrowserPages::recommend_;
orvtest::CServerChild* BrowserPages::server_ = nullptr;
pid_t BrowserPages::agent_ = -1;
std::string BrowserPages::agentPort_;
PageServer* BrowserPages::allowed_ = nullptr;
PageServer* BrowserPages::refused_ = nullptr;
bool BrowserPages::setupOk_ = false;
bool BrowserPages::moduleRegistered_ = false;
bool BrowserPages::gridRegistered_ = false;

TEST_F(BrowserPages, APageUsesTheObjectAsAScriptEngineWould)
{
    const Json results = RunPage(PageUrl(*allowed_, "test/bridge.html"), "bridge");
    const Json& sync = results["sync"];
    EXPECT_EQ(sync["create"]["value"], "object") << sync.dump(2);
    // Arguments go as text; null and undefined as empty arguments.
    EXPECT_EQ(sync["echo"]["value"], "a|1|true|<empty>|<empty>|");
    EXPECT_EQ(sync["echoCase"]["value"], "x");
    EXPECT_EQ(sync["methodType"]["value"], "function");
    EXPECT_EQ(sync["flag"]["value"], true);
    EXPECT_EQ(sync["nothing"]["value"], "");
    EXPECT_EQ(sync["missing"]["value"], "(undefined)");
    EXPECT_EQ(sync["fail"]["hresult"], "0x80004005");
    EXPECT_EQ(sync["fail"]["number"], -2147467259);
    EXPECT_EQ(sync["fail"]["isError"], true);
    EXPECT_NE(sync["fail"]["error"].get<std::string>().find("it failed"), std::string::npos);
    EXPECT_EQ(sync["unknown"]["hresult"], "0x80020006");
    EXPECT_EQ(sync["put"]["hresult"], "0x80004001");
    EXPECT_EQ(sync["thenable"]["value"], "undefined");
    EXPECT_EQ(sync["unregistered"]["hresult"], "0x800401F3");
    EXPECT_EQ(sync["unsafe"]["hresult"], "0x80070005");

    const Json& async = results["async"];
    EXPECT_EQ(async["echo"], "p|2") << async.dump(2);
    EXPECT_EQ(async["flag"], true);
    EXPECT_EQ(async["fail"], "0x80004005");
    EXPECT_EQ(async["unregistered"], "0x800401F3");
}

TEST_F(BrowserPages, TheObjectsOfAPageEndWhenItIsHidden)
{
    const std::size_t releasedBefore = CountLines(AgentLog(), "pellor-agent: released ");
    const Json results = RunPage(PageUrl(*allowed_, "test/bridge.html"), "hidden");
    ASSERT_EQ(results["sync"]["create"]["value"], "object");
    // Two objects lived (one of each kind); the browser's exit hides the page and its beacons
    // release them, which the agent logs a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountLines(AgentLog(), "pellor-agent: released ") < releasedBefore + 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CountLines(AgentLog(), "pellor-agent: released "), releasedBefore + 2) << AgentLog();
}

TEST_F(BrowserPages, ABrowserWithItsOwnActiveXObjectKeepsIt)
{
    const Json results = RunPage(PageUrl(*allowed_, "test/native.html"), "native");
    EXPECT_EQ(results["native"]["kept"], "NativeActiveXObject") << results.dump(2);
    EXPECT_EQ(results["native"]["agent"], "function");
}

TEST_F(BrowserPages, APageOfAnotherOriginGetsNothingDone)
{
    const std::size_t createdBefore = CountLines(AgentLog(), "pellor-agent: created ");
    const Json results = RunPage(PageUrl(*refused_, "test/bridge.html"), "refused");
    const Json& sync = results["sync"];
    // The script itself loads (a script element sends no Origin), but no object is made.
    EXPECT_TRUE(sync["create"].contains("error")) << sync.dump(2);
    EXPECT_NE(sync["create"]["error"].get<std::string>().find("did not answer"), std::string::npos);
    EXPECT_TRUE(results["async"].contains("create"));
    const std::string log = AgentLog();
    EXPECT_EQ(CountLines(log, "pellor-agent: created "), createdBefore);
    // The browser asks first (the preflight of a JSON request) and, refused, sends nothing.
    EXPECT_NE(log.find("refused OPTIONS /objects: origin " + refused_->Origin()), std::string::npos)
        << log;
}

// The receiver grid: these run whenever libPellorList.so is part of the build.
class BrowserGrid : public BrowserPages {
protected:
    void SetUp() override
    {
        BrowserPages::SetUp();
#ifndef BROWSER_PELLORLIST_MODULE
        GTEST_SKIP() << "libPellorList.so is not part of this build";
#endif
        ASSERT_TRUE(gridRegistered_)
            << "pellor-register --user failed; see " << (dir_ / "logs" / "register-grid.log");
    }
};

// A page embeds the grid by <object classid> and drives it with DOM events; script reads the
// cells back. The face only draws: every rule is the control's in the agent.
TEST_F(BrowserGrid, APageEmbedsTheGridAndEditsItThroughDomEvents)
{
    const Json r = RunPage(PageUrl(*allowed_, "test/grid.html"), "grid");
    EXPECT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["embedded"], Json::parse(R"j({"tag":"DIV","role":"grid","sameAsName":true,
                                              "fallback":false})j"))
        << r.dump(2);
    // An unregistered class leaves the element and its fallback content.
    EXPECT_EQ(r["missing"], Json::parse(R"j({"tag":"OBJECT","fallback":true})j"));
    EXPECT_EQ(r["counts"]["itemCount"], 1000);
    EXPECT_EQ(r["counts"]["columnCount"], 12);
    EXPECT_LT(r["counts"]["drawnRows"].get<int>(), 30) << "only the visible rows are drawn";
    ASSERT_EQ(r["header"].size(), 12u);
    EXPECT_EQ(r["header"][0], "");
    EXPECT_EQ(r["header"][1], "이름");
    EXPECT_EQ(r["header"][2], "문자보낼번호");
    EXPECT_EQ(r["look"], Json::parse(R"j({"header":"rgb(222, 240, 255)",
        "number":"rgb(222, 240, 255)", "line":"rgb(192, 192, 192)", "widths":[40,100],
        "height":20})j"));

    EXPECT_EQ(r["firstClick"], Json::parse(R"j({"selected":["0,1"],"editor":null,
        "color":"rgb(51, 153, 255)","text":"rgb(255, 255, 255)"})j"));
    EXPECT_EQ(r["secondClick"], Json::parse(R"j({"selected":["0,1"],"editor":""})j"));
    EXPECT_EQ(r["enter"], Json::parse(R"j({"selected":["1,1"],"editor":null,"cell":"Kim",
        "text":"Kim","number":"1"})j"));
    EXPECT_EQ(r["typed"], Json::parse(R"j(["Lee","010-1111-2222","010-3333-4444",""])j"));
    EXPECT_EQ(r["ctrl"], Json::parse(R"j(["0,1","1,2"])j"));
    EXPECT_EQ(r["deleted"], Json::parse(R"j(["","","010-1111-2222",""])j"));
    EXPECT_EQ(r["keys"], Json::parse(R"j({"f2":"Lee","after":null,"text":"Lee",
        "selected":["1,1"]})j"));
    EXPECT_EQ(r["blur"], Json::parse(R"j({"text":"Park","editor":null,"focus":"outside"})j"));
    EXPECT_EQ(r["header3"], true);
    EXPECT_EQ(r["shift"], Json::parse(R"j(["5,1","5,2","6,1","6,2"])j"));
    EXPECT_EQ(r["loadExcel"]["number"], static_cast<std::int32_t>(0x80004005u));
    for (const Json& outside : r["outside"]) {
        EXPECT_EQ(outside["number"], static_cast<std::int32_t>(0x80070057u)) << outside.dump();
    }
    EXPECT_EQ(r["later"], "grid");
    EXPECT_EQ(r["scrolled"]["first"], 500) << r["scrolled"].dump();
    EXPECT_EQ(r["scrolled"]["number"], "501");
    EXPECT_LT(r["scrolled"]["drawn"].get<int>(), 30);
    // One click is one round trip to the agent; the figure goes to the log for the record.
    std::printf("grid face: %.2f ms per click\n", r["clickMs"].get<double>());
    EXPECT_NE(AgentLog().find("not created control {6A0E51D2-3B7C-4F0E-9C11-5B2D7E40A1EE}"),
              std::string::npos);
}

// The page's copy, cut and paste events reach the control, which reads and writes the texts
// with its own clipboard rules; the agent itself has no clipboard.
TEST_F(BrowserGrid, ThePagesClipboardEventsCopyCutAndPasteCells)
{
    const Json r = RunPage(PageUrl(*allowed_, "test/grid-clipboard.html"), "grid-clipboard");
    EXPECT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["htmlPaste"], Json::parse(R"j({"taken":true,
        "cells":["Kim","","010-1","","x","y"], "drawn":["010-1","y"]})j"))
        << r.dump(2);
    EXPECT_EQ(r["tabPaste"], Json::parse(R"j({"taken":true, "cells":["a","b","","c"]})j"));
    EXPECT_EQ(r["copy"], Json::parse(R"j({"taken":true, "text":"Kim\t \t010-1\n \tx\ty"})j"));
    EXPECT_EQ(r["cut"], Json::parse(R"j({"taken":true, "text":"a\tb",
        "cells":["","","c"], "drawn":""})j"));
    EXPECT_EQ(r["elsewhere"], false);
    EXPECT_EQ(r["scriptPaste"], Json::parse(R"j({"cell":"Kim", "drawn":"Kim"})j"));
}

// A workbook dropped on the grid in a page is imported by the control in the agent with the
// file-drop rules (LibreOffice reads it); a file past the agent's request limit is refused.
TEST_F(BrowserGrid, AWorkbookDroppedOnThePageFillsTheGrid)
{
    const std::string script = "import sys, xlwt\n"
                               "book = xlwt.Workbook()\n"
                               "sheet = book.add_sheet('Receivers')\n"
                               "rows = [['Name', 'Number'], ['Kim', '010-1'], ['Lee', '010-2']]\n"
                               "for r, row in enumerate(rows):\n"
                               "    for c, text in enumerate(row):\n"
                               "        sheet.write(r, c, text)\n"
                               "book.save(sys.argv[1])\n";
    const pid_t python =
        Spawn({"/usr/bin/python3", "-c", script, (dir_ / "served" / "receivers.xls").string()}, {},
              dir_ / "logs" / "xlwt-drop.log");
    ASSERT_EQ(Wait(python, std::chrono::seconds(30)), 0) << "python3-xlwt failed";

    const Json r = RunPage(PageUrl(*allowed_, "test/grid-files.html"), "grid-files", 60000);
    EXPECT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["large"], Json::parse(R"j({"answer":{"imported":false},"cell":"before"})j"))
        << r.dump(2);
    // The header row is skipped; the rows fill from row 0, the rest of the grid emptied.
    EXPECT_EQ(r["dropped"], Json::parse(R"j({"answer":{"imported":true},
        "cells":["Kim","010-1","Lee","010-2","","" ], "drawn":"010-2"})j"))
        << r.dump(2);
    // The private copy is gone.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        const fs::path dropped = entry.path() / "dropped.xls";
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(dropped, ignored)) << dropped;
    }
}

// SaveExcel2 in a page shows the save dialog through the chooser program (here the test's)
// and writes a workbook the project's own reader reads back; a cancelled LoadExcel fails.
TEST_F(BrowserGrid, SaveExcel2FromAPageWritesAWorkbookThroughTheChooser)
{
    const Json r =
        RunPage(PageUrl(*allowed_, "test/grid-files.html", "run=save"), "grid-save", 60000);
    EXPECT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["save"], Json::parse(R"j({"value":"(undefined)"})j")) << r.dump(2);
    EXPECT_EQ(r["load"]["number"], static_cast<std::int32_t>(0x80004005u));
    EXPECT_EQ(ReadText(dir_ / "proposed.txt"), "receivers-out\n");

    const fs::path dump = dir_ / "logs" / "saved-dump.txt";
    const pid_t pid = Spawn({std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg", "xls", "dump",
                             (dir_ / "saved.xls").string()},
                            {}, dump);
    ASSERT_EQ(Wait(pid, std::chrono::seconds(30)), 0) << ReadText(dump);
    const std::string text = ReadText(dump);
    for (const char* expected : {"Kim", "010-1", "이영희", "이름"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

// The table of mouse sequences that the desktop face's test runs too (one table, both faces):
// the page face, driven by DOM events, leaves the table's selection after each.
TEST_F(BrowserGrid, MouseSequencesLeaveTheSelectionsOfTheDesktopFacesTable)
{
    std::vector<std::string> errors;
    const auto sequences = orvtest::ReadGridSequences(errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    const Json r = RunPage(PageUrl(*allowed_, "test/sequences.html",
                                   "rows=" + std::to_string(orvtest::kGridSequenceRows)),
                           "sequences");
    ASSERT_EQ(r["sequences"].size(), sequences.size()) << r.dump(2);
    for (const auto& sequence : sequences) {
        const Json& shown = r["sequences"][sequence.name];
        std::set<std::pair<int, int>> selected;
        for (const Json& cell : shown.is_array() ? shown : Json::array()) {
            std::pair<int, int> at;
            EXPECT_TRUE(orvtest::ParseGridCell(cell.get<std::string>(), at)) << cell;
            selected.insert(at);
        }
        EXPECT_EQ(selected, sequence.selected) << sequence.name << ": " << shown.dump();
    }
}

TEST_F(BrowserGrid, APageOfARefusedOriginGetsNoGrid)
{
    const std::size_t createdBefore = CountLines(AgentLog(), "pellor-agent: created ");
    const Json r = RunPage(PageUrl(*refused_, "test/grid.html"), "grid-refused");
    EXPECT_EQ(r["embedded"]["tag"], "OBJECT") << r.dump(2);
    EXPECT_EQ(r["embedded"]["fallback"], true);
    EXPECT_EQ(CountLines(AgentLog(), "pellor-agent: created "), createdBefore);
}

// Window messages posted by a module (the recorder's device notifications) reach the loop of
// the object's apartment only when the module and the agent share one window-message state:
// a module with its own static copy would keep its windows there, where the agent's loop never
// looks. The page counts what the test object's window handled.
TEST_F(BrowserPages, AModulesNotificationsAreHandledBetweenCalls)
{
    const Json results = RunPage(PageUrl(*allowed_, "test/bridge.html"), "notifications");
    EXPECT_EQ(results["sync"]["post"]["value"], 2) << results.dump(2);
}

// The scripting object itself: these run whenever libPellorCOM.so is part of the build.
class BrowserPellorWeb : public BrowserPages {
protected:
    void SetUp() override
    {
        BrowserPages::SetUp();
#ifndef BROWSER_PELLORCOM_MODULE
        GTEST_SKIP() << "libPellorCOM.so is not part of this build";
#endif
        ASSERT_TRUE(moduleRegistered_)
            << "pellor-register --user failed; see " << (dir_ / "logs" / "register.log");
    }

    static std::vector<std::string> Split(const std::string& text)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
            parts.push_back(text.substr(start, bar - start));
        parts.push_back(text.substr(start));
        return parts;
    }
};

// The example page as the system was made for: three receivers typed into its grid through
// DOM events, Send reads the grid cell by cell, and the server's history has one message for
// each of them.
TEST_F(BrowserPellorWeb, SendsToTheGridsReceiversAndDeletesOne)
{
#ifndef BROWSER_PELLORLIST_MODULE
    GTEST_SKIP() << "libPellorList.so is not part of this build";
#endif
    ASSERT_TRUE(gridRegistered_);
    const Json results =
        RunPage(PageUrl(*allowed_, "send.html",
                        "run=type,send&receivers=01011112222%7C01033334444%7C01055556666"),
                "send");
    const Json& sent = results["send"];
    EXPECT_EQ(sent["Receivers"], "01011112222|01033334444|01055556666") << results.dump(2);
    EXPECT_EQ(sent["State"], true);
    EXPECT_EQ(sent["orvresult"], "0");
    EXPECT_EQ(sent["MessageCount"], "3");
    EXPECT_FALSE(sent["SummaryMessageID"].get<std::string>().empty());
    const auto ids = Split(sent["MessageID"].get<std::string>());
    ASSERT_EQ(ids.size(), 3u) << sent["MessageID"];
    for (const auto& id : ids)
        EXPECT_FALSE(id.empty());
    std::printf("send.html: %s ms to read column 2 of the grid, cell by cell\n",
                sent.value("GridReadMs", "?").c_str());

    // The server's history: the message of each id went to the receiver typed in its row.
    const auto history = orvtest::RunChild(
        {std::string(ORVMSG_BUILD_DIR) + "/bin/orvmsg", "history", "--json"},
        {"ORVMSG_RECOMMEND=" + recommend_}, dir_ / "logs", "history", std::chrono::seconds(30));
    ASSERT_EQ(history.exitCode, 0) << history.err;
    const Json sends = Json::parse(history.out);
    std::map<std::string, std::string> receiverOf;
    for (const Json& message : sends["messages"])
        receiverOf[message["job_id"].get<std::string>()] = message["receive_number"];
    std::vector<std::string> receivers;
    for (const auto& id : ids)
        receivers.push_back(receiverOf.contains(id) ? receiverOf[id] : "(not in the history)");
    EXPECT_EQ(receivers, (std::vector<std::string>{"01011112222", "01033334444", "01055556666"}))
        << history.out;

    const Json deleted = RunPage(
        PageUrl(*allowed_, "delete.html", "run=delete&MessageID=" + ids[0]), "delete")["delete"];
    EXPECT_EQ(deleted["State"], true) << deleted.dump(2);
    EXPECT_EQ(deleted["orvresult"], "0");
}

TEST_F(BrowserPellorWeb, SendsToTheReceiversOfAWorkbook)
{
    const fs::path workbook = dir_ / "receivers.xls";
    const std::string script =
        "import sys, xlwt\n"
        "book = xlwt.Workbook()\n"
        "sheet = book.add_sheet('Receivers')\n"
        "for row, number in enumerate(['01070000001', '01070000002', '01070000003']):\n"
        "    sheet.write(row, 0, number)\n"
        "book.save(sys.argv[1])\n";
    const pid_t python = Spawn({"/usr/bin/python3", "-c", script, workbook.string()}, {},
                               dir_ / "logs" / "xlwt.log");
    ASSERT_EQ(Wait(python, std::chrono::seconds(30)), 0) << "python3-xlwt could not write the "
                                                            "workbook";
    const Json sent =
        RunPage(PageUrl(*allowed_, "send.html", "run=workbook&ExcelFilePath=" + workbook.string()),
                "workbook")["workbook"];
    EXPECT_EQ(sent["State"], true) << sent.dump(2);
    EXPECT_EQ(sent["orvresult"], "0");
    EXPECT_EQ(sent["MessageCount"], "3");
    EXPECT_EQ(Split(sent["MessageID"].get<std::string>()).size(), 3u);
}

TEST_F(BrowserPellorWeb, UploadsAFileAndDownloadsItAgain)
{
    const fs::path attachment = dir_ / "notice.bin";
    {
        std::ofstream out(attachment, std::ios::binary);
        for (int i = 0; i < 5000; ++i)
            out.put(static_cast<char>(i * 7));
    }
    const Json results = RunPage(PageUrl(*allowed_, "files.html",
                                         "run=upload,download&filepath=" + attachment.string() +
                                             "&TargetFolder=" + (dir_ / "downloads").string()),
                                 "files");
    const Json& up = results["upload"];
    EXPECT_EQ(up["State"], true) << results.dump(2);
    EXPECT_EQ(up["orvresult"], "0");
    EXPECT_FALSE(up["orvuploadpath"].get<std::string>().empty());
    EXPECT_EQ(up["FileSize"], "5000");

    const Json& down = results["download"];
    EXPECT_EQ(down["State"], true);
    EXPECT_EQ(down["orvresult"], "0");
    const fs::path local = down["orvuploadpath"].get<std::string>();
    EXPECT_EQ(local.parent_path(), dir_ / "downloads");
    EXPECT_EQ(ReadText(local), ReadText(attachment));
}

// A page of a refused origin that tries everything, on a new object and on the object of an
// allowed page whose id it learnt: the page script's own ways, and requests a browser sends
// without asking first (no-cors posts, a beacon). Nothing is made, nothing runs, the other
// page's object lives on untouched, and the agent's log names every refusal.
TEST_F(BrowserPellorWeb, AHostilePageOfARefusedOriginGetsNothingDone)
{
    httplib::Client agent("127.0.0.1", std::stoi(agentPort_));
    const httplib::Headers allowed = {{"Origin", allowed_->Origin()}};
    const auto made =
        agent.Post("/objects", allowed, R"({"progId":"PellorCOM.PellorWeb"})", "application/json");
    ASSERT_TRUE(made && made->status == 200) << (made ? made->body : "no answer");
    const std::string victim = Json::parse(made->body)["id"].get<std::string>();
    const fs::path target = dir_ / "hostile-target";
    fs::create_directories(target);
    const std::size_t createdBefore = CountLines(AgentLog(), "pellor-agent: created ");

    const Json results = RunPage(PageUrl(*refused_, "test/hostile.html",
                                         "victim=" + victim + "&target=" + target.string() +
                                             "&run=" + (dir_ / "in.raw").string()),
                                 "hostile");
    EXPECT_TRUE(results["sync"]["create"].contains("error")) << results.dump(2);
    EXPECT_FALSE(results["sync"].contains("send"));
    EXPECT_NE(results["async"]["create"], "made");
    EXPECT_FALSE(results["async"].contains("execute"));
    for (const char* name : {"create", "send", "download", "execute", "read", "release"})
        EXPECT_EQ(results["blind"][name], "opaque") << name << ": the request was not even sent";

    const std::string origin = "origin " + refused_->Origin();
    const std::vector<std::string> refusals = {
        "refused OPTIONS /objects: " + origin, "refused POST /objects: " + origin,
        "refused POST /objects/" + victim + "/call: " + origin,
        "refused POST /objects/" + victim + "/get: " + origin,
        "refused POST /objects/" + victim + "/release: " + origin};
    // What a browser sends without waiting for an answer (a beacon, no-cors posts) can reach the
    // agent a moment after the page has finished: the log is read until every refusal is in it
    // (at most 5 s).
    std::string log = AgentLog();
    const auto logged = [&log](const std::string& line) {
        return log.find(line) != std::string::npos;
    };
    for (int i = 0; i < 250 && !std::all_of(refusals.begin(), refusals.end(), logged); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = AgentLog();
    }
    EXPECT_EQ(CountLines(log, "pellor-agent: created "), createdBefore) << log;
    for (const std::string& refused : refusals)
        EXPECT_TRUE(logged(refused)) << refused << "\n" << log;
    EXPECT_TRUE(fs::is_empty(target)) << "a download landed in the page's folder";

    // The other page's object is alive and nothing ran on it: no library operation has set
    // its result yet.
    const auto read = agent.Post("/objects/" + victim + "/get", allowed,
                                 R"({"member":"orvresult"})", "application/json");
    ASSERT_TRUE(read && read->status == 200);
    EXPECT_EQ(Json::parse(read->body), Json::parse(R"({"value":""})"));
    const auto released = agent.Post("/objects/" + victim + "/release", allowed, "", "text/plain");
    EXPECT_TRUE(released && released->status == 204);
}

// The recorder's device notifications are handled between the page's calls.
TEST_F(BrowserPellorWeb, RecordsAVoiceMessageAndPlaysItBack)
{
    const Json results =
        RunPage(PageUrl(*allowed_, "record.html", "run=record,play&seconds=2"), "record", 20000);
    EXPECT_EQ(results["record"]["State"], true) << results.dump(2);
    const Json& stop = results["stop"];
    EXPECT_EQ(stop["State"], true);
    const fs::path pcm = stop["PCMFilePath"].get<std::string>();
    const fs::path wav = stop["WAVFilePath"].get<std::string>();
    EXPECT_EQ(pcm.parent_path(), dir_ / "docs");
    EXPECT_TRUE(fs::is_regular_file(pcm)) << pcm;
    EXPECT_TRUE(fs::is_regular_file(wav)) << wav;
    if (fs::is_regular_file(wav)) {
        EXPECT_GT(fs::file_size(wav), 44u);
    }
    EXPECT_EQ(results["play"]["State"], true);
}

} // namespace
