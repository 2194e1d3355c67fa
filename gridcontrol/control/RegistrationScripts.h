// The module's two registration scripts (the registrar's grammar, see
// platform/registry/Registrar.h), compiled in from PellorList.rgs and PellorListview.rgs at
// build time. Registration runs them in this order and unregistration in the reverse one.
//
// The static type tables (PellorListTypes.h) are the type library, so registering it writes
// only the class's TypeLib key.
#pragma once

#include <string_view>

namespace PellorList {

extern const std::string_view kAppIdScript; // AppID\{00A3...} and AppID\PellorList.DLL
extern const std::string_view kClassScript; // the ProgIDs and CLSID\{8539...}

} // namespace PellorList
