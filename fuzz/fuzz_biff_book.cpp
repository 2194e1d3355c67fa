// Arbitrary bytes as a workbook file: a compound document when they start with its signature,
// else a bare "Workbook" stream, so mutations reach the records without first having to keep a
// container intact. Whatever loads is then read cell by cell, every text to its end.
#include "xlsbiff/BiffBook.h"
#include "xlsbiff/XlsErrors.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    const std::span<const std::uint8_t> bytes(data, size);
    XlsBiff::BiffBook book;
    const bool container = size >= 8 && std::memcmp(data, kSignature, 8) == 0;
    const HRESULT hr = container ? book.LoadBytes(bytes) : book.LoadWorkbookStream(bytes);
    if (FAILED(hr)) {
        if (!book.Sheets().empty()) {
            std::abort(); // a failed load leaves nothing behind
        }
        if (XlsBiff::ErrorName(hr) == nullptr) {
            std::abort(); // every failure has its name and its sentence
        }
        return 0;
    }
    std::size_t total = 0;
    for (XlsBiff::SheetGrid& sheet : book.Sheets()) {
        const std::uint32_t rows = std::min<std::uint32_t>(sheet.RowCount(), 256);
        const std::uint32_t columns = std::min<std::uint32_t>(sheet.ColumnCount(), 64);
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < columns; ++c) {
                const XlsBiff::CellValue* cell = sheet.Cell(r, c);
                if (cell == nullptr) {
                    std::abort(); // inside the counts there is always a cell
                }
                switch (cell->Type()) {
                case XlsBiff::CellType::String:
                    total += std::strlen(cell->GetString());
                    break;
                case XlsBiff::CellType::WString:
                    total += std::u16string(cell->GetWString()).size();
                    break;
                default:
                    total += static_cast<std::size_t>(cell->GetInteger() & 1);
                    total += cell->GetDouble() > 0 ? 1 : 0;
                    break;
                }
            }
        }
        if (sheet.Cell(sheet.RowCount(), 0) == nullptr && sheet.RowCount() <= 65535) {
            std::abort();
        }
    }
    volatile std::size_t sink = total; // keeps the reads above from being optimised away
    (void)sink;
    return 0;
}
