#include "platform/registry/Hive.h"

#include "platform/comlite/NoThrow.h"
#include "platform/comlite/Win32Errors.h"
#include "platform/file/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORVMSG_REGISTRY_MACHINE_DIR
#define ORVMSG_REGISTRY_MACHINE_DIR "/usr/local/var/lib/orvmsg"
#endif

namespace Platform::Registry {
namespace Detail {
namespace {

constexpr std::string_view kHeader = "ORVMSG REGISTRY 1";
// The last line: a file cut short at a line boundary would otherwise read as a smaller hive,
// and the next writer would make the loss permanent.
constexpr std::string_view kTrailer = "END";

char Lower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsControl(unsigned char c) noexcept
{
    return c < 0x20 || c == 0x7F;
}

HRESULT FileError(int error)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return E_ACCESSDENIED;
    return HResultFromErrno(error, ErrnoFrom::File);
}

// mkdir -p; the last component gets `mode`, as do the ones created on the way.
int MakeDirectories(const std::string& dir, mode_t mode)
{
    if (dir.empty())
        return 0;
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why another user could change what `st` describes (`what` names it), or "" when nobody
// but its owner can, and the owner is this user or root. A folder with the sticky bit is as
// good as a closed one for a file of ours in it: nobody else may rename over or remove it.
std::string OpenToOthers(const struct stat& st, const std::string& what, bool folder)
{
    const uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return what + " belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
               std::to_string(me) + ") or root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (st.st_mode & S_ISVTX) != 0))
        return what + " can be written by other users (mode " + Octal(st.st_mode) + ")";
    return {};
}

// The folder's part of the trust check; `why` as for OpenToOthers.
std::string FolderOpenToOthers(const std::string& dir)
{
    const std::string name = dir.empty() ? "." : dir;
    struct stat st {};
    if (stat(name.c_str(), &st) != 0)
        return {}; // no folder, no file: nothing to trust yet
    return OpenToOthers(st, "the folder " + name, true);
}

// Reads the whole file; ENOENT is reported, not hidden. EFBIG beyond kMaxHiveBytes. With
// `untrusted`, a file (or folder) that another user could have changed is not read: EPERM,
// with the reason in *untrusted.
int ReadFile(const std::string& path, std::string* text, std::string* untrusted)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (untrusted != nullptr) {
        // The descriptor's file, not the name's: the file judged is the file read.
        struct stat st {};
        std::string why =
            fstat(fd, &st) != 0 ? path + " cannot be examined" : OpenToOthers(st, path, false);
        if (why.empty())
            why = FolderOpenToOthers(DirectoryOf(path));
        if (!why.empty()) {
            close(fd);
            *untrusted = std::move(why);
            return EPERM;
        }
    }
    std::string bytes;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxHiveBytes) {
            error = EFBIG;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (error == 0)
        *text = std::move(bytes);
    return error;
}

void AppendQuoted(std::string& out, std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (IsControl(u)) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

int HexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted text at the start of `line`; on success `line` is advanced past it.
bool ParseQuoted(std::string_view& line, std::string* text)
{
    if (line.empty() || line.front() != '"')
        return false;
    std::string out;
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= line.size())
            return false;
        const char c = line[i];
        if (c == '"')
            break;
        if (IsControl(static_cast<unsigned char>(c)))
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size())
            return false;
        if (line[i] == '"' || line[i] == '\\') {
            out += line[i];
        } else if (line[i] == 'x' && i + 2 < line.size()) {
            const int hi = HexDigit(line[i + 1]);
            const int lo = HexDigit(line[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            return false;
        }
    }
    line.remove_prefix(i + 1);
    *text = std::move(out);
    return true;
}

// One value line: @="text", "Name"="text", @=d:42 or "Name"=d:42.
bool ParseValueLine(std::string_view line, Value* value)
{
    Value v;
    if (!line.empty() && line.front() == '@') {
        line.remove_prefix(1);
    } else if (!ParseQuoted(line, &v.name) || v.name.empty() || !ValidValueName(v.name)) {
        return false;
    }
    if (line.empty() || line.front() != '=')
        return false;
    line.remove_prefix(1);
    if (line.substr(0, 2) == "d:") {
        line.remove_prefix(2);
        if (line.empty() || line.size() > 10 || (line.size() > 1 && line.front() == '0'))
            return false;
        unsigned long long n = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
        if (ec != std::errc() || end != line.data() + line.size() || n > 0xFFFFFFFFull)
            return false;
        v.type = ValueType::Dword;
        v.number = static_cast<DWORD>(n);
        v.text = std::to_string(v.number);
    } else {
        if (!ParseQuoted(line, &v.text) || !line.empty())
            return false;
    }
    *value = std::move(v);
    return true;
}

void FormatKey(const Key& key, std::string& path, std::string& out)
{
    for (const auto& [name, sub] : key.subkeys) {
        const std::size_t mark = path.size();
        if (!path.empty())
            path += '\\';
        path += name;
        out += '[';
        out += path;
        out += "]\n";
        for (const auto& [valueName, value] : sub->values) {
            if (valueName.empty())
                out += '@';
            else
                AppendQuoted(out, valueName);
            out += '=';
            if (value.type == ValueType::Dword)
                out += "d:" + std::to_string(value.number);
            else
                AppendQuoted(out, value.text);
            out += '\n';
        }
        FormatKey(*sub, path, out);
        path.resize(mark);
    }
}

std::string UserConfigDirectory()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/orvmsg";
    const char* home = std::getenv("HOME");
    std::string base;
    if (home != nullptr && home[0] != '\0') {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        base = pw->pw_dir;
    }
    return base + "/.config/orvmsg";
}

} // namespace

