/*
 * Builds the constant type information that the COM layer's IDispatch, IProvideClassInfo2 and
 * library code read for PellorWeb. Parameter tables describe each method's arguments, and kMembers
 * binds each IPellorWeb vtable method to its DISPID, name, kind and parameters. The library, the
 * dual interface, the empty events dispinterface and the coclass point at one another, so each is
 * declared before any of them is defined. Nothing here changes at run time.
 */
#include "webobject/PellorWebTypes.h"

#include "webobject/IPellorWeb.h"

namespace PellorCOM {

namespace {

using Platform::Com::InterfaceInfo;
using Platform::Com::Member;
using Platform::Com::MemberInfo;
using Platform::Com::MemberKind;
using Platform::Com::ParamInfo;

// The BSTR inputs are declared without direction attributes: their flags are 0.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// Each entry describes the parameter at the same position, so this order must match
// IPellorWeb::SendMsg: 28 BSTR inputs, then State. Because State is flagged retval, a dispatch
// caller gets it back as the call's result instead of passing it.
constexpr ParamInfo kSendMsg[] = {
    {u"spid", 0},          {u"enid", 0},
    {u"enpass", 0},        {u"authstring", 0},
    {u"authindex", 0},     {u"Priority", 0},
    {u"MessageType", 0},   {u"MessageSubType", 0},
    {u"MessageClass", 0},  {u"StoreLevel", 0},
    {u"ReserveTime", 0},   {u"Receiver", 0},
    {u"CallbackNo", 0},    {u"CustomMessageID", 0},
    {u"CallbackURL", 0},   {u"Subject", 0},
    {u"MessageData", 0},   {u"ContentCount", 0},
    {u"ContentInfo", 0},   {u"MessageCount", 0},
    {u"ExcelFilePath", 0}, {u"BundleExcel", 0},
    {u"UploadType", 0},    {u"VMSMessageData", 0},
    {u"MSGplus", 0},       {u"FaxCoverText", 0},
    {u"FileSize", 0},      {u"PageCount", 0},
    {u"State", kRetval},
};
// Eleven inputs and State, in uploadfile's declared order.
constexpr ParamInfo kUploadFile[] = {
    {u"spid", 0},      {u"enid", 0},        {u"enpass", 0},       {u"authstring", 0},
    {u"authindex", 0}, {u"MessageType", 0}, {u"MessageData", 0},  {u"UploadType", 0},
    {u"filepath", 0},  {u"filecount", 0},   {u"FaxCoverText", 0}, {u"State", kRetval},
};
// Eight inputs and State, in downloadfile's declared order.
constexpr ParamInfo kDownloadFile[] = {
    {u"spid", 0},         {u"enid", 0},      {u"enpass", 0},
    {u"authstring", 0},   {u"authindex", 0}, {u"StorageFile", 0},
    {u"TargetFolder", 0}, {u"Execute", 0},   {u"State", kRetval},
};
// Six inputs and State, in DeleteMessage's declared order.
constexpr ParamInfo kDeleteMessage[] = {
    {u"spid", 0},      {u"enid", 0},      {u"enpass", 0},      {u"authstring", 0},
    {u"authindex", 0}, {u"MessageID", 0}, {u"State", kRetval},
};
// Shared by all ten property getters, whose only parameter is the string they return.
constexpr ParamInfo kGetter[] = {{u"pVal", kRetval}};
// Shared by the seven methods that take nothing but State.
constexpr ParamInfo kStateOnly[] = {{u"State", kRetval}};
// Shared by executefile and WavFilePlay, which both take one path before State.
constexpr ParamInfo kFilePath[] = {{u"filepath", 0}, {u"State", kRetval}};
// Only pcmtowave uses this table; it differs from kFilePath only in the parameter's name.
constexpr ParamInfo kPcmFile[] = {{u"pcmfile", 0}, {u"State", kRetval}};

constexpr MemberKind kMethod = MemberKind::Method;
constexpr MemberKind kGet = MemberKind::PropertyGet;

// DISPIDs run 1..24 in vtable order. A getter is listed under its property name without the get_
// prefix, so a script reading obj.orvresult makes a property get with DISPID 8, which reaches
// get_orvresult. The Korean strings are the help strings.
constexpr MemberInfo kMembers[] = {
    Member<&IPellorWeb::SendMsg>(1, kMethod, u"SendMsg", u"메서드 SendMsg", kSendMsg),
    Member<&IPellorWeb::uploadfile>(2, kMethod, u"uploadfile", u"메서드 uploadfile", kUploadFile),
    Member<&IPellorWeb::downloadfile>(3, kMethod, u"downloadfile", u"메서드 downloadfile",
                                      kDownloadFile),
    Member<&IPellorWeb::get_orvuploadpath>(4, kGet, u"orvuploadpath", u"속성 orvuploadpath",
                                           kGetter),
    Member<&IPellorWeb::get_FileSize>(5, kGet, u"FileSize", u"속성 filesize", kGetter),
    Member<&IPellorWeb::get_PageCount>(6, kGet, u"PageCount", u"속성 pagecount", kGetter),
    Member<&IPellorWeb::get_duration>(7, kGet, u"duration", u"속성 duration", kGetter),
    Member<&IPellorWeb::get_orvresult>(8, kGet, u"orvresult", u"속성 orvresult", kGetter),
    Member<&IPellorWeb::executefile>(9, kMethod, u"executefile", u"메서드 executefile", kFilePath),
    Member<&IPellorWeb::InitRecord>(10, kMethod, u"InitRecord", u"메서드 InitRecord", kStateOnly),
    Member<&IPellorWeb::CloseRecord>(11, kMethod, u"CloseRecord", u"메서드 CloseRecord",
                                     kStateOnly),
    Member<&IPellorWeb::Record>(12, kMethod, u"Record", u"메서드 Record", kStateOnly),
    Member<&IPellorWeb::StopRecord>(13, kMethod, u"StopRecord", u"메서드 StopRecord", kStateOnly),
    Member<&IPellorWeb::get_PCMFilePath>(14, kGet, u"PCMFilePath", u"속성 PCMFilePath", kGetter),
    Member<&IPellorWeb::get_WAVFilePath>(15, kGet, u"WAVFilePath", u"속성 WAVFilePath", kGetter),
    Member<&IPellorWeb::MicPlay>(16, kMethod, u"MicPlay", u"메서드 MicPlay", kStateOnly),
    Member<&IPellorWeb::StopPlay>(17, kMethod, u"StopPlay", u"메서드 StopPlay", kStateOnly),
    Member<&IPellorWeb::WavFilePlay>(18, kMethod, u"WavFilePlay", u"메서드 WavFilePlay", kFilePath),
    Member<&IPellorWeb::WavFileStop>(19, kMethod, u"WavFileStop", u"메서드 WavFileStop",
                                     kStateOnly),
    Member<&IPellorWeb::pcmtowave>(20, kMethod, u"pcmtowave", u"메서드 pcmtowave", kPcmFile),
    Member<&IPellorWeb::get_MessageID>(21, kGet, u"MessageID", u"속성 MessageID", kGetter),
    Member<&IPellorWeb::get_SummaryMessageID>(22, kGet, u"SummaryMessageID",
                                              u"속성 SummaryMessageID", kGetter),
    Member<&IPellorWeb::get_MessageCount>(23, kGet, u"MessageCount", u"속성 MessageCount", kGetter),
    Member<&IPellorWeb::DeleteMessage>(24, kMethod, u"DeleteMessage", u"메서드 DeleteMessage",
                                       kDeleteMessage),
};

// The library's type list holds two entries: the dual interface and the events dispinterface.
const InterfaceInfo* const kInterfaces[] = {&kIPellorWebInfo, &kPellorWebEventsInfo};
const Platform::Com::CoclassInfo* const kClasses[] = {&kPellorWebClass};

} // namespace

// 1 and 0 give the library version that its description string names.
const Platform::Com::LibraryInfo kPellorComLibrary = {
    &LIBID_PellorCOMLib, u"PellorCOMLib", u"PellorCOM 1.0 형식 라이브러리", 1, 0,
    kInterfaces,         kClasses};

// A dispatch kind flagged dual: its members are reachable both by DISPID and through the vtable
// that IPellorWeb adds after IDispatch's slots. The OLE-automation flag fits because every
// parameter is a BSTR or a VARIANT_BOOL pointer.
const InterfaceInfo kIPellorWebInfo = {&IID_IPellorWeb,
                                       u"IPellorWeb",
                                       u"IPellorWeb 인터페이스",
                                       TKIND_DISPATCH,
                                       TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                           TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
                                       kMembers,
                                       &kPellorComLibrary};

// No flags and no members: a sink advised on this dispinterface is never called.
const InterfaceInfo kPellorWebEventsInfo = {&DIID__IPellorWebEvents,
                                            u"_IPellorWebEvents",
                                            u"_IPellorWebEvents Interface",
                                            TKIND_DISPATCH,
                                            0,
                                            {},
                                            &kPellorComLibrary};

// The coclass can be created and points at both the interface and the events dispinterface, which
// IProvideClassInfo2 answers from.
const Platform::Com::CoclassInfo kPellorWebClass = {
    &CLSID_PellorWeb, u"PellorWeb",          u"PellorWeb Class", TYPEFLAG_FCANCREATE,
    &kIPellorWebInfo, &kPellorWebEventsInfo, &kPellorComLibrary};

} // namespace PellorCOM
