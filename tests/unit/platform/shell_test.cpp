// The shell layer: the Documents folder (the override, the XDG answer, the fallback without
// xdg-user-dir); programs started without a shell, detached and reaped; the association lookup
// against a desktop database of the test's own; the launcher and chooser seams.

#include "platform/shell/Shell.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    void SetUp() override { ASSERT_TRUE(orvtest::MakeTempFolder("orv_shell", home_)); }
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
    if (orvtest::FindOnPath("xdg-user-dir").empty())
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

// ---- Programs

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits up to 10 s for a file that a detached program writes (renamed into place whole).
bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void WriteScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

class ProgramsTest : public DocumentsFolderTest {};

TEST_F(ProgramsTest, RunForOutputGivesTheStatusAndOnlyStandardOutput)
{
    const struct {
        std::vector<std::string> argv;
        int status;
        const char* out;
    } cases[] = {
        {{"sh", "-c", "printf 'a\\nb'; echo noise >&2; exit 3"}, 3, "a\nb"},
        {{"sh", "-c", "read line; echo \"[$line]\""}, 0, "[]\n"}, // stdin is empty
        {{"sh", "-c", "kill -9 $$"}, -1, ""},                     // no normal exit
        {{"orv-no-such-program"}, -1, ""},
        {{"echo", "a b", "$HOME", "*"}, 0, "a b $HOME *\n"}, // no shell in between
    };
    for (const auto& c : cases) {
        std::string out = "old";
        testing::internal::CaptureStderr();
        EXPECT_EQ(Platform::RunForOutput(c.argv, &out), c.status) << c.argv[0];
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(out, c.out) << c.argv.back();
    }
    std::string out;
    EXPECT_EQ(Platform::RunForOutput({}, &out), -1);
}

