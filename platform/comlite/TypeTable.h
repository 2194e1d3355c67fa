// Static type information: what a type library would hold, written as constant tables in the
// module. One table per interface lists its members in DISPID order with their kind,
// parameters (names, flags, types), return and help string; a class table names its default
// and source interfaces; a library table holds them all. ITypeInfo, ITypeLib and IDispatch
// answer from these tables (TypeInfoObjects.h, DispatchImpl.h).
//
// A member row is made with Member<&IFoo::Bar>(...): its parameter types come from the C++
// signature, and the row carries a small thunk that calls that member on an IFoo pointer,
// so the dispatch layer never needs a switch over DISPIDs. A parameter name list whose
// length differs from the signature does not compile.
//
// Parameter types a member may have: BSTR, INT (VT_I4), VARIANT_BOOL, double, VARIANT (passed
// as the caller gave it, read through VT_BYREF; borrowed for the call); and one last pointer
// parameter BSTR*, VARIANT_BOOL*, INT*, double* or VARIANT* as its [out, retval].
#pragma once

#include "platform/comlite/Bstr.h"
#include "platform/comlite/Dispatch.h"
#include "platform/comlite/Guid.h"
#include "platform/comlite/TypeInfo.h"
#include "platform/comlite/Variant.h"
#include "platform/comlite/hresult.h"

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

namespace Platform::Com {

// The same bits as INVOKEKIND and the DISPATCH_* flags of Invoke.
enum class MemberKind : WORD { Method = 1, PropertyGet = 2, PropertyPut = 4 };

struct ParamInfo {
    const char16_t* name;
    USHORT flags; // PARAMFLAG_*; 0 for an input declared without direction
};

// Calls the member on object (a pointer to the interface the member was taken from). args
// holds one VARIANT per parameter in declared order, each input already of its declared
// type; the [out, retval] slot is not read. The out value lands in *result, typed as
// declared (VT_EMPTY for a member without one); *result starts VT_EMPTY.
using MemberThunk = HRESULT (*)(void* object, VARIANT* args, VARIANT* result);

struct MemberInfo {
    DISPID id;
    MemberKind kind;
    const char16_t* name;
    const char16_t* help;
    const ParamInfo* params;
    const VARTYPE* types; // types[i] for params[i]: the value type; VT_BYREF | type for a pointer
    UINT paramCount;      // including the [out, retval] one
    MemberThunk invoke;

    bool HasRetval() const { return paramCount > 0 && (types[paramCount - 1] & VT_BYREF); }
    UINT InputCount() const { return HasRetval() ? paramCount - 1 : paramCount; }
};

struct LibraryInfo;

struct InterfaceInfo {
    const IID* iid;
    const char16_t* name;
    const char16_t* help;
    TYPEKIND kind;                       // TKIND_DISPATCH for a dual interface or a dispinterface
    WORD typeFlags;                      // TYPEFLAG_*
    std::span<const MemberInfo> members; // in DISPID order
    const LibraryInfo* library;
};

struct CoclassInfo {
    const CLSID* clsid;
    const char16_t* name;
    const char16_t* help;
    WORD typeFlags;
    const InterfaceInfo* defaultInterface;
    const InterfaceInfo* defaultSource; // null when the class has no events
    const LibraryInfo* library;
};

struct LibraryInfo {
    const GUID* libid;
    const char16_t* name;
    const char16_t* help;
    WORD majorVersion;
    WORD minorVersion;
    std::span<const InterfaceInfo* const> interfaces;
    std::span<const CoclassInfo* const> classes;
};

// The member with that DISPID whose kind shares a bit with flags (DISPATCH_* or INVOKEKIND);
// null when there is none.
const MemberInfo* FindMember(const InterfaceInfo& info, DISPID id, WORD flags);
// The member named name, compared without regard to ASCII case; null when there is none.
const MemberInfo* FindMemberByName(const InterfaceInfo& info, const OLECHAR* name);
// ASCII case-insensitive equality of two NUL-terminated names.
bool NamesEqual(const OLECHAR* a, const OLECHAR* b);

namespace detail {

template <class A> struct Arg;

template <> struct Arg<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static BSTR From(VARIANT& arg, VARIANT*) { return arg.bstrVal; }
};
template <> struct Arg<INT> {
    static constexpr VARTYPE vt = VT_I4;
    static INT From(VARIANT& arg, VARIANT*) { return arg.lVal; }
};
template <> struct Arg<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
    static VARIANT_BOOL From(VARIANT& arg, VARIANT*) { return arg.boolVal; }
};
template <> struct Arg<double> {
    static constexpr VARTYPE vt = VT_R8;
    static double From(VARIANT& arg, VARIANT*) { return arg.dblVal; }
};
// The member gets a shallow copy it must not clear; the dispatch layer owns the value.
template <> struct Arg<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static VARIANT From(VARIANT& arg, VARIANT*) { return arg; }
};
// The member fills the result VARIANT itself (it starts VT_EMPTY).
template <> struct Arg<VARIANT*> {
    static constexpr VARTYPE vt = VT_BYREF | VT_VARIANT;
    static VARIANT* From(VARIANT&, VARIANT* result) { return result; }
};

