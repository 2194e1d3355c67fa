/*
 * Copying, cutting, deleting, parsing and pasting clipboard text between a CGridModel and a
 * CGridSelection, driven by tables of cases. CopyText, CutText and DeleteSelected read the
 * selected data cells into bytes or empty them. ParseCsv, ParseTabText, ParseTsvc and
 * ParseHtmlTable turn one clipboard form each into lines of fields. Paste picks one form from a
 * QMimeData and writes its fields from the first selected cell, clipped to the grid. The model
 * keeps a number column 0 that no operation reads or overwrites, and each bulk change must raise a
 * single dataChanged covering what it touched.
 */
#include "gridcontrol/model/ClipboardText.h"

#include "tests/unit/platform/ScopedThreadLocale.h"

#include <QMimeData>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PellorList {
namespace {

// One cell text for Grid to place, at row and column.
struct Text {
    int row;
    int column;
    QString text;
};

// A grid with some texts and a selection of single cells.
struct Grid {
    // Selection flags are indexed [column][row], the reverse of the (row, column) order used by
    // Text and Cell.
    Grid(const std::vector<Text>& texts, const std::vector<Cell>& selected)
    {
        for (const Text& t : texts)
            model.SetText(t.row, t.column, t.text);
        for (const Cell& c : selected)
            selection.m_selected[c.column][c.row] = 1;
    }
    CGridModel model;
    CGridSelection selection;
};

// Stops at the first NUL, so cases that need an embedded NUL build their QByteArray with an
// explicit length instead.
QByteArray Bytes(const char* text)
{
    return QByteArray(text);
}

TEST(ClipboardText, CopyBuildsTheClipboardText)
{
    struct Case {
        std::string name;
        std::vector<Text> texts;
        std::vector<Cell> selected;
        QByteArray expected;
    };
    // In the first case (0, 2) holds "b" but is not selected, and the selected (0, 3) is empty, so
    // it is written as a single space: the result is "a", a TAB and a space.
    const std::vector<Case> cases = {
        {"unselected cell skipped, empty cell a space",
         {{0, 1, "a"}, {0, 2, "b"}},
         {{0, 1}, {0, 3}},
         Bytes("a\t ")},
        {"rows without selected cells add nothing, no trailing LF",
         {{2, 1, "x"}, {5, 1, "y"}},
         {{2, 1}, {5, 1}},
         Bytes("x\ny")},
        {"a non-rectangular selection packs to the left",
         {{0, 2, "a"}, {1, 5, "b"}, {1, 6, "c"}},
         {{0, 2}, {1, 5}, {1, 6}},
         Bytes("a\nb\tc")},
        {"trailing LFs of the last cell go too",
         {{0, 1, "a"}, {1, 1, "b\n\n"}},
         {{0, 1}, {1, 1}},
         Bytes("a\nb")},
        {"an inner LF stays", {{0, 1, "a\nb"}}, {{0, 1}}, Bytes("a\nb")},
        {"the number column is never copied", {{3, 1, "a"}}, {{3, 0}, {3, 1}}, Bytes("a")},
        {"nothing selected", {{0, 1, "a"}}, {}, QByteArray()},
        {"the last cell of the grid", {{999, 11, "end"}}, {{999, 11}}, Bytes("end")},
        {"UTF-8 in the C locale", {{0, 1, "이름"}}, {{0, 1}}, Bytes("\xec\x9d\xb4\xeb\xa6\x84")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid grid(c.texts, c.selected);
        EXPECT_EQ(CopyText(grid.model, grid.selection), c.expected);
    }
}

// Toggling row 4 selects its eleven data cells, so the text has ten TABs, with the nine empty
// cells in between written as spaces.
TEST(ClipboardText, WholeRowCopiesElevenCells)
{
    Grid grid({{4, 1, "a"}, {4, 11, "z"}}, {});
    grid.selection.ToggleRow(4);
    EXPECT_EQ(CopyText(grid.model, grid.selection), Bytes("a\t \t \t \t \t \t \t \t \t \tz"));
}

TEST(ClipboardText, CutEmptiesOnlyTheCopiedCells)
{
    // The extra flag below is column 0 of row 1, the number column: the cut neither copies it nor
    // clears it, and the empty selected (1, 4) still yields its space.
    Grid grid({{0, 1, "a"}, {0, 2, "b"}, {1, 3, "c"}}, {{0, 1}, {1, 3}, {1, 4}});
    grid.selection.m_selected[0][1] = 1;
    EXPECT_EQ(CutText(grid.model, grid.selection), Bytes("a\nc\t "));
    EXPECT_TRUE(grid.model.Text(0, 1).isEmpty());
    EXPECT_EQ(grid.model.Text(0, 2), "b");
    EXPECT_TRUE(grid.model.Text(1, 3).isEmpty());
    EXPECT_EQ(grid.model.Text(1, 0), "2");
    EXPECT_TRUE(grid.selection.IsSelected(1, 3));
}

TEST(ClipboardText, DeleteEmptiesSelectedDataCellsOnly)
{
    // A whole-row selection of row 7 empties column 5 but leaves its number "8"; the unselected
    // (0, 1) keeps "a".
    Grid grid({{0, 1, "a"}, {0, 2, "b"}, {7, 5, "c"}}, {{0, 2}});
    grid.selection.ToggleRow(7);
    DeleteSelected(grid.model, grid.selection);
    EXPECT_EQ(grid.model.Text(0, 1), "a");
    EXPECT_TRUE(grid.model.Text(0, 2).isEmpty());
    EXPECT_TRUE(grid.model.Text(7, 5).isEmpty());
    EXPECT_EQ(grid.model.Text(7, 0), "8");
    EXPECT_TRUE(grid.selection.IsSelected(0, 2));
}

using Lines = std::vector<TextLine>;

// A CSV line ends only at CR LF; text with no CR LF after it is dropped, and a NUL ends reading
// even if more complete lines follow.
TEST(ClipboardText, CsvParsing)
{
    struct Case {
        std::string name;
        QByteArray data;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"plain, quoted comma, doubled quote",
         Bytes("a,\"b,c\",\"d\"\"e\"\r\n"),
         {{"a", "b,c", "d\"e"}}},
        {"text after the last CR LF is ignored", Bytes("a,b\r\nc,d"), {{"a", "b"}}},
        {"no CR LF at all", Bytes("a,b"), {}},
        {"a lone CR or LF does not end a line", Bytes("a\rb\nc\r\n"), {{"a\rb\nc"}}},
        {"empty fields are kept", Bytes(",,x,\r\n"), {{"", "", "x", ""}}},
        {"an empty line is one empty field", Bytes("\r\na\r\n"), {{""}, {"a"}}},
        {"two lines", Bytes("1,2\r\n3,4\r\n"), {{"1", "2"}, {"3", "4"}}},
        {"a quote inside a plain field is text", Bytes("O\"Neil,x\r\n"), {{"O\"Neil", "x"}}},
        {"an empty quoted field", Bytes("\"\",y\r\n"), {{"", "y"}}},
        {"an unclosed quote swallows the rest of its line",
         Bytes("x,\"ab,c\r\nd\r\n"),
         {{"x"}, {"d"}}},
        {"text after a closing quote reopens the field", Bytes("\"a\"b,c\r\n"), {{}}},
        {"reading stops at the first NUL", QByteArray("a,b\r\nc\0d\r\n", 10), {{"a", "b"}}},
        {"a NUL before any CR LF", QByteArray("a\0,b\r\n", 6), {}},
        {"nothing", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseCsv(c.data), c.expected);
    }
}

TEST(ClipboardText, CsvParserReadsOnlyTheBytesItIsGiven)
{
    // The view ends inside a field; the bytes after it in memory hold a CR LF that must not be
    // seen.
    const char buffer[] = "a,b\r\nc,d\r\n";
    EXPECT_EQ(ParseCsv(QByteArrayView(buffer, 8)), (Lines{{"a", "b"}}));
    // The tab-text parser takes the comma as text and ends its last line at the end of the view,
    // so "c" is kept with no line end after it.
    EXPECT_EQ(ParseTabText(QByteArrayView(buffer, 6)), (Lines{{"a,b"}, {"c"}}));
}

// Any run of TABs is one separator and any CR or LF ends a line. Empty lines and outer separators
// vanish, yet a line holding only TABs is kept as a line with no cells.
TEST(ClipboardText, TabTextParsing)
{
    struct Case {
        std::string name;
        QByteArray data;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"a run of TABs is one separator", Bytes("x\t\ty"), {{"x", "y"}}},
        {"CR, LF and empty lines",
         Bytes("a\r\n\r\nb\tc\nd\re\n"),
         {{"a"}, {"b", "c"}, {"d"}, {"e"}}},
        {"a CR after several LF lines, then LF CR",
         Bytes("a\nb\tc\nd\re\n\rf\r"),
         {{"a"}, {"b", "c"}, {"d"}, {"e"}, {"f"}}},
        {"leading and trailing separators", Bytes("\r\n\ta\t\r\n"), {{"a"}}},
        {"spaces are text", Bytes(" \t b "), {{" ", " b "}}},
        {"a line of TABs alone is a line without cells", Bytes("a\n\t\t\nb"), {{"a"}, {}, {"b"}}},
        {"reading stops at the first NUL", QByteArray("a\tb\0c", 5), {{"a", "b"}}},
        {"nothing", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseTabText(c.data), c.expected);
    }
}

