#include "gridcontrol/spreadsheet/SheetIo.h"

#include "platform/comlite/NoThrow.h"

#include <algorithm>

namespace PellorList {
namespace {

// Reading ends at this many consecutive rows whose column 1 is empty.
constexpr int kEmptyRowsToStop = 10;

// The rows the walk takes from one block read at a time; a sheet of a few thousand rows comes
// in one call.
constexpr long kBlockRows = 4096;

// A cell's value as text: a value that is not a string is converted; one that still is not a
// string counts as empty.
HRESULT TextOf(const VARIANT& value, std::u16string* text)
{
    Platform::CVariant converted;
    const VARIANT* source = &value;
    if (value.vt != VT_BSTR) {
        if (HRESULT hr = VariantChangeType(converted.get(), &value, 0, VT_BSTR); FAILED(hr))
            return hr;
        source = &converted.value();
    }
    text->clear();
    if (source->vt == VT_BSTR && source->bstrVal != nullptr)
        text->assign(source->bstrVal, SysStringLen(source->bstrVal));
    return S_OK;
}

// The cells the walk reads: rows up to ten after the end of the used range (every row after it
// is empty, so the walk stops within those ten) come from block reads of columns 1..columns,
// kBlockRows at a time and only once the walk gets there. Only a walk that runs into the end of
// the sheet reads past it, cell by cell, and fails there as it always did.
class SheetCells {
public:
    SheetCells(IRange& cells, long lastUsedRow, long lastRow, long columns)
        : cells_(cells), blockEnd_(std::min(lastUsedRow + kEmptyRowsToStop, lastRow)),
          columns_(std::max(columns, 1L))
    {
    }

    HRESULT Text(long row, long column, std::u16string* text)
    {
        if (row <= blockEnd_ && column <= columns_) {
            if (row < first_ || row >= first_ + rows_) {
                if (HRESULT hr = Load(row); FAILED(hr))
                    return hr;
            }
            return TextOf(
                block_[static_cast<std::size_t>((row - first_) * columns_ + column - 1)].value(),
                text);
        }
        Platform::CVariant value;
        if (HRESULT hr = cells_.GetItem(row, column, value.get()); FAILED(hr))
            return hr;
        return TextOf(value.value(), text);
    }

private:
    HRESULT Load(long row)
    {
        const long rows = std::min(kBlockRows, blockEnd_ - row + 1);
        first_ = row;
        rows_ = 0;
        if (HRESULT hr = cells_.GetBlock(row, 1, rows, columns_, &block_); FAILED(hr))
            return hr;
        if (block_.size() != static_cast<std::size_t>(rows * columns_))
            return E_UNEXPECTED;
        rows_ = rows;
        return S_OK;
    }

    IRange& cells_;
    const long blockEnd_;
    const long columns_;
    long first_ = 0;
    long rows_ = 0;
    ValueBlock block_;
};

// The objects below the application live only inside these functions, so they are released,
// on every path, before the application quits.
HRESULT ReadWith(IApplication& app, std::u16string_view fileName, RowTable& out, int columns,
                 int skipRows)
{
    std::unique_ptr<IWorkbooks> books;
    std::unique_ptr<IWorkbook> book;
    std::unique_ptr<IWorksheets> sheets;
    std::unique_ptr<IWorksheet> sheet;
    std::unique_ptr<IRange> cells;
    long lastUsedRow = 0;
    long lastRow = 0;
    HRESULT hr = app.GetWorkbooks(&books);
    if (SUCCEEDED(hr))
        hr = books->Open(fileName, &book);
    if (SUCCEEDED(hr))
        hr = book->GetWorksheets(&sheets);
    if (SUCCEEDED(hr))
        hr = sheets->Item(1, &sheet);
    if (SUCCEEDED(hr))
        hr = sheet->GetCells(&cells);
    if (SUCCEEDED(hr))
        hr = sheet->GetLastUsedRow(&lastUsedRow, &lastRow);
    if (FAILED(hr))
        return hr;

    // The walk over the sheet, on values that mostly come from block reads.
    SheetCells sheetCells(*cells, lastUsedRow, lastRow, columns);
    long row = skipRows;
    int emptyRun = 0;
    std::u16string text;
    while (emptyRun < kEmptyRowsToStop) {
        ++row;
        if (hr = sheetCells.Text(row, 1, &text); FAILED(hr))
            return hr;
        if (text.empty()) {
            ++emptyRun;
            continue;
        }
        emptyRun = 0;
        std::vector<std::u16string>& cellsOfRow = out.emplace_back();
        cellsOfRow.push_back(text);
        for (long column = 2; column <= columns; ++column) {
            if (hr = sheetCells.Text(row, column, &text); FAILED(hr))
                return hr;
            cellsOfRow.push_back(text);
        }
    }
    return S_OK;
}

HRESULT WriteWith(IApplication& app, std::u16string_view fileName, const RowTable& table)
{
    std::unique_ptr<IWorkbooks> books;
    std::unique_ptr<IWorkbook> book;
    std::unique_ptr<IWorksheets> sheets;
    std::unique_ptr<IWorksheet> sheet;
    std::unique_ptr<IRange> cells;
    HRESULT hr = app.GetWorkbooks(&books);
    if (SUCCEEDED(hr))
        hr = books->Add(&book);
    if (SUCCEEDED(hr))
        hr = book->GetWorksheets(&sheets);
    if (SUCCEEDED(hr))
        hr = sheets->Add(&sheet);
    if (SUCCEEDED(hr))
        hr = sheet->GetCells(&cells);
    if (FAILED(hr))
        return hr;

    if (hr = cells->PutRows(1, 1, table); FAILED(hr))
        return hr;
    if (hr = app.PutDisplayAlerts(false); FAILED(hr))
        return hr;
    return sheet->SaveAs(fileName);
}

// Runs work on a new application and quits it on every path; the first failure wins.
template <typename Work> HRESULT WithApplication(IAutomation& automation, Work&& work)
{
    return HResultOf([&]() -> HRESULT {
        std::unique_ptr<IApplication> app;
        if (HRESULT hr = automation.CreateApplication(&app); FAILED(hr))
            return hr;
        HRESULT hr = work(*app);
        HRESULT quit = app->Quit();
        return FAILED(hr) ? hr : quit;
    });
}

} // namespace

HRESULT ReadSheet(IAutomation& automation, std::u16string_view fileName, RowTable& out, int columns,
                  int skipRows)
{
    return WithApplication(automation, [&](IApplication& app) {
        return ReadWith(app, fileName, out, columns, skipRows);
    });
}

HRESULT WriteSheet(IAutomation& automation, std::u16string_view fileName, const RowTable& table)
{
    return WithApplication(automation,
                           [&](IApplication& app) { return WriteWith(app, fileName, table); });
}

} // namespace PellorList
