// The grid's clipboard texts and the Delete key, over the model and the selection.
//
// Texts on the clipboard are narrow strings in the calling thread's codeset (the locale's
// LC_CTYPE codeset; UTF-8 for the C locale): Copy produces one, Paste reads the first structured
// form offered ("csv" data, LibreOffice's tab-separated form, an HTML table), else plain text.
// The number column (0) is never read or written by any of them.
//
// The parsers are pure functions over bytes: they never read past the data they are given, and
// stop at its first NUL byte.
#pragma once

#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/model/GridSelection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <vector>

class QMimeData;

namespace PellorList {

// The text of the selected data cells: a TAB between a row's selected cells (unselected cells
// are skipped, so the selection packs to the left), " " for an empty cell, one LF after each row
// that gave a cell, trailing LFs removed. Empty when nothing is selected.
QByteArray CopyText(const CGridModel& model, const CGridSelection& selection);
// As CopyText(), and empties each copied cell.
QByteArray CutText(CGridModel& model, const CGridSelection& selection);
// Empties every selected cell of columns 1..11; the selection stays.
void DeleteSelected(CGridModel& model, const CGridSelection& selection);

// One parsed line: its fields as narrow bytes, in order.
using TextLine = std::vector<QByteArray>;

// "csv" data: only lines ended by CR LF count (text after the last CR LF is ignored). Fields are
// separated by commas; a field starting with '"' runs to a closing '"' followed by a comma, and
// has every "" inside it turned into ". Empty fields are kept. A line whose quoted field never
// closes loses that field and the fields after it.
std::vector<TextLine> ParseCsv(QByteArrayView data);
// Plain text: lines split at CR and LF, cells at TAB; runs of separators count as one, so empty
// lines and empty cells vanish. A line holding only TABs is not empty: it stays, without cells,
// and moves the lines after it one row down.
std::vector<TextLine> ParseTabText(QByteArrayView data);

// LibreOffice's own tab-separated form (application/x-libreoffice-tsvc), narrow text in the
// thread's codeset as the office writes it: fields separated by TAB, lines ended by LF or CR LF
// (the last line's end adds no empty line), empty fields kept. The office quotes only a field
// that holds a TAB or a line break, doubling its quotes: a field starting with '"' is read as
// quoted when its closing quote is followed by a TAB, a line end or the end of the data and the
// text inside holds a TAB or a line break; any other field is plain text up to the next TAB or
// line end, quotes and all.
std::vector<TextLine> ParseTsvc(QByteArrayView data);

// One row of cells, already as the grid's texts.
using CellRow = std::vector<QString>;

// The rows of the first table of an HTML document (text/html), as a spreadsheet puts a copied
// range there: the <tr> of the table, of its thead, tbody and tfoot (not of nested tables), in
// document order, each with its <td>/<th> cells, empty ones kept. A cell's text is its text with
// each run of white space (and no-break spaces) made one space, each <br> a line break, every
// line trimmed and a last empty line dropped, so "<td><br></td>" (how the office writes an empty
// cell) is empty. A cell spanning columns is followed by empty cells for them; one spanning rows
// leaves an empty cell in its columns of the rows below. Empty when there is no table. Parsed by
// libxml2's HTML parser, which recovers from broken markup.
std::vector<CellRow> ParseHtmlTable(QStringView html);

// Writes parsed lines into the grid from `anchor` (line n to row anchor.row + n, field i to
// column anchor.column + i), converting from the thread's codeset; cells outside the grid are
// dropped, and so is any write to column 0.
void WriteLines(CGridModel& model, Cell anchor, const std::vector<TextLine>& lines);
// The same for rows of grid texts.
void WriteRows(CGridModel& model, Cell anchor, const std::vector<CellRow>& rows);

// True for a clipboard format name that means CSV: "csv" or "text/csv" in any case (also as the
// value of a platform-registered format name).
bool IsCsvFormat(QStringView format);

// True for LibreOffice's tab-separated format, application/x-libreoffice-tsvc (any case, with or
// without parameters).
bool IsTsvcFormat(QStringView format);

// The form a paste took.
enum class PasteForm { None, Csv, Tsvc, HtmlTable, PlainText };

// Pastes `mime` at the first selected data cell, from the first of these it offers: CSV data
// (a CSV format), LibreOffice's tab-separated form, an HTML table (text/html holding a table),
// then text/plain. The first three keep empty cells; plain text follows ParseTabText. Nothing
// happens when no data cell is selected or no usable format is offered. Only texts change; the
// selection stays. True when something was parsed and written; *form (when given) says which
// form that was.
bool Paste(CGridModel& model, const CGridSelection& selection, const QMimeData& mime,
           PasteForm* form = nullptr);

} // namespace PellorList