TEST(ClipboardText, CsvFormatNames)
{
    // Matching ignores case and accepts only the exact names or a Windows format wrapper whose
    // value is Csv.
    for (const char* name :
         {"csv", "CSV", "text/csv", "Text/CSV", "application/x-qt-windows-mime;value=\"Csv\""})
        EXPECT_TRUE(IsCsvFormat(QString::fromLatin1(name))) << name;
    for (const char* name :
         {"text/plain", "csvx", "text/csv2", "", "application/x-qt-windows-mime;value=\"\"",
          "application/x-qt-windows-mime;value=\"text\""})
        EXPECT_FALSE(IsCsvFormat(QString::fromLatin1(name))) << name;
}

std::unique_ptr<QMimeData> Mime(std::vector<std::pair<QString, QByteArray>> formats)
{
    auto mime = std::make_unique<QMimeData>();
    for (auto& [format, data] : formats)
        mime->setData(format, data);
    return mime;
}

// The anchor is (2, 4), ahead of (2, 7) and (6, 9), whatever order the flags were set in. "x", two
// TABs, "y" fills columns 4 and 5 because the TABs collapse, and the next line starts again at
// column 4.
TEST(ClipboardText, PasteStartsAtTheFirstSelectedCell)
{
    Grid grid({{3, 3, "keep"}}, {{6, 9}, {2, 4}, {2, 7}});
    const auto mime = Mime({{"text/plain", Bytes("x\t\ty\r\nz")}});
    EXPECT_TRUE(Paste(grid.model, grid.selection, *mime));
    EXPECT_EQ(grid.model.Text(2, 4), "x");
    EXPECT_EQ(grid.model.Text(2, 5), "y");
    EXPECT_EQ(grid.model.Text(3, 4), "z");
    EXPECT_EQ(grid.model.Text(3, 3), "keep");
    EXPECT_EQ(grid.model.Text(2, 0), "3");
    // Only texts change.
    EXPECT_TRUE(grid.selection.IsSelected(6, 9));
    EXPECT_FALSE(grid.selection.IsSelected(2, 5));
}

