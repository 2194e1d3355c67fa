#include "platform/shell/Shell.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

extern char** environ;

namespace Platform {
namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string FirstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// xdg-user-dir answers $HOME when the folder is not configured; that still names a folder the
// user owns, as the shell's personal folder would.
std::string FromXdgUserDir()
{
    std::string out;
    if (RunForOutput({"xdg-user-dir", "DOCUMENTS"}, &out) != 0)
        return {};
    out = FirstLine(out);
    if (out.empty() || out.front() != '/')
        return {};
    return out;
}

// The argument vector as posix_spawnp takes it; points into `args`.
std::vector<char*> ArgumentVector(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawn attributes and file actions, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ok_ = posix_spawnattr_init(&attr_) == 0;
        if (!ok_)
            return;
        actionsOk_ = posix_spawn_file_actions_init(&actions_) == 0;
        ok_ = actionsOk_;
    }
    ~SpawnSetup()
    {
        if (actionsOk_)
            posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with no blocked signal and every signal at its default action: a caller
    // that ignores SIGPIPE or blocks signals in its worker threads does not pass that on.
    bool CleanSignals(short extraFlags)
    {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ok_ = ok_ && posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
              posix_spawnattr_setflags(&attr_,
                                       static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF | extraFlags)) == 0;
        return ok_;
    }
    bool NullDevice(int fd, int flags)
    {
        ok_ = ok_ && posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0) == 0;
        return ok_;
    }
    bool Dup(int from, int to)
    {
        ok_ = ok_ && posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
        return ok_;
    }
    bool ok() const { return ok_; }
    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
    bool actionsOk_ = false;
};

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsExecutable(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ExecutableFolder()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? FolderOf(std::string(buffer, static_cast<std::size_t>(n))) : std::string();
}

std::string ThisModuleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HelperProgram), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return {};
    return FolderOf(resolved);
}

// A path as xdg-mime, xdg-open and the chooser must take it: always as a file. xdg-open reads
// an argument that starts with "-" as an option and one that starts like "scheme:" as a URL,
// and takes no "--" to end its options (it refuses "--" as an unknown option), so a relative
// path goes as "./path"; an absolute one is neither.
std::string AsFileArgument(const std::string& path)
{
    return path.empty() || path.front() == '/' ? path : "./" + path;
}

std::mutex& SeamMutex()
{
    static std::mutex mutex;
    return mutex;
}
ShellLauncher& LauncherSlot()
{
    static ShellLauncher launcher;
    return launcher;
}
FolderChooser& ChooserSlot()
{
    static FolderChooser chooser;
    return chooser;
}

std::optional<std::string> RunChooserProgram(std::string_view title)
{
    if (!HasDisplay())
        return std::nullopt;
    const char* forced = std::getenv("ORVMSG_FOLDER_CHOOSER");
    const std::string program =
        forced && *forced ? std::string(forced) : HelperProgram("pellor-choose-folder");
    std::string out;
    if (RunForOutput({program, "--title", std::string(title)}, &out) != 0)
        return std::nullopt;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (out.empty() || out.front() != '/' || out.find('\n') != std::string::npos)
        return std::nullopt;
    return out;
}

} // namespace

std::string DocumentsFolder()
{
    if (const char* forced = std::getenv("ORVMSG_DOCUMENTS_DIR"); forced && *forced)
        return forced;
    std::string folder = FromXdgUserDir();
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home != '/')
            return {};
        folder = WithoutTrailingSlashes(home) + "/Documents";
    }
    return WithoutTrailingSlashes(folder);
}

int RunForOutput(const std::vector<std::string>& args, std::string* out)
{
    if (args.empty() || out == nullptr)
        return -1;
    out->clear();
    std::vector<char*> argv = ArgumentVector(args);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = -1;
    {
        SpawnSetup setup;
        const bool ready = setup.CleanSignals(0) && setup.NullDevice(0, O_RDONLY) &&
                           setup.Dup(fds[1], 1) && setup.NullDevice(2, O_WRONLY);
        if (!ready ||
            posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ) != 0)
            pid = -1;
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
            out->append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    return WaitFor(pid);
}

