// The grid's spreadsheet members: LoadExcel, SaveExcel, SaveExcel2 and the file drop, over the
// grid's model. Every failure answers E_FAIL; nothing is shown to the user but the dialogs.
#pragma once

#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/spreadsheet/Automation.h"
#include "gridcontrol/spreadsheet/FileDialogs.h"
#include "gridcontrol/spreadsheet/LibreOfficeAutomation.h"

#include <string_view>

namespace PellorList {

// Where the flows get their dialogs, their spreadsheet application and the dialogs' owner
// window. Nothing here is owned; the defaults are the Qt dialogs and LibreOffice.
struct SheetServices {
    IFileDialogs* dialogs = &QtFileDialogs();
    IAutomation* automation = &LibreOfficeAutomation();
    QWidget* owner = nullptr;
};

// Asks for a file and imports its first sheet (11 columns) into the grid from row 0, after
// emptying columns 1..11; a leading apostrophe is removed from each text. A first row that is
// exactly the grid's captions (what SaveExcel writes there) is skipped; any other first row is
// data. S_OK when at least one row came in. E_FAIL when the dialog was cancelled or the read failed
// (the grid is untouched), or when the sheet gave no row (the grid has been emptied).
HRESULT LoadExcel(CGridModel& model, const SheetServices& services = {});

// Asks for a file name (the box first holding proposedName) and saves the captions and all
// 1000 rows of columns 1..11 there, the number columns' texts kept as text. S_OK when written;
// E_FAIL when the dialog was cancelled or the save failed.
HRESULT SaveExcel(const CGridModel& model, const SheetServices& services = {},
                  std::u16string_view proposedName = {});

// A spreadsheet dropped on the grid. The grid keeps its 1000 numbered rows: the first sheet
// row is a header and is skipped, 7 columns are read, and after a successful read columns
// 1..11 are emptied and the rows fill the grid from row 0, columns 1..7, as LoadExcel does.
// S_OK when at least one row came in; E_FAIL otherwise (the grid untouched when the read
// failed or the path does not fit a file-name buffer).
HRESULT DropFile(CGridModel& model, std::u16string_view path,
                 IAutomation& automation = LibreOfficeAutomation());

} // namespace PellorList
