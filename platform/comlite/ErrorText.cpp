#include "platform/comlite/ErrorText.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Platform {
namespace {

// The project's own texts for the codes it produces. The wording is ours.
struct TextRow {
    std::uint32_t code;
    const char* text;
};

constexpr TextRow kTextTable[] = {
    {0x00000000u, "The operation succeeded."},
    {0x00000001u, "The operation succeeded with a negative answer."},
    {0x80004001u, "This operation is not implemented."},
    {0x80004003u, "A pointer is null, or the object it refers to is already closed."},
    {0x80004005u, "The operation failed."},
    {0x8000FFFFu, "The object was found in a state it should never be in."},
    {0x80030001u, "The stream cannot perform this operation."},
    {0x80030009u, "The stream was given a pointer that is not valid."},
    {0x80070002u, "The file cannot be found."},
    {0x80070003u, "The path cannot be found."},
    {0x80070004u, "Too many files are open in the system."},
    {0x80070005u, "Access to the resource was refused."},
    {0x80070006u, "The handle is missing or not valid."},
    {0x80070008u, "Not enough memory is available to finish the operation."},
    {0x8007000Eu, "Memory for the operation could not be obtained."},
    {0x80070018u, "A command was issued with a data length that is not acceptable."},
    {0x80070050u, "The file already exists."},
    {0x80070057u, "An argument has a value that is not acceptable."},
    {0x80070070u, "The disk has no free space left."},
    {0x800703E3u, "The operation was aborted before it completed."},
    {0x800703E5u, "The overlapped operation has been started and will complete later."},
    {0x80072714u, "A blocking socket call was interrupted."},
    {0x80072719u, "The socket handle is not valid."},
    {0x8007271Du, "Permission for this access was refused."},
    {0x8007271Eu, "An address given to the socket call lies outside the process's memory."},
    {0x80072726u, "An argument given to the socket call is not valid."},
    {0x80072728u, "The process has too many open sockets."},
    {0x80072733u, "The socket operation cannot complete at once without blocking."},
    {0x80072735u, "An operation is already in progress on this non-blocking socket."},
    {0x80072736u, "The operation was attempted on something that is not a socket."},
    {0x80072737u, "The socket operation needs a destination address."},
    {0x80072738u, "The message is larger than the socket can carry in one piece."},
    {0x80072739u, "The protocol does not fit the socket type."},
    {0x8007273Au, "The socket option or level is not known or not supported."},
    {0x8007273Bu, "The protocol is not supported on this machine."},
    {0x8007273Cu, "The socket type is not supported in this address family."},
    {0x8007273Du, "The operation is not supported on this kind of socket."},
    {0x8007273Eu, "The protocol family is not supported on this machine."},
    {0x8007273Fu, "The address family is not supported by the protocol."},
    {0x80072740u, "The socket address is already in use."},
    {0x80072741u, "The address is not valid on this machine."},
    {0x80072742u, "The network is down."},
    {0x80072743u, "The network cannot be reached from this machine."},
    {0x80072744u, "The connection was dropped because the network reset it."},
    {0x80072745u, "The connection was aborted on this machine."},
    {0x80072746u, "The remote host reset the connection."},
    {0x80072747u, "No buffer space is left for the socket operation."},
    {0x80072748u, "The socket is already connected."},
    {0x80072749u, "The socket is not connected."},
    {0x8007274Au, "The socket has already been shut down in that direction."},
    {0x8007274Cu, "The remote host did not answer in time."},
    {0x8007274Du, "The remote host refused the connection."},
    {0x80072750u, "The remote host is down."},
    {0x80072751u, "No route leads to the remote host."},
};

// glibc offers two strerror_r shapes; these pick the text out of either.
[[maybe_unused]] const char* StrErrorResult(int rc, const char* buffer)
{
    return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* StrErrorResult(const char* text, const char*)
{
    return text;
}

// The errno value whose number is `win`, if the system has a text for it.
bool ErrnoWithText(long win, int& error)
{
    if (!ErrnoFromWinError(win, &error))
        return false;
    char buffer[128];
    const char* text = StrErrorResult(strerror_r(error, buffer, sizeof(buffer)), buffer);
    // glibc answers "Unknown error N" for numbers it has no name for.
    return text != nullptr && std::strncmp(text, "Unknown error", 13) != 0;
}

std::string SystemText(std::uint32_t code)
{
    if ((code & 0xFFFF0000u) != 0x80070000u)
        return {};
    int error = 0;
    if (!ErrnoWithText(static_cast<long>(code & 0xFFFFu), error))
        return {};
    char buffer[256];
    const char* text = StrErrorResult(strerror_r(error, buffer, sizeof(buffer)), buffer);
    return text != nullptr ? text : "";
}

std::string FallbackText(std::uint32_t code)
{
    char buffer[40];
    const std::uint32_t number = (code - 0x200u) & 0xFFFFu;
    if (code >= 0x80040200u && code <= 0x8004FFFFu && number != 0)
        std::snprintf(buffer, sizeof(buffer), "IDispatch error #%d", static_cast<int>(number));
    else
        std::snprintf(buffer, sizeof(buffer), "Unknown error 0x%0lX",
                      static_cast<unsigned long>(code));
    return buffer;
}

// Message texts may end in a line break meant for a console; a line has its own.
void StripLineEnd(std::string& text)
{
    if (text.size() <= 1 || text.back() != '\n')
        return;
    text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
}

} // namespace

CErrorText::CErrorText(HRESULT hr) noexcept
{
    const auto code = static_cast<std::uint32_t>(hr);
    try {
        for (const TextRow& row : kTextTable) {
            if (row.code == code) {
                text_ = row.text;
                break;
            }
        }
        if (text_.empty())
            text_ = SystemText(code);
        if (text_.empty())
            text_ = FallbackText(code);
        StripLineEnd(text_);
    } catch (...) {
        text_.clear(); // out of memory: an empty text, never an exception in a log line
    }
}

} // namespace Platform