bool LessNoCase::operator()(std::string_view a, std::string_view b) const noexcept
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char x = Lower(a[i]);
        const char y = Lower(b[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

bool EqualNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

bool ValidKeyName(std::string_view name) noexcept
{
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    for (const char c : name) {
        if (c == '\\' || IsControl(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool ValidValueName(std::string_view name) noexcept
{
    // Any text fits in the file's quoted form; only the length is bounded.
    return name.size() <= kMaxValueNameLength;
}

HRESULT SplitPath(std::string_view path, std::vector<std::string>* names)
{
    std::vector<std::string> parts;
    if (!path.empty()) {
        for (;;) {
            const std::size_t slash = path.find('\\');
            const std::string_view name = path.substr(0, slash);
            if (!ValidKeyName(name) || parts.size() >= kMaxDepth)
                return E_INVALIDARG;
            parts.emplace_back(name);
            if (slash == std::string_view::npos)
                break;
            path.remove_prefix(slash + 1);
        }
    }
    *names = std::move(parts);
    return S_OK;
}

Key* FindKey(Key& root, const std::vector<std::string>& names, std::size_t count)
{
    Key* key = &root;
    for (std::size_t i = 0; i < count && i < names.size(); ++i) {
        const auto it = key->subkeys.find(names[i]);
        if (it == key->subkeys.end())
            return nullptr;
        key = it->second.get();
    }
    return key;
}

const Key* FindKey(const Key& root, const std::vector<std::string>& names)
{
    return FindKey(const_cast<Key&>(root), names, names.size());
}

Key& CreatePath(Key& root, const std::vector<std::string>& names)
{
    Key* key = &root;
    for (const std::string& name : names) {
        auto it = key->subkeys.find(name);
        if (it == key->subkeys.end())
            it = key->subkeys.emplace(name, std::make_unique<Key>()).first;
        key = it->second.get();
    }
    return *key;
}

HRESULT ParseHive(std::string_view text, Key* root)
{
    Key parsed;
    Key* current = nullptr;
    bool sawHeader = false;
    bool sawTrailer = false;
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Every line ends in a newline: a file cut short is damaged, not a shorter hive.
        if (end == std::string_view::npos)
            return HR_REGISTRY_CORRUPT;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!sawHeader) {
            if (line != kHeader)
                return HR_REGISTRY_CORRUPT;
            sawHeader = true;
            continue;
        }
        if (line.empty() || line.front() == '#')
            continue;
        if (sawTrailer)
            return HR_REGISTRY_CORRUPT; // nothing but blank lines and comments follows it
        if (line == kTrailer) {
            sawTrailer = true;
            continue;
        }
        if (line.front() == '[') {
            if (line.size() < 3 || line.back() != ']')
                return HR_REGISTRY_CORRUPT;
            if (FAILED(SplitPath(line.substr(1, line.size() - 2), &names)))
                return HR_REGISTRY_CORRUPT;
            // Parents come first, each key once: anything else is not what a writer wrote.
            Key* parent = FindKey(parsed, names, names.size() - 1);
            if (parent == nullptr || parent->subkeys.count(names.back()) != 0)
                return HR_REGISTRY_CORRUPT;
            current =
                parent->subkeys.emplace(names.back(), std::make_unique<Key>()).first->second.get();
            continue;
        }
        Value value;
        if (current == nullptr || !ParseValueLine(line, &value))
            return HR_REGISTRY_CORRUPT;
        std::string name = value.name;
        if (!current->values.emplace(std::move(name), std::move(value)).second)
            return HR_REGISTRY_CORRUPT;
    }
    if (!sawTrailer)
        return HR_REGISTRY_CORRUPT;
    *root = std::move(parsed);
    return S_OK;
}

std::string FormatHive(const Key& root)
{
    std::string out(kHeader);
    out += '\n';
    std::string path;
    FormatKey(root, path, out);
    out += kTrailer;
    out += '\n';
    return out;
}

} // namespace Detail

std::string HivePath(Hive hive)
{
    const char* dir = std::getenv("ORVMSG_REGISTRY_DIR");
    const bool overridden = dir != nullptr && dir[0] != '\0';
    if (hive == Hive::Machine)
        return std::string(overridden ? dir : ORVMSG_REGISTRY_MACHINE_DIR) + "/machine.hive";
    return (overridden ? std::string(dir) : Detail::UserConfigDirectory()) + "/user.hive";
}

namespace Detail {

HRESULT LoadHive(Hive hive, Key* root, HiveUse use, std::string* why)
{
    std::string text;
    std::string untrusted;
    const int error = ReadFile(HivePath(hive), &text, use == HiveUse::Read ? &untrusted : nullptr);
    if (error == ENOENT) {
        *root = Key();
        return S_OK;
    }
    if (!untrusted.empty()) {
        if (why != nullptr)
            *why = std::move(untrusted);
        return HR_HIVE_UNTRUSTED;
    }
    if (error == EFBIG)
        return HR_REGISTRY_CORRUPT;
    if (error != 0)
        return FileError(error);
    return ParseHive(text, root);
}

CHiveWriter::~CHiveWriter()
{
    if (lockFd_ >= 0)
        close(lockFd_); // releases the flock
}

HRESULT CHiveWriter::Open(Hive hive)
{
    if (lockFd_ >= 0)
        return E_UNEXPECTED;
    hive_ = hive;
    path_ = HivePath(hive);
    // The user's hive is private; the machine's is for everyone to read.
    const mode_t dirMode = hive == Hive::User ? 0700 : 0755;
    if (const int error = MakeDirectories(DirectoryOf(path_), dirMode); error != 0)
        return FileError(error);
    // The lock lives in a file of its own: the hive itself is replaced by every writer, and
    // a lock on a replaced file would lock nothing.
    const std::string lockPath = path_ + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return FileError(errno);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            close(fd);
            return FileError(error);
        }
    }
    lockFd_ = fd;
    // A hive others could write is read all the same: the write replaces it with a file of
    // this user's with the documented bits (Save).
    return LoadHive(hive, &root_, HiveUse::Write, nullptr);
}

HRESULT CHiveWriter::Save()
{
    if (lockFd_ < 0)
        return E_UNEXPECTED;
    const std::string text = FormatHive(root_);
    CAtomicFile file;
    int error = file.Open(path_.c_str(), AtomicMode::Replace, ".tmp");
    // The user's hive lists the origins the browser agent answers: nobody else may read or
    // change it, whatever the umask or an earlier copy of the file allowed. The machine's is
    // for everyone to read and only its owner to write.
    if (error == 0)
        error = file.SetPermissions(HiveFileMode(hive_));
    if (error == 0)
        error = file.Write(text.data(), text.size());
    if (error == 0)
        error = file.Commit();
    if (error != 0)
        return FileError(error);
    // The rename is durable once the directory is on disk too.
    const std::string dir = DirectoryOf(path_);
    const int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return S_OK;
}

} // namespace Detail

HRESULT CheckHiveTrust(Hive hive, std::string* why)
{
    return HResultOf([&] {
        Detail::Key ignored;
        std::string reason;
        const HRESULT hr = Detail::LoadHive(hive, &ignored, Detail::HiveUse::Read, &reason);
        if (hr != HR_HIVE_UNTRUSTED)
            return S_OK;
        if (why != nullptr)
            *why = std::move(reason);
        return hr;
    });
}

namespace {

HRESULT NarrowHiveBits(Hive hive, std::string* changed, std::string* why)
{
    const std::string path = HivePath(hive);
    const std::string dir = Detail::DirectoryOf(path);
    const uid_t me = geteuid();
    std::string done;
    auto note = [&](const std::string& what, mode_t from, mode_t to) {
        done += (done.empty() ? "" : "; ") + what + " from " + Detail::Octal(from) + " to " +
                Detail::Octal(to);
    };
    struct stat st {};
    if (!dir.empty() && stat(dir.c_str(), &st) == 0 && st.st_uid == me &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        const mode_t narrowed = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
        if (chmod(dir.c_str(), narrowed) != 0)
            return Detail::FileError(errno);
        note("the folder " + dir, st.st_mode, narrowed);
    }
    // The file itself, not a link's target: that is whatever the link names.
    if (const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        const mode_t wanted = Detail::HiveFileMode(hive);
        int error = 0;
        if (fstat(fd, &st) != 0)
            error = errno;
        else if (st.st_uid == me && (st.st_mode & 07777) != wanted && fchmod(fd, wanted) != 0)
            error = errno;
        else if (st.st_uid == me && (st.st_mode & 07777) != wanted)
            note(path, st.st_mode, wanted);
        close(fd);
        if (error != 0)
            return Detail::FileError(error);
    } else if (errno != ENOENT && errno != ELOOP) {
        return Detail::FileError(errno);
    }
    if (changed != nullptr)
        *changed = std::move(done);
    // What could not be changed here (another user's file or folder) is still refused.
    return CheckHiveTrust(hive, why);
}

} // namespace

HRESULT SecureHive(Hive hive, std::string* changed, std::string* why)
{
    return HResultOf([&] { return NarrowHiveBits(hive, changed, why); });
}

} // namespace Platform::Registry
