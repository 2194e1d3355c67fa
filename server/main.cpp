// orvmsg-server: the local message server as a program.
//
// The main thread owns the admin input: it polls stdin (unless --no-stdin), the admin FIFO
// (with --admin-fifo) and a signalfd for SIGINT/SIGTERM, which are blocked in every thread so
// that only the signalfd sees them. EOF on stdin, "quit", or one of the signals stops the
// server cleanly and ends the program with 0.
#include "sdk/hvtl/ErrorText.h"
#include "server/MessageServer.h"
#include "server/control/AdminCommands.h"
#include "server/control/ServerConfig.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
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
    explicit CLineReader(int fd) : fd_(fd) {}
    int Fd() const { return fd_; }
    // Reads what is there; false at end of input or on an error other than "nothing yet".
    bool Fill()
    {
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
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

void Print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool WriteReadyFile(const std::string& path, const CMessageServer& server)
{
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "protocol=%u\nhttp=%u\n", static_cast<unsigned>(server.ProtocolPort()),
                 static_cast<unsigned>(server.RecommendPort()));
    const bool written = std::fclose(file) == 0;
    // Renamed into place so a reader never sees half a file.
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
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
    CMessageServer server(line.options);
    const HRESULT hr = server.Start();
    if (FAILED(hr)) {
        std::fprintf(stderr, "orvmsg-server: start failed: %s (hr=0x%08X)\n",
                     HVTL::CErrorText(hr).c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    const std::string& bind = line.options.bindAddress;
    std::printf("orvmsg-server: protocol %s:%u\n", bind.c_str(),
                static_cast<unsigned>(server.ProtocolPort()));
    if (server.RecommendPort() != 0) {
        // RFC 3986: an IPv6 address stands in brackets in a URL.
        const std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
        std::printf("orvmsg-server: recommendation http://%s:%u/catalogs/MAS/recommended/0\n",
                    host.c_str(), static_cast<unsigned>(server.RecommendPort()));
    }
    std::printf("orvmsg-server: store %s\n", line.options.databasePath.c_str());
    std::fflush(stdout);

    int fifo = -1;
    int fifoKeeper = -1;
    if (!line.adminFifo.empty()) {
        std::string error;
        if (!OpenFifo(line.adminFifo, &fifo, &fifoKeeper, &error)) {
            std::fprintf(stderr, "orvmsg-server: %s\n", error.c_str());
            return 1;
        }
    }
    // Last, so whoever waits for this file finds the FIFO in place too.
    if (!line.readyFile.empty() && !WriteReadyFile(line.readyFile, server)) {
        std::fprintf(stderr, "orvmsg-server: cannot write %s\n", line.readyFile.c_str());
    }
    CLineReader in(line.readStdin ? STDIN_FILENO : -1);
    CLineReader admin(fifo);
    bool quit = false;
    while (!quit) {
        pollfd watched[3] = {{signals, POLLIN, 0}, {in.Fd(), POLLIN, 0}, {admin.Fd(), POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info) {
                std::fprintf(stderr, "orvmsg-server: signal %u, stopping\n", info.ssi_signo);
            }
            break;
        }
        for (int i = 1; i < 3 && !quit; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            CLineReader& reader = i == 1 ? in : admin;
            const bool open = reader.Fill();
            std::string command;
            while (!quit && reader.NextLine(&command)) {
                const AdminReply reply = RunAdminCommand(server, command);
                Print(reply.text);
                quit = reply.quit;
            }
            if (!open && i == 1) {
                quit = true; // EOF on stdin
            }
        }
    }
    server.Stop();
    if (fifo >= 0) {
        ::close(fifo);
        ::close(fifoKeeper);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    line.options.databasePath.clear(); // empty until --db: the default is chosen below
    std::string error;
    if (!ParseCommandLine(argc, argv, &line, &error)) {
        std::fprintf(stderr, "orvmsg-server: %s\n%s", error.c_str(), CommandLineUsage());
        return 2;
    }
    if (line.help) {
        std::fputs(CommandLineUsage(), stdout);
        return 0;
    }
    if (line.options.databasePath.empty()) {
        line.options.databasePath = DefaultDatabasePath();
    }
    // Before any thread exists, so every thread inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &mask, nullptr) != 0) {
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("orvmsg-server: signalfd");
        return 1;
    }
    const int status = Run(line, signals);
    ::close(signals);
    return status;
}
