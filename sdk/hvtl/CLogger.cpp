#include "sdk/hvtl/CLogger.h"

#include "platform/text/CodePage.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace HVTL {
namespace {

LogTime WallClock()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return LogTime{
        static_cast<std::uint16_t>(local.tm_hour), static_cast<std::uint16_t>(local.tm_min),
        static_cast<std::uint16_t>(local.tm_sec), static_cast<std::uint16_t>(ts.tv_nsec / 1000000)};
}

std::atomic<LogClock> g_clock{nullptr};

const std::shared_ptr<const CLogSinkSet>& EmptySinkSet()
{
    static const auto* empty =
        new std::shared_ptr<const CLogSinkSet>(std::make_shared<const CLogSinkSet>());
    return *empty;
}

bool Wants(const CLogger* logger, std::uint32_t level)
{
    return logger != nullptr && (logger->Sinks().mask & level) != 0;
}

// The line template: time, name and level word, then the caller's format. The name is data,
// not format: every '%' in it is doubled so that a name such as "%s%n" prints as itself
// instead of reading (or writing through) arguments that were never passed.
std::string LineTemplate(const CLogger& logger, std::uint32_t level, const char* format)
{
    const LogClock clock = g_clock.load(std::memory_order_acquire);
    const LogTime t = clock != nullptr ? clock() : WallClock();
    char stamp[48];
    std::snprintf(stamp, sizeof(stamp), "[%02hu:%02hu:%02hu.%03hu][", t.hour, t.minute, t.second,
                  t.millisecond);
    std::string line = stamp;
    for (const char c : logger.Name()) {
        line.push_back(c);
        if (c == '%')
            line.push_back('%');
    }
    line += "][";
    line += LogLevelWord(level);
    line += "] ";
    line += format;
    line += "\r\n";
    return line;
}

// Ends a va_copy on every path, including an allocation failure in between.
struct VaListCopy {
    va_list args;
    explicit VaListCopy(va_list from) { va_copy(args, from); }
    VaListCopy(const VaListCopy&) = delete;
    VaListCopy& operator=(const VaListCopy&) = delete;
    ~VaListCopy() { va_end(args); }
};

// vsnprintf of any length: the common short line costs one pass and no allocation beyond
// the result.
std::string FormatV(const std::string& format, va_list args)
{
    VaListCopy again(args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof(small), format.c_str(), args);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof(small))
        return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format.c_str(), again.args);
    return out;
}

void LogV(const CLogger* logger, std::uint32_t level, const char* format, va_list args) noexcept
{
    if (format == nullptr || !Wants(logger, level))
        return;
    // Logging never fails the operation that logs: out of memory costs the line, a throwing
    // sink its own copy of it, nothing more.
    std::u16string line;
    try {
        line = Platform::Utf8ToUtf16(FormatV(LineTemplate(*logger, level, format), args));
    } catch (...) {
        return;
    }
    for (const auto& sink : logger->Sinks().sinks) {
        try {
            if (sink)
                sink->WriteLine(line.data(), line.size());
        } catch (...) {
        }
    }
}

} // namespace

const char* LogLevelWord(std::uint32_t level)
{
    switch (level) {
    case LOG_ERROR:
        return "ERROR";
    case LOG_WARNING:
        return "WARNING";
    case LOG_INFO:
        return "Info";
    case LOG_SUCCESS:
        return "Success";
    default:
        return "";
    }
}

CLogger::CLogger(std::string name, std::shared_ptr<const CLogSinkSet> sinks)
    : name_(std::move(name)), sinks_(std::move(sinks))
{
    // Not in the initializer: a conditional with the shared empty set's const reference on one
    // side would copy the caller's pointer instead of moving it.
    if (!sinks_) {
        sinks_ = EmptySinkSet();
    }
}

void CLogger::SetClockForTesting(LogClock clock)
{
    g_clock.store(clock, std::memory_order_release);
}

void LogError(const CLogger* logger, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    LogV(logger, LOG_ERROR, format, args);
    va_end(args);
}

void LogWarning(const CLogger* logger, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    LogV(logger, LOG_WARNING, format, args);
    va_end(args);
}

void LogInfo(const CLogger* logger, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    LogV(logger, LOG_INFO, format, args);
    va_end(args);
}

void LogSuccess(const CLogger* logger, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    LogV(logger, LOG_SUCCESS, format, args);
    va_end(args);
}

void Dump(const CLogger* logger, std::uint32_t level, const void* data, std::size_t length) noexcept
{
    if (!Wants(logger, level) || (data == nullptr && length != 0))
        return;
    for (const auto& sink : logger->Sinks().sinks) {
        try {
            if (sink)
                sink->WriteBytes(data, length);
        } catch (...) {
        }
    }
}

} // namespace HVTL
