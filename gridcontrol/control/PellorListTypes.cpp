/*
 * Builds the type library as static tables: a member table for IPellorListview with DISPIDs,
 * kinds, names, help strings and parameter lists, then interface and coclass records and the
 * library record that lists them. Each member entry names the method it describes through a member
 * pointer, and the table is in the interface's DISPID order. The library, interface and coclass
 * records point at one another by address; the header's extern declarations let each refer to
 * records defined later in this file.
 */
#include "gridcontrol/control/PellorListTypes.h"

#include "gridcontrol/control/IPellorListview.h"

namespace PellorList {

namespace {

using Platform::Com::InterfaceInfo;
using Platform::Com::Member;
using Platform::Com::MemberInfo;
using Platform::Com::MemberKind;
using Platform::Com::ParamInfo;

constexpr WORD kTypeFlagControl = 0x20; // TYPEFLAG_FCONTROL: the class is a control
constexpr USHORT kIn = PARAMFLAG_FIN;
// The out parameter that a dispatch caller receives as the property's value; every getter list
// ends with it.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

constexpr ParamInfo kGetter[] = {{u"pVal", kRetval}};
constexpr ParamInfo kTextGet[] = {{u"nItem", kIn}, {u"nColumn", kIn}, {u"pVal", kRetval}};
// The same two indexes as the getter, with the new value in place of the returned one, so get and
// put of text differ only in their last parameter.
constexpr ParamInfo kTextPut[] = {{u"nItem", kIn}, {u"nColumn", kIn}, {u"value", kIn}};
constexpr ParamInfo kFileName[] = {{u"bstrFileName", kIn}};

constexpr MemberKind kMethod = MemberKind::Method;
constexpr MemberKind kGet = MemberKind::PropertyGet;
constexpr MemberKind kPut = MemberKind::PropertyPut;

// DISPID 9 appears twice, once as a getter and once as a putter under the same name, which makes
// text a single read-write property taking two indexes.
constexpr MemberInfo kMembers[] = {
    Member<&IPellorListview::Copy>(1, kMethod, u"Copy", u"메서드 Copy"),
    Member<&IPellorListview::Paste>(2, kMethod, u"Paste", u"메서드 Paste"),
    Member<&IPellorListview::Cut>(3, kMethod, u"Cut", u"메서드 Cut"),
    Member<&IPellorListview::Delete>(4, kMethod, u"Delete", u"메서드 Delete"),
    Member<&IPellorListview::LoadExcel>(5, kMethod, u"LoadExcel", u"메서드 LoadExcel"),
    Member<&IPellorListview::SaveExcel>(6, kMethod, u"SaveExcel", u"메서드 SaveExcel"),
    Member<&IPellorListview::get_itemCount>(7, kGet, u"itemCount", u"속성 itemCount", kGetter),
    Member<&IPellorListview::get_columnCount>(8, kGet, u"columnCount", u"속성 columnCount",
                                              kGetter),
    Member<&IPellorListview::get_text>(9, kGet, u"text", u"속성 text", kTextGet),
    Member<&IPellorListview::put_text>(9, kPut, u"text", u"속성 text", kTextPut),
    Member<&IPellorListview::Clear>(10, kMethod, u"Clear", u"메서드 Clear"),
    Member<&IPellorListview::SaveExcel2>(11, kMethod, u"SaveExcel2", u"메서드 SaveExcel2",
                                         kFileName),
};

// These arrays are defined before the library record that takes them as its lists, while the
// records they point to are defined below.
const InterfaceInfo* const kInterfaces[] = {&kIPellorListviewInfo, &kPellorListviewEventsInfo};
const Platform::Com::CoclassInfo* const kClasses[] = {&kPellorListviewClass};

} // namespace

// The two numbers are the library's major and minor version, 1.0.
const Platform::Com::LibraryInfo kPellorListLibrary = {
    &LIBID_PellorListLib, u"PellorListLib", u"PellorList 1.0 형식 라이브러리", 1, 0,
    kInterfaces,          kClasses};

// Described as a dispatch kind yet flagged dual and dispatchable, so callers may bind through the
// vtable as well as through Invoke.
const InterfaceInfo kIPellorListviewInfo = {&IID_IPellorListview,
                                            u"IPellorListview",
                                            u"IPellorListview 인터페이스",
                                            TKIND_DISPATCH,
                                            TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                                TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
                                            kMembers,
                                            &kPellorListLibrary};

// Flags 0 and an empty member list: an outgoing interface that declares nothing to call.
const InterfaceInfo kPellorListviewEventsInfo = {&DIID__IPellorListviewEvents,
                                                 u"_IPellorListviewEvents",
                                                 u"_IPellorListviewEvents Interface",
                                                 TKIND_DISPATCH,
                                                 0,
                                                 {},
                                                 &kPellorListLibrary};

// FCANCREATE lets clients create the class; the control flag is ORed in beside it.
const Platform::Com::CoclassInfo kPellorListviewClass = {
    &CLSID_PellorListview,   u"PellorListview",
    u"PellorListview Class", TYPEFLAG_FCANCREATE | kTypeFlagControl,
    &kIPellorListviewInfo,   &kPellorListviewEventsInfo,
    &kPellorListLibrary};

} // namespace PellorList
