// A stock nginx serving WebDAV (PUT, MKCOL, DELETE) from a scratch directory on a free port of
// 127.0.0.1, for the storage client's interoperability tests and benchmark. One process
// (master_process off), started here and stopped by the destructor; it never listens beyond
// loopback. Header-only so the benchmark can use it too (it links the test kit for the start).
#pragma once

#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace stowtest {

// The nginx binary, or "" when it is not installed (Debian package 'nginx').
inline std::string FindNginx()
{
    for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "";
}

class NginxServer {
public:
    NginxServer() = default;
    ~NginxServer() { Stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx with its files under `workDir` (which must exist) and the served tree in
    // workDir/root. `locationExtra` goes into the one location block (e.g. a credential check).
    // False when nginx is missing or does not come up within a few seconds.
    bool Start(const std::string& workDir, const std::string& locationExtra = "")
    {
        const std::string nginx = FindNginx();
        if (nginx.empty())
            return false;
        workDir_ = workDir;
        mkdir((workDir + "/root").c_str(), 0755);
        mkdir((workDir + "/tmp").c_str(), 0755);
        // A port can be taken between our probe and nginx's bind: try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreePort();
            if (port_ == 0)
                continue;
            WriteConfig(locationExtra);
            if (Spawn(nginx) && WaitUntilListening())
                return true;
            Stop();
        }
        return false;
    }

    // Fast shutdown, then reaped. Safe to repeat.
    void Stop() { Signal(SIGTERM); }
    // Dies at once, as a crashed server would, dropping its connections.
    void Kill() { Signal(SIGKILL); }

    pid_t Pid() const { return pid_; }
    std::uint16_t Port() const { return port_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Root() const { return workDir_ + "/root"; }

private:
    static std::uint16_t FreePort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        std::uint16_t port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    void WriteConfig(const std::string& locationExtra) const
    {
        const std::string& d = workDir_;
        std::ofstream conf(d + "/nginx.conf", std::ios::trunc);
        conf << "daemon off;\n"
                "master_process off;\n"
                "pid "
             << d << "/nginx.pid;\n"
             << "error_log " << d << "/error.log warn;\n"
             << "events { worker_connections 64; }\n"
                "http {\n"
                "    access_log off;\n"
                "    client_body_temp_path "
             << d << "/tmp/body;\n"
             << "    proxy_temp_path " << d << "/tmp/proxy;\n"
             << "    fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
             << "    uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
             << "    scgi_temp_path " << d << "/tmp/scgi;\n"
             << "    client_max_body_size 0;\n"
                "    server {\n"
                "        listen 127.0.0.1:"
             << port_ << ";\n"
             << "        root " << d << "/root;\n"
             << "        location / {\n"
             << "            " << locationExtra << "\n"
             << "            dav_methods PUT MKCOL DELETE;\n"
                "            create_full_put_path off;\n"
                "            dav_access user:rw group:r all:r;\n"
                "        }\n"
                "    }\n"
                "}\n";
    }

    bool Spawn(const std::string& nginx)
    {
        const std::string conf = workDir_ + "/nginx.conf";
        const std::string errorLog = workDir_ + "/error.log";
        const std::string prefix = workDir_ + "/";
        const pid_t pid = orvtest::Spawn({nginx, "-p", prefix, "-e", errorLog, "-c", conf}, {},
                                         workDir_ + "/nginx.out");
        if (pid <= 0)
            return false;
        pid_ = pid;
        return true;
    }

    bool WaitUntilListening()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0; // exited: the port was taken, or the configuration was refused
                return false;
            }
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            const bool up =
                fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            if (fd >= 0)
                close(fd);
            if (up)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Signal(int signal)
    {
        if (pid_ <= 0)
            return;
        kill(pid_, signal);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

    std::string workDir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

} // namespace stowtest