// CSV wins even though plain text is offered first, and its empty middle field clears the old text
// at (0, 2).
TEST(ClipboardText, PastePrefersCsvAndKeepsItsEmptyFields)
{
    for (const char* format : {"csv", "text/csv", "CSV"}) {
        SCOPED_TRACE(format);
        Grid grid({{0, 2, "old"}}, {{0, 1}});
        const auto mime = Mime({{"text/plain", Bytes("plain")},
                                {QString::fromLatin1(format), Bytes("a,,\"b,c\"\r\n")}});
        EXPECT_TRUE(Paste(grid.model, grid.selection, *mime));
        EXPECT_EQ(grid.model.Text(0, 1), "a");
        EXPECT_TRUE(grid.model.Text(0, 2).isEmpty());
        EXPECT_EQ(grid.model.Text(0, 3), "b,c");
    }
}

// Cutting (1, 2), (2, 3) and (4, 6) gives one signal spanning their bounding box, top-left (1, 2)
// to bottom-right (4, 6).
TEST(ClipboardText, BulkChangesRepaintOnce)
{
    Grid grid({{1, 2, "a"}, {4, 6, "b"}}, {{1, 2}, {4, 6}, {2, 3}});
    QSignalSpy changed(&grid.model, &QAbstractItemModel::dataChanged);
    CutText(grid.model, grid.selection);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), grid.model.index(1, 2));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), grid.model.index(4, 6));

    changed.clear();
    // Two lines of up to three fields from anchor (1, 2) reach rows 1 to 2 and columns 2 to 4,
    // hence (1, 2) to (2, 4).
    Paste(grid.model, grid.selection, *Mime({{"text/plain", Bytes("1\t2\n3\t4\t5")}}));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), grid.model.index(1, 2));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), grid.model.index(2, 4));

    changed.clear();
    grid.selection.SelectAll();
    DeleteSelected(grid.model, grid.selection);
    EXPECT_EQ(changed.count(), 1);
    changed.clear();
    // Deleting cells that are already empty and copying both raise no signal.
    DeleteSelected(grid.model, grid.selection); // nothing left to empty
    CopyText(grid.model, grid.selection);
    EXPECT_EQ(changed.count(), 0);
}

