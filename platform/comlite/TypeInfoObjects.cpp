/*
 * Serves ITypeInfo and ITypeLib from static descriptions (InterfaceInfo, CoclassInfo, LibraryInfo)
 * that the objects point at but never copy, so those descriptions must stay valid while any object
 * made from them is used. CStaticTypeLib numbers interfaces first, then classes, and makes a new
 * CStaticTypeInfo for each request through CreateInterfaceTypeInfo or CreateClassTypeInfo. All
 * objects come from CreateAndInit, which creates, then calls Init, then hands the creation
 * reference out. Each TYPEATTR, FUNCDESC and TLIBATTR is newly allocated per call and freed only
 * by the matching Release* member. Name lookup and invocation go to the shared dispatch helpers.
 */
#include "platform/comlite/TypeInfoObjects.h"

#include "platform/comlite/ComObject.h"
#include "platform/comlite/DispatchImpl.h"

#include <new>

namespace Platform::Com {

namespace {

// The slots of IUnknown and IDispatch that precede a dual interface's own members.
constexpr SHORT kDispatchSlots = 7;

// Stores a copy of text in *out when the caller asked for it.
HRESULT StoreText(BSTR* out, const char16_t* text)
{
    // A null out-pointer means the caller skipped this part: nothing is stored and the call
    // succeeds.
    if (!out)
        return S_OK;
    *out = text ? SysAllocString(text) : nullptr;
    // Null text stores null and still succeeds; only a failed copy of non-null text is
    // E_OUTOFMEMORY.
    return (text && !*out) ? E_OUTOFMEMORY : S_OK;
}

// Help context is always 0 and help file always null; the name is stored before the doc string.
HRESULT StoreDocumentation(const char16_t* name, const char16_t* help, BSTR* pName, BSTR* pDoc,
                           DWORD* pContext, BSTR* pHelpFile)
{
    if (pContext)
        *pContext = 0;
    if (pHelpFile)
        *pHelpFile = nullptr;
    HRESULT hr = StoreText(pName, name);
    if (SUCCEEDED(hr))
        hr = StoreText(pDoc, help);
    // If the doc string fails, the name already stored is freed, so the caller is not left holding
    // a string on failure.
    if (FAILED(hr) && pName) {
        SysFreeString(*pName);
        *pName = nullptr;
    }
    return hr;
}

// Pointees of the [out, retval] pointers; static because a TYPEDESC only points at them.
const TYPEDESC* ValueTypeDesc(VARTYPE vt)
{
    // Each entry is static storage, so the TYPEDESC pointers handed out in FUNCDESCs stay valid
    // after the FUNCDESC is freed.
    static constexpr TYPEDESC kValues[] = {{nullptr, VT_BSTR},    {nullptr, VT_BOOL},
                                           {nullptr, VT_I4},      {nullptr, VT_R8},
                                           {nullptr, VT_VARIANT}, {nullptr, VT_UNKNOWN}};
    for (const TYPEDESC& desc : kValues) {
        if (desc.vt == vt)
            return &desc;
    }
    // Any other type falls back to the VT_UNKNOWN entry, the last one in the table.
    return &kValues[5];
}

// VT_BYREF|VT_BSTR becomes {pointer to the static VT_BSTR entry, VT_PTR}; plain VT_I4 becomes
// {null, VT_I4}.
TYPEDESC TypeDescOf(VARTYPE vt)
{
    if (vt & VT_BYREF)
        return {ValueTypeDesc(static_cast<VARTYPE>(vt & ~VT_BYREF)), VT_PTR};
    return {nullptr, vt};
}

WORD CountOf(std::size_t n)
{
    // Narrowing cast without a range check: a count above 65535 keeps only its low 16 bits.
    return static_cast<WORD>(n);
}

// One class serves both an interface and a class: exactly one of iface_ and class_ is set.
class CStaticTypeInfo : public CComObjectRoot, public ITypeInfo {
public:
    static std::span<const InterfaceEntry> Interfaces()
    {
        // The interface map lists ITypeInfo only.
        static const InterfaceEntry kMap[] = {Entry<CStaticTypeInfo, ITypeInfo>(IID_ITypeInfo)};
        return kMap;
    }

