// The spreadsheet object model on LibreOffice Calc, driven through its C++ UNO API.
//
// One headless office serves the whole process: it is started by the first CreateApplication
// (about a second) and kept, because starting one per call would make every import and export
// wait for it. Each application object still stands alone, as the routines expect: Quit, or the
// release of its last object, closes the documents that application opened or made, unsaved;
// the office itself stays up for the next one. ShutdownLibreOffice ends it (also run at exit).
//
// A desktop without LibreOffice gets CO_E_SERVER_EXEC_FAILURE from CreateApplication.
#pragma once

#include "gridcontrol/spreadsheet/Automation.h"

namespace PellorList {

// The process-wide LibreOffice automation; safe to call from any thread.
IAutomation& LibreOfficeAutomation();

// Ends the shared office, if one was started; the next CreateApplication starts a new one.
void ShutdownLibreOffice();

} // namespace PellorList
