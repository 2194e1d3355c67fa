// The registry's reading and writing API, the merged class view, the hive file's form, damaged
// files and writers in several processes.
#include "platform/registry/Registry.h"

#include "platform/registry/Hive.h"

#include "tests/unit/platform/registry/TempRegistry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Platform::Registry;

// Turns a value into one comparable string. On success it is the text; on failure it is the
// HRESULT in angle brackets, for example "<" + std::to_string(HR_NOT_FOUND) + ">". One EXPECT_EQ
// therefore checks both the value and the failure code.
std::string Text(Root root, const std::string& key, const std::string& name)
{
    std::string text = "<untouched>";
    const HRESULT hr = QueryValue(root, key, name, &text);
    return SUCCEEDED(hr) ? text : "<" + std::to_string(hr) + ">";
}

TEST(Registry, ValuesReadBackAndNamesIgnoreCaseButKeepIt)
{
    TempRegistry registry;
    // An empty value name is the key's default value. Three spellings of the same path below show
    // that key names match whatever their case.
    ASSERT_EQ(SetValue(Root::HKLM, "Software\\Vendor\\App", "", "default"), S_OK);
    ASSERT_EQ(SetValue(Root::HKLM, "software\\VENDOR\\app", "Path", "/opt/a"), S_OK);
    // 4000000000 is above the signed 32-bit range, so reading it back as "4000000000" shows the
    // DWORD is handled as unsigned.
    ASSERT_EQ(SetDword(Root::HKLM, "Software\\Vendor\\App", "Count", 4000000000u), S_OK);
    // A second write under another case replaces the value and keeps the first name.
    ASSERT_EQ(SetValue(Root::HKLM, "Software\\Vendor\\App", "PATH", "/opt/b"), S_OK);

    EXPECT_EQ(Text(Root::HKLM, "SOFTWARE\\vendor\\APP", ""), "default");
    EXPECT_EQ(Text(Root::HKLM, "Software\\Vendor\\App", "path"), "/opt/b");
    // QueryValue on a DWORD answers its decimal text.
    EXPECT_EQ(Text(Root::HKLM, "Software\\Vendor\\App", "Count"), "4000000000");
    // Starts at 7 so a successful QueryDword is seen overwriting it.
    DWORD number = 7;
    EXPECT_EQ(QueryDword(Root::HKLM, "Software\\Vendor\\App", "Count", &number), S_OK);
    EXPECT_EQ(number, 4000000000u);
    // Reading a text value as a DWORD fails with this code rather than converting the text.
    EXPECT_EQ(QueryDword(Root::HKLM, "Software\\Vendor\\App", "Path", &number),
              HRESULT_FROM_WIN32(1804));
    // The failed call leaves the output as the earlier successful read set it.
    EXPECT_EQ(number, 4000000000u);

    std::vector<Value> values;
    ASSERT_EQ(EnumValues(Root::HKLM, "Software\\Vendor\\App", &values), S_OK);
    // Three values, not four: the write of "PATH" replaced "Path".
    ASSERT_EQ(values.size(), 3u);
    // Writes came as default, Path, Count, but the list reads default, Count, Path. The list is
    // therefore ordered by name, with the unnamed default first.
    EXPECT_EQ(values[0].name, "");
    EXPECT_EQ(values[1].name, "Count");
    EXPECT_EQ(values[1].type, ValueType::Dword);
    // The stored spelling is the first one written, "Path", not the later "PATH".
    EXPECT_EQ(values[2].name, "Path");

    std::vector<std::string> keys;
    // Only direct children are listed. The name keeps the first write's spelling "Vendor",
    // although a later call spelled it "VENDOR".
    ASSERT_EQ(EnumSubKeys(Root::HKLM, "Software", &keys), S_OK);
    EXPECT_EQ(keys, std::vector<std::string>{"Vendor"});
    // Nothing leaked into the user's hive.
    EXPECT_FALSE(registry.Exists(Hive::User));
    // HKLM writes never create keys under HKCU.
    EXPECT_FALSE(KeyExists(Root::HKCU, "Software\\Vendor"));
}

