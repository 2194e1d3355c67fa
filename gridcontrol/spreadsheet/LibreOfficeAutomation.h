// The spreadsheet object model on LibreOffice Calc, as the grid's flows reach it: through the
// office module (OfficeModule.h), opened at the first CreateApplication and kept loaded until
// the process ends. UNO and the office's libraries come into the process with it, not before.
//
// One headless office serves the whole process, started by the first CreateApplication (about
// a second) and kept for the next one; ShutdownLibreOffice ends it (also run at exit).
//
// A desktop without LibreOffice gets CO_E_SERVER_EXEC_FAILURE from CreateApplication. A module
// that cannot be used (missing, without its entry point, of another version) gets the same
// code, so a caller sees one failure whatever kept the office from starting; the reason goes to
// the debug output, one line per failed load.
#pragma once

#include "gridcontrol/spreadsheet/Automation.h"
#include "gridcontrol/spreadsheet/OfficeModule.h"

#include <mutex>
#include <string>

namespace PellorList {

// An automation that forwards to the office module at `path`, loading it at the first
// CreateApplication. A failed load is not remembered: the next call tries again (and writes its
// own line). A loaded module is never closed: UNO keeps threads in its code.
class COfficeModuleAutomation final : public IAutomation {
public:
    explicit COfficeModuleAutomation(std::string path);
    COfficeModuleAutomation(const COfficeModuleAutomation&) = delete;
    COfficeModuleAutomation& operator=(const COfficeModuleAutomation&) = delete;

    HRESULT CreateApplication(std::unique_ptr<IApplication>* app) override;
    // The module's Shutdown when it was loaded; nothing otherwise.
    void Shutdown();
    // Takes `path` for the next load; no effect once a module was loaded.
    void SetPath(std::string path);

private:
    HRESULT Load(IOfficeModule** module);

    // State below is protected by mutex_.
    std::mutex mutex_;
    std::string path_;
    IOfficeModule* module_ = nullptr;
};

// The process-wide automation over kOfficeModuleFile in the folder of the file this code is
// linked into: libPellorList.so, or a program that links the grid's flows itself (which names
// the module with SetOfficeModulePath). Safe to call from any thread.
IAutomation& LibreOfficeAutomation();

// Ends the shared office, if the module was loaded and started one; the next CreateApplication
// starts a new one.
void ShutdownLibreOffice();

// Makes the process-wide automation load the module from `path` (no effect once it loaded
// one). For programs that link the grid's flows statically: tests and the bench probe.
void SetOfficeModulePath(std::string path);

} // namespace PellorList
