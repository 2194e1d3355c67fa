// pellor-register as a user runs it: a child process with its own registry folder.
#include "platform/registry/Registry.h"

#include "tests/unit/platform/registry/TempRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Platform::Registry;

// The test server's class key as seen through HKCR; tests that read a single hive directly prefix
// it with "Software\\Classes\\" under HKLM or HKCU.
constexpr char kClassKey[] = "CLSID\\{6A1F0C52-93D4-4B8E-A7C1-2F5D8E0B4C31}";

// exitCode stays -1 unless the child was reaped and exited normally, so a crash, a signal or a
// failed fork makes every exit-code assertion fail rather than pass by accident.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, because streaming a buffer that yields no
// characters leaves the output empty.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with `args`; `failVariable` set makes the test module's registration fail;
// a non-empty `cwd` is the child's working folder.
Outcome RunTool(const TempRegistry& registry, const std::vector<std::string>& args,
                bool failVariable = false, const std::string& cwd = "")
{
    // The child's output goes to files in the test's own registry folder, not pipes, so the parent
    // needs no reader loop and simply reads both files after waitpid; they are unlinked again
    // before returning.
    const std::string outPath = registry.dir() + "/stdout";
    const std::string errPath = registry.dir() + "/stderr";
    std::vector<std::string> argv{PELLOR_REGISTER};
    argv.insert(argv.end(), args.begin(), args.end());
    // raw points into argv's strings, so argv must stay alive and unchanged until execv; the
    // trailing nullptr is the terminator execv requires.
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Opened in the child after fork, so the parent's own descriptors 1 and 2 are never
        // redirected; O_TRUNC drops what an earlier run of the tool wrote.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit codes 120, 121 and 122 mark which setup step failed, apart from the tool's own 0, 1
        // and 2; _exit skips atexit handlers and stdio flushing inherited from the test process.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(120);
        // Set only in the child, so the failure switch never reaches the test process or a later
        // run.
        if (failVariable)
            setenv("ORVMSG_TEST_SERVER_FAIL", "1", 1);
        // chdir comes after the output files are opened, so relative output paths still resolve
        // against the test's folder, where the parent reads them back.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(122);
        execv(raw[0], raw.data());
        _exit(121);
    }
    Outcome outcome;
    int status = 0;
    // Both output files are read even when the child did not exit normally, so the failure message
    // can still show whatever it wrote.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    outcome.out = Slurp(outPath);
    outcome.err = Slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return outcome;
}

std::string Text(Root root, const std::string& key, const std::string& name = "")
{
    std::string text;
    return SUCCEEDED(QueryValue(root, key, name, &text)) ? text : "<none>";
}

TEST(PellorRegister, RegistersAndUnregistersTheMachinesClasses)
{
    TempRegistry registry;
    Outcome r = RunTool(registry, {REGISTRY_TEST_SERVER});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("registered"), std::string::npos) << r.out;
    EXPECT_EQ(Text(Root::HKLM, std::string("Software\\Classes\\") + kClassKey + "\\InprocServer32"),
              REGISTRY_TEST_SERVER);
    EXPECT_EQ(Text(Root::HKCR, "Test.Answer\\CurVer"), "Test.Answer.1");
    EXPECT_EQ(Text(Root::HKCR, "AppID\\TestServer.DLL", "AppID"),
              "{7E2B44A0-1C3D-4E5F-8A9B-0C1D2E3F4A5B}");
    // Without --user the tool writes only the machine hive; the user's hive file is never created.
    EXPECT_FALSE(registry.Exists(Hive::User));

    r = RunTool(registry, {"--unregister", REGISTRY_TEST_SERVER});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(KeyExists(Root::HKCR, kClassKey));
    EXPECT_FALSE(KeyExists(Root::HKCR, "Test.Answer"));
    EXPECT_FALSE(KeyExists(Root::HKCR, "AppID\\TestServer.DLL"));
    // After unregistration the shared CLSID and AppID keys remain although nothing else is below
    // them in this fresh registry.
    EXPECT_TRUE(KeyExists(Root::HKCR, "CLSID"));
    EXPECT_TRUE(KeyExists(Root::HKCR, "AppID"));
}

// Other processes run in other folders: a module named relatively is registered by its full
// path.
TEST(PellorRegister, ARelativeModuleNameIsRegisteredByItsFullPath)
{
    TempRegistry registry;
    // The child runs in the module's own folder and is given only the file name; the stored
    // InprocServer32 path must equal the canonical path, with symlinks and relative parts
    // resolved.
    const std::filesystem::path module(REGISTRY_TEST_SERVER);
    const Outcome r =
        RunTool(registry, {module.filename().string()}, false, module.parent_path().string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Text(Root::HKCR, std::string(kClassKey) + "\\InprocServer32"),
              std::filesystem::canonical(module).string());
}

