// The PellorWeb object through IDispatch and its type information, against the interface as
// the page sees it: 24 members in DISPID order with their exact names, parameters and help
// strings.
#include "PellorWebTestKit.h"

#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/TypeInfo.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace pellorwebtest;
using Platform::CBstr;

// Describes one member as the type information must show it: DISPID, script name, method or
// property get, the names of its BSTR inputs in order, and the help string. The trailing [out,
// retval] parameter is not listed in inputs. Its name and type are derived from kind instead:
// State and VARIANT_BOOL* for functions, pVal and BSTR* for property gets.
struct Expected {
    DISPID id;
    const char16_t* name;
    INVOKEKIND kind;
    std::vector<std::u16string> inputs; // the BSTR inputs; [out, retval] comes last
    const char16_t* help;
};

// These credential names lead the argument lists of SendMsg, uploadfile, downloadfile and
// DeleteMessage, in exactly this order.
const std::vector<std::u16string> kCredentials = {u"spid", u"enid", u"enpass", u"authstring",
                                                  u"authindex"};

// Returns a copy of the five credential names with rest appended. For example, DeleteMessage's
// list becomes six names, with MessageID at index 5.
std::vector<std::u16string> WithCredentials(std::vector<std::u16string> rest)
{
    std::vector<std::u16string> all = kCredentials;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// The table is built once as a function-local static. Its rows are in DISPID order 1 to 24.
// TypeInformationMatchesTheInterface walks GetFuncDesc by position alongside this list, so row n
// must describe the function at index n. The table's size is also the expected cFuncs. A new
// member must therefore be appended with the next DISPID.
const std::vector<Expected>& Members()
{
    // SendMsg takes 5 credentials plus 23 further names, 28 inputs in all.
    // ArgumentListsMustBeComplete relies on that count.
    static const std::vector<Expected> members = {
        {1, u"SendMsg", INVOKE_FUNC,
         WithCredentials({u"Priority",        u"MessageType", u"MessageSubType", u"MessageClass",
                          u"StoreLevel",      u"ReserveTime", u"Receiver",       u"CallbackNo",
                          u"CustomMessageID", u"CallbackURL", u"Subject",        u"MessageData",
                          u"ContentCount",    u"ContentInfo", u"MessageCount",   u"ExcelFilePath",
                          u"BundleExcel",     u"UploadType",  u"VMSMessageData", u"MSGplus",
                          u"FaxCoverText",    u"FileSize",    u"PageCount"}),
         u"메서드 SendMsg"},
        {2, u"uploadfile", INVOKE_FUNC,
         WithCredentials({u"MessageType", u"MessageData", u"UploadType", u"filepath", u"filecount",
                          u"FaxCoverText"}),
         u"메서드 uploadfile"},
        {3, u"downloadfile", INVOKE_FUNC,
         WithCredentials({u"StorageFile", u"TargetFolder", u"Execute"}), u"메서드 downloadfile"},
        {4, u"orvuploadpath", INVOKE_PROPERTYGET, {}, u"속성 orvuploadpath"},
        {5, u"FileSize", INVOKE_PROPERTYGET, {}, u"속성 filesize"},
        {6, u"PageCount", INVOKE_PROPERTYGET, {}, u"속성 pagecount"},
        {7, u"duration", INVOKE_PROPERTYGET, {}, u"속성 duration"},
        {8, u"orvresult", INVOKE_PROPERTYGET, {}, u"속성 orvresult"},
        {9, u"executefile", INVOKE_FUNC, {u"filepath"}, u"메서드 executefile"},
        {10, u"InitRecord", INVOKE_FUNC, {}, u"메서드 InitRecord"},
        {11, u"CloseRecord", INVOKE_FUNC, {}, u"메서드 CloseRecord"},
        {12, u"Record", INVOKE_FUNC, {}, u"메서드 Record"},
        {13, u"StopRecord", INVOKE_FUNC, {}, u"메서드 StopRecord"},
        {14, u"PCMFilePath", INVOKE_PROPERTYGET, {}, u"속성 PCMFilePath"},
        {15, u"WAVFilePath", INVOKE_PROPERTYGET, {}, u"속성 WAVFilePath"},
        {16, u"MicPlay", INVOKE_FUNC, {}, u"메서드 MicPlay"},
        {17, u"StopPlay", INVOKE_FUNC, {}, u"메서드 StopPlay"},
        {18, u"WavFilePlay", INVOKE_FUNC, {u"filepath"}, u"메서드 WavFilePlay"},
        {19, u"WavFileStop", INVOKE_FUNC, {}, u"메서드 WavFileStop"},
        {20, u"pcmtowave", INVOKE_FUNC, {u"pcmfile"}, u"메서드 pcmtowave"},
        {21, u"MessageID", INVOKE_PROPERTYGET, {}, u"속성 MessageID"},
        {22, u"SummaryMessageID", INVOKE_PROPERTYGET, {}, u"속성 SummaryMessageID"},
        {23, u"MessageCount", INVOKE_PROPERTYGET, {}, u"속성 MessageCount"},
        {24, u"DeleteMessage", INVOKE_FUNC, WithCredentials({u"MessageID"}),
         u"메서드 DeleteMessage"},
    };
    return members;
}

// Converts a UTF-16 name to UTF-8 through CBstr so SCOPED_TRACE can label each row. A failing
// Assign is recorded as a non-fatal failure, and the conversion still runs.
std::string Narrow(std::u16string_view text)
{
    CBstr b;
    EXPECT_EQ(b.Assign(text), S_OK);
    return b.ToUtf8();
}

// Every member must resolve to its DISPID both as spelled and in upper case. A name that is not a
// member must fail.
TEST(PellorWebDispatch, EveryMemberResolvesToItsDispid)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    for (const Expected& m : Members()) {
        SCOPED_TRACE(Narrow(m.name));
        EXPECT_EQ(IdOf(web.get(), m.name), m.id);
        // This upper-casing only handles ASCII. Subtracting 32 maps u'r' (0x72) to u'R' (0x52),
        // and every name in the table is ASCII.
        std::u16string upper(m.name);
        for (char16_t& c : upper)
            c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        EXPECT_EQ(IdOf(web.get(), upper.c_str()), m.id); // script names ignore case
    }
    // GetIDsOfNames takes a non-const name array, hence the const_cast on the literal.
    OLECHAR* unknown[] = {const_cast<OLECHAR*>(u"SendMessage")};
    // The slot starts at 0, so seeing DISPID_UNKNOWN afterwards shows the failed lookup wrote it.
    DISPID id = 0;
    EXPECT_EQ(web->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

// Checks the dual interface's type information field by field against Members(): attributes, each
// function's signature, parameter names and help string.
TEST(PellorWebDispatch, TypeInformationMatchesTheInterface)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    CRefPtr<ITypeInfo> info;
    ASSERT_EQ(web->GetTypeInfo(0, 0, info.AdoptOut()), S_OK);

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IPellorWeb);
    // Adding a member to the object without adding a row to Members() fails here.
    EXPECT_EQ(attr->cFuncs, Members().size());
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The TYPEATTR is handed back through ReleaseTypeAttr on the same type info that produced it,
    // before anything else is asked.
    info->ReleaseTypeAttr(attr);

    CBstr name, doc;
    // MEMBERID_NIL asks for the documentation of the interface itself rather than of a member.
    ASSERT_EQ(
        info->GetDocumentation(MEMBERID_NIL, name.AdoptOut(), doc.AdoptOut(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(name.View(), u"IPellorWeb");
    EXPECT_EQ(doc.View(), u"IPellorWeb 인터페이스");

    // This index advances in step with Members(), one GetFuncDesc position per row.
    UINT index = 0;
    for (const Expected& m : Members()) {
        SCOPED_TRACE(Narrow(m.name));
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(info->GetFuncDesc(index++, &desc), S_OK);
        EXPECT_EQ(desc->memid, m.id);
        EXPECT_EQ(desc->invkind, m.kind);
        // The count is the inputs plus the trailing [out, retval]: SendMsg has 28 + 1 = 29, a
        // property get 0 + 1 = 1. This is an ASSERT because the loops below index
        // lprgelemdescParam up to inputs.size().
        ASSERT_EQ(desc->cParams, static_cast<SHORT>(m.inputs.size() + 1));
        for (std::size_t i = 0; i < m.inputs.size(); ++i) {
            EXPECT_EQ(desc->lprgelemdescParam[i].tdesc.vt, VT_BSTR);
            // Input parameters carry no PARAMFLAG bits at all.
            EXPECT_EQ(desc->lprgelemdescParam[i].paramdesc.wParamFlags, 0);
        }
        // The element just past the inputs is the return slot.
        const ELEMDESC& out = desc->lprgelemdescParam[m.inputs.size()];
        EXPECT_EQ(out.paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
        EXPECT_EQ(out.tdesc.vt, VT_PTR);
        EXPECT_EQ(out.tdesc.lptdesc->vt, m.kind == INVOKE_FUNC ? VT_BOOL : VT_BSTR);
        info->ReleaseFuncDesc(desc);

        // GetNames yields the member name, then one name per parameter including the retval, hence
        // inputs.size() + 2 slots. For executefile that is 3 slots: executefile, filepath, State.
        std::vector<BSTR> names(m.inputs.size() + 2);
        UINT got = 0;
        ASSERT_EQ(info->GetNames(m.id, names.data(), static_cast<UINT>(names.size()), &got), S_OK);
        ASSERT_EQ(got, m.inputs.size() + 2);
        EXPECT_EQ(std::u16string(names[0]), m.name);
        for (std::size_t i = 0; i < m.inputs.size(); ++i)
            EXPECT_EQ(std::u16string(names[i + 1]), m.inputs[i]);
        EXPECT_EQ(std::u16string(names.back()), m.kind == INVOKE_FUNC ? u"State" : u"pVal");
        // The BSTRs from GetNames belong to the caller. Only the first got entries were filled, so
        // only those are freed.
        for (UINT i = 0; i < got; ++i)
            SysFreeString(names[i]);

        // Passing nullptr for the name asks for the member's help string alone.
        ASSERT_EQ(info->GetDocumentation(m.id, nullptr, doc.AdoptOut(), nullptr, nullptr), S_OK);
        EXPECT_EQ(doc.View(), m.help);
    }
    // The position one past the last row must be refused, matching cFuncs.
    FUNCDESC* none = nullptr;
    EXPECT_EQ(info->GetFuncDesc(index, &none), TYPE_E_ELEMENTNOTFOUND);
}

// Follows IProvideClassInfo2 from the object to the coclass, its two implemented interfaces and
// the containing library, checking each one's name, help string, GUID and version.
TEST(PellorWebDispatch, TheLibraryClassAndEventsCarryTheirNames)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    CRefPtr<IProvideClassInfo2> provide;
    ASSERT_EQ(
        web->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(provide.AdoptOut())),
        S_OK);
    GUID source{};
    // The default source dispinterface is the events interface that sinks advise on.
    ASSERT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID__IPellorWebEvents);

    CRefPtr<ITypeInfo> coclass;
    ASSERT_EQ(provide->GetClassInfo(coclass.AdoptOut()), S_OK);
    CBstr name, doc;
    ASSERT_EQ(
        coclass->GetDocumentation(MEMBERID_NIL, name.AdoptOut(), doc.AdoptOut(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(name.View(), u"PellorWeb");
    EXPECT_EQ(doc.View(), u"PellorWeb Class");
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_PellorWeb);
    // TYPEFLAG_FCANCREATE marks the coclass as creatable.
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
    coclass->ReleaseTypeAttr(attr);

    // Implemented type 0 is the default interface, 1 the default source.
    CRefPtr<ITypeInfo> events, main;
    ASSERT_EQ(coclass->GetRefTypeInfo(0, main.AdoptOut()), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(1, events.AdoptOut()), S_OK);
    ASSERT_EQ(main->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IPellorWeb);
    main->ReleaseTypeAttr(attr);
    ASSERT_EQ(
        events->GetDocumentation(MEMBERID_NIL, name.AdoptOut(), doc.AdoptOut(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(name.View(), u"_IPellorWebEvents");
    EXPECT_EQ(doc.View(), u"_IPellorWebEvents Interface");
    ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, DIID__IPellorWebEvents);
    // The events interface declares no functions, which matches sinks that never receive calls.
    EXPECT_EQ(attr->cFuncs, 0);
    events->ReleaseTypeAttr(attr);

    CRefPtr<ITypeLib> lib;
    ASSERT_EQ(coclass->GetContainingTypeLib(lib.AdoptOut(), nullptr), S_OK);
    // Index -1 asks the library for its own name and documentation.
    ASSERT_EQ(lib->GetDocumentation(-1, name.AdoptOut(), doc.AdoptOut(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.View(), u"PellorCOMLib");
    EXPECT_EQ(doc.View(), u"PellorCOM 1.0 형식 라이브러리");
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, LIBID_PellorCOMLib);
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(libAttr);
    // The project-name module string resource must read PellorCOM.
    EXPECT_EQ(std::u16string(PellorCOM::ModuleString(PellorCOM::IDS_PROJNAME)), u"PellorCOM");
}

// Every property-get row must read as VT_BSTR with a null pointer before anything has set it. A
// property that cannot be written must refuse a put.
TEST(PellorWebDispatch, PropertiesReadNullBeforeFirstUse)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    for (const Expected& m : Members()) {
        if (m.kind != INVOKE_PROPERTYGET)
            continue;
        SCOPED_TRACE(Narrow(m.name));
        CVariant value;
        // Script engines read `web.orvresult` with both flags.
        ASSERT_EQ(CallWithText(web.get(), m.id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &value),
                  S_OK);
        EXPECT_EQ(value.vt(), VT_BSTR);
        EXPECT_EQ(value.value().bstrVal, nullptr);
    }
    // Read-only: there is no put.
    CVariant value;
    // DISPID 8 is orvresult. It has only a get entry, so a put finds no member.
    EXPECT_EQ(CallWithText(web.get(), 8, DISPATCH_PROPERTYPUT, {u"0"}, &value),
              DISP_E_MEMBERNOTFOUND);
}

// Methods answer VARIANT_BOOL 1. pcmtowave converts a file beside its source and still answers 1
// when the source cannot be read.
TEST(PellorWebDispatch, MethodsReportStateOneAsTrue)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    CVariant state;
    ASSERT_EQ(CallWithText(web.get(), IdOf(web.get(), u"WavFileStop"), DISPATCH_METHOD, {}, &state),
              S_OK);
    ASSERT_EQ(state.vt(), VT_BOOL);
    EXPECT_EQ(state.value().boolVal, 1); // not VARIANT_TRUE (-1)

    // pcmtowave converts through the dispatch path: the WAV lands beside the source.
    std::filesystem::path dir;
    // The folder is created per run and removed at the end.
    EXPECT_TRUE(orvtest::MakeTempFolder("pellorweb", dir));
    const std::filesystem::path pcm = dir / "take.pcm";
    {
        std::ofstream out(pcm, std::ios::binary);
        const std::string silence(800, '\xD5'); // A-law zero
        out << silence;
    }
    // The iterator constructor widens each byte to one char16_t, which keeps the path intact only
    // while it is ASCII.
    const std::string path = pcm.string();
    ASSERT_EQ(CallWithText(web.get(), 20, DISPATCH_METHOD,
                           {std::u16string(path.begin(), path.end())}, &state),
              S_OK);
    EXPECT_EQ(state.value().boolVal, 1);
    // Each of the 800 input bytes becomes two output bytes, so 1600 data bytes follow a 44-byte
    // header: 1644 in all.
    EXPECT_EQ(std::filesystem::file_size(dir / "take.wav"), 44u + 1600u);

    // A source that cannot be read: still true, nothing written.
    ASSERT_EQ(CallWithText(web.get(), 20, DISPATCH_METHOD, {u"/nonexistent/x.pcm"}, &state), S_OK);
    EXPECT_EQ(state.value().boolVal, 1);
    // Cleanup runs only if no ASSERT above stopped the test.
    std::filesystem::remove_all(dir);
}

// Argument counts must match exactly, and unknown DISPIDs or wrong call kinds are refused.
TEST(PellorWebDispatch, ArgumentListsMustBeComplete)
{
    const CRefPtr<IDispatch> web = NewPellorWeb();
    CVariant state;
    // 27 values are one short of SendMsg's 28 inputs.
    const std::vector<std::u16string> tooFew(27, u"");
    EXPECT_EQ(CallWithText(web.get(), 1, DISPATCH_METHOD, tooFew, &state), DISP_E_BADPARAMCOUNT);
    // WavFileStop (DISPID 19) takes no inputs, so a single extra argument is rejected.
    EXPECT_EQ(CallWithText(web.get(), 19, DISPATCH_METHOD, {u"extra"}, &state),
              DISP_E_BADPARAMCOUNT);
    // DISPID 25 is one past the last member.
    EXPECT_EQ(CallWithText(web.get(), 25, DISPATCH_METHOD, {}, &state), DISP_E_MEMBERNOTFOUND);
    // A method invoked as a property get is refused rather than run.
    EXPECT_EQ(CallWithText(web.get(), 19, DISPATCH_PROPERTYGET, {}, &state), DISP_E_MEMBERNOTFOUND);
}

} // namespace
