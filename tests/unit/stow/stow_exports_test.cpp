// The deliverable as a consumer meets it: libstow.so exports the functions of stow.h and nothing
// else, and they work through the dynamic loader.
#include "stow.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const std::string kLibrary = ORVMSG_BUILD_DIR "/lib/libstow.so";

TEST(StowLibrary, ExportsExactlyTheFunctionsOfTheHeader)
{
    if (access(kLibrary.c_str(), R_OK) != 0)
        GTEST_SKIP() << kLibrary << " not built (target 'stow')";
    const orvtest::ChildRun nm = orvtest::RunProgram({"nm", "-D", "--defined-only", kLibrary});
    ASSERT_EQ(nm.exitCode, 0) << "nm failed (Debian package 'binutils')";
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    for (std::string text; std::getline(lines, text);) {
        // Trailing carriage returns are stripped so a CRLF line still gives the bare symbol name.
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        // The name is the last space-separated field. For a line with no space, rfind gives npos,
        // npos + 1 wraps to 0, and the whole line is taken.
        exported.insert(text.substr(text.rfind(' ') + 1));
    }
    const std::set<std::string> expected = {
        "stow_init", "stow_make_directory",   "stow_upload",           "stow_download",
        "stow_free", "stow_get_error_number", "stow_get_error_message"};
    EXPECT_EQ(exported, expected);

    void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto init = reinterpret_cast<decltype(&stow_init)>(dlsym(library, "stow_init"));
    auto number =
        reinterpret_cast<decltype(&stow_get_error_number)>(dlsym(library, "stow_get_error_number"));
    auto release = reinterpret_cast<decltype(&stow_free)>(dlsym(library, "stow_free"));
    ASSERT_TRUE(init != nullptr && number != nullptr && release != nullptr);
    // An http URL gives a session whose error number is STOW_OK, while the gopher scheme two lines
    // down makes init return null.
    stow_session* session = init("http://127.0.0.1:1/", "t", nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(number(session), STOW_OK);
    release(session);
    EXPECT_EQ(init("gopher://127.0.0.1/", "t", nullptr, nullptr), nullptr);
    dlclose(library);
}

} // namespace
