// Text as fax pages, the way a fax machine prints a text file: a fixed grid of 80 columns and
// 60 lines a page, each line drawn with a real font (Pango and Cairo; NanumGothicCoding from
// Debian's fonts-nanum, fixed pitch, with Hangul) and thresholded to black and white.
#pragma once

#include "platform/comlite/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace OrvServer {

// A fax page at fine resolution (204 x 196 dpi): 1728 dots across an A4 page.
constexpr std::uint32_t kFaxPageWidth = 1728;
constexpr std::uint32_t kFaxPageHeight = 2200;
constexpr unsigned kFaxColumns = 80;
constexpr unsigned kFaxLinesPerPage = 60;

// A black-and-white page, one bit a dot, rows padded to whole bytes, most significant bit
// leftmost, 1 = black (min-is-white, as a fax TIFF stores it).
struct FaxPage {
    std::uint32_t width = kFaxPageWidth;
    std::uint32_t height = kFaxPageHeight;
    std::vector<std::uint8_t> bits;

    FaxPage() : FaxPage(kFaxPageWidth, kFaxPageHeight) {}
    FaxPage(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), bits(static_cast<std::size_t>(Stride(w)) * h)
    {
    }
    static std::uint32_t Stride(std::uint32_t w) { return (w + 7) / 8; }
    void Set(std::uint32_t x, std::uint32_t y)
    {
        if (x < width && y < height)
            bits[static_cast<std::size_t>(y) * Stride(width) + x / 8] |=
                static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    bool Black(std::uint32_t x, std::uint32_t y) const
    {
        return x < width && y < height &&
               (bits[static_cast<std::size_t>(y) * Stride(width) + x / 8] & (0x80u >> (x % 8)));
    }
};

// The text as UTF-8: as it is when it is UTF-8, else read in the Korean code page (CP949, what
// Korean text files and older clients use), else with U+FFFD for each byte that is neither.
std::string FaxReadableText(std::string_view text);

// The lines of `text` (UTF-8) page by page. A line ends at LF (CR is dropped) or where the next
// character would pass column 80; Hangul and other wide characters take two columns; a tab
// moves to the next multiple of 8; a form feed starts a new page; other control characters
// are dropped. A text with nothing in it is one page with one empty line.
std::vector<std::vector<std::string>> FaxTextLines(std::string_view text);

// Draws `text` (any encoding FaxReadableText reads) as pages appended to *pages.
// E_OUTOFMEMORY when a drawing surface cannot be made. Safe on any thread (drawing is
// serialised inside: the font map is process-wide).
HRESULT DrawFaxText(std::string_view text, std::vector<FaxPage>* pages);

} // namespace OrvServer