    // Called once by CreateAndInit right after creation; exactly one of the two arguments is
    // non-null.
    void Init(const InterfaceInfo* iface, const CoclassInfo* coclass)
    {
        iface_ = iface;
        class_ = coclass;
    }

    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override
    {
        if (!ppTypeAttr)
            return E_INVALIDARG;
        *ppTypeAttr = nullptr;
        // Value-initialised, so lcid, cVars, cImplTypes for an interface and the version (when
        // there is no library) stay 0.
        auto* attr = new (std::nothrow) TYPEATTR{};
        if (!attr)
            return E_OUTOFMEMORY;
        attr->memidConstructor = MEMBERID_NIL;
        attr->memidDestructor = MEMBERID_NIL;
        const LibraryInfo* library = iface_ ? iface_->library : class_->library;
        if (library) {
            attr->wMajorVerNum = library->majorVersion;
            attr->wMinorVerNum = library->minorVersion;
        }
        if (iface_) {
            attr->guid = *iface_->iid;
            attr->typekind = iface_->kind;
            attr->cFuncs = CountOf(iface_->members.size());
            // Counts only the seven IUnknown and IDispatch slots, whatever the member count: 7 * 8
            // = 56 bytes with 8-byte pointers.
            attr->cbSizeVft = static_cast<WORD>(kDispatchSlots * sizeof(void*));
            attr->wTypeFlags = iface_->typeFlags;
        } else {
            attr->guid = *class_->clsid;
            attr->typekind = TKIND_COCLASS;
            // Default interface plus the source interface when there is one; ImplementedType
            // accepts exactly these indexes.
            attr->cImplTypes = class_->defaultSource ? 2 : 1;
            attr->wTypeFlags = class_->typeFlags;
        }
        *ppTypeAttr = attr;
        return S_OK;
    }

    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override
    {
        if (!ppFuncDesc)
            return E_INVALIDARG;
        *ppFuncDesc = nullptr;
        // A class has no functions, so every index is out of range for it.
        if (!iface_ || index >= iface_->members.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const MemberInfo& member = iface_->members[index];
        auto* desc = new (std::nothrow) FUNCDESC{};
        ELEMDESC* params = nullptr;
        // A member without parameters leaves lprgelemdescParam null; if the array cannot be
        // allocated, the FUNCDESC is deleted too, so nothing leaks.
        if (desc && member.paramCount) {
            params = new (std::nothrow) ELEMDESC[member.paramCount]{};
            if (!params) {
                delete desc;
                desc = nullptr;
            }
        }
        if (!desc)
            return E_OUTOFMEMORY;
        // member.types and member.params must each hold paramCount entries.
        for (UINT i = 0; i < member.paramCount; ++i) {
            params[i].tdesc = TypeDescOf(member.types[i]);
            params[i].paramdesc.wParamFlags = member.params[i].flags;
        }
        desc->memid = member.id;
        desc->lprgelemdescParam = params;
        desc->funckind = FUNC_DISPATCH;
        // The member's kind is cast directly because INVOKEKIND uses the same bits as the
        // DISPATCH_ flags.
        desc->invkind = static_cast<INVOKEKIND>(member.kind);
        desc->callconv = CC_STDCALL;
        desc->cParams = static_cast<SHORT>(member.paramCount);
        const bool dual = (iface_->typeFlags & TYPEFLAG_FDUAL) != 0;
        // For a dual interface, the byte offset of the member's own slot after the seven dispatch
        // slots, e.g. index 2 with 8-byte pointers gives (7 + 2) * 8 = 72; otherwise 0.
        desc->oVft = dual ? static_cast<SHORT>((kDispatchSlots + index) * sizeof(void*)) : SHORT{0};
        // Every function returns HRESULT; cParamsOpt stays 0.
        desc->elemdescFunc.tdesc = {nullptr, VT_HRESULT};
        *ppFuncDesc = desc;
        return S_OK;
    }

    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override
    {
        if (!rgBstrNames || !pcNames)
            return E_INVALIDARG;
        *pcNames = 0;
        const MemberInfo* member = Find(memid);
        if (!member)
            return TYPE_E_ELEMENTNOTFOUND;
        UINT n = 0;
        // At most paramCount + 1 names: for two parameters, cMaxNames 5 yields 3 names and
        // cMaxNames 2 yields the member and its first parameter.
        for (; n < cMaxNames && n <= member->paramCount; ++n) {
            const char16_t* name = n == 0 ? member->name : member->params[n - 1].name;
            rgBstrNames[n] = SysAllocString(name);
            if (!rgBstrNames[n]) {
                // Frees every name already stored and leaves *pcNames at 0, so a failure hands
                // nothing out.
                while (n > 0)
                    SysFreeString(rgBstrNames[--n]);
                return E_OUTOFMEMORY;
            }
        }
        *pcNames = n;
        return S_OK;
    }

    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override
    {
        if (!pRefType)
            return E_INVALIDARG;
        if (!ImplementedType(index))
            return TYPE_E_ELEMENTNOTFOUND;
        *pRefType = index;
        return S_OK;
    }

    HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override
    {
        if (!pImplTypeFlags)
            return E_INVALIDARG;
        if (!ImplementedType(index))
            return TYPE_E_ELEMENTNOTFOUND;
        *pImplTypeFlags =
            index == 0 ? IMPLTYPEFLAG_FDEFAULT : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
        return S_OK;
    }

    HRESULT GetIDsOfNames(OLECHAR** rgszNames, UINT cNames, MEMBERID* pMemId) override
    {
        // A class has no members: every requested name answers DISPID_UNKNOWN, and the call fails
        // unless no names were asked for.
        if (!iface_) {
            if (!rgszNames || !pMemId)
                return E_INVALIDARG;
            for (UINT i = 0; i < cNames; ++i)
                pMemId[i] = DISPID_UNKNOWN;
            return cNames ? DISP_E_UNKNOWNNAME : S_OK;
        }
        return DispatchGetIDsOfNames(*iface_, rgszNames, cNames, pMemId);
    }

    HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        // Only an interface's type information can invoke; a class's reports no members.
        if (!iface_)
            return DISP_E_MEMBERNOTFOUND;
        return DispatchInvoke(*iface_, pvInstance, memid, wFlags, pDispParams, pVarResult,
                              pExcepInfo, puArgErr);
    }

    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override
    {
        // MEMBERID_NIL documents the type itself from its description's name and help.
        if (memid == MEMBERID_NIL) {
            return iface_ ? StoreDocumentation(iface_->name, iface_->help, pBstrName,
                                               pBstrDocString, pdwHelpContext, pBstrHelpFile)
                          : StoreDocumentation(class_->name, class_->help, pBstrName,
                                               pBstrDocString, pdwHelpContext, pBstrHelpFile);
        }
        // For a class, Find always returns null, so any other id is TYPE_E_ELEMENTNOTFOUND.
        const MemberInfo* member = Find(memid);
        if (!member)
            return TYPE_E_ELEMENTNOTFOUND;
        return StoreDocumentation(member->name, member->help, pBstrName, pBstrDocString,
                                  pdwHelpContext, pBstrHelpFile);
    }

    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (!ImplementedType(hRefType))
            return TYPE_E_ELEMENTNOTFOUND;
        // ImplementedType has already ensured this is a class and that index 1 is only accepted
        // when defaultSource is set.
        const InterfaceInfo* target =
            hRefType == 0 ? class_->defaultInterface : class_->defaultSource;
        // A new type-info object is built on each call; nothing is cached.
        return CreateInterfaceTypeInfo(*target, ppTInfo);
    }

    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override
    {
        if (!ppTLib)
            return E_INVALIDARG;
        *ppTLib = nullptr;
        const LibraryInfo* library = iface_ ? iface_->library : class_->library;
        if (!library)
            return TYPE_E_ELEMENTNOTFOUND;
        // Uses the same numbering as CStaticTypeLib::GetTypeInfo, so GetTypeInfo(*pIndex) on the
        // returned library describes this type again.
        if (pIndex)
            *pIndex = IndexInLibrary(*library);
        return CreateTypeLib(*library, ppTLib);
    }

