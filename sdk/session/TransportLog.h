// The transport log that ORVMSG_TRANSPORT_LOG switches on: the transport's leveled lines and
// its XML dumps, written to stderr or appended to a file. Without the variable a session
// attaches no logger and the transport writes nothing.
#pragma once

#include "sdk/hvtl/CLogger.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Session {

// Writes lines as UTF-8 and dumps as they are, each with one write(2), to a descriptor it
// owns (or to stderr, which it never closes). Safe from several threads at once.
class CFileLogSink final : public HVTL::ILogSink {
public:
    // "stderr", or a path opened for appending (created 0644). nullptr when the file cannot
    // be opened.
    static std::shared_ptr<CFileLogSink> Open(const std::string& target);
    ~CFileLogSink() override;
    CFileLogSink(const CFileLogSink&) = delete;
    CFileLogSink& operator=(const CFileLogSink&) = delete;

    void WriteLine(const char16_t* text, std::size_t length) override;
    void WriteBytes(const void* data, std::size_t length) override;

private:
    CFileLogSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
    void WriteAll(const char* data, std::size_t length);

    std::mutex mutex_; // one write sequence at a time, so lines never interleave
    const int fd_;
    const bool owned_;
};

struct TransportLogSetting {
    std::string target;      // "stderr" or a file path
    std::uint32_t mask = 15; // HVTL::LogLevel bits
};

// "FILE[:MASK]": MASK is a number (decimal, or hex with 0x) after the last ':'; without one
// the whole text is the file. False for an empty target.
bool ParseTransportLogSetting(std::string_view text, TransportLogSetting* out);

// A logger named `name` over a CFileLogSink, or nullptr (with a debug-output line) when the
// text does not parse or the file cannot be opened.
std::unique_ptr<HVTL::CLogger> MakeTransportLogger(std::string_view setting, std::string name);

} // namespace Session
