// The grid module's exports: the five entry points of an in-process server, over the COM
// module helpers. Nothing else leaves the module (PellorList.map).
#include "gridcontrol/control/IPellorListview.h"
#include "gridcontrol/control/PellorListview.h"
#include "gridcontrol/control/RegistrationScripts.h"
#include "platform/comlite/ClassFactoryImpl.h"
#include "platform/comlite/Module.h"
#include "platform/registry/Registrar.h"

#define PELLORLIST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Platform::Com::ClassEntry;
using Platform::Com::ModuleInfo;

const ClassEntry kClasses[] = {
    {&CLSID_PellorListview,
     &Platform::Com::CClassFactory<PellorList::CPellorListview>::GetClassObject},
};
const std::string_view kScripts[] = {PellorList::kAppIdScript, PellorList::kClassScript};
const ModuleInfo kModule{kClasses, kScripts, &Platform::Registry::RunScript};

} // namespace

PELLORLIST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    return Platform::Com::ModuleGetClassObject(kModule, clsid, riid, object);
}

PELLORLIST_EXPORT HRESULT DllCanUnloadNow()
{
    return Platform::Com::ModuleCanUnloadNow();
}

PELLORLIST_EXPORT HRESULT DllRegisterServer()
{
    return Platform::Com::ModuleRegister(kModule, Platform::Registry::Hive::Machine);
}

PELLORLIST_EXPORT HRESULT DllUnregisterServer()
{
    return Platform::Com::ModuleUnregister(kModule, Platform::Registry::Hive::Machine);
}

PELLORLIST_EXPORT HRESULT DllInstall(BOOL install, const char16_t* cmdLine)
{
    return Platform::Com::ModuleInstall(kModule, install, cmdLine);
}

// The exports keep the types the activation layer looks them up with.
static_assert(std::is_same_v<decltype(&DllGetClassObject), PFN_DllGetClassObject>);
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), PFN_DllCanUnloadNow>);
static_assert(std::is_same_v<decltype(&DllRegisterServer), PFN_DllRegisterServer>);
static_assert(std::is_same_v<decltype(&DllUnregisterServer), PFN_DllUnregisterServer>);
static_assert(std::is_same_v<decltype(&DllInstall), PFN_DllInstall>);
