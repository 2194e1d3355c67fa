/*
 * Runs the message server as a child process whose files all sit in one folder. Start builds its
 * command line and environment, spawns it with a pipe as standard input, and reads its ports from
 * the ready file. Admin writes commands to the FIFO and takes the reply from the text newly
 * appended to server.out, while Received and ReceivedEventually count request lines in server.log.
 * Start begins and the destructor ends with Stop, so one object can be started again, and every
 * descriptor and the process are released in each case.
 */
#include "tests/support/ServerChild.h"

#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

CServerChild::CServerChild(std::string program) : program_(std::move(program)) {}

CServerChild::~CServerChild()
{
    Stop();
}

bool CServerChild::Start(const fs::path& folder, const std::vector<std::string>& more,
                         const std::vector<std::string>& env)
{
    // Ends any earlier child first, so a second Start does not leave the old server or its
    // descriptors behind.
    Stop();
    folder_ = folder;
    problem_.clear();
    const fs::path ready = folder_ / "server.ready";
    std::error_code ignored;
    // A ready file left by an earlier run would hand back stale ports.
    fs::remove(ready, ignored);
    std::vector<std::string> argv = {program_, "--db", ":memory:", "--ready-file", ready.string(),
                                     "--admin-fifo", (folder_ / "admin").string(),
                                     // Reads the pipe from this process: it ends with a test
                                     // program that crashes.
                                     "--stdin"};
    argv.insert(argv.end(), more.begin(), more.end());
    std::vector<std::string> environment = {"XDG_STATE_HOME=" + (folder_ / "state").string()};
    environment.insert(environment.end(), env.begin(), env.end());

    int input[2];
    // With close-on-exec the write end does not reach the child, so its input ends only when this
    // process closes lifeline_.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        problem_ = "no pipe for the server's standard input";
        return false;
    }
    pid_ = Spawn(
        argv, SpawnOptions{environment, folder_ / "server.out", folder_ / "server.log", input[0]});
    ::close(input[0]);
    // Kept even when the spawn failed, so that Stop closes it.
    lifeline_ = input[1];
    if (pid_ <= 0) {
        problem_ = "cannot start " + program_;
        Stop();
        return false;
    }
    // Only this first read uses ReadyValue's default wait; once the protocol line is there, the
    // http line is read with no wait and may be empty.
    protocol_ = orvtest::ReadyValue(ready, "protocol");
    http_ = orvtest::ReadyValue(ready, "http", 0ms);
    if (protocol_.empty()) {
        problem_ = "the server wrote no ports:\n" + Log();
        Stop();
        return false;
    }
    return true;
}

std::string CServerChild::ReadyValue(const std::string& name) const
{
    return orvtest::ReadyValue(folder_ / "server.ready", name, 0ms);
}

std::string CServerChild::Admin(const std::string& command)
{
    if (admin_ < 0) {
        // Non-blocking for the open only: a server that does not read its FIFO is a failure,
        // not a hang.
        admin_ = ::open((folder_ / "admin").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // F_SETFL ignores the access mode, so this clears O_NONBLOCK and later writes block; the
        // non-blocking open fails when no reader has the FIFO open.
        if (admin_ < 0 || ::fcntl(admin_, F_SETFL, O_WRONLY) != 0)
            return {};
    }
    const fs::path out = folder_ / "server.out";
    // The reply is whatever server.out gains after this snapshot.
    const std::string before = ReadText(out);
    const std::string line = command + "\n";
    if (::write(admin_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return {};
    // 250 polls of 20 ms each give the 5 s limit; only a complete, newline-terminated reply is
    // returned.
    for (int i = 0; i < 250; ++i) {
        const std::string now = ReadText(out);
        if (now.size() > before.size() && now.back() == '\n')
            return now.substr(before.size());
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

std::string CServerChild::Log() const
{
    return ReadText(folder_ / "server.log");
}

int CServerChild::Received(const std::string& method) const
{
    const std::string tail = "< " + method;
    std::istringstream log(Log());
    int n = 0;
    for (std::string line; std::getline(log, line);) {
        // A line counts only if something precedes "< method", so a line that is exactly the tail
        // is not counted; the bool adds 1 or 0.
        n += line.size() > tail.size() &&
             line.compare(line.size() - tail.size(), std::string::npos, tail) == 0;
    }
    return n;
}

int CServerChild::ReceivedEventually(const std::string& method, int expected) const
{
    int n = Received(method);
    // Returns as soon as the count reaches `expected`, otherwise the last count after about 5 s,
    // which may still be below it.
    for (int i = 0; i < 250 && n < expected; ++i) {
        std::this_thread::sleep_for(20ms);
        n = Received(method);
    }
    return n;
}

void CServerChild::Stop()
{
    if (admin_ >= 0)
        ::close(admin_);
    admin_ = -1;
    // Closing the write end gives the server end of input before it is signalled.
    if (lifeline_ >= 0)
        ::close(lifeline_);
    lifeline_ = -1;
    orvtest::Stop(pid_);
    // Cleared so that the port getters return empty while no server runs.
    protocol_.clear();
    http_.clear();
}

} // namespace orvtest