// The program runs in a session of its own, is not our child (so never our zombie), and what
// it prints does not reach our streams.
TEST_F(ProgramsTest, ADetachedProgramIsReapedAndKeepsItsOutputToItself)
{
    const std::string marker = home_ + "/marker";
    const std::string script = "echo LEAK; echo LEAK >&2; "
                               "{ echo $$; cat /proc/$$/stat; } > " +
                               marker + ".tmp; mv " + marker + ".tmp " + marker;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool started = Platform::SpawnDetached({"sh", "-c", script});
    const bool ran = WaitForFile(marker);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    ASSERT_TRUE(ran);
    EXPECT_EQ(out.find("LEAK"), std::string::npos);
    EXPECT_EQ(err.find("LEAK"), std::string::npos);

    std::istringstream text(ReadAll(marker));
    long pid = 0;
    text >> pid;
    std::string stat;
    std::getline(text >> std::ws, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, group = 0, session = 0;
    fields >> state >> ppid >> group >> session;
    EXPECT_NE(ppid, static_cast<long>(getpid()));
    EXPECT_EQ(session, pid);
    // Nothing is left for us to reap: neither the program nor the process that started it.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    EXPECT_FALSE(Platform::SpawnDetached({"orv-no-such-program"}));
    EXPECT_FALSE(Platform::SpawnDetached({}));
}

TEST_F(ProgramsTest, HelperProgramsAreFoundBesideTheRunningBinaries)
{
    const std::string beside = std::string(ORVMSG_BUILD_DIR) + "/bin/pellor-choose-folder";
    if (fs::exists(beside)) {
        EXPECT_EQ(fs::weakly_canonical(Platform::HelperProgram("pellor-choose-folder")),
                  fs::weakly_canonical(beside));
    }
    // Not found anywhere: the bare name, for PATH.
    EXPECT_EQ(Platform::HelperProgram("orv-no-such-helper"), "orv-no-such-helper");
}

// ---- Associations, against a desktop database of the test's own

class AssociationTest : public DocumentsFolderTest {
protected:
    void SetUp() override
    {
        DocumentsFolderTest::SetUp();
        if (orvtest::FindOnPath("xdg-mime").empty())
            GTEST_SKIP() << "xdg-mime is not installed";
        fs::create_directories(home_ + "/data/applications");
        fs::create_directories(home_ + "/config");
        fs::create_directories(home_ + "/system");
        // Opens a file by writing its path into "opened" beside the files.
        WriteScript(home_ + "/viewer.sh", "echo LEAK; printf '%s' \"$1\" > '" + home_ +
                                              "/opened.tmp'; mv '" + home_ + "/opened.tmp' '" +
                                              home_ + "/opened'\n");
        Desktop("orv-viewer.desktop", "text/plain;");
        Desktop("orv-editor.desktop", "text/x-orv-other;");
        std::ofstream(home_ + "/notes.txt") << "plain text\n";
        // No program claims a PNG image here.
        std::ofstream(home_ + "/blob.png", std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    }

    void Desktop(const std::string& name, const std::string& types)
    {
        std::ofstream(home_ + "/data/applications/" + name)
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << home_
            << "/viewer.sh %f\nMimeType=" << types << "\n";
    }
    void Defaults(const std::string& lines)
    {
        std::ofstream(home_ + "/config/mimeapps.list") << "[Default Applications]\n" << lines;
    }

    // Only the test's own desktop database is seen, with no desktop environment's tools.
    ScopedEnv dataHome_{"XDG_DATA_HOME", nullptr};
    ScopedEnv configHome_{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv dataDirs_{"XDG_DATA_DIRS", nullptr};
    ScopedEnv configDirs_{"XDG_CONFIG_DIRS", nullptr};
    ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", nullptr};
    ScopedEnv session_{"DESKTOP_SESSION", nullptr};
    ScopedEnv display_{"DISPLAY", nullptr};
    ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
    ScopedEnv browser_{"BROWSER", nullptr};

    void Isolate()
    {
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (home_ + "/system").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (home_ + "/system").c_str(), 1);
    }
};

TEST_F(AssociationTest, TheDesktopDatabaseDecides)
{
    Isolate();
    const struct {
        const char* file;
        const char* defaults; // mimeapps.list lines
        Platform::Association expected;
        const char* entry;
    } cases[] = {
        {"notes.txt", "", Platform::Association::Found, "orv-viewer.desktop"},
        {"notes.txt", "text/plain=orv-editor.desktop\n", Platform::Association::Found,
         "orv-editor.desktop"},
        {"blob.png", "", Platform::Association::None, ""},
        {"missing.txt", "", Platform::Association::Unknown, ""},
    };
    for (const auto& c : cases) {
        Defaults(c.defaults);
        std::string entry;
        EXPECT_EQ(Platform::FindAssociation(home_ + "/" + c.file, &entry), c.expected) << c.file;
        EXPECT_EQ(entry, c.entry) << c.file;
    }
}

TEST_F(AssociationTest, TheVerbFollowsTheAssociation)
{
    Isolate();
    std::vector<std::pair<std::string, std::string>> launched;
    EXPECT_FALSE(Platform::SetShellLauncher([&](std::string_view verb, const std::string& path) {
        launched.emplace_back(std::string(verb), path);
    }));
    const struct {
        const char* file;
        const char* verb;
    } cases[] = {
        {"notes.txt", "Open"},
        {"blob.png", "Openas"},
        {"missing.txt", "Open"}, // cannot be looked at: opened as usual, which then fails
    };
    for (const auto& c : cases) {
        launched.clear();
        Platform::OpenWithShell(home_ + "/" + c.file);
        ASSERT_EQ(launched.size(), 1u);
        EXPECT_EQ(launched[0].first, c.verb) << c.file;
        EXPECT_EQ(launched[0].second, home_ + "/" + c.file);
    }
    EXPECT_TRUE(Platform::SetShellLauncher({}));
}

// The default launcher: "Open" runs xdg-open, which starts the associated program on its own
// (xdg-open consults desktop entries only where a display is named; the program here needs
// none); "Openas" needs a display to ask the user on, and without one starts nothing.
TEST_F(AssociationTest, TheDefaultLauncherOpensWithTheAssociatedProgram)
{
    if (orvtest::FindOnPath("xdg-open").empty())
        GTEST_SKIP() << "xdg-open is not installed";
    Isolate();
    {
        ScopedEnv display("DISPLAY", "127.0.0.1:97");
        testing::internal::CaptureStdout();
        Platform::OpenWithShell(home_ + "/notes.txt");
        const bool opened = WaitForFile(home_ + "/opened");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened);
        EXPECT_EQ(ReadAll(home_ + "/opened"), home_ + "/notes.txt");
        EXPECT_EQ(out.find("LEAK"), std::string::npos);

        // A relative name that looks like an option, or like a URL, is still a file to
        // xdg-mime and xdg-open (which takes no "--"). A URL would go to the browser, which
        // here is a program that does nothing.
        ScopedEnv browser("BROWSER", "true");
        for (const std::string name : {"--help.txt", "mailto:notes.txt", "https:notes.txt"}) {
            SCOPED_TRACE(name);
            std::filesystem::copy_file(home_ + "/notes.txt", home_ + "/" + name);
            std::filesystem::remove(home_ + "/opened");
            const auto cwd = std::filesystem::current_path();
            std::filesystem::current_path(home_);
            testing::internal::CaptureStdout();
            Platform::OpenWithShell(name);
            const bool openedRelative = WaitForFile(home_ + "/opened");
            const std::string usage = testing::internal::GetCapturedStdout();
            std::filesystem::current_path(cwd);
            ASSERT_TRUE(openedRelative) << usage;
            const std::string relative = ReadAll(home_ + "/opened");
            EXPECT_TRUE(relative == "./" + name || relative == home_ + "/" + name) << relative;
        }
    }
    EXPECT_FALSE(Platform::ShellExecute("Openas", home_ + "/blob.png"));
    EXPECT_FALSE(Platform::ShellExecute("Print", home_ + "/notes.txt"));
}

// ---- The folder chooser

TEST_F(DocumentsFolderTest, TheInjectedChooserAnswersWithTheTitle)
{
    std::vector<std::string> titles;
    EXPECT_FALSE(Platform::SetFolderChooser([&](std::string_view title) {
        titles.emplace_back(title);
        return std::optional<std::string>("/chosen");
    }));
    EXPECT_EQ(Platform::ChooseFolder(), "/chosen");
    EXPECT_EQ(titles, std::vector<std::string>{"저장할 폴더를 지정하세요."});
    EXPECT_TRUE(Platform::SetFolderChooser({}));
}

TEST_F(DocumentsFolderTest, TheChooserProgramsAnswerIsReadStrictly)
{
    const std::string program = home_ + "/chooser.sh";
    ScopedEnv forced("ORVMSG_FOLDER_CHOOSER", program.c_str());
    ScopedEnv display("DISPLAY", ":99");
    const struct {
        const char* body;
        std::optional<std::string> answer;
    } cases[] = {
        {"echo /home/user/My Folder\n", "/home/user/My Folder"},
        {"printf /no/newline\n", "/no/newline"},
        {"echo /chosen; exit 1\n", std::nullopt}, // cancelled
        {"exit 0\n", std::nullopt},               // nothing chosen
        {"echo relative/path\n", std::nullopt},
        {"printf '/a\\n/b\\n'\n", std::nullopt}, // not one path
    };
    for (const auto& c : cases) {
        WriteScript(program, std::string("printf '%s|' \"$@\" > '") + home_ + "/args'\n" + c.body);
        EXPECT_EQ(Platform::ChooseFolder("Pick one"), c.answer) << c.body;
        EXPECT_EQ(ReadAll(home_ + "/args"), "--title|Pick one|") << c.body;
    }
    // Without a display there is nobody to ask: cancelled, and the program is not run.
    fs::remove(home_ + "/args");
    ScopedEnv noDisplay("DISPLAY", nullptr);
    ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(Platform::ChooseFolder(), std::nullopt);
    EXPECT_FALSE(fs::exists(home_ + "/args"));
}

TEST_F(DocumentsFolderTest, TheRealChooserWithoutAReachableDisplayIsACancel)
{
    const std::string chooser = std::string(ORVMSG_BUILD_DIR) + "/bin/pellor-choose-folder";
    if (!fs::exists(chooser))
        GTEST_SKIP() << "pellor-choose-folder is not built";
    ScopedEnv forced("ORVMSG_FOLDER_CHOOSER", chooser.c_str());
    ScopedEnv display("DISPLAY", "127.0.0.1:97"); // nothing serves it
    ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
    EXPECT_EQ(Platform::ChooseFolder(), std::nullopt);
}

} // namespace
