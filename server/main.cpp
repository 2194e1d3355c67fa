// orvmsg-server: the local message server as a program.
//
// The main thread owns the admin input. It polls the terminal (see StdinUse), the admin FIFO
// (with --admin-fifo), a signalfd and an eventfd that POST /admin's "quit" sets from an HTTP
// worker. SIGINT, SIGTERM and SIGHUP are blocked in every thread so that only the signalfd
// sees them; each, like "quit" and end of input on stdin, stops the server, which removes its
// temporary storage folder, and ends the program with 0.
//
// Job control: started with "&" from an interactive shell, the server shares the shell's
// terminal from a background process group. Reading the terminal from there would stop the
// whole server (SIGTTIN), so the terminal is read only while the server's group is the
// terminal's foreground group. It looks again on SIGCONT and twice a second while in the
// background; SIGTTIN is ignored so that a read racing a move to the background fails with EIO
// ("not now") instead.
// SIGTTOU is ignored too: replies and log lines still reach a terminal set to "stty tostop".
#include "platform/comlite/ErrorText.h"
#include "platform/file/AtomicFile.h"
#include "server/MessageServer.h"
#include "server/control/AccessToken.h"
#include "server/control/AdminCommands.h"
#include "server/control/ServerConfig.h"
#include "server/store/ServerStore.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace OrvServer;

void LogToStderr(std::string_view line)
{
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    std::string text = stamp;
    text.append(line);
    text.push_back('\n');
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Lines arriving on one descriptor, possibly in pieces.
class CLineReader {
public:
    enum class Fill { Read, NotNow, End, Failed };

    explicit CLineReader(int fd) : fd_(fd) {}
    int Fd() const { return fd_; }
    // Reads what is there. EIO is what a terminal answers a background reader once SIGTTIN
    // is ignored (and a foreground one after a hang-up, which SIGHUP reports separately).
    Fill Read()
    {
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return Fill::Read;
        }
        if (n == 0) {
            return Fill::End;
        }
        return errno == EAGAIN || errno == EINTR || errno == EIO ? Fill::NotNow : Fill::Failed;
    }
    bool NextLine(std::string* line)
    {
        const std::size_t end = buffer_.find('\n');
        if (end == std::string::npos) {
            return false;
        }
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
    }

private:
    int fd_;
    std::string buffer_;
};

// Whether reading `fd` now is safe: not our controlling terminal (tcgetpgrp fails: reading it
// never stops us), or a terminal whose foreground group is ours.
bool InForeground(int fd)
{
    const pid_t foreground = ::tcgetpgrp(fd);
    return foreground < 0 || foreground == ::getpgrp();
}

