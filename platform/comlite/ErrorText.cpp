/*
 * Looks up HRESULTs in a fixed table of names, messages and sentences, and builds a one-line text
 * for any code. CErrorText tries three sources in order: the table's own sentence, then for
 * 0x8007xxxx codes the C library's strerror_r text for the errno value the low 16 bits map to, and
 * last a formatted fallback. The result loses a trailing line break. Because the constructor is
 * noexcept, all string building sits inside a try block, so an allocation failure leaves an empty
 * text instead of ending the program.
 */
#include "platform/comlite/ErrorText.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Platform {
namespace {

// The ledger, by code. A column without a word for a code is null.
constexpr HResultRow kLedger[] = {
    {0x00000000u, "S_OK", nullptr, "The operation succeeded."},
    {0x00000001u, "S_FALSE", nullptr, "The operation succeeded with a negative answer."},
    {0x80004001u, "E_NOTIMPL", "Not implemented", "This operation is not implemented."},
    {0x80004002u, "E_NOINTERFACE", "No such interface supported", nullptr},
    {0x80004003u, "E_POINTER", "Invalid pointer",
     "A pointer is null, or the object it refers to is already closed."},
    {0x80004004u, "E_ABORT", nullptr, nullptr},
    {0x80004005u, "E_FAIL", "Unspecified error", "The operation failed."},
    {0x8000FFFFu, "E_UNEXPECTED", "Catastrophic failure",
     "The object was found in a state it should never be in."},
    {0x80010108u, "RPC_E_DISCONNECTED", "The object invoked has disconnected from its clients",
     nullptr},
    {0x8001010Eu, "RPC_E_WRONG_THREAD",
     "The application called an interface that was marshalled for a different thread", nullptr},
    {0x80020003u, "DISP_E_MEMBERNOTFOUND", "Member not found", nullptr},
    {0x80020005u, "DISP_E_TYPEMISMATCH", "Type mismatch", nullptr},
    {0x80020006u, "DISP_E_UNKNOWNNAME", "Object doesn't support this property or method", nullptr},
    {0x80020007u, "DISP_E_NONAMEDARGS", "Does not support named arguments", nullptr},
    {0x80020008u, "DISP_E_BADVARTYPE", "Bad variable type", nullptr},
    {0x80020009u, "DISP_E_EXCEPTION", "Exception occurred", nullptr},
    {0x8002000Au, "DISP_E_OVERFLOW", "Out of present range", nullptr},
    {0x8002000Eu, "DISP_E_BADPARAMCOUNT", "Invalid number of parameters", nullptr},
    {0x8002000Fu, "DISP_E_PARAMNOTOPTIONAL", "Parameter not optional", nullptr},
    {0x80030001u, "STG_E_INVALIDFUNCTION", nullptr, "The stream cannot perform this operation."},
    {0x80030009u, "STG_E_INVALIDPOINTER", nullptr,
     "The stream was given a pointer that is not valid."},
    {0x80040154u, "REGDB_E_CLASSNOTREG", "Class not registered", nullptr},
    {0x8004015Fu, "CO_E_DLLNOTFOUND", "DLL for class not found", nullptr},
    {0x800401F3u, "CO_E_CLASSSTRING", "Invalid class string", nullptr},
    {0x800401F9u, "CO_E_ERRORINDLL", "Error in the DLL", nullptr},
    {0x80040200u, "SELFREG_E_TYPELIB", nullptr, nullptr},
    {0x80040201u, "SELFREG_E_CLASS", nullptr, nullptr},
    {0x80070002u, nullptr, nullptr, "The file cannot be found."},
    {0x80070003u, nullptr, nullptr, "The path cannot be found."},
    {0x80070004u, nullptr, nullptr, "Too many files are open in the system."},
    {0x80070005u, "E_ACCESSDENIED", "Access is denied", "Access to the resource was refused."},
    {0x80070006u, nullptr, nullptr, "The handle is missing or not valid."},
    {0x80070008u, nullptr, nullptr, "Not enough memory is available to finish the operation."},
    {0x8007000Eu, "E_OUTOFMEMORY", "Out of memory",
     "Memory for the operation could not be obtained."},
    {0x80070018u, nullptr, nullptr,
     "A command was issued with a data length that is not acceptable."},
    {0x80070050u, nullptr, nullptr, "The file already exists."},
    {0x80070057u, "E_INVALIDARG", "The parameter is incorrect",
     "An argument has a value that is not acceptable."},
    {0x80070070u, nullptr, nullptr, "The disk has no free space left."},
    {0x800703E3u, nullptr, nullptr, "The operation was aborted before it completed."},
    {0x800703E5u, nullptr, nullptr,
     "The overlapped operation has been started and will complete later."},
    {0x800703F7u, "ERROR_REGISTRY_CORRUPT", nullptr, nullptr},
    {0x80072714u, nullptr, nullptr, "A blocking socket call was interrupted."},
    {0x80072719u, nullptr, nullptr, "The socket handle is not valid."},
    {0x8007271Du, nullptr, nullptr, "Permission for this access was refused."},
    {0x8007271Eu, nullptr, nullptr,
     "An address given to the socket call lies outside the process's memory."},
    {0x80072726u, nullptr, nullptr, "An argument given to the socket call is not valid."},
    {0x80072728u, nullptr, nullptr, "The process has too many open sockets."},
    {0x80072733u, nullptr, nullptr,
     "The socket operation cannot complete at once without blocking."},
    {0x80072735u, nullptr, nullptr,
     "An operation is already in progress on this non-blocking socket."},
    {0x80072736u, nullptr, nullptr,
     "The operation was attempted on something that is not a socket."},
    {0x80072737u, nullptr, nullptr, "The socket operation needs a destination address."},
    {0x80072738u, nullptr, nullptr,
     "The message is larger than the socket can carry in one piece."},
    {0x80072739u, nullptr, nullptr, "The protocol does not fit the socket type."},
    {0x8007273Au, nullptr, nullptr, "The socket option or level is not known or not supported."},
    {0x8007273Bu, nullptr, nullptr, "The protocol is not supported on this machine."},
    {0x8007273Cu, nullptr, nullptr, "The socket type is not supported in this address family."},
    {0x8007273Du, nullptr, nullptr, "The operation is not supported on this kind of socket."},
    {0x8007273Eu, nullptr, nullptr, "The protocol family is not supported on this machine."},
    {0x8007273Fu, nullptr, nullptr, "The address family is not supported by the protocol."},
    {0x80072740u, nullptr, nullptr, "The socket address is already in use."},
    {0x80072741u, nullptr, nullptr, "The address is not valid on this machine."},
    {0x80072742u, nullptr, nullptr, "The network is down."},
    {0x80072743u, nullptr, nullptr, "The network cannot be reached from this machine."},
    {0x80072744u, nullptr, nullptr, "The connection was dropped because the network reset it."},
    {0x80072745u, nullptr, nullptr, "The connection was aborted on this machine."},
    {0x80072746u, nullptr, nullptr, "The remote host reset the connection."},
    {0x80072747u, nullptr, nullptr, "No buffer space is left for the socket operation."},
    {0x80072748u, nullptr, nullptr, "The socket is already connected."},
    {0x80072749u, nullptr, nullptr, "The socket is not connected."},
    {0x8007274Au, nullptr, nullptr, "The socket has already been shut down in that direction."},
    {0x8007274Cu, nullptr, nullptr, "The remote host did not answer in time."},
    {0x8007274Du, nullptr, nullptr, "The remote host refused the connection."},
    {0x80072750u, nullptr, nullptr, "The remote host is down."},
    {0x80072751u, nullptr, nullptr, "No route leads to the remote host."},
};

// glibc offers two strerror_r shapes; these pick the text out of either.
[[maybe_unused]] const char* StrErrorResult(int rc, const char* buffer)
{
    // The XSI form returns 0 and fills the buffer, so any non-zero result means there is no text.
    return rc == 0 ? buffer : nullptr;
}
// The GNU form returns the text itself, which may or may not point into the buffer; overload
// resolution on strerror_r's return type picks the matching helper.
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
    // This call only checks that a real text exists; SystemText asks again with a larger buffer
    // for the text it keeps.
    const char* text = StrErrorResult(strerror_r(error, buffer, sizeof(buffer)), buffer);
    // glibc answers "Unknown error N" for numbers it has no name for.
    return text != nullptr && std::strncmp(text, "Unknown error", 13) != 0;
}

