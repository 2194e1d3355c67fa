// The module's exports: the five entry points of an in-process server, over the COM layer's
// module helpers. Nothing else leaves the module (PellorCOM.map).
#include "platform/comlite/ClassFactoryImpl.h"
#include "platform/comlite/Module.h"
#include "platform/comlite/ModuleExports.h"
#include "platform/registry/Registrar.h"
#include "webobject/IPellorWeb.h"
#include "webobject/PellorWeb.h"
#include "webobject/RegistrationScripts.h"

namespace {

using Platform::Com::ClassEntry;
using Platform::Com::ModuleInfo;

const ClassEntry kClasses[] = {
    {&CLSID_PellorWeb, &Platform::Com::CClassFactory<PellorCOM::CPellorWeb>::GetClassObject},
};
const std::string_view kScripts[] = {PellorCOM::kAppIdScript, PellorCOM::kClassScript};
const ModuleInfo kModule{kClasses, kScripts, &Platform::Registry::RunScript};

} // namespace

COMLITE_MODULE_EXPORTS(kModule);
