/*
 * Drives an automation object through IDispatch by member name. Create makes an in-process
 * instance from a ProgID; IdOf resolves names to DISPIDs once and caches them until Release or the
 * next Create; Call, Get and Put reverse the arguments into DISPPARAMS order and share Invoke.
 * GetText is Get followed by a conversion to text.
 */
#include "tools/pellor-sender/DispatchClient.h"

#include "platform/registry/Activation.h"

namespace PellorSender {

using Platform::CVariant;

CVariant TextArg(std::u16string_view text)
{
    CVariant v;
    (void)v.SetBstr(text);
    return v;
}

CVariant IntArg(std::int32_t value)
{
    CVariant v;
    v.SetI4(value);
    return v;
}

HRESULT CDispatchClient::Create(const std::u16string& progId)
{
    // Dropping the old object and cache first means a failed Create leaves the client empty, and
    // IdOf then returns E_POINTER.
    Release();
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr))
        return hr;
    IDispatch* dispatch = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr))
        return hr;
    dispatch_ = Platform::CRefPtr<IDispatch>::Adopt(dispatch);
    return S_OK;
}

void CDispatchClient::Release()
{
    ids_.clear();
    dispatch_ = nullptr;
}

HRESULT CDispatchClient::IdOf(const std::u16string& name, DISPID* id)
{
    if (!dispatch_.get())
        return E_POINTER;
    if (auto found = ids_.find(name); found != ids_.end()) {
        *id = found->second;
        return S_OK;
    }
    // GetIDsOfNames takes non-const name pointers, so a local copy is passed rather than the
    // caller's string.
    std::u16string copy = name;
    OLECHAR* names[] = {copy.data()};
    const HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, id);
    // Only successful lookups are cached; a failing name is asked for again on each call.
    if (SUCCEEDED(hr))
        ids_.emplace(name, *id);
    return hr;
}

HRESULT CDispatchClient::Invoke(DISPID id, WORD flags, std::vector<VARIANT>& reversed,
                                DISPID* named, UINT namedCount, CVariant* result)
{
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), named,
                      static_cast<UINT>(reversed.size()), namedCount};
    EXCEPINFO exception{};
    UINT argError = 0;
    CVariant answer;
    const HRESULT hr = dispatch_->Invoke(id, IID_NULL, 0, flags, &params, answer.AdoptOut(),
                                         &exception, &argError);
    // The callee fills these strings when it reports an exception and the caller owns them;
    // SysFreeString ignores null, so freeing works whether or not they were set.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (result)
        *result = FAILED(hr) ? CVariant() : std::move(answer);
    return hr;
}

namespace {

// The arguments in DISPPARAMS order (last first). The VARIANTs are shallow views of the
// caller's values, which outlive the call; Invoke does not take them over.
std::vector<VARIANT> Reversed(const std::vector<CVariant>& args)
{
    std::vector<VARIANT> reversed;
    // One spare slot, so Put's insert of the new value does not reallocate.
    reversed.reserve(args.size() + 1);
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(it->value());
    return reversed;
}

} // namespace

HRESULT CDispatchClient::Call(const std::u16string& name, const std::vector<CVariant>& args,
                              CVariant* result)
{
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = IdOf(name, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> reversed = Reversed(args);
    return Invoke(id, DISPATCH_METHOD, reversed, nullptr, 0, result);
}

HRESULT CDispatchClient::Get(const std::u16string& name, const std::vector<CVariant>& args,
                             CVariant* result)
{
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = IdOf(name, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> reversed = Reversed(args);
    return Invoke(id, DISPATCH_PROPERTYGET, reversed, nullptr, 0, result);
}

HRESULT CDispatchClient::Put(const std::u16string& name, const std::vector<CVariant>& args,
                             const CVariant& value)
{
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = IdOf(name, &id);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> reversed = Reversed(args);
    // Index 0 is the last argument in DISPPARAMS order, so the new value goes there, and a
    // property put must name it DISPID_PROPERTYPUT.
    reversed.insert(reversed.begin(), value.value());
    DISPID named = DISPID_PROPERTYPUT;
    return Invoke(id, DISPATCH_PROPERTYPUT, reversed, &named, 1, nullptr);
}

HRESULT CDispatchClient::GetText(const std::u16string& name, const std::vector<CVariant>& args,
                                 std::u16string* text)
{
    CVariant value;
    HRESULT hr = Get(name, args, &value);
    if (FAILED(hr))
        return hr;
    if (value.vt() != VT_BSTR) {
        // A non-text value, such as an integer, is converted in place to its text form.
        hr = value.ChangeType(VT_BSTR);
        if (FAILED(hr))
            return hr;
    }
    const BSTR bstr = value.value().bstrVal;
    // A null BSTR stands for empty text; SysStringLen of null is 0.
    text->assign(bstr ? bstr : u"", SysStringLen(bstr));
    return S_OK;
}

} // namespace PellorSender
