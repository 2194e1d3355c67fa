/*
 * Implements the load-run helpers. It reads the run length from the environment and starts a local
 * server child in a temporary folder. It also reads process figures from /proc and the allocator.
 * The LocalServer constructor sets ORVMSG_RECOMMEND and ORVMSG_FALLBACK only after the server
 * starts, so they point at a live server. The destructor stops the server, unsets both variables
 * and removes the folder.
 */
#include "tests/load/LoadKit.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LOAD_SANITIZED 1
#else
#define LOAD_SANITIZED 0
#endif

namespace load {

namespace fs = std::filesystem;

std::chrono::seconds RunLength(std::chrono::seconds fallback)
{
    if (const char* text = std::getenv("ORVMSG_SOAK_SECONDS")) {
        char* end = nullptr;
        // Base 10 with an end check: "30" gives 30 s, while "30s" stops at 's' and is refused.
        // Empty text leaves end at text and is refused, and "0" or "-5" fail the positive test;
        // all of these fall back.
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0)
            return std::chrono::seconds(seconds);
    }
    return fallback;
}

LocalServer::LocalServer() : server_(ORVMSG_SERVER_PROGRAM)
{
    if (!orvtest::MakeTempFolder("orvmsg-load", folder_)) {
        problem_ = "no temporary folder";
        return;
    }
    // On a failed start problem_ stays empty, so Problem() reports the child's own reason, and
    // neither variable is set.
    if (!server_.Start(folder_, {"--quiet", "--bind", "127.0.0.1"}))
        return;
    ::setenv("ORVMSG_RECOMMEND", server_.Recommend().c_str(), 1);
    ::setenv("ORVMSG_FALLBACK", ("127.0.0.1:" + server_.ProtocolPort()).c_str(), 1);
}

LocalServer::~LocalServer()
{
    server_.Stop();
    ::unsetenv("ORVMSG_RECOMMEND");
    ::unsetenv("ORVMSG_FALLBACK");
    std::error_code ignored;
    // folder_ is empty when the temporary folder could not be made; the error_code overload keeps
    // a failed removal from throwing in a destructor.
    if (!folder_.empty())
        fs::remove_all(folder_, ignored);
}

int ConnectDemo(int* handle)
{
    return ORVConnect("demo-sp", "demo-user", "demo-key", "demo-ticket", 0, "load", handle);
}

std::size_t ThreadCount()
{
    std::size_t n = 0;
    std::error_code error;
    // The error_code overloads end the count instead of throwing, so an unreadable /proc gives 0.
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

bool Sanitized()
{
    return LOAD_SANITIZED != 0;
}

std::size_t HeapInUse()
{
    if (Sanitized())
        return 0;
    ::malloc_trim(0);
    return ::mallinfo2().uordblks;
}

std::size_t ResidentBytes()
{
    if (!Sanitized())
        ::malloc_trim(0);
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    // The second statm field counts resident pages, e.g. 2500 pages × 4096 = 10,240,000 bytes; a
    // short read gives 0.
    return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

unsigned PoolStartSize()
{
    // hardware_concurrency may report 0 when unknown, so the floor keeps the figure at 2 or more.
    return std::max(2u, std::thread::hardware_concurrency());
}

Message::Message(const std::string& customId)
{
    record.MessageType = 1;
    record.MessageSubType = 1;
    // snprintf cuts a long id to the field's size and always ends it with a terminator.
    std::snprintf(record.CustomMessageID, sizeof record.CustomMessageID, "%s", customId.c_str());
    // record points into this object's own strings, so it is valid only while the Message lives;
    // the deleted copy keeps a copy from pointing at another object's buffers.
    record.ReceiveNumber = to.data();
    record.Content = content.data();
}

} // namespace load
