// The type library of PellorList, held as static tables (the module has no type library
// file): IDispatch, ITypeInfo and IProvideClassInfo2 of the control answer from them.
#pragma once

#include "platform/comlite/TypeTable.h"

namespace PellorList {

extern const Platform::Com::LibraryInfo kPellorListLibrary;          // PellorListLib 1.0
extern const Platform::Com::InterfaceInfo kIPellorListviewInfo;      // dual, members 1..11
extern const Platform::Com::InterfaceInfo kPellorListviewEventsInfo; // no members
extern const Platform::Com::CoclassInfo kPellorListviewClass;        // PellorListview
// The internal face interface (IPellorGridFace.h): hidden, not among the library's interfaces.
extern const Platform::Com::InterfaceInfo kIPellorGridFaceInfo;

} // namespace PellorList
