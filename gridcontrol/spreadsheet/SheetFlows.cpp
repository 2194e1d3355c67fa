#include "gridcontrol/spreadsheet/SheetFlows.h"

#include "gridcontrol/model/RowTable.h"
#include "gridcontrol/spreadsheet/SheetIo.h"
#include "platform/comlite/NoThrow.h"

namespace PellorList {
namespace {

constexpr int kLoadColumns = 11;
constexpr int kDropColumns = 7;

bool FitsFileNameBuffer(std::u16string_view name)
{
    return name.size() < kFileNameBuffer;
}

// Empties the grid's text columns and writes table in, but only once the read succeeded. With
// skipCaptions, a first row that is exactly the export's caption row is not taken as data.
HRESULT Import(CGridModel& model, IAutomation& automation, std::u16string_view fileName,
               int columns, int skipRows, bool skipCaptions)
{
    RowTable table;
    if (FAILED(ReadSheet(automation, fileName, table, columns, skipRows)))
        return E_FAIL;
    if (skipCaptions && !table.empty() && table.front() == CaptionRow())
        table.erase(table.begin());
    model.Clear();
    return FromTable(model, table) > 0 ? S_OK : E_FAIL;
}

} // namespace

HRESULT LoadExcel(CGridModel& model, const SheetServices& services)
{
    return HResultOf([&]() -> HRESULT {
               std::u16string fileName;
               FileDialogRequest request{services.owner, kLoadDialogTitle, {}};
               if (!services.dialogs->ChooseOpenFile(request, &fileName) ||
                   !FitsFileNameBuffer(fileName))
                   return E_FAIL;
               return Import(model, *services.automation, fileName, kLoadColumns, 0, true);
           }) == S_OK
               ? S_OK
               : E_FAIL;
}

HRESULT SaveExcel(const CGridModel& model, const SheetServices& services,
                  std::u16string_view proposedName)
{
    return HResultOf([&]() -> HRESULT {
               // The proposal is cut to what the file-name box holds.
               std::u16string_view proposal =
                   proposedName.substr(0, std::min(proposedName.size(), kFileNameBuffer - 1));
               std::u16string fileName;
               FileDialogRequest request{services.owner, kSaveDialogTitle, proposal};
               if (!services.dialogs->ChooseSaveFile(request, &fileName) ||
                   !FitsFileNameBuffer(fileName))
                   return E_FAIL;
               return SUCCEEDED(WriteSheet(*services.automation, fileName, ToTable(model)))
                          ? S_OK
                          : E_FAIL;
           }) == S_OK
               ? S_OK
               : E_FAIL;
}

HRESULT DropFile(CGridModel& model, std::u16string_view path, IAutomation& automation)
{
    return HResultOf([&]() -> HRESULT {
               if (path.empty() || !FitsFileNameBuffer(path))
                   return E_FAIL;
               // The dropped file's first row is its header; the grid's rows stay as they are.
               return Import(model, automation, path, kDropColumns, 1, false);
           }) == S_OK
               ? S_OK
               : E_FAIL;
}

} // namespace PellorList
