// The standard interface identities, as the system defines them.
#include "platform/comlite/ClassFactory.h"
#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/ConnectionPoint.h"
#include "platform/comlite/Dispatch.h"
#include "platform/comlite/ObjectSafety.h"

namespace {
// Builds an identity whose Data2 and Data3 are zero and whose Data4 is the fixed eight bytes
// shown, so the five interfaces below differ only in Data1.
constexpr GUID OleGuid(std::uint32_t data1)
{
    return {data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}
// The same pattern for the connection-point and class-information interfaces: one shared Data2,
// Data3 and Data4, with a distinct Data1 for each.
constexpr GUID ConnectionGuid(std::uint32_t data1)
{
    return {data1, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
}
} // namespace

// The helpers are constexpr, so these constants get constant initialisation and are valid before
// any dynamic initialiser runs.
const IID IID_IUnknown = OleGuid(0x00000000);
const IID IID_IClassFactory = OleGuid(0x00000001);
const IID IID_IDispatch = OleGuid(0x00020400);
const IID IID_ITypeInfo = OleGuid(0x00020401);
const IID IID_ITypeLib = OleGuid(0x00020402);

const IID IID_IProvideClassInfo = ConnectionGuid(0xB196B283);
const IID IID_IConnectionPointContainer = ConnectionGuid(0xB196B284);
const IID IID_IEnumConnectionPoints = ConnectionGuid(0xB196B285);
const IID IID_IConnectionPoint = ConnectionGuid(0xB196B286);
const IID IID_IEnumConnections = ConnectionGuid(0xB196B287);

// These identities follow neither pattern, so each is spelled out in full.
const IID IID_IProvideClassInfo2 = {
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IObjectSafety = {
    0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
const IID IID_IObjectWithSite = {
    0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
