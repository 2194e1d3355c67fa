// libcurl opened at its first use: the loader's answers for a missing library and for one that
// lacks functions, the process-wide first load, and a program linking the client library and
// the storage client as a tool does (run as a child process): libcurl enters it with the first
// storage call or recommendation, and a libcurl that cannot be used fails those calls only.
#include "platform/curl/CurlLibrary.h"

#include "sdk/include/ORVMSG_VAVU.h"
#include "server/MessageServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DebugOutputCapture.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAbsent = "libcurl-absent.so.4";

bool AllResolved(const Platform::CurlFunctions& table)
{
    bool all = true;
#define ORV_CURL_CHECK(member) all = all && table.member != nullptr;
    ORV_CURL_FUNCTIONS(ORV_CURL_CHECK)
#undef ORV_CURL_CHECK
    return all;
}

bool NoneResolved(const Platform::CurlFunctions& table)
{
    bool none = true;
#define ORV_CURL_CHECK(member) none = none && table.member == nullptr;
    ORV_CURL_FUNCTIONS(ORV_CURL_CHECK)
#undef ORV_CURL_CHECK
    return none;
}

TEST(CurlLibrary, OneLoadAnswersWhatTheLibraryOffers)
{
    struct Case {
        const char* fileName;
        HRESULT expected;
        std::vector<std::string> logged; // parts of the one line a failure writes
    };
    const Case cases[] = {
        {kAbsent,
         Platform::HR_CURL_MODULE_NOT_FOUND,
         {"LoadCurl(libcurl-absent.so.4) - hr=0x8007007e", "cannot open shared object file"}},
        // The first two functions are there: the look-up goes on to the first one missing.
        {ORVMSG_FAKE_CURL,
         Platform::HR_CURL_PROC_NOT_FOUND,
         {"hr=0x8007007f", ORVMSG_FAKE_CURL, "curl_easy_cleanup: ", "undefined symbol"}},
        {Platform::kCurlLibrary, S_OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        TestSupport::DebugOutputCapture log;
        Platform::CurlFunctions table;
        void* library = &table; // anything but nullptr
        EXPECT_EQ(Platform::LoadCurlFunctions(c.fileName, &table, &library), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(library, nullptr);
            EXPECT_TRUE(NoneResolved(table));
            ASSERT_EQ(log.Texts().size(), 1u);
            for (const std::string& part : c.logged)
                EXPECT_TRUE(log.Contains(part)) << part << " not in: " << log.Texts()[0];
        } else {
            ASSERT_NE(library, nullptr);
            EXPECT_TRUE(AllResolved(table));
            EXPECT_TRUE(log.Texts().empty());
            // The functions are libcurl's own, not look-alikes from elsewhere in the process.
            EXPECT_EQ(reinterpret_cast<void*>(table.easy_perform),
                      ::dlsym(library, "curl_easy_perform"));
            ::dlclose(library);
        }
    }
}

// The only test of this program that calls LoadCurl: the process's first load decides.
TEST(CurlLibrary, FirstLoadDecidesForTheProcessAndIsNotRetried)
{
    TestSupport::DebugOutputCapture log;
    Platform::SetCurlLibraryForTesting(kAbsent);
    std::vector<HRESULT> results(4, S_OK);
    std::vector<const Platform::CurlFunctions*> tables(4, nullptr);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] { results[i] = Platform::LoadCurl(&tables[i]); });
        for (std::thread& t : threads)
            t.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], Platform::HR_CURL_MODULE_NOT_FOUND);
        EXPECT_EQ(tables[i], nullptr);
    }
    // Pointing back at the real library changes nothing once a load was made.
    Platform::SetCurlLibraryForTesting(nullptr);
    const Platform::CurlFunctions* table = nullptr;
    EXPECT_EQ(Platform::LoadCurl(&table), Platform::HR_CURL_MODULE_NOT_FOUND);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(log.Texts().size(), 1u) << "one line for the one attempt";
}

// The probe program: a process of its own per run, so each starts without libcurl.
class CurlProbe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(orvtest::MakeTempFolder("curl-probe", dir)); }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    orvtest::ChildRun Probe(const std::vector<std::string>& steps, std::vector<std::string> env)
    {
        std::vector<std::string> argv{ORVMSG_CURL_PROBE};
        argv.insert(argv.end(), steps.begin(), steps.end());
        env.emplace_back("ORVMSG_DEBUG_OUTPUT=stderr");
        return orvtest::RunChild(argv, env, dir, "probe" + std::to_string(runs++), 60s);
    }

    fs::path dir;
    int runs = 0;
};

TEST_F(CurlProbe, LibcurlEntersWithTheFirstStorageCallOrRecommendation)
{
    orvtest::RefusingPort refused;
    const std::string nowhere = "127.0.0.1:" + std::to_string(refused.Port());
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        std::string expected;
    };
    const Case cases[] = {
        {"storage",
         {"loaded", "stow", "http://" + nowhere + "/", "loaded"},
         "loaded no\nstow_init session\nloaded yes\n"},
        // The recommendation is asked for, refused, and so is the fallback.
        {"recommendation",
         {"loaded", "connect", "loaded"},
         "loaded no\nconnect " + std::to_string(ORV_ERR_NETWORK) + "\nloaded yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const orvtest::ChildRun run =
            Probe(c.steps, {"ORVMSG_RECOMMEND=" + nowhere, "ORVMSG_FALLBACK=" + nowhere});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.expected) << run.err;
    }
}

// Against the local server: with a libcurl that lacks functions the session still connects
// (through the fallback, the recommendation having failed) and the upload fails with the
// code a storage session that cannot be made gives; with the real one both succeed.
TEST_F(CurlProbe, AnUnusableLibcurlFailsTheStorageCallsOnly)
{
    OrvServer::CMessageServer server;
    ASSERT_EQ(server.Start(), S_OK);
    const fs::path file = dir / "note.bin";
    std::ofstream(file, std::ios::binary) << "twelve bytes";
    const std::vector<std::string> steps{"stow", "http://127.0.0.1:9/", "connect", "upload",
                                         file.string()};
    std::vector<std::string> env{"ORVMSG_RECOMMEND=" + server.RecommendHostPort(),
                                 "ORVMSG_FALLBACK=127.0.0.1:" +
                                     std::to_string(server.ProtocolPort())};

    const orvtest::ChildRun usable = Probe(steps, env);
    EXPECT_EQ(usable.exitCode, 0) << usable.err;
    EXPECT_EQ(usable.out, "stow_init session\nconnect 0\nupload 0\n") << usable.err;

    const std::string fakeDir = fs::path(ORVMSG_FAKE_CURL).parent_path().string();
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    env.push_back("LD_LIBRARY_PATH=" + fakeDir +
                  (inherited != nullptr ? std::string(":") + inherited : std::string()));
    const orvtest::ChildRun unusable = Probe(steps, env);
    EXPECT_EQ(unusable.exitCode, 0) << unusable.err;
    EXPECT_EQ(unusable.out,
              "stow_init null\nconnect 0\nupload " + std::to_string(ORV_ERR_UNUSABLE_RESULT) + "\n")
        << unusable.err;
    // Each library tried once, and said why.
    EXPECT_NE(unusable.err.find("LoadCurl(libcurl.so.4) - hr=0x8007007f, curl_easy_cleanup"),
              std::string::npos)
        << unusable.err;
    server.Stop();
}

} // namespace
