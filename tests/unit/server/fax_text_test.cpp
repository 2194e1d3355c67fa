// Text on fax pages: the lines each text gives (columns, wide characters, tabs, page breaks,
// encodings), drawn pages whose glyphs are letters, Latin and Hangul, not filled blocks, and
// stay inside the page's margins; and the source text kept beside a converted file.
#include "server/storage/Converters.h"
#include "server/storage/FaxText.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using OrvServer::FaxPage;
using Lines = std::vector<std::vector<std::string>>;

std::string Times(int n, const std::string& piece)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

TEST(FaxTextLines, FollowTheColumnGridOfATypedPage)
{
    std::string sixtyOne;
    for (int i = 0; i < 61; ++i)
        sixtyOne += "line\n";
    const struct {
        const char* what;
        std::string text;
        Lines pages;
    } cases[] = {
        {"nothing", "", {{""}}},
        {"lines end at LF, CR dropped", "a\r\nb\n", {{"a", "b"}}},
        {"empty lines stay", "a\n\nb", {{"a", "", "b"}}},
        {"column 81 starts a line", Times(81, "x"), {{Times(80, "x"), "x"}}},
        {"a full line and its LF are one line", Times(80, "x") + "\ny", {{Times(80, "x"), "y"}}},
        {"Hangul takes two columns, whole", Times(41, "가"), {{Times(40, "가"), "가"}}},
        {"a wide character does not straddle the edge",
         Times(79, "x") + "한",
         {{Times(79, "x"), "한"}}},
        {"tabs stop every 8 columns", "ab\tc\td", {{"ab      c       d"}}},
        {"form feed starts a page", "a\fb\n\fc", {{"a"}, {"b"}, {"c"}}},
        {"no empty page after a last form feed", "a\n\f", {{"a"}}},
        {"61 lines are two pages", sixtyOne, {Lines::value_type(60, "line"), {"line"}}},
        {"control characters dropped",
         std::string("a\x01\x1b\x7f", 4) + std::string(1, '\0') + "b",
         {{"ab"}}},
        {"the Korean code page read as such", "\xC7\xD1\xB1\xDB fax", {{"한글 fax"}}},
        {"bytes of no encoding become U+FFFD", "a\xFF\xFF", {{"a\xEF\xBF\xBD\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OrvServer::FaxTextLines(c.text), c.pages);
    }
}

class FaxPages : public ::testing::Test {
protected:
    void SetUp() override { EXPECT_TRUE(orvtest::MakeTempFolder("fax-pages", dir_)); }
    void TearDown() override { fs::remove_all(dir_); }

    // The first page of the fax MakeFax makes of `text`, read back from its TIFF file.
    FaxPage FaxOf(const std::string& text)
    {
        const std::string path = (dir_ / "page.tif").string();
        int pages = 0;
        EXPECT_EQ(OrvServer::MakeFax("", {{false, "", text}}, path, &pages), S_OK);
        FaxPage page;
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        if (tiff == nullptr)
            return page;
        std::uint32_t width = 0, height = 0;
        std::uint16_t compression = 0;
        float xres = 0, yres = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
        // What the inbox and a fax machine take: G4 at fine resolution, 1728 dots across.
        EXPECT_EQ(width, page.width);
        EXPECT_EQ(height, page.height);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(xres, 204.0f);
        EXPECT_EQ(yres, 196.0f);
        const std::size_t stride = FaxPage::Stride(page.width);
        for (std::uint32_t y = 0; y < std::min(height, page.height); ++y)
            TIFFReadScanline(tiff, &page.bits[y * stride], y, 0);
        TIFFClose(tiff);
        return page;
    }

    fs::path dir_;
};

struct Ink {
    std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    std::size_t dots = 0;
    std::uint32_t Width() const { return dots ? right - left + 1 : 0; }
    std::uint32_t Height() const { return dots ? bottom - top + 1 : 0; }
};

Ink InkOf(const FaxPage& page)
{
    Ink ink;
    for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x)
            if (page.Black(x, y)) {
                ++ink.dots;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

std::size_t BlackInRow(const FaxPage& page, const Ink& ink, std::uint32_t y)
{
    std::size_t n = 0;
    for (std::uint32_t x = ink.left; x <= ink.right; ++x)
        n += page.Black(x, y) ? 1 : 0;
    return n;
}

// Sizes are loose on purpose: hinting and the font's version move a glyph by a dot or two.
// A filled block (or a missing-glyph box) fills its box, or at least its top and bottom rows.
TEST_F(FaxPages, LettersAreDrawnNotFilledBlocks)
{
    std::vector<FaxPage> drawn;
    for (const char* glyph : {"H", "W", "a", "g", "가", "하"}) {
        SCOPED_TRACE(glyph);
        const FaxPage page = FaxOf(glyph);
        const Ink ink = InkOf(page);
        ASSERT_GT(ink.dots, 0u);
        EXPECT_GE(ink.Height(), 12u) << "too small to read at fax resolution";
        EXPECT_LE(ink.Height(), 33u) << "taller than its line";
        const double filled = static_cast<double>(ink.dots) / (ink.Width() * ink.Height());
        EXPECT_LT(filled, 0.7) << ink.Width() << " x " << ink.Height();
        EXPECT_LT(BlackInRow(page, ink, ink.top), ink.Width());
        EXPECT_LT(BlackInRow(page, ink, ink.bottom), ink.Width());
        drawn.push_back(page);
    }
    // Different letters look different.
    for (const auto& [a, b] : {std::pair{0, 1}, std::pair{2, 3}, std::pair{4, 5}}) {
        std::size_t differ = 0, either = 0;
        for (std::size_t i = 0; i < drawn[a].bits.size(); ++i) {
            differ += __builtin_popcount(drawn[a].bits[i] ^ drawn[b].bits[i]);
            either += __builtin_popcount(drawn[a].bits[i] | drawn[b].bits[i]);
        }
        EXPECT_GT(differ * 4, either) << a << " and " << b;
    }
    // A Hangul syllable takes two columns, a Latin letter one.
    const Ink latin = InkOf(FaxOf("HH"));
    const Ink hangul = InkOf(FaxOf("가가"));
    EXPECT_GT(hangul.Width(), latin.Width() * 3 / 2);
}

TEST_F(FaxPages, FullLinesStayBetweenTheMargins)
{
    // The widest letters on every line of a full page, Latin and Hangul in turn.
    std::string text;
    for (int line = 0; line < 60; ++line)
        text += (line % 2 ? Times(40, "뷁") : Times(80, "W")) + "\n";
    std::vector<FaxPage> pages;
    ASSERT_EQ(OrvServer::DrawFaxText(text, &pages), S_OK);
    ASSERT_EQ(pages.size(), 1u);
    const Ink ink = InkOf(pages[0]);
    EXPECT_GE(ink.left, 90u);
    EXPECT_LT(ink.right, OrvServer::kFaxPageWidth - 90);
    EXPECT_GE(ink.top, 100u);
    EXPECT_LT(ink.bottom, OrvServer::kFaxPageHeight - 80);

    // The lowest-reaching letters of one line and the highest-reaching of the next keep a
    // blank row between them.
    const std::string low = "gjpqy_" + Times(3, "뷁"), high = "\xC3\x81\xC3\x89|" + Times(3, "뷁");
    std::vector<FaxPage> first, second;
    ASSERT_EQ(OrvServer::DrawFaxText(low, &first), S_OK);
    ASSERT_EQ(OrvServer::DrawFaxText("\n" + high, &second), S_OK);
    EXPECT_LT(InkOf(first[0]).bottom + 1, InkOf(second[0]).top);
}

// The text a fax or voice file was made from, kept beside it for the inbox: read back whole, or
// cut before a character that would not fit, never inside one.
TEST_F(FaxPages, TheSourceTextIsKeptAndCutOnlyBetweenCharacters)
{
    const std::string fax = (dir_ / "fax.tif").string();
    std::string text;
    EXPECT_FALSE(OrvServer::ReadSourceText(fax, 100, &text));
    ASSERT_EQ(OrvServer::KeepSourceText(fax, "ab\xEA\xB0\x80\xEB\x82\x98"), S_OK); // "ab가나"
    const struct {
        std::size_t most;
        std::string read;
    } cases[] = {
        {100, "ab\xEA\xB0\x80\xEB\x82\x98"},
        {8, "ab\xEA\xB0\x80\xEB\x82\x98"},
        {7, "ab\xEA\xB0\x80"},
        {6, "ab\xEA\xB0\x80"},
        {5, "ab\xEA\xB0\x80"},
        {4, "ab"},
        {3, "ab"},
        {1, "a"},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.most);
        ASSERT_TRUE(OrvServer::ReadSourceText(fax, c.most, &text));
        EXPECT_EQ(text, c.read);
    }
    // Kept as UTF-8 whatever the client's text was: the Korean code page is read as such.
    ASSERT_EQ(OrvServer::KeepSourceText(fax, "\xC7\xD1"), S_OK);
    ASSERT_TRUE(OrvServer::ReadSourceText(fax, 100, &text));
    EXPECT_EQ(text, "\xED\x95\x9C"); // "한"
}

} // namespace
