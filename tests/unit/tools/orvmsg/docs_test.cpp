// The manual page and the bash completion the build wrote with orvmsg itself: every command
// the program offers is in both, the page renders without warnings, and completion completes.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GeneratedDocs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(orvtest::MakeTempFolder("orvmsg-docs", folder)); }
    void TearDown() override { fs::remove_all(folder); }

    orvtest::ChildRun Run(const std::vector<std::string>& argv)
    {
        return orvtest::RunChild(argv, {}, folder, "run" + std::to_string(++runs), 60s);
    }

    // The commands the program lists in its own help.
    std::vector<std::string> Commands()
    {
        const orvtest::ChildRun help = Run({ORVMSG_TOOL, "--help"});
        std::istringstream lines(help.out.substr(help.out.find("Subcommands:")));
        std::vector<std::string> names;
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            if (!name.empty() && name.back() == ',')
                name.pop_back();
            names.push_back(name);
        }
        return names;
    }

    // What _orvmsg offers for the command line `words`, the last one being completed.
    std::string Complete(const std::string& words)
    {
        const std::string script = "source '" + std::string(ORVMSG_COMPLETION) + "'\nCOMP_WORDS=(" +
                                   words +
                                   ")\n"
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                   "_orvmsg\necho \"${COMPREPLY[*]}\"\n";
        const orvtest::ChildRun run = Run({"/bin/bash", "--norc", "-c", script});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::string out = run.out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    fs::path folder;
    int runs = 0;
};

TEST_F(GeneratedDocs, ManPageNamesEveryCommandAndRenders)
{
    const std::string page = orvtest::ReadText(ORVMSG_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << ORVMSG_MAN_PAGE;
    const std::vector<std::string> commands = Commands();
    ASSERT_GE(commands.size(), 10u);
    for (const std::string& command : commands)
        EXPECT_NE(page.find(".SS \"orvmsg " + command), std::string::npos) << command;
    for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", "ORVMSG_RECOMMEND"})
        EXPECT_NE(page.find(section), std::string::npos) << section;

    const orvtest::ChildRun rendered =
        Run({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", ORVMSG_MAN_PAGE});
    EXPECT_EQ(rendered.exitCode, 0);
    EXPECT_EQ(rendered.err, "") << "groff warnings";
    // The same as the program writes now: the build step is not stale.
    EXPECT_EQ(Run({ORVMSG_TOOL, "--generate-man"}).out, page);
}

TEST_F(GeneratedDocs, CompletionCompletesCommandsOptionsAndValues)
{
    const std::string script = orvtest::ReadText(ORVMSG_COMPLETION);
    ASSERT_FALSE(script.empty()) << ORVMSG_COMPLETION;
    EXPECT_EQ(Run({ORVMSG_TOOL, "--generate-completion", "bash"}).out, script);

    std::set<std::string> offered, commands{"ping"}; // listen's alias is offered too
    for (const std::string& command : Commands())
        commands.insert(command);
    std::istringstream words(Complete("orvmsg ''"));
    for (std::string word; words >> word;)
        offered.insert(word);
    EXPECT_EQ(offered, commands);

    const std::pair<const char*, const char*> cases[] = {
        {"orvmsg se", "send"},
        {"orvmsg send --ty", "--type"},
        {"orvmsg send --to 0101 --jso", "--json"},
        {"orvmsg send --us", "--user --user-version"}, // credentials are taken after the command
        {"orvmsg config --reports ''", "on off"},
        {"orvmsg cipher ''", "encrypt decrypt split"},
        {"orvmsg xls ''", "dump"},
        {"orvmsg xls dump --j", "--json"},
        {"orvmsg ping --with", "--with-reports"},
        {"orvmsg --ver", "--version"},
    };
    for (const auto& [words, expected] : cases)
        EXPECT_EQ(Complete(words), expected) << words;

    // A value that names a file completes from the file system.
    const fs::path probe = folder / "workbook-probe.xls";
    {
        std::ofstream(probe) << "x";
    }
    EXPECT_EQ(Complete("orvmsg send --workbook '" + (folder / "workbook-pr").string() + "'"),
              probe.string());
}

} // namespace
