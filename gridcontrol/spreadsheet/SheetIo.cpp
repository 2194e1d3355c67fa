#include "gridcontrol/spreadsheet/SheetIo.h"

#include "platform/comlite/NoThrow.h"

namespace PellorList {
namespace {

// Reading ends at this many consecutive rows whose column 1 is empty.
constexpr int kEmptyRowsToStop = 10;

// Item(row, column) as text: a value that is not a string is converted; one that still is not
// a string counts as empty.
HRESULT CellText(IRange& cells, long row, long column, std::u16string* text)
{
    Platform::CVariant value;
    if (HRESULT hr = cells.GetItem(row, column, value.get()); FAILED(hr))
        return hr;
    if (value.vt() != VT_BSTR) {
        if (HRESULT hr = value.ChangeType(VT_BSTR); FAILED(hr))
            return hr;
    }
    text->clear();
    if (value.vt() == VT_BSTR && value.value().bstrVal != nullptr)
        text->assign(value.value().bstrVal, SysStringLen(value.value().bstrVal));
    return S_OK;
}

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
    HRESULT hr = app.GetWorkbooks(&books);
    if (SUCCEEDED(hr))
        hr = books->Open(fileName, &book);
    if (SUCCEEDED(hr))
        hr = book->GetWorksheets(&sheets);
    if (SUCCEEDED(hr))
        hr = sheets->Item(1, &sheet);
    if (SUCCEEDED(hr))
        hr = sheet->GetCells(&cells);
    if (FAILED(hr))
        return hr;

    long row = skipRows;
    int emptyRun = 0;
    std::u16string text;
    while (emptyRun < kEmptyRowsToStop) {
        ++row;
        if (hr = CellText(*cells, row, 1, &text); FAILED(hr))
            return hr;
        if (text.empty()) {
            ++emptyRun;
            continue;
        }
        emptyRun = 0;
        std::vector<std::u16string>& cellsOfRow = out.emplace_back();
        cellsOfRow.push_back(text);
        for (long column = 2; column <= columns; ++column) {
            if (hr = CellText(*cells, row, column, &text); FAILED(hr))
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

    Platform::CVariant value;
    for (std::size_t f = 0; f < table.size(); ++f) {
        for (std::size_t i = 0; i < table[f].size(); ++i) {
            if (hr = value.SetBstr(table[f][i]); FAILED(hr))
                return hr;
            hr = cells->PutItem(static_cast<long>(f + 1), static_cast<long>(i + 1),
                                value.value());
            if (FAILED(hr))
                return hr;
        }
    }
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

HRESULT ReadSheet(IAutomation& automation, std::u16string_view fileName, RowTable& out,
                  int columns, int skipRows)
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
