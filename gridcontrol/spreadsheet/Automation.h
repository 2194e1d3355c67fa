// The spreadsheet application's object model, reduced to the members the grid's import and
// export use, so the routines can run against LibreOffice Calc or a test's fake.
//
// Conventions:
// 1. Every member returns an HRESULT and throws nothing. A failure leaves the out-parameter
//    untouched (an empty pointer, a VT_EMPTY value).
// 2. Objects are handed out as std::unique_ptr: the caller owns each one, and destroying it is
//    the release. Objects are independent of one another's lifetime, but all of them belong to
//    the application they came from: after Quit only their destruction is valid.
// 3. Rows and columns count from 1, as in the sheet.
#pragma once

#include "platform/comlite/Dispatch.h"
#include "platform/comlite/Variant.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PellorList {

// The values of a block of cells, row by row: the cell at (r, c) of the block is [r * columns + c].
using ValueBlock = std::vector<Platform::CVariant>;
// Texts by rows; the rows may differ in length.
using TextRows = std::vector<std::vector<std::u16string>>;

// A cell range; only the sheet's Cells range is used.
class IRange {
public:
    virtual ~IRange() = default;
    // Item(row, column) read as a property: VT_EMPTY for an empty cell, VT_R8 for a number,
    // VT_BSTR for text, VT_BOOL for a logical value, VT_ERROR for a formula error.
    // *value must be VT_EMPTY on entry; the caller clears it.
    virtual HRESULT GetItem(long row, long column, VARIANT* value) = 0;
    // Item(row, column) written as a property. A VT_BSTR is taken as typed input: a number
    // becomes a number, and a leading apostrophe stores the rest as text.
    virtual HRESULT PutItem(long row, long column, const VARIANT& value) = 0;

    // The values of the rows x columns cells from (row, column) in one call (what Value gives
    // for a Range of them): each what GetItem gives for that cell, except that an empty text
    // may come as VT_EMPTY. *values is replaced; empty on failure.
    virtual HRESULT GetBlock(long row, long column, long rows, long columns,
                             ValueBlock* values) = 0;
    // Puts texts[f][i] at (row + f, column + i) as PutItem puts a VT_BSTR holding it, in as
    // few calls as the rows' lengths allow; cells a short row lacks are left as they are.
    virtual HRESULT PutRows(long row, long column, const TextRows& texts) = 0;
};

class IWorksheet {
public:
    virtual ~IWorksheet() = default;
    virtual HRESULT GetCells(std::unique_ptr<IRange>* cells) = 0;
    // The last row of the used range (every row after it is empty; at least 1, an empty sheet
    // answers 1) and the last row of the sheet (Rows.Count).
    virtual HRESULT GetLastUsedRow(long* lastUsedRow, long* lastRow) = 0;
    // Saves the sheet's workbook under fileName; the format follows the name's extension.
    virtual HRESULT SaveAs(std::u16string_view fileName) = 0;
};

class IWorksheets {
public:
    virtual ~IWorksheets() = default;
    // index counts from 1.
    virtual HRESULT Item(long index, std::unique_ptr<IWorksheet>* sheet) = 0;
    // A new sheet in front of the others (Before, After, Count and Type all missing).
    virtual HRESULT Add(std::unique_ptr<IWorksheet>* sheet) = 0;
};

class IWorkbook {
public:
    virtual ~IWorkbook() = default;
    virtual HRESULT GetWorksheets(std::unique_ptr<IWorksheets>* sheets) = 0;
};

class IWorkbooks {
public:
    virtual ~IWorkbooks() = default;
    virtual HRESULT Open(std::u16string_view fileName, std::unique_ptr<IWorkbook>* book) = 0;
    // A new, empty workbook (no template).
    virtual HRESULT Add(std::unique_ptr<IWorkbook>* book) = 0;
};

class IApplication {
public:
    virtual ~IApplication() = default;
    virtual HRESULT GetWorkbooks(std::unique_ptr<IWorkbooks>* books) = 0;
    // The no-prompt switch: false lets SaveAs replace an existing file without asking.
    virtual HRESULT PutDisplayAlerts(bool display) = 0;
    // Ends this application: every workbook it opened or made is closed unsaved.
    virtual HRESULT Quit() = 0;
};

// Makes application objects (what creating "Excel.Application" does).
class IAutomation {
public:
    virtual ~IAutomation() = default;
    virtual HRESULT CreateApplication(std::unique_ptr<IApplication>* app) = 0;
};

} // namespace PellorList
