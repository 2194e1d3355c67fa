/*
 * Converts between the agent's JSON bodies and the COM values behind IDispatch. Each decode
 * function parses a body and takes one name field, checked for type, length and NUL characters.
 * DecodeCall also turns each argument into a CVariant through JsonToVariant. VariantToJson goes
 * the other way for results, and ErrorAnswer shapes every failure into the {"error": ...} body.
 * Malformed input and allocation failures come back as HRESULTs, with a reason in *why for
 * malformed input, never as exceptions, so a route can answer any failed decode with a single 400.
 */
#include "webobject/agent/DispatchCodec.h"

#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/Dispatch.h"
#include "platform/comlite/ErrorText.h"
#include "platform/text/CodePage.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace PellorAgent {

namespace {

using Json = nlohmann::json;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

// Parsing never throws: a malformed body comes back as a discarded value.
bool ParseObject(std::string_view body, Json* out, std::string* why)
{
    *out = Json::parse(body.begin(), body.end(), nullptr, false);
    if (out->is_discarded()) {
        *why = "the body is not JSON";
        return false;
    }
    // An array or scalar parses but has no keys to look up, so it is refused.
    if (!out->is_object()) {
        *why = "the body is not a JSON object";
        return false;
    }
    return true;
}

// Serves "member", "progId" and "clsid" alike. The limit kMaxNameLength is measured in UTF-8
// bytes, before the conversion to UTF-16.
HRESULT DecodeName(const Json& object, const char* key, std::u16string* name, std::string* why)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        *why = std::string("\"") + key + "\" must be a string";
        return E_INVALIDARG;
    }
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxNameLength) {
        *why = std::string("\"") + key + "\" is empty or too long";
        return E_INVALIDARG;
    }
    // A NUL would cut the name short at GetIDsOfNames and call a different member.
    if (text.find('\0') != std::string::npos) {
        *why = std::string("\"") + key + "\" holds a NUL character";
        return E_INVALIDARG;
    }
    *name = Utf8ToUtf16(text);
    return S_OK;
}

} // namespace

HRESULT JsonToVariant(const Json& value, Platform::CVariant* out)
{
    // Arrays, objects and any other JSON type fall to the default and give E_INVALIDARG, which
    // DecodeCall turns into a per-argument message.
    switch (value.type()) {
    case Json::value_t::null:
        out->Clear();
        return S_OK;
    case Json::value_t::boolean:
        out->SetBool(value.get<bool>());
        return S_OK;
    case Json::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        // Only negative integers reach this branch. One that fits 32 bits becomes VT_I4; a wider
        // one such as -3000000000 becomes VT_R8, exact only up to 2^53 in magnitude.
        if (n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max())
            out->SetI4(static_cast<std::int32_t>(n));
        else
            out->SetR8(static_cast<double>(n));
        return S_OK;
    }
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        // Non-negative integers arrive here: 2147483647 is still VT_I4, while 2147483648 becomes
        // VT_R8.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            out->SetI4(static_cast<std::int32_t>(n));
        else
            out->SetR8(static_cast<double>(n));
        return S_OK;
    }
    case Json::value_t::number_float:
        out->SetR8(value.get<double>());
        return S_OK;
    case Json::value_t::string:
        // The HRESULT of SetBstr is returned as is.
        return out->SetBstr(Utf8ToUtf16(value.get_ref<const std::string&>()));
    default:
        return E_INVALIDARG;
    }
}

