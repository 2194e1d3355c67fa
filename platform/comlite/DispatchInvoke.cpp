/*
 * Carries out IDispatch name lookup and calls over a static InterfaceInfo table. GetIDsOfNames
 * matches names with ASCII-only case folding. Invoke finds the member by DISPID and flags, checks
 * named and positional arguments, and converts the arguments from reverse rgvarg order into an
 * ArgumentBlock. It then runs the member's thunk and turns a failure into DISP_E_EXCEPTION, filled
 * from the thread's error information.
 */
#include "platform/comlite/ClassInfo.h"
#include "platform/comlite/DispatchImpl.h"
#include "platform/comlite/RefPtr.h"

#include <cstring>
#include <new>
#include <vector>

namespace Platform::Com {

namespace {

char16_t FoldAscii(char16_t c)
{
    // Only A to Z fold; letters outside that range, accented ones included, must match exactly.
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool NamedArgsAllowed(const MemberInfo& member, const DISPPARAMS& params)
{
    if (params.cNamedArgs == 0)
        return true;
    // A put may carry just one named argument, DISPID_PROPERTYPUT; any other member with a named
    // argument, or a put with two, is refused.
    return member.kind == MemberKind::PropertyPut && params.cNamedArgs == 1 &&
           params.rgdispidNamedArgs && params.rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
}

// The VARIANTs a call passes to its thunk; cleared on every path.
class ArgumentBlock {
public:
    bool Allocate(UINT count)
    {
        try {
            values_.resize(count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // VariantInit marks each slot VT_EMPTY, so the destructor may clear slots that were never
        // filled.
        for (VARIANT& v : values_)
            VariantInit(&v);
        return true;
    }
    ~ArgumentBlock()
    {
        for (VARIANT& v : values_)
            (void)VariantClear(&v);
    }
    VARIANT* data() { return values_.data(); }
    VARIANT& operator[](UINT i) { return values_[i]; }

private:
    std::vector<VARIANT> values_;
};

// Fills *excepInfo for a member that failed with hr, from the thread's error information.
void FillException(HRESULT hr, EXCEPINFO* excepInfo)
{
    // The thread's error information is consumed even when nobody asked for it, so that a
    // stale description never reaches a later failure.
    CRefPtr<IErrorInfo> error;
    // Anything but S_OK, S_FALSE included, means there is no error object to read; Reset drops
    // whatever AdoptOut may have left.
    if (GetErrorInfo(0, error.AdoptOut()) != S_OK)
        error.Reset();
    if (!excepInfo)
        return;
    // Zeroed first, so the three BSTRs are null when there is no error object.
    std::memset(excepInfo, 0, sizeof *excepInfo);
    excepInfo->scode = hr;
    if (error) {
        (void)error->GetSource(&excepInfo->bstrSource);
        (void)error->GetDescription(&excepInfo->bstrDescription);
        (void)error->GetHelpFile(&excepInfo->bstrHelpFile);
        (void)error->GetHelpContext(&excepInfo->dwHelpContext);
    }
}

} // namespace

bool NamesEqual(const OLECHAR* a, const OLECHAR* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    }
    // The strings end together only when they have equal length: "Name" against "names" fails
    // here.
    return *a == *b;
}

const MemberInfo* FindMember(const InterfaceInfo& info, DISPID id, WORD flags)
{
    for (const MemberInfo& member : info.members) {
        // kind is matched bitwise against wFlags, so one call with METHOD | PROPERTYGET can reach
        // a get or a method, and the first matching member wins.
        if (member.id == id && (static_cast<WORD>(member.kind) & flags))
            return &member;
    }
    return nullptr;
}

const MemberInfo* FindMemberByName(const InterfaceInfo& info, const OLECHAR* name)
{
    for (const MemberInfo& member : info.members) {
        if (NamesEqual(member.name, name))
            return &member;
    }
    return nullptr;
}

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, OLECHAR** names, UINT count, DISPID* ids)
{
    // With no names there is nothing to fill, even when the arrays are null.
    if (count == 0)
        return S_OK;
    if (!names || !ids)
        return E_INVALIDARG;
    const MemberInfo* member = FindMemberByName(info, names[0]);
    if (!member) {
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = member->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (UINT p = 0; p < member->paramCount; ++p) {
            if (NamesEqual(member->params[p].name, names[i])) {
                // A parameter's DISPID is its declared position, 0 for the first.
                ids[i] = static_cast<DISPID>(p);
                break;
            }
        }
        // An unknown parameter name marks only its own slot; the member's id and the known
        // parameters are still returned.
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchInvoke(const InterfaceInfo& info, void* object, DISPID id, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
    if (!params || !object)
        return E_INVALIDARG;
    const MemberInfo* member = FindMember(info, id, flags);
    if (!member)
        return DISP_E_MEMBERNOTFOUND;
    if (!NamedArgsAllowed(*member, *params))
        return DISP_E_NONAMEDARGS;
    const UINT inputs = member->InputCount();
    if (params->cArgs != inputs)
        return DISP_E_BADPARAMCOUNT;
    if (inputs > 0 && !params->rgvarg)
        return E_INVALIDARG;

    ArgumentBlock args;
    // Sized for all paramCount parameters, while only the first inputs are filled; the rest stay
    // VT_EMPTY.
    if (!args.Allocate(member->paramCount))
        return E_OUTOFMEMORY;
    for (UINT i = 0; i < inputs; ++i) {
        // With cArgs 3, argument 0 is rgvarg[2] and argument 2 is rgvarg[0].
        const UINT position = params->cArgs - 1 - i;
        const VARIANT& given = params->rgvarg[position];
        const HRESULT hr = member->types[i] == VT_VARIANT
                               ? VariantCopyInd(&args[i], &given)
                               : VariantChangeType(&args[i], &given, 0, member->types[i]);
        if (FAILED(hr)) {
            if (argErr)
                *argErr = position;
            // Out of memory is passed through, and every other conversion failure becomes
            // DISP_E_TYPEMISMATCH. The block clears what was converted so far.
            return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
        }
    }

    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = member->invoke(object, args.data(), &out);
    if (FAILED(hr)) {
        (void)VariantClear(&out);
        FillException(hr, excepInfo);
        return DISP_E_EXCEPTION;
    }
    if (result)
        *result = out;
    else
        (void)VariantClear(&out);
    return hr;
}

} // namespace Platform::Com