// An [out, retval]: the member writes straight into the result VARIANT.
template <class V, VARTYPE Vt, V VARIANT::*Field> struct Out {
    static constexpr VARTYPE vt = VT_BYREF | Vt;
    static V* From(VARIANT&, VARIANT* result)
    {
        result->vt = Vt;
        result->*Field = V{};
        return &(result->*Field);
    }
};
template <> struct Arg<BSTR*> : Out<BSTR, VT_BSTR, &VARIANT::bstrVal> {
};
template <> struct Arg<VARIANT_BOOL*> : Out<VARIANT_BOOL, VT_BOOL, &VARIANT::boolVal> {
};
template <> struct Arg<INT*> : Out<INT, VT_I4, &VARIANT::lVal> {
};
template <> struct Arg<double*> : Out<double, VT_R8, &VARIANT::dblVal> {
};

template <auto Fn> struct Signature;

template <class C, class... A, HRESULT (C::*Fn)(A...)> struct Signature<Fn> {
    static constexpr std::size_t kArity = sizeof...(A);
    // One extra slot so a member without parameters still has an array.
    static constexpr VARTYPE kTypes[sizeof...(A) + 1] = {Arg<A>::vt..., VT_EMPTY};
    static constexpr bool kRetvalLastOnly = [] {
        constexpr bool pointer[] = {((Arg<A>::vt & VT_BYREF) != 0)..., false};
        for (std::size_t i = 0; i + 1 < sizeof...(A); ++i) {
            if (pointer[i])
                return false;
        }
        return true;
    }();
    static_assert(kRetvalLastOnly, "only the last parameter may be an [out, retval] pointer");

    static HRESULT Call(void* object, VARIANT* args, VARIANT* result)
    {
        return CallWith(object, args, result, std::index_sequence_for<A...>{});
    }

private:
    template <std::size_t... I>
    static HRESULT CallWith(void* object, VARIANT* args, VARIANT* result, std::index_sequence<I...>)
    {
        (void)args;
        (void)result;
        return (static_cast<C*>(object)->*Fn)(Arg<A>::From(args[I], result)...);
    }
};

} // namespace detail

template <auto Fn, std::size_t N>
constexpr MemberInfo Member(DISPID id, MemberKind kind, const char16_t* name, const char16_t* help,
                            const ParamInfo (&params)[N])
{
    using Sig = detail::Signature<Fn>;
    static_assert(N == Sig::kArity, "one parameter name per parameter of the member");
    return {id, kind, name, help, params, Sig::kTypes, static_cast<UINT>(N), &Sig::Call};
}

template <auto Fn>
constexpr MemberInfo Member(DISPID id, MemberKind kind, const char16_t* name, const char16_t* help)
{
    using Sig = detail::Signature<Fn>;
    static_assert(Sig::kArity == 0, "one parameter name per parameter of the member");
    return {id, kind, name, help, nullptr, Sig::kTypes, 0, &Sig::Call};
}

} // namespace Platform::Com
