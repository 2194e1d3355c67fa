/*
 * Builds and drives one page-made object on an apartment thread of its own. Create starts the
 * apartment, runs the maker there, requires the object to accept the untrusted-caller and
 * untrusted-data options for IDispatch, and keeps only its IDispatch in dispatch_. Invoke posts
 * each call to that same thread, resolves the name, reverses the arguments into DISPPARAMS and
 * turns the result or EXCEPINFO into a CallOutcome. The destructor has to release dispatch_ on the
 * apartment before stopping it, because dispatch_ is touched nowhere else.
 */
#include "webobject/agent/HostedObject.h"

#include "platform/comlite/ObjectSafety.h"

#include <new>

namespace PellorAgent {

using namespace Platform;

namespace {

constexpr DWORD kSafeForScripting =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
constexpr LCID kUserDefaultLcid = 0x0400;
const IID kIidNull{};

// Takes what Invoke left in EXCEPINFO and frees its strings.
void TakeException(EXCEPINFO* info, HRESULT* hr, std::string* message)
{
    // A deferred fill-in must run before scode or any string is read, since it is what fills them.
    if (info->pfnDeferredFillIn)
        (void)info->pfnDeferredFillIn(info);
    // Only DISP_E_EXCEPTION carries the object's own failure; a zero scode leaves DISP_E_EXCEPTION
    // as the answer.
    if (*hr == DISP_E_EXCEPTION) {
        if (info->scode != 0)
            *hr = info->scode;
        CBstr description;
        // The description moves into the CBstr, which frees it; nulling the field keeps the
        // SysFreeString below from freeing it a second time.
        description.Attach(info->bstrDescription);
        info->bstrDescription = nullptr;
        *message = description.ToUtf8();
    }
    // SysFreeString does nothing on null, so all three are freed whether or not the object set
    // them; nulling them leaves the structure reusable.
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrHelpFile);
    info->bstrDescription = info->bstrSource = info->bstrHelpFile = nullptr;
}

// A missing IObjectSafety and a refused option both come back as E_ACCESSDENIED.
HRESULT RequireSafeForScripting(IUnknown* object)
{
    CRefPtr<IObjectSafety> safety;
    if (FAILED(object->QueryInterface(IID_IObjectSafety,
                                      reinterpret_cast<void**>(safety.AdoptOut()))) ||
        !safety)
        return E_ACCESSDENIED;
    if (FAILED(
            safety->SetInterfaceSafetyOptions(IID_IDispatch, kSafeForScripting, kSafeForScripting)))
        return E_ACCESSDENIED;
    return S_OK;
}

} // namespace

CallOutcome CHostedObject::Create(const Maker& make, std::unique_ptr<CHostedObject>* created)
{
    created->reset();
    CallOutcome outcome;
    // With nothrow, an allocation failure becomes E_OUTOFMEMORY instead of an exception.
    std::unique_ptr<CHostedObject> hosted(new (std::nothrow) CHostedObject);
    if (!hosted) {
        outcome.hr = E_OUTOFMEMORY;
        return outcome;
    }
    outcome.hr = hosted->apartment_.Start();
    if (FAILED(outcome.hr))
        return outcome;
    // The task runs on the apartment thread while hosted is still owned here, so the object is
    // reached through this raw pointer.
    CHostedObject* self = hosted.get();
    // outcome is captured by reference: the maker writes its reason into outcome.message, and
    // Run's HRESULT then becomes outcome.hr.
    outcome.hr = hosted->apartment_.Run([&]() -> HRESULT {
        CRefPtr<IUnknown> object;
        HRESULT hr = make(object.AdoptOut(), &outcome.message);
        if (FAILED(hr))
            return hr;
        // A maker that reports success with no object is treated as unexpected.
        if (!object)
            return E_UNEXPECTED;
        hr = RequireSafeForScripting(object.get());
        if (FAILED(hr)) {
            outcome.message = "the object is not safe for scripting";
            return hr;
        }
        CRefPtr<IDispatch> dispatch;
        hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.AdoptOut()));
        // A QueryInterface that succeeds but leaves the pointer null is answered E_NOINTERFACE.
        if (FAILED(hr) || !dispatch)
            return FAILED(hr) ? hr : E_NOINTERFACE;
        self->dispatch_ = std::move(dispatch);
        return S_OK;
    });
    // A failed creation released whatever was made on the thread; the destructor ends it.
    if (SUCCEEDED(outcome.hr))
        *created = std::move(hosted);
    return outcome;
}

CHostedObject::~CHostedObject()
{
    (void)apartment_.Run([this]() -> HRESULT {
        // The object was made on the apartment thread, so its last reference is dropped there
        // before the thread is stopped.
        dispatch_.Reset();
        return S_OK;
    });
    apartment_.Stop();
}

CallOutcome CHostedObject::Invoke(const std::u16string& member, WORD flags,
                                  std::vector<CVariant>& args)
{
    CallOutcome outcome;
    outcome.hr = apartment_.Run([&]() -> HRESULT {
        if (!dispatch_)
            return RPC_E_DISCONNECTED;
        // GetIDsOfNames takes non-const OLECHAR pointers, so the const member is copied into a
        // buffer it may point into.
        std::u16string name = member;
        OLECHAR* names[] = {name.data()};
        DISPID dispid = DISPID_UNKNOWN;
        HRESULT hr = dispatch_->GetIDsOfNames(kIidNull, names, 1, kUserDefaultLcid, &dispid);
        if (FAILED(hr))
            return hr;

        // rgvarg borrows the arguments: Invoke never frees an in-argument, and args keeps
        // owning them.
        std::vector<VARIANT> reversed(args.size());
        // DISPPARAMS lists arguments last first: args [a, b, c] become reversed [c, b, a].
        for (std::size_t i = 0; i < args.size(); ++i)
            reversed[args.size() - 1 - i] = args[i].value();
        // No named arguments are passed; the count is the size of args.
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                          static_cast<UINT>(reversed.size()), 0};
        CVariant result;
        EXCEPINFO exception{};
        UINT argError = 0;
        hr = dispatch_->Invoke(dispid, kIidNull, kUserDefaultLcid, flags, &params,
                               result.AdoptOut(), &exception, &argError);
        // Runs on success too, so any strings the object left in EXCEPINFO are freed either way.
        TakeException(&exception, &hr, &outcome.message);
        if (FAILED(hr))
            return hr;
        // A result with no JSON form fails the whole call with DISP_E_BADVARTYPE, although the
        // member has already run.
        return VariantToJson(result.value(), &outcome.value);
    });
    return outcome;
}

} // namespace PellorAgent
