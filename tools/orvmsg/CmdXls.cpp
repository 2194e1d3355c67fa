// orvmsg xls dump FILE: the first worksheet as the library's workbook expansion sees it.
#include "platform/text/CodePage.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Output.h"
#include "xlsbiff/BiffBook.h"
#include "xlsbiff/SheetGrid.h"
#include "xlsbiff/XlsErrors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

// The letter of the escape for the separators and the escape itself (so every line is one
// row and every TAB separates two cells), 0 for a character that goes out as it is.
constexpr char Escape(unsigned char c)
{
    switch (c) {
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\\':
        return '\\';
    default:
        return 0;
    }
}
constexpr auto kEscapes = [] {
    std::array<char, 128> table{};
    for (unsigned c = 0; c < table.size(); ++c) {
        table[c] = Escape(static_cast<unsigned char>(c));
    }
    return table;
}();

// True when any of the 8 bytes of `w` is zero (the classic bit trick: exact as a yes or no).
constexpr bool HasZeroByte(std::uint64_t w)
{
    return ((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) != 0;
}

// True when any of the 8 bytes of `w` needs more than a copy: above 0x7F (two bytes of UTF-8)
// or one of the characters that are escaped.
constexpr bool NeedsWork(std::uint64_t w)
{
    constexpr std::uint64_t kEach = 0x0101010101010101u;
    return (w & 0x8080808080808080u) != 0 || HasZeroByte(w ^ ('\t' * kEach)) ||
           HasZeroByte(w ^ ('\n' * kEach)) || HasZeroByte(w ^ ('\r' * kEach)) ||
           HasZeroByte(w ^ ('\\' * kEach));
}

// How many bytes from the start of text[0, n) go out as they are.
std::size_t PlainRun(const char* text, std::size_t n)
{
    std::size_t i = 0;
    for (std::uint64_t w = 0; i + 8 <= n; i += 8) {
        std::memcpy(&w, text + i, 8);
        if (NeedsWork(w)) {
            break;
        }
    }
    for (; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 || kEscapes[byte] != 0) {
            break;
        }
    }
    return i;
}

// Writes the sheet as TSV through one buffer of its own: a workbook of 65,000 rows is a few
// MB of text, and a stdio call or a std::string per cell cost more than reading the book.
// Text goes out in the narrow codeset; when that is UTF-8 (the usual case) cells are encoded
// here without a temporary, else through the platform's conversion.
//
// The text loops write into the buffer without a bounds check per byte: each checks once per
// character that the largest thing one character can become (4 bytes) still fits, and flushes
// when it does not.
class TsvWriter {
public:
    explicit TsvWriter(std::FILE* out) : out_(out), utf8_(Platform::NarrowIsUtf8()) {}

    // Every row from 0 to RowCount - 1 on a line, its ColumnCount places joined by TAB.
    void Sheet(const XlsBiff::SheetGrid& sheet)
    {
        const std::uint32_t rows = sheet.RowCount();
        const std::uint32_t columns = sheet.ColumnCount();
        std::uint32_t row = 0;
        std::uint32_t column = 0; // the place the last cell went to, within `row`
        // The TABs that close a row after `column` (none for a sheet without columns).
        const auto rest = [&] { return columns > column ? columns - 1 - column : 0; };
        sheet.ForEachStored([&](std::uint32_t r, std::uint32_t c, const XlsBiff::CellValue& cell) {
            while (row < r) {
                Tabs(rest());
                Put('\n');
                ++row;
                column = 0;
            }
            Tabs(c - column);
            column = c;
            Cell(cell);
        });
        for (; row < rows; ++row, column = 0) {
            Tabs(rest());
            Put('\n');
        }
    }

    // False when writing failed.
    bool Finish()
    {
        Flush();
        return !failed_ && std::fflush(out_) == 0;
    }

private:
    static constexpr std::size_t kBuffer = 1 << 16;
    static constexpr std::size_t kLongestCharacter = 4; // UTF-8 of U+10000 and above

