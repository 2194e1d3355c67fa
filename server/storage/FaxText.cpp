#include "server/storage/FaxText.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace OrvServer {

namespace {

// The grid: a line every 33 dots (12 pt at 196 dpi), its baseline 26 dots down, text from
// 100 dots in and 120 down, so 80 columns and 60 lines leave a margin on every side.
constexpr std::uint32_t kLeft = 100;
constexpr std::uint32_t kTop = 120;
constexpr std::uint32_t kLinePitch = 33;
constexpr std::uint32_t kBaseline = 26;
constexpr unsigned kTabStop = 8;
// A fixed-pitch face with Hangul (about) twice as wide as Latin; fontconfig picks another
// fixed-pitch face when it is missing. At 28 dots to the em (10 pt) a Latin column is 13 dots,
// so 80 columns take about 1040 of the 1528 dots between the margins, and a line from the
// accent of a capital to a descender stays inside its 33 dots with rows to spare (11 pt does
// not).
constexpr const char* kFace = "NanumGothicCoding, monospace";
constexpr double kEmDots = 28.0;
// A dot is 1/204 inch across and 1/196 inch down: glyphs are drawn 196/204 as many dots tall
// as their width asks, so that they print in proportion.
constexpr double kVerticalScale = 196.0 / 204.0;
// Grey coverage from this alpha up prints black.
constexpr unsigned kInk = 128;

std::mutex g_drawMutex; // Pango's font map and caches are not shared between threads

struct CairoFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct GObjectFree {
    void operator()(void* object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};

unsigned ColumnsOf(gunichar c)
{
    if (g_unichar_iszerowidth(c))
        return 0;
    return g_unichar_iswide(c) ? 2 : 1;
}

} // namespace

std::string FaxReadableText(std::string_view text)
{
    // NUL is a control character like the others the layout drops; glib's checks stop at it.
    std::string bytes;
    bytes.reserve(text.size());
    for (const char c : text)
        if (c != '\0')
            bytes.push_back(c);
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return bytes;
    gsize written = 0;
    const std::unique_ptr<char, GFree> korean(g_convert(bytes.data(),
                                                        static_cast<gssize>(bytes.size()), "UTF-8",
                                                        "CP949", nullptr, &written, nullptr));
    if (korean)
        return std::string(korean.get(), written);
    const std::unique_ptr<char, GFree> valid(
        g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return valid ? std::string(valid.get()) : std::string();
}

std::vector<std::vector<std::string>> FaxTextLines(std::string_view raw)
{
    const std::string text = FaxReadableText(raw);
    std::vector<std::vector<std::string>> pages(1);
    std::string line;
    unsigned columns = 0;
    bool pageBreak = false;
    const auto finishLine = [&] {
        if ((pageBreak || pages.back().size() == kFaxLinesPerPage) && !pages.back().empty())
            pages.emplace_back();
        pages.back().push_back(std::move(line));
        line.clear();
        columns = 0;
        pageBreak = false;
    };
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p < end;) {
        const char* next = g_utf8_find_next_char(p, end);
        if (next == nullptr)
            next = end;
        const gunichar c = g_utf8_get_char(p);
        const std::string_view bytes(p, static_cast<std::size_t>(next - p));
        p = next;
        if (c == '\n') {
            finishLine();
        } else if (c == '\f') {
            if (columns != 0)
                finishLine();
            pageBreak = true;
        } else if (c == '\t') {
            if (columns == kFaxColumns)
                finishLine();
            const unsigned to = std::min(kFaxColumns, (columns / kTabStop + 1) * kTabStop);
            line.append(to - columns, ' ');
            columns = to;
        } else if (!g_unichar_iscntrl(c)) {
            const unsigned width = ColumnsOf(c);
            if (columns + width > kFaxColumns)
                finishLine();
            line.append(bytes);
            columns += width;
        }
    }
    if (!line.empty() || pages.back().empty())
        finishLine();
    return pages;
}

HRESULT DrawFaxText(std::string_view text, std::vector<FaxPage>* pages)
{
    const std::vector<std::vector<std::string>> lines = FaxTextLines(text);
    std::lock_guard<std::mutex> lock(g_drawMutex);
    // Made once and kept: loading the fonts' configuration takes longer than a page.
    static PangoFontMap* const fontMap = pango_cairo_font_map_new();
    const std::unique_ptr<cairo_surface_t, CairoFree> surface(cairo_image_surface_create(
        CAIRO_FORMAT_A8, static_cast<int>(kFaxPageWidth), static_cast<int>(kFaxPageHeight)));
    if (fontMap == nullptr || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return E_OUTOFMEMORY;
    const std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    const std::unique_ptr<PangoContext, GObjectFree> context(
        pango_font_map_create_context(fontMap));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    const std::unique_ptr<PangoLayout, GObjectFree> layout(pango_layout_new(context.get()));
    PangoFontDescription* face = pango_font_description_from_string(kFace);
    pango_font_description_set_absolute_size(face, kEmDots * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), face);
    pango_font_description_free(face);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);

    for (const std::vector<std::string>& pageLines : lines) {
        cairo_save(cr.get());
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        for (std::size_t row = 0; row < pageLines.size(); ++row) {
            const std::string& line = pageLines[row];
            if (line.empty())
                continue;
            cairo_save(cr.get());
            cairo_translate(cr.get(), kLeft,
                            static_cast<double>(kTop + row * kLinePitch + kBaseline));
            cairo_scale(cr.get(), 1.0, kVerticalScale);
            pango_cairo_update_layout(cr.get(), layout.get());
            pango_layout_set_text(layout.get(), line.data(), static_cast<int>(line.size()));
            cairo_move_to(cr.get(), 0,
                          -static_cast<double>(pango_layout_get_baseline(layout.get())) /
                              PANGO_SCALE);
            pango_cairo_show_layout(cr.get(), layout.get());
            cairo_restore(cr.get());
        }
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return E_FAIL;
        cairo_surface_flush(surface.get());
        const unsigned char* alpha = cairo_image_surface_get_data(surface.get());
        const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
        FaxPage page;
        for (std::uint32_t y = 0; y < page.height; ++y)
            for (std::uint32_t x = 0; x < page.width; ++x)
                if (alpha[y * stride + x] >= kInk)
                    page.Set(x, y);
        pages->push_back(std::move(page));
    }
    return S_OK;
}

} // namespace OrvServer
