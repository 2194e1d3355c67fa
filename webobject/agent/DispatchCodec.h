// The agent's wire form of a dispatch call: JSON request bodies in, VARIANT arguments out, and
// a member's VARIANT result (or its failure) back to JSON. Nothing here touches a socket or an
// object, so the decoder can be fed arbitrary bytes.
//
// Conventions:
// 1. Arguments map as a script engine passes them: a string is a VT_BSTR, an integral number
//    that fits 32 bits a VT_I4, any other number a VT_R8, true/false a VT_BOOL (VARIANT_TRUE is
//    -1), null a VT_EMPTY (an omitted argument, read as "" by a BSTR parameter). Arrays and
//    objects have no VARIANT form here and make the whole request bad.
// 2. Arguments are kept in call order; the caller reverses them into DISPPARAMS::rgvarg.
// 3. A result maps back as a script engine shows it: VT_BOOL is true/false by non-zero (the
//    scripting object writes 1, not -1), a null BSTR is "", VT_EMPTY and VT_NULL are null.
#pragma once

#include "platform/comlite/Variant.h"
#include "platform/comlite/hresult.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace PellorAgent {

// Member names and ProgIDs are short; a longer one is a bad request, not a lookup.
constexpr std::size_t kMaxNameLength = 256;
// The scripting object's widest member takes 28 arguments.
constexpr std::size_t kMaxArguments = 64;

struct CallRequest {
    std::u16string member;
    std::vector<Platform::CVariant> args; // call order
};

// Body {"member": "Name", "args": [ ... ]} ("args" may be left out: no arguments).
// S_OK and *out filled; E_INVALIDARG with *why saying what is wrong (out is then unspecified);
// E_OUTOFMEMORY.
HRESULT DecodeCall(std::string_view body, CallRequest* out, std::string* why);

// Body {"progId": "PellorCOM.PellorWeb"}. Same results as DecodeCall.
HRESULT DecodeCreate(std::string_view body, std::u16string* progId, std::string* why);

// Body {"clsid": "{8539A6A0-...}"} (a page's <object classid>). Same results as DecodeCall.
HRESULT DecodeCreateControl(std::string_view body, std::u16string* clsid, std::string* why);

// One JSON argument to a VARIANT; E_INVALIDARG for arrays and objects.
HRESULT JsonToVariant(const nlohmann::json& value, Platform::CVariant* out);

// The result of a member. DISP_E_BADVARTYPE for what a page cannot hold (interfaces, errors,
// by-reference values); *out is then untouched.
HRESULT VariantToJson(const VARIANT& value, nlohmann::json* out);

// "0x800401F3": the form every error answer carries.
std::string HResultText(HRESULT hr);

// A short message for the HRESULTs a page is likely to meet, else "" (the hex says it all).
std::string_view HResultMessage(HRESULT hr);

// {"error": {"hresult": "0x...", "number": <signed>, "message": "..."}}; message falls back to
// HResultMessage when empty.
nlohmann::json ErrorAnswer(HRESULT hr, std::string_view message = {});

// Serialises without throwing on text that is not valid UTF-8 (replaced, not refused).
std::string Dump(const nlohmann::json& value);

} // namespace PellorAgent
