/*
 * Checks the JSON codec between page requests and dispatch calls. DecodeCall turns a body into a
 * member name and CVariant arguments, DecodeCreate reads a ProgID, and VariantToJson with Dump
 * turns a result back into JSON text. HResultText and ErrorAnswer shape the failure answers. The
 * decode tests run a table of bodies through the decoder and reduce each argument to a short text
 * with Describe, so one expected string checks both the type and the value.
 */
#include "platform/comlite/Dispatch.h"
#include "platform/text/CodePage.h"
#include "webobject/agent/DispatchCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PellorAgent;
using Platform::CVariant;

namespace {

// One argument as the test sees it: its type and its text.
std::string Describe(const CVariant& v)
{
    // Each variant type the decoder can produce gets its own prefix. Any other type prints as "vt"
    // plus its number, so an unexpected type fails the comparison visibly instead of matching by
    // accident.
    switch (v.vt()) {
    case VT_EMPTY:
        return "empty";
    case VT_BOOL:
        return v.value().boolVal == VARIANT_TRUE ? "bool:true" : "bool:false";
    case VT_I4:
        return "i4:" + std::to_string(v.value().lVal);
    case VT_R8:
        // std::to_string prints doubles with six decimals, so 1.5 gives "r8:1.500000" and
        // 2147483648 gives "r8:2147483648.000000".
        return "r8:" + std::to_string(v.value().dblVal);
    case VT_BSTR: {
        Platform::CBstr copy;
        (void)copy.Assign({v.value().bstrVal, SysStringLen(v.value().bstrVal)});
        return "bstr:" + copy.ToUtf8();
    }
    default:
        return "vt" + std::to_string(v.vt());
    }
}

// One request body with the HRESULT expected from DecodeCall. member and args are read only when
// hr succeeds, and member is null in every refused case.
struct DecodeCase {
    const char* body;
    HRESULT hr;
    const char* member;            // when decoded
    std::vector<std::string> args; // when decoded
};

TEST(DispatchCodec, DecodesCallsAsAScriptEnginePassesArguments)
{
    // An absent, empty or null args gives no arguments, and JSON null becomes VT_EMPTY. Integers
    // inside the signed 32-bit range become VT_I4; larger or fractional numbers become VT_R8.
    // Unknown keys such as "extra" are ignored. Refused bodies include nested arrays or objects
    // among the arguments, a member that is empty, not a string or holds a NUL, and bytes that are
    // not UTF-8.
    const DecodeCase cases[] = {
        {R"({"member":"orvresult"})", S_OK, "orvresult", {}},
        {R"({"member":"Record","args":[]})", S_OK, "Record", {}},
        {R"({"member":"M","args":null})", S_OK, "M", {}},
        {R"({"member":"SendMsg","args":["a","",null,"01012345678|0102"]})",
         S_OK,
         "SendMsg",
         {"bstr:a", "bstr:", "empty", "bstr:01012345678|0102"}},
        {R"({"member":"M","args":[1,-7,2147483647,-2147483648]})",
         S_OK,
         "M",
         {"i4:1", "i4:-7", "i4:2147483647", "i4:-2147483648"}},
        // Past 32 bits a number is a double, as script engines hand it over.
        {R"({"member":"M","args":[2147483648,1.5,-4294967296]})",
         S_OK,
         "M",
         {"r8:2147483648.000000", "r8:1.500000", "r8:-4294967296.000000"}},
        {R"({"member":"M","args":[true,false]})", S_OK, "M", {"bool:true", "bool:false"}},
        {R"({"member":"M","args":["한글 ✓"]})", S_OK, "M", {"bstr:한글 ✓"}},
        {R"({"member":"M","args":["a\u0000b"]})", S_OK, "M", {std::string("bstr:a\0b", 8)}},
        {R"({"member":"M","extra":1})", S_OK, "M", {}},
        // Refused: not JSON, not an object, no member, bad member, bad arguments.
        {"", E_INVALIDARG, nullptr, {}},
        {"{", E_INVALIDARG, nullptr, {}},
        {R"(["member"])", E_INVALIDARG, nullptr, {}},
        {R"({"args":[]})", E_INVALIDARG, nullptr, {}},
        {R"({"member":""})", E_INVALIDARG, nullptr, {}},
        {R"({"member":5})", E_INVALIDARG, nullptr, {}},
        {R"({"member":"a\u0000b"})", E_INVALIDARG, nullptr, {}},
        {R"({"member":"M","args":"x"})", E_INVALIDARG, nullptr, {}},
        {R"({"member":"M","args":[[1]]})", E_INVALIDARG, nullptr, {}},
        {R"({"member":"M","args":["ok",{"a":1}]})", E_INVALIDARG, nullptr, {}},
        {"{\"member\":\"\xff\"}", E_INVALIDARG, nullptr, {}},
    };
    for (const auto& c : cases) {
        // Every failure in this iteration is labelled with the body that caused it.
        SCOPED_TRACE(c.body);
        CallRequest call;
        std::string why;
        // ASSERT stops the test at the first wrong HRESULT, because the checks below would read a
        // call that was never filled.
        ASSERT_EQ(DecodeCall(c.body, &call, &why), c.hr);
        // After a refusal the only thing checked is that why explains it; nothing else in call is
        // read.
        if (FAILED(c.hr)) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        // The decoder keeps the member in UTF-16, so the expectation is converted before
        // comparing.
        EXPECT_EQ(call.member, Platform::Utf8ToUtf16(c.member));
        std::vector<std::string> got;
        for (const auto& arg : call.args)
            got.push_back(Describe(arg));
        EXPECT_EQ(got, c.args);
    }
}

// Checks both sides of each limit: kMaxNameLength + 1 characters is refused, and exactly
// kMaxNameLength is accepted.
TEST(DispatchCodec, RefusesOverlongNamesAndArgumentLists)
{
    CallRequest call;
    std::string why;
    const std::string longName(kMaxNameLength + 1, 'x');
    EXPECT_EQ(DecodeCall(R"({"member":")" + longName + "\"}", &call, &why), E_INVALIDARG);
    // substr(1) drops one character, giving a name of exactly the limit.
    EXPECT_EQ(DecodeCall(R"({"member":")" + longName.substr(1) + "\"}", &call, &why), S_OK);

    // The loop runs from 0 through kMaxArguments inclusive, giving one empty string over the
    // limit. With a limit of 2 it would build ["","",""].
    std::string args = "[";
    for (std::size_t i = 0; i <= kMaxArguments; ++i)
        args += i ? ",\"\"" : "\"\"";
    args += "]";
    EXPECT_EQ(DecodeCall(R"({"member":"M","args":)" + args + "}", &call, &why), E_INVALIDARG);
}

