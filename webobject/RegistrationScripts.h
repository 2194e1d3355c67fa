// The module's two registration scripts (the registrar's grammar, see
// platform/registry/Registrar.h), compiled in from PellorCOM.rgs and PellorWeb.rgs at build
// time. Registration runs them in this order and unregistration in the reverse one.
//
// The type library has no file here: the static type tables (PellorWebTypes.h) are the type
// library, so registering it writes only the class's TypeLib key.
#pragma once

#include <string_view>

namespace PellorCOM {

extern const std::string_view kAppIdScript; // AppID\{46D4...} and AppID\PellorCOM.DLL
extern const std::string_view kClassScript; // the ProgIDs and CLSID\{3C47...}

} // namespace PellorCOM
