// orvmsg xls dump FILE: the first worksheet as the library's workbook expansion sees it.
#include "platform/text/CodePage.h"
#include "sdk/xlsbiff/BiffBook.h"
#include "sdk/xlsbiff/XlsErrors.h"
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
        const char* name = XlsBiff::ErrorName(hr);
        std::fprintf(stderr, "orvmsg: %s: %s: %s (0x%08X)\n", args[1].c_str(),
                     name != nullptr ? name : "error", XlsBiff::ErrorText(hr),
                     static_cast<unsigned>(hr));
        return 1;
    }
    if (book.Sheets().empty()) {
        std::fprintf(stderr, "orvmsg: %s has no worksheet\n", args[1].c_str());
        return 1;
    }
    const XlsBiff::SheetGrid& sheet = book.Sheets().front();
    std::printf("sheet \"%s\": %u rows, %u columns\nrow\tcolumn\ttype\tvalue\n",
                Platform::Utf16ToNarrow(sheet.Name()).c_str(), sheet.RowCount(),
                sheet.ColumnCount());
    // The stored cells only: the counts can claim 65536 x 65536 places for a single value.
    sheet.ForEachStored([](std::uint32_t r, std::uint32_t c, const XlsBiff::CellValue& cell) {
        std::printf("%u\t%u\t%s\t%s\n", r, c, TypeName(cell.Type()),
                    XlsBiff::CellText(cell).c_str());
    });
    return 0;
}

} // namespace Cli
