#include "platform/comlite/Bstr.h"

#include "platform/text/CodePage.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using Prefix = std::uint32_t;
constexpr std::uint64_t kTerminator = sizeof(OLECHAR);
// The largest byte count whose block (prefix + text + NUL) still has a size a 32-bit count
// describes, as the prefix must.
constexpr std::uint64_t kMaxBytes =
    std::numeric_limits<Prefix>::max() - sizeof(Prefix) - kTerminator;

Prefix* Header(BSTR bstr)
{
    return reinterpret_cast<Prefix*>(bstr) - 1;
}

// A BSTR of `bytes` bytes copied from src (zeroed when src is null), or null.
BSTR Allocate(const void* src, std::uint64_t bytes)
{
    if (bytes > kMaxBytes)
        return nullptr;
    auto* block = static_cast<unsigned char*>(
        std::malloc(static_cast<std::size_t>(sizeof(Prefix) + bytes + kTerminator)));
    if (!block)
        return nullptr;
    const auto count = static_cast<Prefix>(bytes);
    std::memcpy(block, &count, sizeof count);
    unsigned char* text = block + sizeof(Prefix);
    if (src)
        std::memcpy(text, src, static_cast<std::size_t>(bytes));
    else
        std::memset(text, 0, static_cast<std::size_t>(bytes));
    std::memset(text + bytes, 0, kTerminator);
    return reinterpret_cast<BSTR>(text);
}

std::uint64_t Measure(const OLECHAR* psz)
{
    std::uint64_t n = 0;
    while (psz[n])
        ++n;
    return n;
}

} // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    return psz ? Allocate(psz, Measure(psz) * sizeof(OLECHAR)) : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* src, UINT len)
{
    return Allocate(src, std::uint64_t{len} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* psz, UINT len)
{
    return Allocate(psz, len);
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr)
        return 0;
    // The new string is made before the old one is freed: psz may point into it.
    BSTR fresh = SysAllocString(psz);
    if (!fresh && psz)
        return 0;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr)
        return 0;
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh)
        return 0;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(Header(bstr));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    Prefix count;
    std::memcpy(&count, Header(bstr), sizeof count);
    return count;
}

UINT SysStringLen(BSTR bstr)
{
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

namespace Platform {

BSTR CBstr::Copy() const
{
    return b_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(b_), SysStringByteLen(b_))
              : nullptr;
}

HRESULT CBstr::Assign(std::u16string_view text)
{
    if (text.size() > std::numeric_limits<UINT>::max())
        return E_OUTOFMEMORY;
    // An empty text still gets a real (empty) BSTR: the source was a string, not "no string".
    BSTR fresh =
        SysAllocStringLen(text.empty() ? u"" : text.data(), static_cast<UINT>(text.size()));
    if (!fresh)
        return E_OUTOFMEMORY;
    Attach(fresh);
    return S_OK;
}

HRESULT CBstr::AssignUtf8(std::string_view utf8)
{
    return Assign(Utf8ToUtf16(utf8));
}

std::string CBstr::ToUtf8() const
{
    return Utf16ToUtf8(View());
}

} // namespace Platform
