// What the agent takes from the registry: the classes it may make, and the origins it answers
// beside the loopback ones.
#include "platform/comlite/Guid.h"
#include "platform/registry/Activation.h"
#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"
#include "webobject/agent/AgentOptions.h"
#include "webobject/agent/HostedObject.h"
#include "webobject/agent/OriginPolicy.h"

namespace PellorAgent {

HRESULT CreateRegisteredObject(const std::u16string& progId, IUnknown** object)
{
    *object = nullptr;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(object));
}

HRESULT CreateRegisteredControl(const std::u16string& clsidText, IUnknown** object,
                                std::string* why)
{
    namespace Registry = Platform::Registry;
    *object = nullptr;
    CLSID clsid{};
    if (FAILED(CLSIDFromString(clsidText.c_str(), &clsid))) {
        *why = "not a class identifier";
        return CO_E_CLASSSTRING;
    }
    const std::string key = "CLSID\\" + Platform::Utf16ToUtf8(GuidToString(clsid));
    if (!Registry::KeyExists(Registry::Root::HKCR, key)) {
        *why = "the class is not registered";
        return REGDB_E_CLASSNOTREG;
    }
    // A browser puts only controls in a page's <object>; any other registered class stays out.
    if (!Registry::KeyExists(Registry::Root::HKCR, key + "\\Control")) {
        *why = "the class is not registered as a control";
        return E_ACCESSDENIED;
    }
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(object));
    if (FAILED(hr))
        *why = "the control could not be made";
    return hr;
}

std::vector<std::string> RegisteredOrigins(std::vector<std::string>* ignored,
                                           std::vector<std::string>* untrusted)
{
    namespace Registry = Platform::Registry;
    std::vector<std::string> origins;
    for (Registry::Root root : {Registry::Root::HKCU, Registry::Root::HKLM}) {
        // Whoever could write the hive could add their own page to the list.
        std::vector<Registry::Value> values;
        const HRESULT read = Registry::EnumValues(root, kAllowedOriginsKey, &values);
        if (read == Registry::HR_HIVE_UNTRUSTED) {
            std::string why;
            const auto hive =
                root == Registry::Root::HKCU ? Registry::Hive::User : Registry::Hive::Machine;
            // Refused as a hive others could change (the same code also means unreadable).
            if (FAILED(Registry::CheckHiveTrust(hive, &why)) && untrusted)
                untrusted->push_back(std::move(why));
            continue;
        }
        if (FAILED(read))
            continue;
        for (const auto& value : values) {
            if (value.type == Registry::ValueType::String && ParseOrigin(value.text, true))
                origins.push_back(value.text);
            else if (ignored)
                ignored->push_back(value.text);
        }
    }
    return origins;
}

} // namespace PellorAgent
