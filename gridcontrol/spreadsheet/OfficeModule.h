// The seam between the grid and its office module, libPellorListOffice.so: the one library of
// the grid that links LibreOffice's UNO runtime. The grid opens it with dlopen at the first
// CreateApplication (LibreOfficeAutomation.h), so a process that never imports or exports a
// sheet never loads UNO and the office's private libraries.
//
// The module exports one C function, kOfficeModuleEntry, of type PFN_OfficeModule. Everything
// else crosses as the C++ interfaces below and in Automation.h, so both sides must be built from
// the same headers: kOfficeModuleVersion changes whenever one of them does.
#pragma once

#include "gridcontrol/spreadsheet/Automation.h"

namespace PellorList {

// The module's file name; it is installed beside libPellorList.so.
inline constexpr const char* kOfficeModuleFile = "libPellorListOffice.so";
// The name of its entry point.
inline constexpr const char* kOfficeModuleEntry = "PellorListOfficeModule";
// The interfaces' revision: raise it with every change to this file or to Automation.h.
inline constexpr unsigned kOfficeModuleVersion = 1;

// What the module offers. The object lives as long as the process; it is never released.
class IOfficeModule {
public:
    // The LibreOffice automation: every member may be called from any thread.
    virtual IAutomation& Automation() = 0;
    // Ends the module's shared office, if one was started; the next CreateApplication starts a
    // new one. Also run at exit.
    virtual void Shutdown() = 0;

protected:
    ~IOfficeModule() = default;
};

// The entry point. S_OK with *module set when `version` is kOfficeModuleVersion as the module
// was built; E_NOINTERFACE for another version and E_POINTER for a null module, *module then
// left untouched.
using PFN_OfficeModule = HRESULT (*)(unsigned version, IOfficeModule** module);

} // namespace PellorList
