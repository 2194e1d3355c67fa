// The type library of PellorCOM, held as static tables: the module has no type library file,
// these tables are it. IDispatch, ITypeInfo, ITypeLib and IProvideClassInfo2 of the object
// answer from them, so member names, DISPIDs, parameter names and flags and help strings
// come from one place.
#pragma once

#include "platform/comlite/TypeTable.h"

namespace PellorCOM {

extern const Platform::Com::LibraryInfo kPellorComLibrary;      // PellorCOMLib 1.0
extern const Platform::Com::InterfaceInfo kIPellorWebInfo;      // dual, members 1..24
extern const Platform::Com::InterfaceInfo kPellorWebEventsInfo; // no members
extern const Platform::Com::CoclassInfo kPellorWebClass;        // PellorWeb

} // namespace PellorCOM
