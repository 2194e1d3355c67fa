// The grid's clipboard texts and the Delete key, over the model and the selection.
//
// Texts on the clipboard are narrow strings in the calling thread's codeset (the locale's
// LC_CTYPE codeset; UTF-8 for the C locale): Copy produces one, Paste reads "csv" data or plain
// text. The number column (0) is never read or written by any of them.
//
// The parsers are pure functions over bytes: they never read past the data they are given, and
// stop at its first NUL byte.
#pragma once

#include "gridcontrol/model/GridModel.h"
#include "gridcontrol/model/GridSelection.h"

#include <QByteArray>
#include <QByteArrayView>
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

// Writes parsed lines into the grid from `anchor` (line n to row anchor.row + n, field i to
// column anchor.column + i), converting from the thread's codeset; cells outside the grid are
// dropped, and so is any write to column 0.
void WriteLines(CGridModel& model, Cell anchor, const std::vector<TextLine>& lines);

// True for a clipboard format name that means CSV: "csv" or "text/csv" in any case (also as the
// value of a platform-registered format name).
bool IsCsvFormat(QStringView format);

// Pastes `mime` at the first selected data cell: CSV data when a CSV format is offered, else
// text/plain. Nothing happens when no data cell is selected or no usable format is offered.
// Only texts change; the selection stays. True when something was parsed and written.
bool Paste(CGridModel& model, const CGridSelection& selection, const QMimeData& mime);

} // namespace PellorList