    void Flush()
    {
        if (used_ > 0 && std::fwrite(buffer_, 1, used_, out_) != used_) {
            failed_ = true;
        }
        used_ = 0;
    }
    void Put(char c)
    {
        if (used_ == kBuffer) {
            Flush();
        }
        buffer_[used_++] = c;
    }
    void Tabs(std::uint32_t count)
    {
        for (; count > 0; --count) {
            Put('\t');
        }
    }
    // Where the next character may go, with room for the longest one.
    char* Room()
    {
        if (kBuffer - used_ < kLongestCharacter) {
            Flush();
        }
        return buffer_ + used_;
    }
    void Done(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
    char* Ascii(char* out, unsigned char c)
    {
        const char escape = kEscapes[c];
        if (escape != 0) {
            *out++ = '\\';
            *out++ = escape;
        } else {
            *out++ = static_cast<char>(c);
        }
        return out;
    }
    // Text already in the narrow codeset: only the separators change.
    void Text(std::string_view text)
    {
        char* out = Room();
        for (const char c : text) {
            if (out > buffer_ + kBuffer - kLongestCharacter) {
                Done(out);
                out = Room();
            }
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                out = Ascii(out, byte);
            } else {
                *out++ = c;
            }
        }
        Done(out);
    }
    // Latin-1 to UTF-8: the byte is the code point. Runs of plain ASCII, most of the text of
    // a receiver list, go out with one copy each.
    void Latin1(const char* text)
    {
        std::size_t n = std::strlen(text);
        while (n > 0) {
            for (std::size_t run = PlainRun(text, n); run > 0;) {
                if (used_ == kBuffer) {
                    Flush();
                }
                const std::size_t part = std::min(run, kBuffer - used_);
                std::memcpy(buffer_ + used_, text, part);
                used_ += part;
                text += part;
                n -= part;
                run -= part;
            }
            if (n == 0) {
                break;
            }
            char* out = Room();
            const auto byte = static_cast<unsigned char>(*text++);
            --n;
            if (byte < 0x80) {
                out = Ascii(out, byte);
            } else {
                *out++ = static_cast<char>(0xC0 | (byte >> 6));
                *out++ = static_cast<char>(0x80 | (byte & 0x3F));
            }
            Done(out);
        }
    }
    // UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD, as the platform's conversion has it.
    void Utf16(const char16_t* text)
    {
        char* out = Room();
        for (; *text != 0; ++text) {
            if (out > buffer_ + kBuffer - kLongestCharacter) {
                Done(out);
                out = Room();
            }
            char32_t code = *text;
            if (code < 0x80) {
                out = Ascii(out, static_cast<unsigned char>(code));
                continue;
            }
            if (code < 0x800) {
                *out++ = static_cast<char>(0xC0 | (code >> 6));
                *out++ = static_cast<char>(0x80 | (code & 0x3F));
                continue;
            }
            if (code >= 0xD800 && code <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (text[1] - 0xDC00);
                ++text;
                *out++ = static_cast<char>(0xF0 | (code >> 18));
                *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                *out++ = static_cast<char>(0x80 | (code & 0x3F));
                continue;
            }
            if (code >= 0xD800 && code <= 0xDFFF) {
                code = 0xFFFD;
            }
            *out++ = static_cast<char>(0xE0 | (code >> 12));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        }
        Done(out);
    }
    void Cell(const XlsBiff::CellValue& cell)
    {
        switch (cell.Type()) {
        case XlsBiff::CellType::Integer: {
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, cell.GetInteger());
            Text(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
            break;
        }
        case XlsBiff::CellType::WString:
            if (utf8_) {
                Utf16(cell.GetWString());
            } else {
                Text(XlsBiff::CellText(cell));
            }
            break;
        case XlsBiff::CellType::String:
            if (utf8_) {
                Latin1(cell.GetString());
            } else {
                Text(XlsBiff::CellText(cell));
            }
            break;
        default:
            Text(XlsBiff::CellText(cell));
        }
    }

    std::FILE* out_;
    const bool utf8_;
    char buffer_[kBuffer];
    std::size_t used_ = 0;
    bool failed_ = false;
};

} // namespace

int CmdXls(const Invocation& in)
{
    const std::string& path = in.source;
    XlsBiff::BiffBook book;
    const HRESULT hr = book.Load(Platform::NarrowToUtf16(path));
    if (FAILED(hr)) {
        // The reader's own codes (facility 3, the container; 4, the workbook) describe what is
        // wrong with the bytes; the system's say why the file could not be read at all.
        const unsigned facility = (static_cast<unsigned>(hr) >> 16) & 0x1FFF;
        std::string why = XlsBiff::ErrorText(hr);
        if (facility == 3 || facility == 4)
            why += "; save it from the spreadsheet as an Excel 97-2003 workbook (.xls)";
        PrintFailure("xls dump: cannot read " + path, why, HresultCode(hr, XlsBiff::ErrorName(hr)));
        return kExitFailed;
    }
    if (book.Sheets().empty()) {
        std::fprintf(stderr,
                     "orvmsg: xls dump: %s has no worksheet; receivers go on the first worksheet "
                     "of an Excel 97-2003 workbook\n",
                     path.c_str());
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
    if (in.xlsFormat == "tsv") {
        auto writer = std::make_unique<TsvWriter>(stdout);
        writer->Sheet(sheet);
        if (!writer->Finish()) {
            std::fprintf(stderr, "orvmsg: xls dump: writing the TSV failed: %s. [errno %d]\n",
                         std::strerror(errno), errno);
            return kExitFailed;
        }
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