// The key must be spelled exactly "progId" and hold a string. Other casing, null, or text that is
// not JSON all give E_INVALIDARG.
TEST(DispatchCodec, DecodesCreation)
{
    std::u16string progId;
    std::string why;
    EXPECT_EQ(DecodeCreate(R"({"progId":"PellorCOM.PellorWeb"})", &progId, &why), S_OK);
    EXPECT_EQ(progId, u"PellorCOM.PellorWeb");
    EXPECT_EQ(DecodeCreate(R"({"progid":"PellorCOM.PellorWeb"})", &progId, &why), E_INVALIDARG);
    EXPECT_EQ(DecodeCreate(R"({"progId":null})", &progId, &why), E_INVALIDARG);
    EXPECT_EQ(DecodeCreate("PellorCOM.PellorWeb", &progId, &why), E_INVALIDARG);
}

TEST(DispatchCodec, EncodesResultsAsAScriptEngineShowsThem)
{
    struct Case {
        const char* name;
        VARIANT value;
        const char* json;
    };
    // VariantInit zeroes the VARIANT first; then the type is set and the callback fills the
    // matching union field.
    auto make = [](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        return v;
    };
    // The bstr case only borrows text's pointer, so text has to outlive every use of the cases
    // below.
    Platform::CBstr text;
    ASSERT_EQ(text.AssignUtf8("0|한"), S_OK);
    // Any nonzero boolVal encodes as true. A null BSTR encodes as an empty string. NaN encodes as
    // null because JSON has no NaN.
    const Case cases[] = {
        {"empty", make(VT_EMPTY, [](VARIANT&) {}), "null"},
        {"null", make(VT_NULL, [](VARIANT&) {}), "null"},
        // The scripting object writes 1 for true, not VARIANT_TRUE.
        {"bool 1", make(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }), "true"},
        {"bool -1", make(VT_BOOL, [](VARIANT& v) { v.boolVal = -1; }), "true"},
        {"bool 0", make(VT_BOOL, [](VARIANT& v) { v.boolVal = 0; }), "false"},
        {"null bstr", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), "\"\""},
        {"bstr", make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = text.get(); }), "\"0|한\""},
        {"i2", make(VT_I2, [](VARIANT& v) { v.iVal = -3; }), "-3"},
        {"i4", make(VT_I4, [](VARIANT& v) { v.lVal = 70000; }), "70000"},
        {"ui4", make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), "4000000000"},
        {"ui1", make(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), "200"},
        {"r8", make(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; }), "2.5"},
        {"r8 nan", make(VT_R8, [](VARIANT& v) { v.dblVal = std::nan(""); }), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json out;
        ASSERT_EQ(VariantToJson(c.value, &out), S_OK);
        EXPECT_EQ(Dump(out), c.json);
    }

    // Seeding the output with "kept" proves that an unsupported type, such as VT_UNKNOWN or any
    // VT_BYREF value, fails with DISP_E_BADVARTYPE and writes nothing.
    nlohmann::json untouched = "kept";
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = nullptr;
    EXPECT_EQ(VariantToJson(unknown, &untouched), DISP_E_BADVARTYPE);
    unknown.vt = VT_BYREF | VT_BSTR;
    EXPECT_EQ(VariantToJson(unknown, &untouched), DISP_E_BADVARTYPE);
    EXPECT_EQ(untouched, "kept");
}