    void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
    void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override
    {
        if (pFuncDesc) {
            // Array delete matches the new[] in GetFuncDesc; a null array from a parameterless
            // member is a no-op.
            delete[] pFuncDesc->lprgelemdescParam;
            delete pFuncDesc;
        }
    }

private:
    // Linear search by id; the first member with a matching id wins.
    const MemberInfo* Find(MEMBERID memid) const
    {
        if (!iface_)
            return nullptr;
        for (const MemberInfo& member : iface_->members) {
            if (member.id == memid)
                return &member;
        }
        return nullptr;
    }

    bool ImplementedType(UINT index) const
    {
        // Only classes implement types: index 0 always, index 1 only when there is a source
        // interface.
        return class_ && (index == 0 || (index == 1 && class_->defaultSource));
    }

    // Interfaces first, then classes; with three interfaces, the second class is index 4. The
    // match is by pointer, and a description not listed answers 0.
    UINT IndexInLibrary(const LibraryInfo& library) const
    {
        UINT i = 0;
        for (const InterfaceInfo* iface : library.interfaces) {
            if (iface == iface_)
                return i;
            ++i;
        }
        for (const CoclassInfo* coclass : library.classes) {
            if (coclass == class_)
                return i;
            ++i;
        }
        return 0;
    }

    const InterfaceInfo* iface_ = nullptr;
    const CoclassInfo* class_ = nullptr;
};

class CStaticTypeLib : public CComObjectRoot, public ITypeLib {
public:
    static std::span<const InterfaceEntry> Interfaces()
    {
        static const InterfaceEntry kMap[] = {Entry<CStaticTypeLib, ITypeLib>(IID_ITypeLib)};
        return kMap;
    }