bool SpawnDetached(const std::vector<std::string>& args)
{
    if (args.empty())
        return false;
    // Everything is prepared before fork: between fork and exit the intermediate process only
    // spawns and exits, which is all a child of a threaded process may safely do.
    std::vector<char*> argv = ArgumentVector(args);
    SpawnSetup setup;
    if (!setup.CleanSignals(POSIX_SPAWN_SETSID) || !setup.NullDevice(0, O_RDONLY) ||
        !setup.NullDevice(1, O_WRONLY) || !setup.NullDevice(2, O_WRONLY))
        return false;
    // The program is the child of a short-lived intermediate process, which we reap at once;
    // the orphaned program is then reaped by init (or the nearest subreaper), never by us.
    const pid_t middle = fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        pid_t program = -1;
        const int rc =
            posix_spawnp(&program, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
        _exit(rc == 0 ? 0 : 127);
    }
    return WaitFor(middle) == 0;
}

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(name); value && *value)
            return true;
    }
    return false;
}

std::string HelperProgram(std::string_view name)
{
    const std::string file(name);
    if (const std::string exeDir = ExecutableFolder(); !exeDir.empty()) {
        if (IsExecutable(exeDir + "/" + file))
            return exeDir + "/" + file;
    }
    if (const std::string moduleDir = ThisModuleFolder(); !moduleDir.empty()) {
        for (const std::string& candidate :
             {moduleDir + "/../bin/" + file, moduleDir + "/" + file}) {
            if (IsExecutable(candidate))
                return candidate;
        }
    }
    return file;
}

Association FindAssociation(const std::string& path, std::string* desktopEntry)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return Association::Unknown;
    std::string out;
    if (RunForOutput({"xdg-mime", "query", "filetype", AsFileArgument(path)}, &out) != 0)
        return Association::Unknown;
    // Some back ends add "; charset=...".
    std::string type = FirstLine(out);
    type = type.substr(0, type.find(';'));
    if (type.empty() || type.find('/') == std::string::npos || type.find(' ') != std::string::npos)
        return Association::Unknown;
    if (RunForOutput({"xdg-mime", "query", "default", type}, &out) < 0)
        return Association::Unknown;
    const std::string entry = FirstLine(out);
    if (entry.empty())
        return Association::None;
    if (desktopEntry != nullptr)
        *desktopEntry = entry;
    return Association::Found;
}

bool ShellExecute(std::string_view verb, const std::string& path)
{
    if (verb == kVerbOpen)
        return SpawnDetached({"xdg-open", AsFileArgument(path)});
    if (verb == kVerbOpenAs) {
        // Letting the user pick a program needs a window; without a display nothing opens.
        if (!HasDisplay())
            return false;
        return SpawnDetached(
            {HelperProgram("pellor-choose-folder"), "--open-with", AsFileArgument(path)});
    }
    return false;
}

void OpenWithShell(const std::string& path)
{
    const std::string_view verb =
        FindAssociation(path) == Association::None ? kVerbOpenAs : kVerbOpen;
    ShellLauncher launcher;
    {
        std::lock_guard lock(SeamMutex());
        launcher = LauncherSlot();
    }
    if (launcher)
        launcher(verb, path);
    else
        ShellExecute(verb, path);
}

ShellLauncher SetShellLauncher(ShellLauncher launcher)
{
    std::lock_guard lock(SeamMutex());
    return std::exchange(LauncherSlot(), std::move(launcher));
}

std::optional<std::string> ChooseFolder(std::string_view title)
{
    FolderChooser chooser;
    {
        std::lock_guard lock(SeamMutex());
        chooser = ChooserSlot();
    }
    return chooser ? chooser(title) : RunChooserProgram(title);
}

FolderChooser SetFolderChooser(FolderChooser chooser)
{
    std::lock_guard lock(SeamMutex());
    return std::exchange(ChooserSlot(), std::move(chooser));
}

} // namespace Platform