TEST(Registry, MissingAndMalformedAnswerTheirCodesAndLeaveOutputsAlone)
{
    TempRegistry registry;
    // The one existing value, which every case below is measured against.
    ASSERT_EQ(SetValue(Root::HKCU, "A\\B", "x", "1"), S_OK);
    struct Case {
        const char* key;
        const char* value;
        HRESULT expected;
    } cases[] = {
        {"A\\B", "y", HR_NOT_FOUND},     {"A\\C", "x", HR_NOT_FOUND},
        {"A\\B\\C", "", HR_NOT_FOUND},   {"A\\\\B", "x", E_INVALIDARG},
        {"\\A\\B", "x", E_INVALIDARG},   {"A\\B\\", "x", E_INVALIDARG},
        {"A\\B\x01", "x", E_INVALIDARG},
    };
    // A failed query must leave the output as it was. SetValue must still succeed on any
    // well-formed path, creating missing keys such as A\C or A\B\C. It must refuse malformed paths
    // (an empty segment, a leading or trailing backslash, a control byte) with E_INVALIDARG.
    for (const Case& c : cases) {
        std::string text = "kept";
        EXPECT_EQ(QueryValue(Root::HKCU, c.key, c.value, &text), c.expected) << c.key;
        EXPECT_EQ(text, "kept") << c.key;
        EXPECT_EQ(SetValue(Root::HKCU, c.key, "z", "v"),
                  c.expected == E_INVALIDARG ? E_INVALIDARG : S_OK)
            << c.key;
    }
    // A 256-character key name is refused and a 255-character one is accepted, so the limit sits
    // exactly at 255.
    EXPECT_EQ(SetValue(Root::HKCU, std::string(256, 'k'), "", "v"), E_INVALIDARG);
    EXPECT_EQ(SetValue(Root::HKCU, std::string(255, 'k'), "", "v"), S_OK);
    // An empty key path is refused both for writing a value and for DeleteTree.
    EXPECT_EQ(SetValue(Root::HKCU, "", "v", "x"), E_INVALIDARG);
    EXPECT_EQ(DeleteTree(Root::HKCU, ""), E_INVALIDARG);
    EXPECT_EQ(DeleteTree(Root::HKCU, "Nope"), HR_NOT_FOUND);
    EXPECT_EQ(DeleteValue(Root::HKCU, "A\\B", "nope"), HR_NOT_FOUND);
    // Preset so the failed enumeration is seen leaving the vector unchanged.
    std::vector<std::string> keys{"kept"};
    EXPECT_EQ(EnumSubKeys(Root::HKCU, "Nope", &keys), HR_NOT_FOUND);
    EXPECT_EQ(keys, std::vector<std::string>{"kept"});
}

TEST(Registry, DeleteTreeTakesEverythingBelowAndNothingBeside)
{
    TempRegistry registry;
    // One write creates each missing key along the path: R, R\Gone, R\Gone\Deep and
    // R\Gone\Deep\Deeper.
    ASSERT_EQ(SetValue(Root::HKLM, "R\\Gone\\Deep\\Deeper", "v", "1"), S_OK);
    ASSERT_EQ(SetValue(Root::HKLM, "R\\Gone", "", "x"), S_OK);
    ASSERT_EQ(SetValue(Root::HKLM, "R\\Kept", "", "y"), S_OK);
    // After its only value is deleted, R\Kept is an empty key. It must still exist afterwards, so
    // deleting a value never removes the key.
    ASSERT_EQ(DeleteValue(Root::HKLM, "R\\Kept", ""), S_OK);
    // The lower-case path still matches "R\Gone". Everything beneath it goes too.
    ASSERT_EQ(DeleteTree(Root::HKLM, "r\\gone"), S_OK);
    EXPECT_FALSE(KeyExists(Root::HKLM, "R\\Gone"));
    EXPECT_FALSE(KeyExists(Root::HKLM, "R\\Gone\\Deep"));
    EXPECT_TRUE(KeyExists(Root::HKLM, "R\\Kept"));
    // The deleted default value now reads as HR_NOT_FOUND.
    EXPECT_EQ(Text(Root::HKLM, "R\\Kept", ""), "<" + std::to_string(HR_NOT_FOUND) + ">");
}

