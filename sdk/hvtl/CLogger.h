// The transport's leveled logger. A TCP client owns at most one logger; the shipped
// library attaches none, and every logging call with an empty logger returns at once.
//
// Line format: "[hh:mm:ss.mmm][name][LEVEL] message\r\n", the time being local wall-clock
// time. The caller's format is embedded in the line template before its arguments are
// applied; the logger's name is inserted literally (a '%' in it is never a conversion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace HVTL {

enum LogLevel : std::uint32_t {
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 4,
    LOG_SUCCESS = 8,
};

// The word printed for a level ("ERROR", "WARNING", "Info", "Success"); "" for others.
const char* LogLevelWord(std::uint32_t level);

// One destination of log output. Must be safe to call from several threads at once.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    // A formatted line, UTF-16, length in characters (ends with "\r\n").
    virtual void WriteLine(const char16_t* text, std::size_t length) = 0;
    // Raw bytes, used for XML dumps.
    virtual void WriteBytes(const void* data, std::size_t length) = 0;
};

// The level mask and the ordered sinks a logger writes to.
struct CLogSinkSet {
    std::uint32_t mask = 0;
    std::vector<std::shared_ptr<ILogSink>> sinks;
};

// Local wall-clock time of a line; tests replace the clock.
struct LogTime {
    std::uint16_t hour, minute, second, millisecond;
};
using LogClock = LogTime (*)();

class CLogger {
public:
    // A null sink set counts as an empty one. The set is shared and must not change while
    // the logger is in use (the logger takes no lock).
    CLogger(std::string name, std::shared_ptr<const CLogSinkSet> sinks);
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    const std::string& Name() const { return name_; }
    const CLogSinkSet& Sinks() const { return *sinks_; }

    // Replaces the clock for every logger in the process (tests); nullptr restores it.
    static void SetClockForTesting(LogClock clock);

private:
    std::string name_;
    std::shared_ptr<const CLogSinkSet> sinks_;
};

// printf-style, UTF-8 formats; the line reaches each sink as UTF-16. A null logger, or a
// level outside the mask, makes the call a no-op that formats nothing. Lines of any length are
// written whole. Never throws and never fails the caller: when memory runs out the line is
// dropped, and a sink that throws loses only its own copy.
void LogError(const CLogger* logger, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
void LogWarning(const CLogger* logger, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
void LogInfo(const CLogger* logger, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
void LogSuccess(const CLogger* logger, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

// Raw bytes to every sink when the mask contains the level.
void Dump(const CLogger* logger, std::uint32_t level, const void* data,
          std::size_t length) noexcept;

} // namespace HVTL