// From (998, 10) only columns 10 and 11 and rows 998 and 999 are written; "c", "f" and the third
// line fall outside and are dropped.
TEST(ClipboardText, PasteIsClippedToTheGrid)
{
    Grid grid({}, {{998, 10}});
    const auto mime = Mime({{"text/plain", Bytes("a\tb\tc\nd\te\tf\ng\th")}});
    Paste(grid.model, grid.selection, *mime);
    EXPECT_EQ(grid.model.Text(998, 10), "a");
    EXPECT_EQ(grid.model.Text(998, 11), "b");
    EXPECT_EQ(grid.model.Text(999, 10), "d");
    EXPECT_EQ(grid.model.Text(999, 11), "e");
    EXPECT_EQ(grid.model.Text(999, 0), "1000");

    Grid csv({}, {{999, 9}});
    // From (999, 9) the fields 1 to 3 fill columns 9 to 11; "4" and the line "5" fall outside the
    // grid.
    const auto csvMime = Mime({{"csv", Bytes("1,2,3,4\r\n5\r\n")}});
    Paste(csv.model, csv.selection, *csvMime);
    EXPECT_EQ(csv.model.Text(999, 9), "1");
    EXPECT_EQ(csv.model.Text(999, 11), "3");
}

TEST(ClipboardText, PasteWithoutSelectionOrUsableFormatChangesNothing)
{
    Grid unselected({}, {});
    unselected.selection.ToggleRow(0);
    unselected.selection.ClearSelection();
    unselected.selection.m_selected[0][0] = 1; // a number flag is no anchor
    EXPECT_FALSE(
        Paste(unselected.model, unselected.selection, *Mime({{"text/plain", Bytes("x")}})));
    EXPECT_EQ(unselected.model.Text(0, 1), "");
    EXPECT_EQ(unselected.model.Text(0, 0), "1");

    Grid selected({}, {{0, 1}});
    // A selection is not enough: with no recognised format Paste returns false and writes nothing.
    EXPECT_FALSE(Paste(selected.model, selected.selection,
                       *Mime({{"application/octet-stream", Bytes("x")}})));
    EXPECT_TRUE(selected.model.Text(0, 1).isEmpty());
}

// What LibreOffice 7.4 Calc puts on the clipboard for a copy of A1:D3 of this sheet (captured
// through the office's own transferable): blanks in B1, D1, A2; quotes in B2 and C2; two lines
// in A3; "O'Neil & <Co>" and "  spaced  " in C3 and D3. The tab-separated form quotes only the
// two-line cell; the HTML form writes an empty cell as <br> (its style block is left out here).
constexpr char kCalcTsvc[] = "김철수\t\t01011112222\t\n\tsay \"hi\"\t\"quoted\" "
                             "start\t1.5\n\"two\nlines\"\ttabinside\tO'Neil & <Co>\t  spaced  \n";
// The same A1:D3 range in the HTML form; an empty cell is a lone br, and the two-line cell uses a
// br between its lines.
constexpr char kCalcHtml[] = R"html(<!DOCTYPE html>

<html>
<head>
  
  <meta http-equiv="content-type" content="text/html; charset=utf-8"/>
  <title></title>
  <meta name="generator" content="LibreOffice 7.4.7.2 (Linux)"/>
  