// HKCR: the user's classes over the machine's, key by key; subkeys from both.
TEST(Registry, ClassesRootMergesTheUsersClassesOverTheMachines)
{
    TempRegistry registry;
    ASSERT_EQ(SetValue(Root::HKLM, "Software\\Classes\\Shared", "", "machine"), S_OK);
    ASSERT_EQ(SetValue(Root::HKLM, "Software\\Classes\\Shared", "OnlyMachine", "m"), S_OK);
    ASSERT_EQ(SetValue(Root::HKLM, "Software\\Classes\\MachineOnly", "", "m"), S_OK);
    // "shared" in the user's classes matches the machine's "Shared" regardless of case. HKCR sees
    // one key, answered by the user's copy.
    ASSERT_EQ(SetValue(Root::HKCU, "Software\\Classes\\shared", "", "user"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCU, "Software\\Classes\\UserOnly", "", "u"), S_OK);

    EXPECT_EQ(Text(Root::HKCR, "Shared", ""), "user");
    // The user's key answers alone: its missing value is not taken from the machine's.
    EXPECT_EQ(Text(Root::HKCR, "Shared", "OnlyMachine"), "<" + std::to_string(HR_NOT_FOUND) + ">");
    // A key present in only one hive still shows through the merged view.
    EXPECT_EQ(Text(Root::HKCR, "MachineOnly", ""), "m");
    EXPECT_EQ(Text(Root::HKCR, "UserOnly", ""), "u");
    std::vector<std::string> keys;
    ASSERT_EQ(EnumSubKeys(Root::HKCR, "", &keys), S_OK);
    // Names are merged without duplicates, and the user's spelling "shared" is kept. The order is
    // case-insensitive: plain byte order would put "shared" after "UserOnly".
    EXPECT_EQ(keys, (std::vector<std::string>{"MachineOnly", "shared", "UserOnly"}));

    // Writing HKCR writes the machine's classes.
    ASSERT_EQ(SetValue(Root::HKCR, "Written", "", "w"), S_OK);
    EXPECT_EQ(Text(Root::HKLM, "Software\\Classes\\Written", ""), "w");
    // HKCR writes leave the user's classes untouched.
    EXPECT_FALSE(KeyExists(Root::HKCU, "Software\\Classes\\Written"));
}

TEST(Registry, HiveFileIsTheDocumentedText)
{
    TempRegistry registry;
    // The value holds quotes, a backslash, a newline and non-ASCII bytes, one case for each
    // escaping rule.
    ASSERT_EQ(SetValue(Root::HKLM, "B\\{3C47}", "", "Pellor \"Web\" C:\\x\n\xED\x95\x9C"), S_OK);
    ASSERT_EQ(SetDword(Root::HKLM, "B\\{3C47}", "Misc", 131473), S_OK);
    // A key with no values; it and its parent "A" appear in the file as bare section lines.
    ASSERT_EQ(CreateKey(Root::HKLM, "A\\Empty"), S_OK);
    EXPECT_EQ(registry.Read(Hive::Machine), "ORVMSG REGISTRY 1\n"
                                            "[A]\n"
                                            "[A\\Empty]\n"
                                            "[B]\n"
                                            "[B\\{3C47}]\n"
                                            "@=\"Pellor \\\"Web\\\" C:\\\\x\\x0a\xED\x95\x9C\"\n"
                                            "\"Misc\"=d:131473\n"
                                            "END\n");
    // Reading back gives the original string, so escaping and unescaping round-trip.
    EXPECT_EQ(Text(Root::HKLM, "B\\{3C47}", ""), "Pellor \"Web\" C:\\x\n\xED\x95\x9C");
}

