// ITypeInfo and ITypeLib objects over the static tables of TypeTable.h: the module's type
// library is these tables; there is no type library file.
//
// An interface's type information is the dispatch view of the interface (TKIND_DISPATCH,
// TYPEFLAG_FDUAL for a dual one): one FUNCDESC per member in DISPID order, each with all its
// parameters, the [out, retval] one last with PARAMFLAG_FOUT | PARAMFLAG_FRETVAL and type
// VT_PTR to its value type, and VT_HRESULT as the return. A class's type information
// (TKIND_COCLASS) names its default interface (implemented type 0) and its default source
// (type 1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE).
//
// Each object is created per request, is immutable and may be used from any thread; it holds
// the module's lock while it lives, since its tables live in the module.
#pragma once

#include "platform/comlite/TypeInfo.h"
#include "platform/comlite/TypeTable.h"
#include "platform/comlite/hresult.h"

namespace Platform::Com {

// Each stores a new object with one reference the caller releases in *out (null on
// failure): E_POINTER, E_OUTOFMEMORY.
HRESULT CreateInterfaceTypeInfo(const InterfaceInfo& info, ITypeInfo** out);
HRESULT CreateClassTypeInfo(const CoclassInfo& info, ITypeInfo** out);
HRESULT CreateTypeLib(const LibraryInfo& info, ITypeLib** out);

} // namespace Platform::Com