// HResultText gives eight upper-case hex digits after 0x, read as unsigned. The number field gives
// the same bits as a signed 32-bit value, so 0x800401F3 comes out negative. The message is the
// system text for a known code, the caller's text when one is given, and empty for a code with no
// text.
TEST(DispatchCodec, ErrorAnswersCarryTheHResultInHexAndSigned)
{
    EXPECT_EQ(HResultText(DISP_E_UNKNOWNNAME), "0x80020006");
    EXPECT_EQ(HResultText(S_FALSE), "0x00000001");
    const auto answer = ErrorAnswer(CO_E_CLASSSTRING);
    EXPECT_EQ(answer["error"]["hresult"], "0x800401F3");
    EXPECT_EQ(answer["error"]["number"], static_cast<std::int32_t>(0x800401F3u));
    EXPECT_EQ(answer["error"]["message"], "Invalid class string");
    EXPECT_EQ(ErrorAnswer(E_FAIL, "it failed")["error"]["message"], "it failed");
    EXPECT_EQ(ErrorAnswer(MakeHResult(0x80041234u))["error"]["message"], "");
}

// The invalid byte 0xFF becomes U+FFFD, encoded as EF BF BD, instead of making the JSON library
// throw.
TEST(DispatchCodec, DumpReplacesBrokenTextInsteadOfThrowing)
{
    nlohmann::json value = std::string("a\xff");
    EXPECT_EQ(Dump(value), "\"a\xef\xbf\xbd\"");
}

} // namespace
