// The grid module's exports: the five entry points of an in-process server, over the COM
// module helpers. Nothing else leaves the module (PellorList.map).
#include "gridcontrol/control/IPellorListview.h"
#include "gridcontrol/control/PellorListview.h"
#include "gridcontrol/control/RegistrationScripts.h"
#include "platform/comlite/ClassFactoryImpl.h"
#include "platform/comlite/Module.h"
#include "platform/comlite/ModuleExports.h"
#include "platform/registry/Registrar.h"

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

COMLITE_MODULE_EXPORTS(kModule);
