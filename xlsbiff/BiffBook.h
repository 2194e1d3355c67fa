// A BIFF8 workbook file read whole: its worksheets as grids of typed cells.
//
//   BiffBook book;
//   if (SUCCEEDED(book.Load(path)) && !book.Sheets().empty()) {
//       SheetGrid& sheet = book.Sheets().front();
//       const CellValue* cell = sheet.Cell(row, column); // nullptr above row or column 65535
//   }
//
// Reading rules worth knowing:
// - The walk takes the substreams in stream order: the globals, then each worksheet. A BOF of
//   any other kind (chart, macro or module sheet) is passed over alone, and since the records
//   after it are not a BOF, the walk ends there: later sheets are not read.
// - Cells are taken wherever they stand in their worksheet's substream, in row blocks closed by
//   DBCELL or not (today's writers leave DBCELL out). A cell outside DIMENSIONS grows the grid.
// - Integer and Double cells come from RK, MULRK, NUMBER and BOOLERR (TRUE 1, FALSE 0); String
//   and WString cells from LABELSST. FORMULA (with the ARRAY, SHRFMLA, TABLE and STRING records
//   that may follow it), BLANK, MULBLANK, LABEL and error cells are read past and stay
//   Undefined.
// - A substream nested in a worksheet (an embedded chart) is skipped to its own EOF.
// - Damage is reported, never papered over: a cut record, a cell naming a missing string, a
//   malformed string table, an encrypted workbook each fail the whole load (XlsErrors.h), so a
//   caller never gets part of a list as if it were all of it.
#pragma once

#include "platform/comlite/hresult.h"
#include "xlsbiff/Records.h"
#include "xlsbiff/SharedStringTable.h"
#include "xlsbiff/SheetGrid.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace XlsBiff {

class RecordReader;

class BiffBook {
public:
    BiffBook() = default;
    ~BiffBook() = default;
    // Cells point into the book's string table: a book never moves.
    BiffBook(const BiffBook&) = delete;
    BiffBook& operator=(const BiffBook&) = delete;

    // Reads the workbook file at `path` (UTF-16): the container's "Workbook" stream, then its
    // substreams. A loaded book is closed first. The file is closed again before Load returns.
    // Returns S_OK (also for a stream that does not begin with a BOF, or an empty one: a book
    // without sheets); STG_E_FILENOTFOUND when the container has no "Workbook" stream (a BIFF5
    // file keeps a "Book" stream instead); any code of CompoundFile::Open; a workbook code of
    // XlsErrors.h; E_OUTOFMEMORY. On failure the book is empty.
    HRESULT Load(std::u16string_view path);

    // The same over a workbook file held in memory; `file` is not used after the call.
    HRESULT LoadBytes(std::span<const std::uint8_t> file);

    // The same over a "Workbook" stream already taken out of its container.
    HRESULT LoadWorkbookStream(std::span<const std::uint8_t> stream);

    // The worksheets in stream order; empty before a successful load. The grids belong to the
    // book (Cell enlarges a grid, hence not const).
    std::vector<SheetGrid>& Sheets() { return sheets_; }

    // The globals' shared strings and sheet list, for tools.
    const SharedStringTable& Strings() const { return strings_; }
    const std::vector<BoundSheet>& SheetList() const { return sheetList_; }

    // Drops everything read; every cell and text handed out becomes invalid.
    void Close();

private:
    // Reads the book through a RecordReader over `source` (the stream whole, or a cursor on it
    // in its container); on failure the book is emptied.
    template <class Source> HRESULT Parse(Source& source);
    HRESULT ReadBook(RecordReader& reader);
    HRESULT ReadGlobals(RecordReader& reader);
    HRESULT ReadWorksheet(RecordReader& reader, SheetGrid& sheet);
    HRESULT ReadCell(const Record& record, SheetGrid& sheet) const;

    SharedStringTable strings_;
    std::vector<BoundSheet> sheetList_;
    std::vector<SheetGrid> sheets_;
};

} // namespace XlsBiff
