// orvmsg xls dump FILE: the first worksheet as the library's workbook expansion sees it.
#include "platform/text/CodePage.h"
#include "sdk/xlsbiff/BiffBook.h"
#include "sdk/xlsbiff/SheetExpansion.h"
#include "tools/orvmsg/Commands.h"

#include <cstdio>
#include <string>

namespace Cli {
namespace {

const char* TypeName(XlsBiff::CellType type)
{
    switch (type) {
    case XlsBiff::CellType::Integer:
        return "integer";
    case XlsBiff::CellType::Double:
        return "double";
    case XlsBiff::CellType::String:
        return "string";
    case XlsBiff::CellType::WString:
        return "wstring";
    default:
        return "undefined";
    }
}

} // namespace

int CmdXls(const Options& options)
{
    const auto& args = options.Positional();
    if (args.size() != 2 || args[0] != "dump") {
        std::fputs("usage: orvmsg xls dump FILE\n", stderr);
        return 2;
    }
    XlsBiff::BiffBook book;
    const HRESULT hr = book.Load(Platform::NarrowToUtf16(args[1]));
    if (FAILED(hr)) {
        std::fprintf(stderr, "orvmsg: %s is not a readable workbook (hr=0x%08X)\n", args[1].c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    if (book.Sheets().empty()) {
        std::fprintf(stderr, "orvmsg: %s has no worksheet\n", args[1].c_str());
        return 1;
    }
    XlsBiff::SheetGrid& sheet = book.Sheets().front();
    const std::uint32_t rows = sheet.RowCount();
    const std::uint32_t columns = sheet.ColumnCount();
    std::printf("sheet \"%s\": %u rows, %u columns\nrow\tcolumn\ttype\tvalue\n",
                Platform::Utf16ToNarrow(sheet.Name()).c_str(), rows, columns);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const XlsBiff::CellValue* cell = sheet.Cell(r, c);
            if (cell == nullptr || cell->Type() == XlsBiff::CellType::Undefined)
                continue;
            std::printf("%u\t%u\t%s\t%s\n", r, c, TypeName(cell->Type()),
                        XlsBiff::CellText(*cell).c_str());
        }
    }
    return 0;
}

} // namespace Cli
