// What the load runs share: the local server as a child process, the run's length, the
// process figures they compare (threads, heap, resident size) and a message record with the
// strings it points to. The runs use the library through its C header only, as a user does.
#pragma once

#include "ORVMSG_VAVU.h"
#include "tests/support/ServerChild.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace load {

using Clock = std::chrono::steady_clock;

// The run's length: ORVMSG_SOAK_SECONDS when it is set to a positive number, else `fallback`.
std::chrono::seconds RunLength(std::chrono::seconds fallback);

// orvmsg-server on free loopback ports, in a folder of its own, with the demo account and
// nothing kept. While it runs, ORVConnect finds it (ORVMSG_RECOMMEND, and the fallback points
// at its protocol port too). Stopped and its folder removed by the destructor.
class LocalServer {
public:
    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // False when the server did not come up; Problem() says why.
    bool Running() const { return server_.Running(); }
    const std::string& Problem() const { return problem_.empty() ? server_.Problem() : problem_; }

private:
    std::filesystem::path folder_;
    orvtest::CServerChild server_;
    std::string problem_;
};

// ORVConnect with the server's demo account; ORV_OK and *handle, or the library's code.
int ConnectDemo(int* handle);

// Threads of this process (entries of /proc/self/task).
std::size_t ThreadCount();

// Bytes the allocator has handed out and not taken back (mallinfo2, every arena), after the
// allocator has returned what it caches (malloc_trim). 0 where a sanitizer owns the heap.
std::size_t HeapInUse();
// Resident size of this process in bytes (/proc/self/statm), after the same trim.
std::size_t ResidentBytes();
// True in a sanitizer build: the sanitizer owns the allocator, so heap figures say nothing,
// and everything runs several times slower.
bool Sanitized();

// The library's worker pool: max(2, hardware threads) workers once the first session starts,
// growing while every worker runs a callback, to at most 64. It never shrinks and it lives
// until the library is unloaded.
unsigned PoolStartSize();
constexpr unsigned kPoolMaxSize = 64;

// One text message to one receiver with the strings it points to.
struct Message {
    std::string to = "01012345678";
    std::string content = "load run";
    ORV_MESSAGE record{};

    explicit Message(const std::string& customId);
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

} // namespace load
