// The spreadsheet dialogs through the chooser program: what it is asked and which answers
// count as a choice. The program is the test's script (ORVMSG_SHEET_CHOOSER).
#include "gridcontrol/spreadsheet/FileDialogs.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace PellorList {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder. The display variables are cleared so the outcome
// depends only on the chooser variable.
class ChooserDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXPECT_TRUE(orvtest::MakeTempFolder("chooser-dialogs", dir_));
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override
    {
        // Cleared so a chooser set by one test does not reach the next.
        unsetenv("ORVMSG_SHEET_CHOOSER");
        fs::remove_all(dir_);
    }
    // A chooser that records its arguments and answers `body` (shell).
    void UseChooser(const std::string& body)
    {
        const fs::path script = dir_ / "chooser.sh";
        // The script first writes each of its arguments followed by '|' to the file args, so a
        // test can compare the exact argument list. Then it runs the case's shell body.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << (dir_ / "args").string()
                              << "'\n"
                              << body << "\n";
        // owner_all includes the execute bit, which the chooser needs to be run.
        fs::permissions(script, fs::perms::owner_all);
        setenv("ORVMSG_SHEET_CHOOSER", script.c_str(), 1);
    }
    fs::path dir_;
};

TEST_F(ChooserDialogs, WithoutADisplayOrAChooserEveryDialogIsCancelled)
{
    std::u16string name = u"untouched";
    FileDialogRequest request;
    EXPECT_FALSE(ChooserFileDialogs().ChooseOpenFile(request, &name));
    EXPECT_FALSE(ChooserFileDialogs().ChooseSaveFile(request, &name));
    EXPECT_EQ(name, u"untouched");
}

TEST_F(ChooserDialogs, OnlyOneAbsolutePathFromASuccessfulChooserIsAChoice)
{
    // A case is a choice only when the script exits 0 and prints exactly one absolute path. A
    // final newline is optional.
    const struct {
        const char* body;
        bool chosen;
    } cases[] = {
        {"echo '/home/u/받는사람.xls'", true},
        {"printf '/home/u/a.xls'", true},       // no final newline
        {"echo 'a.xls'", false},                // relative
        {"printf '/a.xls\\n/b.xls\\n'", false}, // two lines
        {"echo '/a.xls'; exit 1", false},       // cancelled
        {"true", false},                        // nothing printed
    };
    for (const auto& c : cases) {
        UseChooser(c.body);
        std::u16string name = u"untouched";
        FileDialogRequest request;
        request.title = kSaveDialogTitle;
        request.initialName = u"명단";
        EXPECT_EQ(ChooserFileDialogs().ChooseSaveFile(request, &name), c.chosen) << c.body;
        // A refused answer must leave the output string as it was, not cleared.
        if (c.chosen)
            EXPECT_EQ(name.front(), u'/') << c.body;
        else
            EXPECT_EQ(name, u"untouched") << c.body;
    }
    UseChooser("echo '/home/u/받는사람.xls'");
    std::u16string name;
    FileDialogRequest request;
    request.title = kSaveDialogTitle;
    request.initialName = u"명단";
    ASSERT_TRUE(ChooserFileDialogs().ChooseSaveFile(request, &name));
    EXPECT_EQ(name, u"/home/u/받는사람.xls");
    // A save passes --save, the title and the proposed name as separate arguments.
    EXPECT_EQ(orvtest::ReadText(dir_ / "args"), "--save|주소록 저장|명단|");
    request.initialName = {};
    ASSERT_TRUE(ChooserFileDialogs().ChooseOpenFile(request, &name));
    // The request is reused, so the title is still the save title. An empty initialName adds no
    // argument at all.
    EXPECT_EQ(orvtest::ReadText(dir_ / "args"), "--open|주소록 저장|");
}

} // namespace
} // namespace PellorList
