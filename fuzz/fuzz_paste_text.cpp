// Arbitrary bytes as clipboard data, read both ways a paste reads it (CSV and plain text) and
// written into a grid at an anchor taken from the first two bytes. The parsers stop at the first
// NUL and never read past the data; what they give must obey their own splitting rules, and no
// write may reach the number column.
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
    const Cell anchor{data[0] % (CGridModel::kRows + 2) - 1, data[1] % (CGridModel::kColumns + 2) - 1};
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

    // One grid for every run: pastes pile up in it as they would in a long session.
    static const CGridModel pristine;
    static CGridModel model;
    WriteLines(model, anchor, tabLines);
    WriteLines(model, anchor, csvLines);
    for (int row = 0; row < CGridModel::kRows; ++row) {
        if (model.Text(row, 0) != pristine.Text(row, 0)) {
            std::abort(); // the number column keeps what creation gave it
        }
    }
    return 0;
}
