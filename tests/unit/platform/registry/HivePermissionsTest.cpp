// Who may read and change the hive files. The user's hive holds, besides the user's classes,
// the origins the browser agent answers: a hive others could write would let them add theirs.
#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"

#include "tests/unit/platform/registry/TempRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Platform::Registry;
using Platform::Registry::Detail::HiveFileMode;

// Restores the process's umask when the test ends, whatever it checked.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

unsigned int ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

// Whatever the umask allows and whatever bits an earlier copy of the file had, a write leaves
// the user's hive 0600 and the machine's 0644.
TEST(HivePermissions, EveryWriteLeavesTheDocumentedBits)
{
    const struct {
        mode_t umask;
        unsigned int earlierBits; // 0: no file before the write
    } cases[] = {
        {0000, 0}, {0022, 0}, {0077, 0}, {0000, 0666}, {0022, 0666}, {0077, 0604}, {0022, 0400},
    };
    for (const auto& c : cases) {
        for (const Hive hive : {Hive::User, Hive::Machine}) {
            SCOPED_TRACE("umask " + std::to_string(c.umask) + ", earlier bits " +
                         std::to_string(c.earlierBits) +
                         (hive == Hive::User ? ", user hive" : ", machine hive"));
            TempRegistry registry;
            const Root root = hive == Hive::User ? Root::HKCU : Root::HKLM;
            if (c.earlierBits != 0) {
                ASSERT_EQ(SetValue(root, "Earlier", "", "x"), S_OK);
                ASSERT_EQ(chmod(registry.HiveFile(hive).c_str(), c.earlierBits), 0);
            }
            ScopedUmask mask(c.umask);
            ASSERT_EQ(SetValue(root, "Software\\ORVMSG\\PellorAgent\\AllowedOrigins", "a",
                               "http://127.0.0.1:*"),
                      S_OK);
            EXPECT_EQ(ModeOf(registry.HiveFile(hive)), HiveFileMode(hive));
        }
    }
    EXPECT_EQ(HiveFileMode(Hive::User), 0600u);
    EXPECT_EQ(HiveFileMode(Hive::Machine), 0644u);
}

// The user's folder, when a writer has to create it, is the user's alone.
TEST(HivePermissions, AWriterCreatesTheUsersFolderPrivate)
{
    TempRegistry registry;
    ScopedUmask mask(0);
    const std::string nested = registry.dir() + "/config/orvmsg";
    setenv("ORVMSG_REGISTRY_DIR", nested.c_str(), 1);
    EXPECT_EQ(SetValue(Root::HKCU, "K", "", "v"), S_OK);
    EXPECT_EQ(ModeOf(nested), 0700u);
    EXPECT_EQ(ModeOf(nested + "/user.hive"), 0600u);
    setenv("ORVMSG_REGISTRY_DIR", registry.dir().c_str(), 1);
}

// Readers take nothing from a hive that another user could have changed: not the origins the
// browser agent answers, and not the classes either, which choose the module a process loads.
// SecureHive (what pellor-register runs before it writes) takes the loose bits away; another
// user's file or folder stays refused, and says whose it is.
TEST(HivePermissions, ReadersRefuseAHiveOthersCouldChange)
{
    constexpr uid_t kOurs = static_cast<uid_t>(-1);
    constexpr uid_t kSomeoneElse = 65534;
    const struct {
        const char* what;
        unsigned int fileBits; // 0: the documented bits
        unsigned int folderBits;
        uid_t fileOwner;
        uid_t folderOwner;
        const char* why; // "" when the hive is read
        bool secured;    // SecureHive makes it readable
    } cases[] = {
        {"the documented bits", 0, 0700, kOurs, kOurs, "", true},
        {"a file everyone may write", 0666, 0700, kOurs, kOurs,
         "can be written by other users (mode 0666)", true},
        {"a file its group may write", 0620, 0700, kOurs, kOurs,
         "can be written by other users (mode 0620)", true},
        {"a folder everyone may write", 0, 0777, kOurs, kOurs,
         "can be written by other users (mode 0777)", true},
        {"a folder its group may write", 0, 0770, kOurs, kOurs,
         "can be written by other users (mode 0770)", true},
        {"a sticky folder", 0, 01777, kOurs, kOurs, "", true},
        {"another user's file", 0, 0700, kSomeoneElse, kOurs, "belongs to user 65534", false},
        {"another user's folder", 0, 0755, kOurs, kSomeoneElse, "belongs to user 65534", false},
    };
    for (const auto& c : cases) {
        for (const Hive hive : {Hive::User, Hive::Machine}) {
            SCOPED_TRACE(std::string(c.what) + (hive == Hive::User ? ", user" : ", machine"));
            TempRegistry registry;
            const Root root = hive == Hive::User ? Root::HKCU : Root::HKLM;
            ASSERT_EQ(SetValue(root, "Software\\Classes\\Test.Class\\CLSID", "", "{1}"), S_OK);
            ASSERT_EQ(SetValue(root, "Software\\ORVMSG\\PellorAgent\\AllowedOrigins", "a",
                               "http://evil.example"),
                      S_OK);
            const std::string file = registry.HiveFile(hive);
            ASSERT_EQ(chmod(file.c_str(), c.fileBits != 0 ? c.fileBits : HiveFileMode(hive)), 0);
            ASSERT_EQ(chmod(registry.dir().c_str(), c.folderBits), 0);
            if ((c.fileOwner != kOurs && chown(file.c_str(), c.fileOwner, -1) != 0) ||
                (c.folderOwner != kOurs && chown(registry.dir().c_str(), c.folderOwner, -1) != 0))
                continue; // giving a file away takes root; the other rows still run

            const bool trusted = c.why[0] == '\0';
            const HRESULT read = trusted ? S_OK : HR_HIVE_UNTRUSTED;
            std::string text = "untouched";
            EXPECT_EQ(QueryValue(root, "Software\\ORVMSG\\PellorAgent\\AllowedOrigins", "a", &text),
                      read);
            EXPECT_EQ(text, trusted ? "http://evil.example" : "untouched");
            EXPECT_EQ(QueryValue(Root::HKCR, "Test.Class\\CLSID", "", &text), read);
            std::vector<Value> values;
            EXPECT_EQ(EnumValues(root, "Software\\ORVMSG\\PellorAgent\\AllowedOrigins", &values),
                      read);
            std::string why;
            EXPECT_EQ(CheckHiveTrust(hive, &why), read);
            if (trusted)
                EXPECT_TRUE(why.empty()) << why;
            else
                EXPECT_NE(why.find(c.why), std::string::npos) << why;

            std::string changed;
            why.clear();
            EXPECT_EQ(SecureHive(hive, &changed, &why), c.secured ? S_OK : HR_HIVE_UNTRUSTED);
            EXPECT_EQ(changed.empty(), trusted || !c.secured) << changed;
            EXPECT_EQ(QueryValue(root, "Software\\ORVMSG\\PellorAgent\\AllowedOrigins", "a", &text),
                      c.secured ? S_OK : HR_HIVE_UNTRUSTED);
            if (c.secured) {
                EXPECT_EQ(ModeOf(file), HiveFileMode(hive));
                EXPECT_EQ(ModeOf(registry.dir()) & 022u, c.folderBits & 01000u ? 022u : 0u);
            } else {
                EXPECT_NE(why.find(c.why), std::string::npos) << why;
            }
        }
    }
}

} // namespace