</head>

<body>
<table cellspacing="0" border="0">
  <colgroup span="4" width="85"></colgroup>
  <tr>
    <td height="17" align="left">김철수</td>
    <td align="left"><br></td>
    <td align="left">01011112222</td>
    <td align="left"><br></td>
  </tr>
  <tr>
    <td height="17" align="left"><br></td>
    <td align="left">say &quot;hi&quot;</td>
    <td align="left">&quot;quoted&quot; start</td>
    <td align="right" sdval="1.5" sdnum="1033;">1.5</td>
  </tr>
  <tr>
    <td height="32" align="left">two<br>lines</td>
    <td align="left">tabinside</td>
    <td align="left">O'Neil &amp; &lt;Co&gt;</td>
    <td align="left">  spaced  </td>
  </tr>
</table>
</body>

</html>
)html";

TEST(ClipboardText, TsvcKeepsEmptyFieldsAndQuotesOnlyWhatTheOfficeQuotes)
{
    struct Case {
        const char* name;
        QByteArray data;
        Lines expected;
    };
    // A quote opens a quoted field only at the start of a field, and only if it closes right
    // before a TAB or a line end; otherwise it is text, so the fifth case splits at both TABs.
    // Trailing empty fields are kept, and a last line without an end is still read.
    const Case cases[] = {
        {"a Calc copy",
         kCalcTsvc,
         {{"\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98", "", "01011112222", ""},
          {"", "say \"hi\"", "\"quoted\" start", "1.5"},
          {"two\nlines", "tabinside", "O'Neil & <Co>", "  spaced  "}}},
        {"doubled quotes in a quoted field, an empty row",
         "\"he said \"\"x\"\"\nend\"\t\"a\"\n\t\nlast\t\n",
         {{"he said \"x\"\nend", "\"a\""}, {"", ""}, {"last", ""}}},
        {"CR LF line ends, no end after the last line",
         "a\t\tb\r\n\tc",
         {{"a", "", "b"}, {"", "c"}}},
        {"a quoted TAB", "\"x\ty\"\tz\n", {{"x\ty", "z"}}},
        {"a quote that does not close the field", "\"x\ty\" z\tw\n", {{"\"x", "y\" z", "w"}}},
        {"a quote that never closes", "\"open\tb\n", {{"\"open", "b"}}},
        {"one empty line", "\n", {{""}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseTsvc(c.data), c.expected) << c.name;
}

using Rows = std::vector<CellRow>;

TEST(ClipboardText, HtmlTablesKeepEmptyCellsAndTheirPlaces)
{
    struct Case {
        const char* name;
        QString html;
        Rows expected;
    };
    // Only the first table is read: a nested table's text joins its cell, as in "1in". Spans leave
    // empty cells where they reach, so colspan=2 adds one empty cell after "a" and rowspan=2
    // empties column 2 of the next row. White space collapses and is trimmed, a lone nbsp or br is
    // empty, and a br between texts becomes a line break.
    const Case cases[] = {
        {"a Calc copy",
         QString::fromUtf8(kCalcHtml),
         {{"김철수", "", "01011112222", ""},
          {"", "say \"hi\"", "\"quoted\" start", "1.5"},
          {"two\nlines", "tabinside", "O'Neil & <Co>", "spaced"}}},
        {"row groups, header cells, white space",
         "<table><thead><tr><th> Name </th><th>No.</th></tr></thead>"
         "<tbody><tr><td>\n  Kim\n  Min </td><td>&nbsp;</td></tr></tbody></table>",
         {{"Name", "No."}, {"Kim Min", ""}}},
        {"spans leave empty cells where they reach",
         "<table><tr><td colspan=2>a</td><td rowspan=2>b</td><td>c</td></tr>"
         "<tr><td>d</td><td>e</td><td>f</td></tr></table>",
         {{"a", "", "b", "c"}, {"d", "e", "", "f"}}},
        {"only the first table, without the rows of a nested one",
         "<p>x</p><table><tr><td>1<table><tr><td>in</td></tr></table></td><td>2</td></tr>"
         "</table><table><tr><td>second</td></tr></table>",
         {{"1in", "2"}}},
        {"broken markup", "<table><tr><td>a<td>b<tr><td>c", {{"a", "b"}, {"c"}}},
        {"no table", "<p>just text</p>", {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHtmlTable(c.html), c.expected) << c.name;
}

// A copied range with blank cells keeps its columns when a structured form is offered; plain
// text alone still packs the cells to the left. The forms are taken in a fixed order.
TEST(ClipboardText, PasteTakesTheFirstStructuredFormOffered)
{
    // One row, a, blank and b, in each form; only the plain form loses the blank, because its TAB
    // run collapses.
    const QByteArray plain("a\t\tb");
    const QByteArray tsvc("a\t\tb\n");
    const QByteArray html("<table><tr><td>a</td><td><br></td><td>b</td></tr></table>");
    const QByteArray csv("a,,b\r\n");
    struct Case {
        std::vector<std::pair<QString, QByteArray>> offered;
        PasteForm form;
        const char* second; // grid cell (0, 2) afterwards
    };
    // Each case names the form Paste must report and the text left in (0, 2). Plain text packs "b"
    // into it, while a structured form writes the blank and clears "old". The order is CSV, then
    // the tab-separated office form, then an HTML table, then plain text, and HTML without a table
    // falls back to plain.
    const Case cases[] = {
        {{{"text/plain", plain}}, PasteForm::PlainText, "b"},
        {{{"text/plain", plain}, {"application/x-libreoffice-tsvc", tsvc}}, PasteForm::Tsvc, ""},
        {{{"text/plain", plain}, {"text/html", html}}, PasteForm::HtmlTable, ""},
        {{{"text/html", html}, {"application/x-libreoffice-tsvc", tsvc}}, PasteForm::Tsvc, ""},
        {{{"text/html", "<p>no table</p>"}, {"text/plain", plain}}, PasteForm::PlainText, "b"},
        {{{"application/x-libreoffice-tsvc", tsvc}, {"csv", csv}}, PasteForm::Csv, ""},
    };
    for (const Case& c : cases) {
        Grid grid({{0, 2, "old"}}, {{0, 1}});
        PasteForm form = PasteForm::None;
        EXPECT_TRUE(Paste(grid.model, grid.selection, *Mime(c.offered), &form));
        EXPECT_EQ(form, c.form) << c.offered.front().first.toStdString();
        EXPECT_EQ(grid.model.Text(0, 1), "a");
        EXPECT_EQ(grid.model.Text(0, 2), QString::fromUtf8(c.second)) << static_cast<int>(c.form);
    }
    // The office format name matches regardless of case and of parameters after a semicolon, but
    // not a longer name.
    EXPECT_TRUE(IsTsvcFormat(u"Application/X-LibreOffice-TSVC;charset=utf-8"));
    EXPECT_FALSE(IsTsvcFormat(u"application/x-libreoffice-tsvcx"));
}

TEST(ClipboardText, CopyAndPasteUseTheThreadCodeset)
{
    // Switches this thread to an EUC-KR locale for the test's scope, and skips the test where that
    // locale is not installed.
    ScopedThreadLocale euckr(ORVMSG_EUCKR_LOCALE);
    if (!euckr.ok())
        GTEST_SKIP() << ORVMSG_EUCKR_HINT;
    const QByteArray name("\xc0\xcc\xb8\xa7"); // "이름" in EUC-KR

    Grid grid({{0, 1, "이름"}, {0, 2, "ab"}}, {{0, 1}, {0, 2}});
    // Copy encodes in the thread's codeset, not in UTF-8 as in the C-locale case above.
    EXPECT_EQ(CopyText(grid.model, grid.selection), name + "\tab");

    Grid target({}, {{5, 3}});
    Paste(target.model, target.selection, *Mime({{"text/plain", name + "\tx"}}));
    EXPECT_EQ(target.model.Text(5, 3), "이름");
    EXPECT_EQ(target.model.Text(5, 4), "x");
    // The quoted CSV field is decoded in the same codeset and keeps its comma, replacing the text
    // at (5, 3).
    Paste(target.model, target.selection, *Mime({{"csv", "\"" + name + ",1\"\r\n"}}));
    EXPECT_EQ(target.model.Text(5, 3), "이름,1");
}

} // namespace
} // namespace PellorList