// A file that is not exactly what a writer writes is refused whole, by readers and writers,
// and is never overwritten.
TEST(Registry, DamagedHiveFilesAreRefusedAndLeftAlone)
{
    // A minimal well-formed hive; several cases below are cuts or extensions of it.
    const std::string good = "ORVMSG REGISTRY 1\n[K]\n@=\"v\"\nEND\n";
    // "cut short" loses only the final newline. "cut at a line's end" loses the END line, leaving
    // text that ends cleanly on a line but has no terminator.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"wrong header", "ORVMSG REGISTRY 2\n[K]\n"},
        {"no header", "[K]\n@=\"v\"\n"},
        {"cut short", good.substr(0, good.size() - 1)},
        {"cut at a line's end", good.substr(0, good.size() - 4)},
        {"a line after the end", good + "[L]\n"},
        {"the end twice", good + "END\n"},
        {"value before any key", "ORVMSG REGISTRY 1\n@=\"v\"\n[K]\nEND\n"},
        {"child before parent", "ORVMSG REGISTRY 1\n[K\\C]\nEND\n"},
        {"key twice", "ORVMSG REGISTRY 1\n[K]\n[k]\nEND\n"},
        {"value twice", "ORVMSG REGISTRY 1\n[K]\n\"a\"=\"1\"\n\"A\"=\"2\"\nEND\n"},
        {"empty key name", "ORVMSG REGISTRY 1\n[K]\n[K\\]\nEND\n"},
        {"empty brackets", "ORVMSG REGISTRY 1\n[]\nEND\n"},
        {"unterminated text", "ORVMSG REGISTRY 1\n[K]\n@=\"v\nEND\n"},
        {"text and more", "ORVMSG REGISTRY 1\n[K]\n@=\"v\"x\nEND\n"},
        {"bad escape", "ORVMSG REGISTRY 1\n[K]\n@=\"\\q\"\nEND\n"},
        {"bad hex escape", "ORVMSG REGISTRY 1\n[K]\n@=\"\\xZ1\"\nEND\n"},
        {"escape at end", "ORVMSG REGISTRY 1\n[K]\n@=\"\\\nEND\n"},
        {"dword too big", "ORVMSG REGISTRY 1\n[K]\n@=d:4294967296\nEND\n"},
        {"dword not a number", "ORVMSG REGISTRY 1\n[K]\n@=d:12a\nEND\n"},
        {"dword empty", "ORVMSG REGISTRY 1\n[K]\n@=d:\nEND\n"},
        {"dword leading zero", "ORVMSG REGISTRY 1\n[K]\n@=d:012\nEND\n"},
        {"unknown line", "ORVMSG REGISTRY 1\n[K]\nhello\nEND\n"},
        {"empty value name", "ORVMSG REGISTRY 1\n[K]\n\"\"=\"v\"\nEND\n"},
        {"missing equals", "ORVMSG REGISTRY 1\n[K]\n@\"v\"\nEND\n"},
        {"control byte in key", "ORVMSG REGISTRY 1\n[K\x07]\nEND\n"},
        {"key name too long", "ORVMSG REGISTRY 1\n[" + std::string(256, 'k') + "]\nEND\n"},
        {"binary junk", std::string("ORVMSG REGISTRY 1\n\0\xff\xfe\nEND\n", 26)},
    };
    // A fresh registry per case, so one damaged file cannot affect the next.
    for (const auto& c : cases) {
        TempRegistry registry;
        registry.Write(Hive::Machine, c.bytes);
        std::string text = "kept";
        // The whole file is refused, not just the bad line, and the output stays as it was.
        EXPECT_EQ(QueryValue(Root::HKLM, "K", "", &text), HR_REGISTRY_CORRUPT) << c.what;
        EXPECT_EQ(text, "kept") << c.what;
        // HKCR reads through the machine hive, so the merged view also fails and reports no key.
        EXPECT_FALSE(KeyExists(Root::HKCR, "K")) << c.what;
        // Writers refuse too, rather than replacing the damaged file with a new hive.
        EXPECT_EQ(SetValue(Root::HKLM, "K", "", "new"), HR_REGISTRY_CORRUPT) << c.what;
        // The damaged bytes are still on disk exactly as written.
        EXPECT_EQ(registry.Read(Hive::Machine), c.bytes) << c.what;
        // The other hive is unaffected.
        EXPECT_EQ(SetValue(Root::HKCU, "K", "", "u"), S_OK) << c.what;
    }
    // The same file, whole, is fine; comments, blank lines and CR LF endings are allowed by hand.
    TempRegistry registry;
    // substr(18) drops the 18-byte header line so it can be rewritten with CR LF. The comment and
    // blank line after END are accepted, unlike the "[L]" line in the cases above.
    registry.Write(Hive::Machine, "ORVMSG REGISTRY 1\r\n# note\n\n" + good.substr(18) + "\n# x\n");
    EXPECT_EQ(Text(Root::HKLM, "K", ""), "v");
}

// However a file is cut short, what is left is refused, never taken for a smaller hive.
TEST(Registry, EveryTruncationOfAHiveIsRefused)
{
    TempRegistry registry;
    // HKCR writes go to the machine hive's Software\Classes, so the machine file holds all three
    // writes.
    ASSERT_EQ(SetValue(Root::HKCR, "CLSID\\{3C47}\\InprocServer32", "", "/lib/x.so"), S_OK);
    ASSERT_EQ(SetValue(Root::HKCR, "CLSID\\{3C47}\\InprocServer32", "ThreadingModel", "Both"),
              S_OK);
    ASSERT_EQ(SetDword(Root::HKCR, "CLSID\\{3C47}", "N", 7), S_OK);
    const std::string whole = registry.Read(Hive::Machine);
    Detail::Key parsed;
    ASSERT_EQ(Detail::ParseHive(whole, &parsed), S_OK);
    // Formatting the parsed tree gives back the identical bytes, so parsing and formatting are
    // inverses on writer output.
    EXPECT_EQ(Detail::FormatHive(parsed), whole);
    // Every proper prefix, from 0 bytes up to one short of the whole file, must fail. The END line
    // and the final newline make any cut detectable.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        Detail::Key key;
        EXPECT_EQ(Detail::ParseHive(whole.substr(0, size), &key), HR_REGISTRY_CORRUPT) << size;
    }
}

