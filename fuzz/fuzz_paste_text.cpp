// Arbitrary bytes as clipboard data, read every way a paste reads it (CSV, the office's
// tab-separated form, an HTML table and plain text) and written into a grid at an anchor taken
// from the first two bytes. The parsers never read past the data; what they give must obey their
// own splitting rules, and no write may reach the number column.
#include "gridcontrol/model/ClipboardText.h"
#include "gridcontrol/model/GridModel.h"

#include <cstdint>
#include <cstdlib>

using namespace PellorList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const Cell anchor{data[0] % (CGridModel::kRows + 2) - 1,
                      data[1] % (CGridModel::kColumns + 2) - 1};
    const QByteArrayView text(reinterpret_cast<const char*>(data + 2),
                              static_cast<qsizetype>(size - 2));

    const std::vector<TextLine> tabLines = ParseTabText(text);
    for (const TextLine& line : tabLines) {
        for (const QByteArray& field : line) {
            // Runs of separators count as one: no cell is empty or holds a separator or a NUL.
            if (field.isEmpty() || field.contains('\t') || field.contains('\r') ||
                field.contains('\n') || field.contains('\0')) {
                std::abort();
            }
        }
    }
    const std::vector<TextLine> csvLines = ParseCsv(text);
    for (const TextLine& line : csvLines) {
        for (const QByteArray& field : line) {
            if (field.contains('\0')) {
                std::abort();
            }
        }
    }

    const std::vector<TextLine> tsvcLines = ParseTsvc(text);
    for (const TextLine& line : tsvcLines) {
        for (const QByteArray& field : line) {
            // The data ends at its first NUL, as the office's own reader takes it.
            if (field.contains('\0')) {
                std::abort();
            }
        }
    }
    const std::vector<CellRow> htmlRows = ParseHtmlTable(QString::fromUtf8(text));
    for (const CellRow& row : htmlRows) {
        for (const QString& cell : row) {
            // White space is folded and every line of a cell trimmed.
            for (const QString& line : cell.split(u'\n')) {
                if (line != line.simplified()) {
                    std::abort();
                }
            }
        }
    }

    // One grid for every run: pastes pile up in it as they would in a long session.
    static const CGridModel pristine;
    static CGridModel model;
    WriteLines(model, anchor, tabLines);
    WriteLines(model, anchor, csvLines);
    WriteLines(model, anchor, tsvcLines);
    WriteRows(model, anchor, htmlRows);
    for (int row = 0; row < CGridModel::kRows; ++row) {
        if (model.Text(row, 0) != pristine.Text(row, 0)) {
            std::abort(); // the number column keeps what creation gave it
        }
    }
    return 0;
}
