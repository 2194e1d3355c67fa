/*
 * Converts between the grid model and the row table the spreadsheet routines exchange. ToTable
 * writes a caption row plus columns 1..11 of each grid row, and FromTable writes a table back
 * inside one model batch, stripping the apostrophe ToTable adds.
 */
#include "gridcontrol/model/RowTable.h"

#include <algorithm>

namespace PellorList {
namespace {

std::u16string ToU16(const QString& text)
{
    // Copies the UTF-16 code units as they stand, so the length is the QString's unit count.
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Columns whose texts are numbers the spreadsheet would otherwise turn into values.
bool IsNumberColumn(int column)
{
    return column >= 2 && column <= 4;
}

} // namespace

std::vector<std::u16string> CaptionRow()
{
    std::vector<std::u16string> captions;
    for (int column = 1; column < CGridModel::kColumns; ++column)
        captions.push_back(ToU16(CGridModel::Captions().at(column)));
    return captions;
}

RowTable ToTable(const CGridModel& model)
{
    RowTable table;
    table.reserve(CGridModel::kRows + 1);
    table.push_back(CaptionRow());
    for (int row = 0; row < CGridModel::kRows; ++row) {
        std::vector<std::u16string> cells;
        cells.reserve(CGridModel::kColumns - 1);
        for (int column = 1; column < CGridModel::kColumns; ++column) {
            std::u16string text = ToU16(model.Text(row, column));
            // An empty text gets no apostrophe, so an empty cell stays empty in the sheet.
            if (IsNumberColumn(column) && !text.empty())
                text.insert(text.begin(), u'\'');
            cells.push_back(std::move(text));
        }
        table.push_back(std::move(cells));
    }
    return table;
}

std::size_t FromTable(CGridModel& model, const RowTable& table)
{
    const std::size_t rows = std::min<std::size_t>(table.size(), CGridModel::kRows);
    CGridModel::Batch batch(model);
    for (std::size_t k = 0; k < rows; ++k) {
        const auto& cells = table[k];
        // Table cell j lands in column j + 1, so column 0 is never written and at most kColumns -
        // 1 cells are taken.
        const std::size_t count = std::min<std::size_t>(cells.size(), CGridModel::kColumns - 1);
        for (std::size_t j = 0; j < count; ++j) {
            std::u16string_view text = cells[j];
            // Only one leading apostrophe goes: a text of two apostrophes keeps the second.
            if (!text.empty() && text.front() == u'\'')
                text.remove_prefix(1);
            model.SetText(static_cast<int>(k), static_cast<int>(j) + 1,
                          QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
        }
    }
    // The table's own size, not the rows written: a 1500-row table answers 1500.
    return table.size();
}

} // namespace PellorList
