// The Documents folder: the override, the XDG answer, and the fallback without xdg-user-dir.

#include "platform/shell/Shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class DocumentsFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orv_shell_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
    }
    void TearDown() override { fs::remove_all(home_); }
    std::string home_;
};

TEST_F(DocumentsFolderTest, TheOverrideIsAnsweredAsItIs)
{
    ScopedEnv forced("ORVMSG_DOCUMENTS_DIR", "/somewhere/else");
    EXPECT_EQ(Platform::DocumentsFolder(), "/somewhere/else");
}

TEST_F(DocumentsFolderTest, TheXdgFolderIsAnsweredAndNotCreated)
{
    if (std::system("command -v xdg-user-dir > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-user-dir is not installed";
    ScopedEnv forced("ORVMSG_DOCUMENTS_DIR", nullptr);
    ScopedEnv home("HOME", home_.c_str());
    fs::create_directories(home_ + "/.config");
    std::ofstream(home_ + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(Platform::DocumentsFolder(), home_ + "/Papers");
    EXPECT_FALSE(fs::exists(home_ + "/Papers"));
}

TEST_F(DocumentsFolderTest, WithoutXdgUserDirItIsDocumentsInHome)
{
    ScopedEnv forced("ORVMSG_DOCUMENTS_DIR", nullptr);
    ScopedEnv home("HOME", (home_ + "/").c_str());
    ScopedEnv path("PATH", home_.c_str()); // holds no xdg-user-dir
    EXPECT_EQ(Platform::DocumentsFolder(), home_ + "/Documents");
    EXPECT_FALSE(fs::exists(home_ + "/Documents"));
}

} // namespace
