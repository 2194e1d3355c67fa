// The grid's clipboard operations on the application's clipboard (QGuiApplication::clipboard).
//
// Copy and Cut put the selected cells' text as text/plain in the thread's codeset; Paste takes
// the first structured form offered (CSV, LibreOffice's tab-separated form, an HTML table),
// else text/plain: the parsing is the model's (ClipboardText.h). Without a QGuiApplication, or off
// its thread, there is no clipboard: every function then does nothing (Cut empties nothing either).
#pragma once

#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/model/GridSelection.h"

namespace PellorList {

// Each returns true when the clipboard was used (read or written).
bool CopyToClipboard(const CGridModel& model, const CGridSelection& selection);
bool CutToClipboard(CGridModel& model, const CGridSelection& selection);
bool PasteFromClipboard(CGridModel& model, const CGridSelection& selection);

} // namespace PellorList
