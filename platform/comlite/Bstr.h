// BSTR: the COM layer's string. A BSTR points at UTF-16 text that is preceded by a 4-byte
// byte count and followed by a NUL character (not counted). The text may hold NULs of its own;
// only the prefix says where it ends. A null BSTR is a valid empty string everywhere.
//
// Every BSTR comes from SysAlloc* and goes back through SysFreeString, or through an owner
// (CBstr, a VARIANT) that calls it.
#pragma once

#include "platform/comlite/WinTypes.h"
#include "platform/comlite/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A copy of the NUL-terminated psz; null for a null psz or when memory runs out.
BSTR SysAllocString(const OLECHAR* psz);
// len characters copied from src, or zero-filled when src is null. Null when the byte count
// does not fit the prefix or memory runs out.
BSTR SysAllocStringLen(const OLECHAR* src, UINT len);
// len bytes copied from psz (zero-filled when psz is null), then a NUL character. The length
// may be odd; SysStringLen then rounds down.
BSTR SysAllocStringByteLen(const char* psz, UINT len);
// Replaces *pbstr by a new BSTR made as SysAllocString(psz) / SysAllocStringLen(psz, len) and
// frees the old one. psz may point into *pbstr. Returns 0 and leaves *pbstr untouched when
// pbstr is null or the allocation fails; nonzero otherwise.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
// Null is accepted and ignored.
void SysFreeString(BSTR bstr);
// Characters (bytes / 2) and bytes from the prefix; 0 for null.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

namespace Platform {

// The one owner of a BSTR. Copying allocates and can fail, so it is never implicit: Copy()
// says where it happens.
class CBstr {
public:
    CBstr() = default;
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    CBstr(CBstr&& other) noexcept : b_(other.Detach()) {}
    CBstr& operator=(CBstr&& other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    ~CBstr() { SysFreeString(b_); }

    // Takes over bstr (the caller no longer frees it); what was held is freed.
    void Attach(BSTR bstr)
    {
        BSTR old = b_;
        b_ = bstr;
        SysFreeString(old);
    }
    // Gives the string up; the caller frees it.
    [[nodiscard]] BSTR Detach()
    {
        BSTR b = b_;
        b_ = nullptr;
        return b;
    }
    // For an out-parameter that hands over a BSTR: frees what is held, and the BSTR stored
    // through the pointer is owned.
    [[nodiscard]] BSTR* AdoptOut()
    {
        Attach(nullptr);
        return &b_;
    }
    // A fresh BSTR with the same bytes, which the caller frees; null when this one is null or
    // memory runs out.
    [[nodiscard]] BSTR Copy() const;

    // Replace the text; E_OUTOFMEMORY leaves the old text in place.
    HRESULT Assign(std::u16string_view text);
    HRESULT AssignUtf8(std::string_view utf8);

    std::u16string_view View() const { return {b_ ? b_ : u"", SysStringLen(b_)}; }
    std::string ToUtf8() const;
    BSTR get() const { return b_; }
    UINT Length() const { return SysStringLen(b_); }

private:
    BSTR b_ = nullptr;
};

} // namespace Platform