// "ADDR:PORT" as ORVMSG_RECOMMEND takes it; RFC 3986 puts an IPv6 address in brackets.
std::string HostPort(const std::string& address, std::uint16_t port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The lines a user pastes into the client's shell: where the server is, and its access token
// for scripts (empty with --no-token). Brackets are quoted: a shell could take them for a
// file-name pattern.
std::string ExportLines(const std::string& address, std::uint16_t port, const std::string& token)
{
    const std::string value = HostPort(address, port);
    const bool quote = value.find('[') != std::string::npos;
    return "export ORVMSG_RECOMMEND=" + (quote ? "'" + value + "'" : value) + "\n" +
           "export ORVMSG_ADMIN_TOKEN=" + token + "\n";
}

// What a failed Start could not do and what the user can do about it; the code follows in
// brackets for whoever looks it up.
std::string StartFailureText(const CMessageServer& server, const ServerOptions& options, HRESULT hr)
{
    const std::string& address = options.bindAddress;
    std::string text;
    switch (server.FailedStep()) {
    case CMessageServer::StartStep::Address:
        text = "cannot listen on " + address +
               ": only loopback addresses are served; use --bind 127.0.0.1 or --bind ::1";
        break;
    case CMessageServer::StartStep::Store: {
        const std::string& path = options.databasePath;
        const std::string folder = std::filesystem::path(path).parent_path().string();
        std::error_code ec;
        if (hr == HR_STORE_BUSY) {
            text = "the store " + path + " is locked by another process (another " +
                   "orvmsg-server?): stop it, or name another file with --db PATH";
        } else if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            text = "cannot open the store " + path + ": the folder " + folder +
                   " does not exist; create it, or name another file with --db PATH " +
                   "(--db :memory: keeps nothing)";
        } else {
            text = "cannot open the store " + path + ": it cannot be written or is not a store " +
                   "of this server; check its permissions, or name another file with " +
                   "--db PATH (--db :memory: keeps nothing)";
        }
        break;
    }
    case CMessageServer::StartStep::Protocol: {
        std::string reason = Platform::CErrorText(hr).c_str();
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
            reason.pop_back();
        text = "cannot listen for the protocol on " + HostPort(address, options.protocolPort) +
               " (" + reason + "): choose another port with --port N (0: any free port)";
        break;
    }
    case CMessageServer::StartStep::Http:
        text = "cannot listen for HTTP on " + HostPort(address, options.recommendPort) +
               ": the port is taken or not allowed; choose another with --http-port N (0: any " +
               "free port), or --no-http";
        break;
    case CMessageServer::StartStep::Storage:
        text = "cannot start the storage endpoint under " +
               (options.storageRoot.empty() ? std::string("a temporary folder")
                                            : options.storageRoot) +
               ": check that the folder can be created and written, or name another with " +
               "--storage DIR";
        break;
    case CMessageServer::StartStep::None:
        text = std::string("start failed: ") + Platform::CErrorText(hr).c_str();
        break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    return text + " [0x" + code + "]";
}

void Print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool WriteReadyFile(const std::string& path, const CMessageServer& server,
                    const std::string& exportLines)
{
    const std::string text = "protocol=" + std::to_string(server.ProtocolPort()) +
                             "\nhttp=" + std::to_string(server.RecommendPort()) + "\n" +
                             exportLines;
    // Whole or not at all, so a reader never sees half a file; the owner's only, for it holds
    // the access token.
    Platform::CAtomicFile file;
    return file.Open(path.c_str(), Platform::AtomicMode::Replace, nullptr) == 0 &&
           file.SetPermissions(0600) == 0 && file.Write(text.data(), text.size()) == 0 &&
           file.Commit() == 0;
}

// Opens the FIFO for reading without blocking, and keeps a writer of our own so that the
// last outside writer closing does not end the input.
bool OpenFifo(const std::string& path, int* reader, int* keeper, std::string* error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            *error = "cannot create FIFO " + path;
            return false;
        }
    } else if (!S_ISFIFO(info.st_mode)) {
        *error = path + " exists and is not a FIFO";
        return false;
    }
    *reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*reader < 0) {
        *error = "cannot open FIFO " + path;
        return false;
    }
    *keeper = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (*keeper < 0) {
        ::close(*reader);
        *error = "cannot open FIFO " + path + " for writing";
        return false;
    }
    return true;
}

