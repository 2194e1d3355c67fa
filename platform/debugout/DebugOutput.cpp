#include "platform/debugout/DebugOutput.h"

#include "platform/text/CodePage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace {

struct Listener {
    int id = 0;
    DebugOutputListener fn;
    std::atomic<bool> removed{false};
    int active = 0; // calls in progress; guarded by Channel::mu
};

struct Channel {
    std::mutex mu;
    std::condition_variable idle; // signalled when a removed listener's last call returns
    // State below is protected by mu.
    std::vector<std::shared_ptr<Listener>> listeners;
    int nextId = 1;
    int fd = -1;          // where texts go besides the listeners; -1: nowhere
    bool ownsFd = false;  // fd is our file, not stderr
    bool envRead = false; // ORVMSG_DEBUG_OUTPUT has been looked at

    // Read without the lock on the hot path: "is anyone there?". A stale answer costs at
    // most one text written while a listener is being added or removed.
    std::atomic<bool> configured{false};
    std::atomic<bool> anyone{false};

    std::mutex writeMu; // keeps texts from several threads whole in the output file
};

// Never destroyed: threads may still write while the process exits.
Channel& TheChannel()
{
    static Channel* channel = new Channel;
    return *channel;
}

// Listeners this thread is calling right now (innermost last); lets a listener remove itself.
thread_local std::vector<const Listener*> t_calling;

void UpdateAnyone(Channel& c)
{
    c.anyone.store(c.fd >= 0 || !c.listeners.empty());
}

void ReadEnvironment(Channel& c)
{
    if (c.configured.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(c.mu);
    if (c.envRead)
        return;
    c.envRead = true;
    const char* target = std::getenv("ORVMSG_DEBUG_OUTPUT");
    if (target != nullptr && *target != '\0') {
        if (std::strcmp(target, "stderr") == 0) {
            c.fd = STDERR_FILENO;
        } else {
            c.fd = open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            c.ownsFd = c.fd >= 0;
        }
    }
    UpdateAnyone(c);
    c.configured.store(true, std::memory_order_release);
}

// True when a text written now would reach anyone; reads the environment on first use.
bool Listening()
{
    Channel& c = TheChannel();
    ReadEnvironment(c);
    return c.anyone.load(std::memory_order_acquire);
}

void WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // diagnostics are best effort
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void CallListener(Channel& c, const std::shared_ptr<Listener>& l, std::string_view utf8)
{
    {
        std::lock_guard lock(c.mu);
        if (l->removed.load())
            return;
        ++l->active;
    }
    try {
        t_calling.push_back(l.get());
        l->fn(utf8);
    } catch (...) {
        // A throwing listener must not unwind into the code that wrote the text.
    }
    if (!t_calling.empty() && t_calling.back() == l.get())
        t_calling.pop_back();
    std::lock_guard lock(c.mu);
    if (--l->active == 0 && l->removed.load())
        c.idle.notify_all();
}

void Emit(std::string_view utf8) noexcept
{
    Channel& c = TheChannel();
    try {
        std::vector<std::shared_ptr<Listener>> snapshot;
        int fd;
        {
            std::lock_guard lock(c.mu);
            snapshot = c.listeners;
            fd = c.fd;
        }
        if (fd >= 0) {
            std::lock_guard lock(c.writeMu);
            WriteAll(fd, utf8);
        }
        for (const auto& l : snapshot)
            CallListener(c, l, utf8);
    } catch (...) {
        // Out of memory while copying the listener list: the text is dropped.
    }
}

} // namespace

void OutputDebugStringA(const char* text) noexcept
{
    if (text == nullptr || !Listening())
        return;
    try {
        Emit(NarrowToUtf8(text));
    } catch (...) {
    }
}

void OutputDebugStringW(const char16_t* text) noexcept
{
    if (text == nullptr || !Listening())
        return;
    try {
        Emit(Utf16ToUtf8(text));
    } catch (...) {
    }
}

void DebugPrintf(const char* format, ...) noexcept
{
    if (format == nullptr || !Listening())
        return;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof(small)) {
        OutputDebugStringA(small);
    } else if (n >= 0) {
        try {
            std::string big(static_cast<std::size_t>(n), '\0');
            std::vsnprintf(big.data(), big.size() + 1, format, again);
            OutputDebugStringA(big.c_str());
        } catch (...) {
        }
    }
    va_end(again);
}

int AddDebugOutputListener(DebugOutputListener listener) noexcept
{
    Channel& c = TheChannel();
    ReadEnvironment(c);
    try {
        auto l = std::make_shared<Listener>();
        l->fn = std::move(listener);
        std::lock_guard lock(c.mu);
        l->id = c.nextId;
        c.nextId = c.nextId == 0x7FFFFFFF ? 1 : c.nextId + 1;
        c.listeners.push_back(std::move(l));
        UpdateAnyone(c);
        return c.listeners.back()->id;
    } catch (...) {
        return 0;
    }
}

void RemoveDebugOutputListener(int id) noexcept
{
    Channel& c = TheChannel();
    std::shared_ptr<Listener> l;
    DebugOutputListener doomed; // destroyed after the lock is released
    std::unique_lock lock(c.mu);
    auto it = std::find_if(c.listeners.begin(), c.listeners.end(),
                           [id](const auto& p) { return p->id == id; });
    if (it == c.listeners.end())
        return;
    l = std::move(*it);
    c.listeners.erase(it);
    UpdateAnyone(c);
    l->removed.store(true);
    const auto own = std::count(t_calling.begin(), t_calling.end(), l.get());
    c.idle.wait(lock, [&] { return l->active <= own; });
    if (own == 0)
        doomed = std::move(l->fn);
    lock.unlock();
}

void ResetDebugOutputForTesting() noexcept
{
    Channel& c = TheChannel();
    std::lock_guard lock(c.mu);
    if (c.ownsFd)
        close(c.fd);
    c.fd = -1;
    c.ownsFd = false;
    c.envRead = false;
    c.configured.store(false);
    UpdateAnyone(c);
}

} // namespace Platform
