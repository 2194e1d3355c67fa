/*
 * Builds the optional transport logger: MakeTransportLogger parses a "FILE[:MASK]" setting, opens
 * a CFileLogSink on stderr or an appended file, and wraps it in an HVTL::CLogger with a one-sink
 * set carrying the mask. Text lines are converted to UTF-8 and raw dumps pass through unchanged.
 * Both end in WriteAll, which serializes writers on the sink's mutex.
 */
#include "sdk/session/TransportLog.h"

#include "platform/debugout/DebugOutput.h"
#include "platform/text/CodePage.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace Session {

std::shared_ptr<CFileLogSink> CFileLogSink::Open(const std::string& target)
{
    // Only the exact text "stderr" selects the standard error descriptor; it is marked not owned,
    // so the destructor leaves it open.
    if (target == "stderr")
        return std::shared_ptr<CFileLogSink>(new CFileLogSink(STDERR_FILENO, false));
    // O_APPEND keeps each write at the current end even if another process appends to the same
    // file; O_CLOEXEC keeps child processes from inheriting the descriptor.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<CFileLogSink>(new CFileLogSink(fd, true));
}

CFileLogSink::~CFileLogSink()
{
    if (owned_)
        ::close(fd_);
}

void CFileLogSink::WriteLine(const char16_t* text, std::size_t length)
{
    // The conversion runs before WriteAll takes the lock, so only the write itself is serialized.
    const std::string utf8 = Platform::Utf16ToUtf8(std::u16string_view(text, length));
    WriteAll(utf8.data(), utf8.size());
}

void CFileLogSink::WriteBytes(const void* data, std::size_t length)
{
    WriteAll(static_cast<const char*>(data), length);
}

void CFileLogSink::WriteAll(const char* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Loops because write may accept fewer bytes than asked; EINTR retries the same chunk, and any
    // other failure or a zero return drops the rest of this output.
    while (length > 0) {
        const ssize_t n = ::write(fd_, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a full disk or a closed pipe loses log output, never the session
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

bool ParseTransportLogSetting(std::string_view text, TransportLogSetting* out)
{
    TransportLogSetting setting;
    setting.target.assign(text);
    // The last ':' splits off the mask, and strtoul with base 0 reads it: "log.txt:0x3" gives
    // target "log.txt", mask 3, while "log:010" reads as octal, mask 8. Anything that fails the
    // checks leaves the whole text as the target with mask 15, as with "a:-1" or "file:".
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && colon + 1 < text.size()) {
        const std::string digits(text.substr(colon + 1));
        char* end = nullptr;
        errno = 0;
        const unsigned long mask = std::strtoul(digits.c_str(), &end, 0);
        if (errno == 0 && end != nullptr && *end == '\0' && digits[0] != '-' && digits[0] != '+' &&
            mask <= 0xFFFFFFFFul) {
            setting.target.assign(text.substr(0, colon));
            setting.mask = static_cast<std::uint32_t>(mask);
        }
    }
    // An empty target, from "" or ":5", is rejected.
    if (setting.target.empty() || out == nullptr)
        return false;
    *out = std::move(setting);
    return true;
}

std::unique_ptr<HVTL::CLogger> MakeTransportLogger(std::string_view text, std::string name)
{
    TransportLogSetting setting;
    if (!ParseTransportLogSetting(text, &setting)) {
        Platform::DebugPrintf("ORVMSG_TRANSPORT_LOG ignored: expected FILE[:MASK]\r\n");
        return nullptr;
    }
    std::shared_ptr<CFileLogSink> sink = CFileLogSink::Open(setting.target);
    if (!sink) {
        // errno here is the one left by the failed open inside CFileLogSink::Open.
        Platform::DebugPrintf("ORVMSG_TRANSPORT_LOG ignored: cannot open %s (errno %d)\r\n",
                              setting.target.c_str(), errno);
        return nullptr;
    }
    auto sinks = std::make_shared<HVTL::CLogSinkSet>();
    sinks->mask = setting.mask;
    sinks->sinks.push_back(std::move(sink));
    return std::make_unique<HVTL::CLogger>(std::move(name), std::move(sinks));
}

} // namespace Session
