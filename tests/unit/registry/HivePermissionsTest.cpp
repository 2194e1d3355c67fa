// Who may read and change the hive files. The user's hive holds, besides the user's classes,
// the origins the browser agent answers: a hive others could write would let them add theirs.
#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"

#include "tests/unit/registry/TempRegistry.h"

#include <sys/stat.h>

#include <string>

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

} // namespace