int Run(CommandLine& line, int signals)
{
    if (!line.quiet) {
        line.options.log = LogToStderr;
    }
    // POST /admin runs on an HTTP worker, which must not stop the server it runs in: "quit"
    // only wakes the main thread, which stops it.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        std::perror("orvmsg-server: eventfd");
        return 1;
    }
    if (line.token) {
        line.options.accessToken = NewAccessToken();
    }
    CMessageServer* target = nullptr; // set before Start, so before any request can arrive
    line.options.admin = [&target, wake](std::string_view command) {
        const AdminReply reply = RunAdminCommand(*target, command);
        if (reply.quit) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(wake, &one, sizeof one);
        }
        return AdminAnswer{reply.text, reply.text.rfind("error: ", 0) == 0};
    };
    CMessageServer server(line.options);
    target = &server;
    const HRESULT hr = server.Start();
    if (FAILED(hr)) {
        std::fprintf(stderr, "orvmsg-server: %s\n",
                     StartFailureText(server, line.options, hr).c_str());
        ::close(wake);
        return 1;
    }
    const std::string& bind = line.options.bindAddress;
    std::printf("orvmsg-server: protocol %s\n", HostPort(bind, server.ProtocolPort()).c_str());
    const std::uint16_t http = server.RecommendPort();
    if (http != 0) {
        std::printf("orvmsg-server: recommendation http://%s/catalogs/MAS/recommended/0\n",
                    HostPort(bind, http).c_str());
        const std::string& token = line.options.accessToken;
        std::printf("orvmsg-server: inbox http://%s/%s\n", HostPort(bind, http).c_str(),
                    token.empty() ? "" : ("?token=" + token).c_str());
        std::printf("orvmsg-server: admin for scripts: curl -s%s --data help http://%s/admin\n",
                    token.empty() ? "" : " -H \"Authorization: token $ORVMSG_ADMIN_TOKEN\"",
                    HostPort(bind, http).c_str());
    }
    std::printf("orvmsg-server: store %s\n", line.options.databasePath.c_str());
    const bool temporaryStorage =
        line.options.storageRoot.empty() && line.options.databasePath == ":memory:";
    std::printf("orvmsg-server: storage %s%s\n", server.StorageRoot().c_str(),
                temporaryStorage ? " (temporary, removed when the server stops)" : "");
    std::fflush(stdout);

    int fifo = -1;
    int fifoKeeper = -1;
    if (!line.adminFifo.empty()) {
        std::string error;
        if (!OpenFifo(line.adminFifo, &fifo, &fifoKeeper, &error)) {
            std::fprintf(stderr, "orvmsg-server: %s\n", error.c_str());
            server.Stop(); // joins the HTTP workers, the only other users of `wake`
            ::close(wake);
            return 1;
        }
    }
    const std::string exportLine =
        http != 0 ? ExportLines(bind, http, line.options.accessToken) : std::string();
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    const bool readStdin =
        line.stdinUse == StdinUse::Always || (line.stdinUse == StdinUse::Terminal && terminal);
    std::string ready = exportLine;
    if (readStdin && terminal) {
        if (InForeground(STDIN_FILENO)) {
            ready += "orvmsg-server: type admin commands here ('help' lists them); 'quit' or "
                     "Ctrl-C stops the server\n";
        } else {
            const std::string pid = std::to_string(::getpid());
            ready += "orvmsg-server: running in the background; 'kill " + pid +
                     "' stops it, 'fg' lets it read commands here\n";
        }
    }
    Print(ready);
    // Last, so whoever waits for this file finds the FIFO in place, and everything after
    // this on stdout is a reply to a command.
    if (!line.readyFile.empty() && !WriteReadyFile(line.readyFile, server, exportLine)) {
        std::fprintf(stderr, "orvmsg-server: cannot write %s\n", line.readyFile.c_str());
    }

    CLineReader in(readStdin ? STDIN_FILENO : -1);
    CLineReader admin(fifo);
    bool quit = false;
    while (!quit) {
        // A terminal is looked at only from the foreground. "fg" continues a stopped job with
        // SIGCONT, but a running one gets no signal at all: the time-out notices that.
        const bool waitForForeground = in.Fd() >= 0 && terminal && !InForeground(in.Fd());
        pollfd watched[4] = {{signals, POLLIN, 0},
                             {waitForForeground ? -1 : in.Fd(), POLLIN, 0},
                             {admin.Fd(), POLLIN, 0},
                             {wake, POLLIN, 0}};
        if (::poll(watched, 4, waitForForeground ? 500 : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info && info.ssi_signo == SIGCONT) {
                continue; // perhaps in the foreground now
            }
            const char* name = ::sigabbrev_np(static_cast<int>(info.ssi_signo));
            std::fprintf(stderr, "orvmsg-server: SIG%s, stopping\n", name != nullptr ? name : "?");
            break;
        }
        if (watched[3].revents & POLLIN) {
            break; // "quit" over HTTP; its reply has been written
        }
        for (int i = 1; i < 3 && !quit; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            CLineReader& reader = i == 1 ? in : admin;
            const CLineReader::Fill fill = reader.Read();
            std::string command;
            while (!quit && reader.NextLine(&command)) {
                const AdminReply reply = RunAdminCommand(server, command);
                Print(reply.text);
                quit = reply.quit;
            }
            if (i == 1 && fill == CLineReader::Fill::End) {
                quit = true;
            } else if (i == 1 && fill == CLineReader::Fill::Failed) {
                in = CLineReader(-1); // unreadable: keep serving, without stdin
            } else if (i == 1 && fill == CLineReader::Fill::NotNow && terminal &&
                       InForeground(in.Fd())) {
                in = CLineReader(-1); // EIO in the foreground: the terminal has hung up
            }
        }
    }
    server.Stop();
    if (fifo >= 0) {
        ::close(fifo);
        ::close(fifoKeeper);
    }
    ::close(wake);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    line.options.databasePath.clear(); // empty until --db: the default is chosen below
    std::string error;
    if (!ParseCommandLine(argc, argv, &line, &error)) {
        std::fprintf(stderr, "orvmsg-server: %s\n%s", error.c_str(), CommandLineUsage().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(CommandLineUsage().c_str(), stdout);
        return 0;
    }
    if (line.options.databasePath.empty()) {
        line.options.databasePath = DefaultDatabasePath();
    }
    // A kept store keeps its files beside it, where --help says.
    if (line.options.storageRoot.empty() && line.options.databasePath != ":memory:" &&
        !StateFolder().empty()) {
        line.options.storageRoot = StateFolder() + "/storage";
    }
    // Before any thread exists, so every thread inherits the mask and the dispositions.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGCONT);
    // Started under nohup, SIGHUP stays ignored: a blocked signal would still be queued for
    // the signalfd, and the hang-up nohup was asked to survive would stop the server.
    struct sigaction hup {};
    if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
        sigaddset(&mask, SIGHUP);
    }
    if (::pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) {
        return 1;
    }
    const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("orvmsg-server: signalfd");
        return 1;
    }
    const int status = Run(line, signals);
    ::close(signals);
    return status;
}