std::string SystemText(std::uint32_t code)
{
    // Only the 0x8007 facility carries a Win32 error number in its low 16 bits. For example,
    // 0x80070020 is tried as number 0x20, while 0x80004005 returns an empty string at once.
    if ((code & 0xFFFF0000u) != 0x80070000u)
        return {};
    int error = 0;
    // An empty result here lets the caller move on to FallbackText.
    if (!ErrnoWithText(static_cast<long>(code & 0xFFFFu), error))
        return {};
    char buffer[256];
    const char* text = StrErrorResult(strerror_r(error, buffer, sizeof(buffer)), buffer);
    return text != nullptr ? text : "";
}

std::string FallbackText(std::uint32_t code)
{
    char buffer[40];
    // The subtraction wraps in unsigned arithmetic and the mask keeps 16 bits. For example,
    // 0x80040205 gives 5 and so "IDispatch error #5", while 0x80040200 gives 0 and falls through
    // to the unknown form.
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
    // A text of one character is left alone, so a lone line break never becomes an empty text.
    if (text.size() <= 1 || text.back() != '\n')
        return;
    text.pop_back();
    // A CR before the LF goes as well, so "text\r\n" ends as "text".
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
}

} // namespace

const HResultRow* FindHResult(HRESULT hr) noexcept
{
    const auto code = static_cast<std::uint32_t>(hr);
    // A linear scan over the table, by exact 32-bit code; the first matching row wins.
    for (const HResultRow& row : kLedger) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

CErrorText::CErrorText(HRESULT hr) noexcept
{
    const auto code = static_cast<std::uint32_t>(hr);
    try {
        // Rows with a null sentence, such as E_NOINTERFACE, fall through. 0x80004002 is not in the
        // 0x8007 facility, so it ends as "Unknown error 0x80004002".
        if (const HResultRow* row = FindHResult(hr); row != nullptr && row->text != nullptr)
            text_ = row->text;
        if (text_.empty())
            text_ = SystemText(code);
        if (text_.empty())
            text_ = FallbackText(code);
        // Applies to every source, the table's sentences included.
        StripLineEnd(text_);
    } catch (...) {
        // std::string may throw bad_alloc while growing; this is the only way out of the try
        // block.
        text_.clear(); // out of memory: an empty text, never an exception in a log line
    }
}

} // namespace Platform