    void Init(const LibraryInfo* library) { library_ = library; }

    UINT GetTypeInfoCount() override
    {
        // Interfaces and classes share one index range, interfaces first.
        return static_cast<UINT>(library_->interfaces.size() + library_->classes.size());
    }

    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (index < library_->interfaces.size())
            return CreateInterfaceTypeInfo(*library_->interfaces[index], ppTInfo);
        // With 3 interfaces and 2 classes, index 4 becomes 1 here and picks the second class.
        index -= static_cast<UINT>(library_->interfaces.size());
        if (index < library_->classes.size())
            return CreateClassTypeInfo(*library_->classes[index], ppTInfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override
    {
        if (!pTKind)
            return E_INVALIDARG;
        if (index < library_->interfaces.size()) {
            *pTKind = library_->interfaces[index]->kind;
            return S_OK;
        }
        // The index is at least the interface count here, so the unsigned subtraction cannot wrap.
        if (index - library_->interfaces.size() < library_->classes.size()) {
            *pTKind = TKIND_COCLASS;
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_INVALIDARG;
        *ppTInfo = nullptr;
        // Interfaces are searched before classes, and the first GUID match wins.
        for (const InterfaceInfo* iface : library_->interfaces) {
            if (IsEqualGUID(*iface->iid, guid))
                return CreateInterfaceTypeInfo(*iface, ppTInfo);
        }
        for (const CoclassInfo* coclass : library_->classes) {
            if (IsEqualGUID(*coclass->clsid, guid))
                return CreateClassTypeInfo(*coclass, ppTInfo);
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override
    {
        if (!ppTLibAttr)
            return E_INVALIDARG;
        *ppTLibAttr = nullptr;
        auto* attr = new (std::nothrow) TLIBATTR{};
        if (!attr)
            return E_OUTOFMEMORY;
        attr->guid = *library_->libid;
        // Platform kind is always SYS_WIN32; lcid and wLibFlags stay 0.
        attr->syskind = SYS_WIN32;
        attr->wMajorVerNum = library_->majorVersion;
        attr->wMinorVerNum = library_->minorVersion;
        *ppTLibAttr = attr;
        return S_OK;
    }

    HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override
    {
        // Index -1 documents the library itself.
        if (index == -1) {
            return StoreDocumentation(library_->name, library_->help, pBstrName, pBstrDocString,
                                      pdwHelpContext, pBstrHelpFile);
        }
        CRefPtr<ITypeInfo> type;
        if (index < 0)
            return TYPE_E_ELEMENTNOTFOUND;
        // Any other index builds a temporary type-info object, which the owner releases on return,
        // and asks for its type-level documentation.
        const HRESULT hr = GetTypeInfo(static_cast<UINT>(index), type.AdoptOut());
        if (FAILED(hr))
            return hr;
        return type->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString, pdwHelpContext,
                                      pBstrHelpFile);
    }

    void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

private:
    const LibraryInfo* library_ = nullptr;
};

// *out is null on every failure; on success it holds the creation reference, passed on by Detach
// rather than released.
template <class Object, class Interface, class... Args>
HRESULT CreateAndInit(Interface** out, Args... args)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    CRefPtr<CComObject<Object>> created;
    const HRESULT hr = CComObject<Object>::Create(&created);
    if (FAILED(hr))
        return hr;
    // Init runs before the object is handed out, so callers never see one with neither description
    // set.
    created->Init(args...);
    *out = created.Detach();
    return S_OK;
}

} // namespace

// Type information for one interface, valid while info is.
HRESULT CreateInterfaceTypeInfo(const InterfaceInfo& info, ITypeInfo** out)
{
    return CreateAndInit<CStaticTypeInfo>(out, &info, static_cast<const CoclassInfo*>(nullptr));
}

// Type information for one class, valid while info is.
HRESULT CreateClassTypeInfo(const CoclassInfo& info, ITypeInfo** out)
{
    return CreateAndInit<CStaticTypeInfo>(out, static_cast<const InterfaceInfo*>(nullptr), &info);
}

// A library object over info; every type it hands out is created on request.
HRESULT CreateTypeLib(const LibraryInfo& info, ITypeLib** out)
{
    return CreateAndInit<CStaticTypeLib>(out, &info);
}

} // namespace Platform::Com