HRESULT DecodeCall(std::string_view body, CallRequest* out, std::string* why)
{
    try {
        Json object;
        if (!ParseObject(body, &object, why))
            return E_INVALIDARG;
        if (HRESULT hr = DecodeName(object, "member", &out->member, why); FAILED(hr))
            return hr;
        // Cleared first so a body without "args" never keeps arguments from an earlier decode into
        // the same CallRequest.
        out->args.clear();
        auto args = object.find("args");
        // A missing or null "args" means a call with no arguments.
        if (args == object.end() || args->is_null())
            return S_OK;
        if (!args->is_array()) {
            *why = "\"args\" must be an array";
            return E_INVALIDARG;
        }
        // The count is checked before the resize, so an oversized array allocates no variants.
        if (args->size() > kMaxArguments) {
            *why = "too many arguments";
            return E_INVALIDARG;
        }
        out->args.resize(args->size());
        for (std::size_t i = 0; i < args->size(); ++i) {
            HRESULT hr = JsonToVariant((*args)[i], &out->args[i]);
            // Only the type failure gets a reason; another failure, such as one from SetBstr,
            // leaves *why as it was.
            if (hr == E_INVALIDARG) {
                *why = "argument " + std::to_string(i + 1) +
                       " is not a string, number, boolean or null";
            }
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DecodeCreate(std::string_view body, std::u16string* progId, std::string* why)
{
    try {
        Json object;
        if (!ParseObject(body, &object, why))
            return E_INVALIDARG;
        return DecodeName(object, "progId", progId, why);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DecodeCreateControl(std::string_view body, std::u16string* clsid, std::string* why)
{
    try {
        Json object;
        if (!ParseObject(body, &object, why))
            return E_INVALIDARG;
        return DecodeName(object, "clsid", clsid, why);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT VariantToJson(const VARIANT& value, Json* out)
{
    try {
        switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            *out = nullptr;
            return S_OK;
        case VT_BOOL:
            *out = value.boolVal != 0;
            return S_OK;
        case VT_BSTR: {
            // A null BSTR is the empty string to every script engine.
            Json text =
                Utf16ToUtf8({value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)});
            *out = std::move(text);
            return S_OK;
        }
        case VT_I1:
            *out = static_cast<std::int32_t>(static_cast<signed char>(value.cVal));
            return S_OK;
        case VT_UI1:
            *out = value.bVal;
            return S_OK;
        case VT_I2:
            *out = value.iVal;
            return S_OK;
        case VT_UI2:
            *out = value.uiVal;
            return S_OK;
        case VT_I4:
        case VT_INT:
            *out = value.lVal;
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            *out = value.ulVal;
            return S_OK;
        case VT_I8:
            *out = value.llVal;
            return S_OK;
        case VT_UI8:
            *out = value.ullVal;
            return S_OK;
        case VT_R4:
        case VT_R8: {
            const double d = value.vt == VT_R4 ? value.fltVal : value.dblVal;
            // JSON has no NaN or infinity; a script would see them, a page here sees null.
            if (std::isfinite(d))
                *out = d;
            else
                *out = nullptr;
            return S_OK;
        }
        default:
            // Every other type, such as dates, currency, objects, arrays or byref values, is
            // refused with DISP_E_BADVARTYPE.
            return DISP_E_BADVARTYPE;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

std::string HResultText(HRESULT hr)
{
    char text[16];
    // Always "0x" and eight uppercase hex digits: -1 prints as 0xFFFFFFFF, 10 characters plus the
    // NUL within the 16-byte buffer.
    std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<std::uint32_t>(hr));
    return text;
}

std::string_view HResultMessage(HRESULT hr)
{
    const Platform::HResultRow* row = Platform::FindHResult(hr);
    // Empty when the table has no row for hr or the row has no message. ErrorAnswer then sends an
    // empty message.
    return row != nullptr && row->message != nullptr ? std::string_view(row->message)
                                                     : std::string_view();
}

nlohmann::json ErrorAnswer(HRESULT hr, std::string_view message)
{
    if (message.empty())
        message = HResultMessage(hr);
    Json error = Json::object();
    error["hresult"] = HResultText(hr);
    // "number" holds the HRESULT as a signed integer, so failure codes appear negative, beside the
    // hex text in "hresult".
    error["number"] = hr;
    error["message"] = std::string(message);
    Json answer = Json::object();
    answer["error"] = std::move(error);
    return answer;
}

std::string Dump(const nlohmann::json& value)
{
    // Compact output with no indentation. Invalid UTF-8 inside a string is replaced with U+FFFD
    // instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace PellorAgent