TEST(PellorRegister, UserRegistrationGoesToTheUsersClasses)
{
    TempRegistry registry;
    Outcome r = RunTool(registry, {"--user", REGISTRY_TEST_SERVER});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(registry.Exists(Hive::Machine));
    EXPECT_EQ(Text(Root::HKCU, std::string("Software\\Classes\\") + kClassKey + "\\InprocServer32"),
              REGISTRY_TEST_SERVER);

    // Options are accepted after the module name as well as before it.
    r = RunTool(registry, {REGISTRY_TEST_SERVER, "--unregister", "--user"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The machine hive was never written here, so HKCR shows nothing once the user's entry is
    // removed.
    EXPECT_FALSE(KeyExists(Root::HKCR, kClassKey));
}

// A registration that changes nothing still leaves the hive it writes to its owner alone, and
// says what it changed; a hive of another user's stops the tool with the reason.
TEST(PellorRegister, EveryRunLeavesTheHiveWritableByItsOwnerAlone)
{
    for (const bool user : {true, false}) {
        SCOPED_TRACE(user ? "--user" : "machine");
        TempRegistry registry;
        const Hive hive = user ? Hive::User : Hive::Machine;
        std::vector<std::string> args{REGISTRY_TEST_SERVER};
        if (user)
            args.insert(args.begin(), "--user");
        // The first run creates the hive; the permissions are then loosened to 0666 and 0777 so
        // the second, otherwise idle, run must put them right.
        ASSERT_EQ(RunTool(registry, args).exitCode, 0);
        const std::string before = registry.Read(hive);
        const std::string file = registry.HiveFile(hive);
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(chmod(registry.dir().c_str(), 0777), 0);

        const Outcome r = RunTool(registry, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(registry.Read(hive), before); // nothing to change in the hive's contents
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, user ? 0600u : 0644u);
        ASSERT_EQ(stat(registry.dir().c_str(), &st), 0);
        // The folder goes from 0777 to 0755 for both hives: only the group and other write bits
        // (022) are taken away.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_NE(r.err.find(file + " from 0666 to " + (user ? "0600" : "0644")), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("the folder " + registry.dir() + " from 0777 to 0755"),
                  std::string::npos)
            << r.err;

        // Only a privileged run can give the file away; otherwise the refusal check is skipped for
        // this hive alone.
        if (chown(file.c_str(), 65534, -1) != 0)
            continue; // giving a file away takes root
        const Outcome refused = RunTool(registry, args);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find(file + " belongs to user 65534"), std::string::npos)
            << refused.err;
    }
}

TEST(PellorRegister, AFailingModuleExitsOneWithTheCodeAndItsMeaning)
{
    TempRegistry registry;
    // With the failure switch on, the tool must exit 1 and print the returned code together with
    // its name, and leave no machine hive behind.
    Outcome r = RunTool(registry, {REGISTRY_TEST_SERVER}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("0x80040201"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SELFREG_E_CLASS"), std::string::npos) << r.err;
    EXPECT_FALSE(registry.Exists(Hive::Machine));

    // DllInstall undoes a failed registration; nothing is left in the user's classes.
    r = RunTool(registry, {"--user", REGISTRY_TEST_SERVER}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(KeyExists(Root::HKCR, kClassKey));

    const struct {
        const char* what;
        std::string module;
        const char* says;
    } cases[] = {
        {"no such file", registry.dir() + "/libMissing.so", "cannot load"},
        {"no entry points", REGISTRY_TEST_NOENTRY, "does not export DllRegisterServer"},
    };
    // A module that cannot be loaded and one lacking the registration entry point each exit 1,
    // with their own message.
    for (const auto& c : cases) {
        r = RunTool(registry, {c.module});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    }

    // A damaged registry file is named as such.
    registry.Write(Hive::Machine, "damaged\n");
    // A hive that cannot be parsed is reported with its code and left byte for byte as it was.
    r = RunTool(registry, {REGISTRY_TEST_SERVER});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("0x800703F7"), std::string::npos) << r.err;
    EXPECT_EQ(registry.Read(Hive::Machine), "damaged\n");
}

TEST(PellorRegister, UsageErrorsExitTwoAndHelpExitsZero)
{
    TempRegistry registry;
    // No arguments, --user alone, an unknown long or short option, and two module names are each
    // usage errors.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--user"},
        {"--bogus", REGISTRY_TEST_SERVER},
        {"-x", REGISTRY_TEST_SERVER},
        {REGISTRY_TEST_SERVER, REGISTRY_TEST_NOENTRY},
    };
    for (const auto& args : bad) {
        const Outcome r = RunTool(registry, args);
        // The first argument, or "(none)", names the failing case in the message.
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    // No usage error writes anything, so the machine hive is never created.
    EXPECT_FALSE(registry.Exists(Hive::Machine));
    for (const char* help : {"--help", "-h"}) {
        const Outcome r = RunTool(registry, {help});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("usage: pellor-register"), std::string::npos);
    }
}

} // namespace