TEST(Registry, HiveLocations)
{
    // The variables HivePath reads; their values are saved here and restored at the end.
    const char* names[] = {"ORVMSG_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v != nullptr ? v : "";
    }
    // With neither override set, the user hive falls back to HOME/.config.
    setenv("HOME", "/home/someone", 1);
    unsetenv("ORVMSG_REGISTRY_DIR");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(HivePath(Hive::User), "/home/someone/.config/orvmsg/user.hive");
    // Only the tail of the machine path is checked, so whatever prefix comes before it is allowed.
    EXPECT_TRUE(HivePath(Hive::Machine).ends_with("/var/lib/orvmsg/machine.hive"))
        << HivePath(Hive::Machine);
    // A relative XDG_CONFIG_HOME is ignored and the HOME fallback is used.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(HivePath(Hive::User), "/home/someone/.config/orvmsg/user.hive");
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(HivePath(Hive::User), "/xdg/orvmsg/user.hive");
    // An empty registry directory counts as unset.
    setenv("ORVMSG_REGISTRY_DIR", "", 1);
    EXPECT_EQ(HivePath(Hive::User), "/xdg/orvmsg/user.hive");
    // When set, the registry directory holds both hives and takes precedence over XDG for the user
    // hive.
    setenv("ORVMSG_REGISTRY_DIR", "/t/reg", 1);
    EXPECT_EQ(HivePath(Hive::User), "/t/reg/user.hive");
    EXPECT_EQ(HivePath(Hive::Machine), "/t/reg/machine.hive");
    // Puts back each variable as it was found, unsetting those that were absent.
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST(Registry, WritersCreateTheFolderAndReportWhatStopsThem)
{
    TempRegistry registry;
    // Two levels that do not exist yet; the first write must create both.
    const std::string nested = registry.dir() + "/a/b";
    setenv("ORVMSG_REGISTRY_DIR", nested.c_str(), 1);
    EXPECT_EQ(SetValue(Root::HKCU, "K", "", "v"), S_OK);
    EXPECT_TRUE(std::filesystem::exists(nested + "/user.hive"));
    // A folder where the hive should be: the writer fails and reports it.
    std::filesystem::create_directory(nested + "/machine.hive");
    EXPECT_TRUE(FAILED(SetValue(Root::HKLM, "K", "", "v")));
    std::string text;
    EXPECT_TRUE(FAILED(QueryValue(Root::HKLM, "K", "", &text)));
    setenv("ORVMSG_REGISTRY_DIR", registry.dir().c_str(), 1);
}

// Writers in several processes: every write lands, and a reader never sees a half-written
// file.
TEST(Registry, ConcurrentWritersInSeveralProcessesLoseNothing)
{
    TempRegistry registry;
    // Four writers with 40 keys each give 160 distinct keys.
    constexpr int kWriters = 4;
    constexpr int kWrites = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // Children leave with _exit, so they skip the parent's test teardown and report only
        // through their exit status.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                const std::string key = "W" + std::to_string(w) + "\\K" + std::to_string(i);
                // Each writer uses its own W<n> subtree and 200-byte values, so every write
                // rewrites a sizable file.
                failures += SetValue(Root::HKLM, key, "v", std::string(200, 'a' + w)) != S_OK;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // A concurrent reader enumerates the root. HR_NOT_FOUND is tolerated because no hive may exist
    // yet; any other failure, such as a corrupt read, counts.
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int failures = 0;
        for (int i = 0; i < 300; ++i) {
            std::vector<std::string> keys;
            const HRESULT hr = EnumSubKeys(Root::HKLM, "", &keys);
            failures += hr != S_OK && hr != HR_NOT_FOUND;
        }
        _exit(failures == 0 ? 0 : 2);
    }
    children.push_back(reader);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Exit status 1 marks a failed writer and 2 a failed reader.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
    }
    // Each subtree must hold all 40 keys, so no process's write was lost to another's.
    for (int w = 0; w < kWriters; ++w) {
        std::vector<std::string> keys;
        ASSERT_EQ(EnumSubKeys(Root::HKLM, "W" + std::to_string(w), &keys), S_OK);
        EXPECT_EQ(keys.size(), static_cast<std::size_t>(kWrites));
    }
    // No temporary files are left beside the hive.
    for (const auto& entry : std::filesystem::directory_iterator(registry.dir())) {
        const std::string name = entry.path().filename().string();
        // Only the hive and its lock file may remain.
        EXPECT_TRUE(name == "machine.hive" || name == "machine.hive.lock") << name;
    }
}

} // namespace
