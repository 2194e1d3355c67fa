// orvmsg xls dump FILE: the first worksheet as the library's workbook expansion sees it.
#include "platform/text/CodePage.h"
#include "sdk/xlsbiff/BiffBook.h"
#include "sdk/xlsbiff/SheetExpansion.h"
#include "sdk/xlsbiff/XlsErrors.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Output.h"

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

int CmdXls(const Invocation& in)
{
    const std::string& path = in.source;
    XlsBiff::BiffBook book;
    const HRESULT hr = book.Load(Platform::NarrowToUtf16(path));
    if (FAILED(hr)) {
        const char* name = XlsBiff::ErrorName(hr);
        std::fprintf(stderr, "orvmsg: %s: %s: %s (0x%08X)\n", path.c_str(),
                     name != nullptr ? name : "error", XlsBiff::ErrorText(hr),
                     static_cast<unsigned>(hr));
        return kExitFailed;
    }
    if (book.Sheets().empty()) {
        std::fprintf(stderr, "orvmsg: %s has no worksheet\n", path.c_str());
        return kExitFailed;
    }
    const XlsBiff::SheetGrid& sheet = book.Sheets().front();
    const std::string name = Platform::Utf16ToNarrow(sheet.Name());
    // The stored cells only: the counts can claim 65536 x 65536 places for a single value.
    if (in.json) {
        nlohmann::json cells = nlohmann::json::array();
        sheet.ForEachStored([&](std::uint32_t r, std::uint32_t c, const XlsBiff::CellValue& cell) {
            cells.push_back({{"row", r},
                             {"column", c},
                             {"type", TypeName(cell.Type())},
                             {"value", XlsBiff::CellText(cell)}});
        });
        EmitJson({{"sheet", name},
                  {"rows", sheet.RowCount()},
                  {"columns", sheet.ColumnCount()},
                  {"cells", cells}});
        return kExitOk;
    }
    std::printf("sheet \"%s\": %u rows, %u columns\nrow\tcolumn\ttype\tvalue\n", name.c_str(),
                sheet.RowCount(), sheet.ColumnCount());
    sheet.ForEachStored([](std::uint32_t r, std::uint32_t c, const XlsBiff::CellValue& cell) {
        std::printf("%u\t%u\t%s\t%s\n", r, c, TypeName(cell.Type()),
                    XlsBiff::CellText(cell).c_str());
    });
    return kExitOk;
}

} // namespace Cli
