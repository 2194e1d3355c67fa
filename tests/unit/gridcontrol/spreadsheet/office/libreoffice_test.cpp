// The spreadsheet routines and flows against LibreOffice Calc: files written through it are
// read back with the project's own workbook reader, and files it reads are made through it.
// One office serves the whole program (it takes about a second to start); without LibreOffice
// the program exits with 77, which ctest reports as a skipped suite.
#include "gridcontrol/spreadsheet/SheetFlows.h"
#include "gridcontrol/spreadsheet/SheetIo.h"
#include "platform/text/CodePage.h"
#include "tests/support/TempFolder.h"
#include "xlsbiff/BiffBook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace PellorList {
namespace {

namespace fs = std::filesystem;

// The path in the UTF-16 form the routines take.
std::u16string U16(const fs::path& path)
{
    return path.u16string();
}

// Both dialogs give the same answer, and no answer stands for a cancel. A test sets answer before
// each flow, and it stays until changed.
class OneAnswerDialogs final : public IFileDialogs {
public:
    bool ChooseOpenFile(const FileDialogRequest&, std::u16string* fileName) override
    {
        return Answer(fileName);
    }
    bool ChooseSaveFile(const FileDialogRequest&, std::u16string* fileName) override
    {
        return Answer(fileName);
    }
    std::optional<std::u16string> answer;

private:
    bool Answer(std::u16string* fileName)
    {
        if (!answer)
            return false;
        *fileName = *answer;
        return true;
    }
};

// The text of a cell of a BIFF8 file, whichever way the writer stored it; "<none>" for a cell
// without text.
std::u16string BiffText(XlsBiff::SheetGrid& sheet, std::uint32_t row, std::uint32_t column)
{
    // The cell is looked up once, and neither branch is taken when it is missing.
    const XlsBiff::CellValue* cell = sheet.Cell(row, column);
    if (cell && cell->Type() == XlsBiff::CellType::WString)
        return cell->GetWString();
    // 8-bit cell text is widened as Latin-1, so a writer that stored a narrow string compares
    // equal to the UTF-16 text.
    if (cell && cell->Type() == XlsBiff::CellType::String)
        return Platform::Latin1ToUtf16(cell->GetString());
    return u"<none>";
}

// The folder is named after the running test, so tests never share files.
class LibreOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXPECT_TRUE(orvtest::MakeTempFolder(
            std::string("orv-sheet-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            dir));
    }
    void TearDown() override { fs::remove_all(dir); }

    // The third service is null in every flow run here.
    SheetServices Services() { return SheetServices{&dialogs, &LibreOfficeAutomation(), nullptr}; }

    fs::path dir;
    OneAnswerDialogs dialogs;
};

// The threads an office leaves in the process (the bridge's reader and writer, the watcher of
// the office's process), by the names they give themselves, each with whether SIGPIPE is
// blocked on it.
std::vector<bool> OfficeThreads()
{
    // One entry per matching thread, in directory order. Threads with other names are skipped.
    std::vector<bool> pipeBlocked;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A task whose comm cannot be read is skipped as if it were not an office thread.
        if (!std::getline(comm, name) ||
            (name != "binaryurpReader" && name != "binaryurpWriter" && name != "osl_executeProc"))
            continue;
        std::ifstream status(task.path() / "status");
        unsigned long long blocked = 0;
        for (std::string line; std::getline(status, line);) {
            // SigBlk holds the blocked-signal mask in hex. Only the last such line counts, and a
            // missing line leaves 0, meaning not blocked.
            if (line.rfind("SigBlk:", 0) == 0)
                blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        // Signal n is bit n-1. SIGPIPE is 13 on Linux, so it is bit 12, and a mask of 1000 hex has
        // it set.
        pipeBlocked.push_back((blocked >> (SIGPIPE - 1)) & 1);
    }
    return pipeBlocked;
}

bool PipeSignalBlockedHere()
{
    sigset_t mask;
    // A null new set only reads the calling thread's current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// Ending the office waits for its threads: none may run on while the program ends (they would
// meet static destructors, and a leak check that stops every thread). A write to an office that
// has gone fails with EPIPE rather than ending the program: SIGPIPE is blocked on the bridge's
// threads, and on the caller's only during a call. The next use starts a new office.
TEST_F(LibreOffice, EndingTheOfficeLeavesNoneOfItsThreads)
{
    std::unique_ptr<IApplication> app;
    ASSERT_EQ(LibreOfficeAutomation().CreateApplication(&app), S_OK);
    // Looked at while the application is alive, since the bridge threads exist only while an
    // office is connected.
    const std::vector<bool> running = OfficeThreads();
    EXPECT_FALSE(running.empty()) << "the office runs: its bridge threads are there";
    for (const bool blocked : running)
        EXPECT_TRUE(blocked) << "SIGPIPE reaches a thread of the bridge";
    EXPECT_FALSE(PipeSignalBlockedHere()) << "the caller's mask is as it was";
    // Quit, then release, then shut down, in that order: the application object must be gone
    // before the office is ended.
    EXPECT_EQ(app->Quit(), S_OK);
    app.reset();
    ShutdownLibreOffice();
    EXPECT_TRUE(OfficeThreads().empty());
    EXPECT_FALSE(PipeSignalBlockedHere());

    // The same automation object is used after ShutdownLibreOffice, to show it starts a new
    // office.
    ASSERT_EQ(LibreOfficeAutomation().CreateApplication(&app), S_OK);
    std::unique_ptr<IWorkbooks> books;
    EXPECT_EQ(app->GetWorkbooks(&books), S_OK) << "a new office serves the next call";
}

TEST_F(LibreOffice, SavedGridIsAThousandAndOneRowWorkbookThatLoadsBack)
{
    // Grid row r goes to sheet row r+1 under the caption row, and grid column c goes to sheet
    // column c-1. So (0,1) becomes sheet cell (1,0) and (999,11) becomes (1000,10). Grid column 0
    // holds the row numbers and is not written.
    CGridModel model;
    model.SetText(0, 1, QStringLiteral("Kim"));
    model.SetText(0, 2, QStringLiteral("0123"));
    model.SetText(0, 3, QStringLiteral("0212345678"));
    model.SetText(1, 1, QStringLiteral("O'Neil"));
    model.SetText(1, 4, QStringLiteral("0299"));
    model.SetText(1, 5, QStringLiteral("a@b.example"));
    model.SetText(999, 11, QStringLiteral("last row"));
    const fs::path file = dir / "list.xls";
    // The same answer serves the save and the load below, so the load reads back this file.
    dialogs.answer = U16(file);

    // Timings are printed only and never checked.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(SaveExcel(model, Services()), S_OK);
    auto saved = std::chrono::steady_clock::now();

    XlsBiff::BiffBook book;
    ASSERT_EQ(book.Load(U16(file)), S_OK);
    ASSERT_FALSE(book.Sheets().empty());
    XlsBiff::SheetGrid& sheet = book.Sheets().front();
    // 1001 rows: the caption row plus all 1000 grid rows, although only three of them hold text.
    EXPECT_EQ(sheet.RowCount(), 1001u);
    EXPECT_EQ(BiffText(sheet, 0, 0), u"이름");
    EXPECT_EQ(BiffText(sheet, 0, 10), u"메모");
    EXPECT_EQ(BiffText(sheet, 1, 0), u"Kim");
    // The number columns are kept as text: leading zeros stay and no apostrophe is stored.
    EXPECT_EQ(BiffText(sheet, 1, 1), u"0123");
    EXPECT_EQ(BiffText(sheet, 1, 2), u"0212345678");
    EXPECT_EQ(BiffText(sheet, 2, 0), u"O'Neil");
    EXPECT_EQ(BiffText(sheet, 2, 3), u"0299");
    EXPECT_EQ(BiffText(sheet, 1000, 10), u"last row");

    CGridModel loaded;
    auto load = std::chrono::steady_clock::now();
    ASSERT_EQ(LoadExcel(loaded, Services()), S_OK);
    auto done = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::printf("save %lld ms (office start included on the first call), load %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<ms>(saved - started).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(done - load).count()));

    // The caption row SaveExcel wrote is skipped: every receiver comes back to its own row.
    EXPECT_EQ(loaded.Text(0, 1), QStringLiteral("Kim"));
    EXPECT_EQ(loaded.Text(0, 2), QStringLiteral("0123"));
    EXPECT_EQ(loaded.Text(0, 3), QStringLiteral("0212345678"));
    EXPECT_EQ(loaded.Text(1, 1), QStringLiteral("O'Neil"));
    EXPECT_EQ(loaded.Text(1, 4), QStringLiteral("0299"));
    EXPECT_EQ(loaded.Text(1, 5), QStringLiteral("a@b.example"));
    // There is no third receiver, so the load writes nothing there.
    EXPECT_EQ(loaded.Text(2, 1), QString());
    // Row numbers are not read from the file: the grid renumbers every row, and row 999 shows
    // 1000.
    EXPECT_EQ(loaded.Text(999, 0), QStringLiteral("1000"));
}

TEST_F(LibreOffice, ReadingDropsBlankRowsStopsAfterTenAndGivesNumbersAsText)
{
    const fs::path file = dir / "gaps.xls";
    // Sheet rows 1 to 5 come from these five entries. Rows 3 and 4 are blank and must be dropped
    // rather than end the read.
    RowTable written{{u"a"}, {u"b", u"123", u"1.5", u"'007", u"'abc"}, {}, {}, {u"e"}};
    written.resize(15);               // sheet rows 6..15 stay empty: ten in a row
    written.push_back({u"not read"}); // sheet row 16
    ASSERT_EQ(WriteSheet(LibreOfficeAutomation(), U16(file), written), S_OK);

    RowTable table;
    // The table comes back with blank rows left out, so "e" is its third row.
    ASSERT_EQ(ReadSheet(LibreOfficeAutomation(), U16(file), table, 5, 0), S_OK);

    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0][0], u"a");
    // Typed numbers come back as their text, and the apostrophe prefix is gone from both texts.
    EXPECT_EQ(table[1], (std::vector<std::u16string>{u"b", u"123", u"1.5", u"007", u"abc"}));
    EXPECT_EQ(table[2][0], u"e");

    // Typed input: the numbers were stored as numbers, the apostrophe texts as text.
    XlsBiff::BiffBook book;
    ASSERT_EQ(book.Load(U16(file)), S_OK);
    XlsBiff::SheetGrid& sheet = book.Sheets().front();
    // WriteSheet types its input as a user would: "123" became a number, and only the apostrophe
    // forms stayed text.
    EXPECT_NE(sheet.Cell(1, 1)->Type(), XlsBiff::CellType::WString);
    EXPECT_EQ(sheet.Cell(1, 1)->GetInteger(), 123);
    EXPECT_EQ(BiffText(sheet, 1, 3), u"007");
    EXPECT_EQ(BiffText(sheet, 1, 4), u"abc");
}

TEST_F(LibreOffice, FormulasReadAsTheirResultsAndAnErrorEndsTheRead)
{
    const fs::path file = dir / "formulas.xlsx";
    ASSERT_EQ(WriteSheet(LibreOfficeAutomation(), U16(file),
                         RowTable{{u"=\"ab\"&\"c\"", u"=2*3"}, {u"x", u"=1/0"}}),
              S_OK);

    RowTable table;
    // The error of =1/0 ends the read with DISP_E_TYPEMISMATCH. Rows read before it stay in the
    // table.
    EXPECT_EQ(ReadSheet(LibreOfficeAutomation(), U16(file), table, 2, 0), DISP_E_TYPEMISMATCH);
    ASSERT_FALSE(table.empty());
    // Formulas give their results as text: the joined string and 6.
    EXPECT_EQ(table[0], (std::vector<std::u16string>{u"abc", u"6"}));
}

// Item put and get straight through the object model: an empty text clears a cell that holds
// something, whether this application wrote it or the sheet came from a file.
TEST_F(LibreOffice, AnEmptyTextPutClearsTheCell)
{
    const fs::path file = dir / "cells.xls";
    ASSERT_EQ(WriteSheet(LibreOfficeAutomation(), U16(file), RowTable{{u"from file"}}), S_OK);

    // Wraps a text in a BSTR variant and puts it through PutItem, returning PutItem's result.
    auto put = [](IRange& cells, long row, long column, std::u16string_view text) {
        Platform::CVariant value;
        EXPECT_EQ(value.SetBstr(text), S_OK);
        return cells.PutItem(row, column, value.value());
    };
    // Returns only the variant type of what GetItem gives, such as VT_BSTR or VT_EMPTY.
    auto type = [](IRange& cells, long row, long column) {
        Platform::CVariant value;
        EXPECT_EQ(cells.GetItem(row, column, value.get()), S_OK);
        return value.vt();
    };

    std::unique_ptr<IApplication> app;
    ASSERT_EQ(LibreOfficeAutomation().CreateApplication(&app), S_OK);
    std::unique_ptr<IWorkbooks> books;
    ASSERT_EQ(app->GetWorkbooks(&books), S_OK);
    // The first pass uses a workbook this application created; the second uses the file WriteSheet
    // made.
    for (bool fromFile : {false, true}) {
        std::unique_ptr<IWorkbook> book;
        std::unique_ptr<IWorksheets> sheets;
        std::unique_ptr<IWorksheet> sheet;
        std::unique_ptr<IRange> cells;
        ASSERT_EQ(fromFile ? books->Open(U16(file), &book) : books->Add(&book), S_OK);
        ASSERT_EQ(book->GetWorksheets(&sheets), S_OK);
        ASSERT_EQ(fromFile ? sheets->Item(1, &sheet) : sheets->Add(&sheet), S_OK);
        ASSERT_EQ(sheet->GetCells(&cells), S_OK);
        if (!fromFile) {
            // Only the new workbook needs a text first; the file already holds one at row 1,
            // column 1.
            ASSERT_EQ(put(*cells, 1, 1, u"written"), S_OK);
        }
        ASSERT_EQ(type(*cells, 1, 1), VT_BSTR) << fromFile;
        EXPECT_EQ(put(*cells, 1, 1, u""), S_OK);
        EXPECT_EQ(type(*cells, 1, 1), VT_EMPTY) << fromFile;
        // Rows are numbered from 1, so row 0 is refused with DISP_E_EXCEPTION.
        EXPECT_EQ(put(*cells, 0, 1, u""), DISP_E_EXCEPTION) << fromFile;
        // Only sheet 1 is asked for, so sheet 99 does not exist in either workbook.
        EXPECT_EQ(sheets->Item(99, &sheet), DISP_E_BADINDEX);
    }
    EXPECT_EQ(app->Quit(), S_OK);
    std::unique_ptr<IWorkbooks> afterQuit;
    // Once the application has quit, even a call on it fails with DISP_E_EXCEPTION.
    EXPECT_EQ(app->GetWorkbooks(&afterQuit), DISP_E_EXCEPTION);
}

TEST_F(LibreOffice, XlsxSavesAndLoads)
{
    CGridModel model;
    model.SetText(0, 1, QStringLiteral("홍길동"));
    model.SetText(0, 2, QStringLiteral("01012345678"));
    const fs::path file = dir / "list.xlsx";
    dialogs.answer = U16(file);
    ASSERT_EQ(SaveExcel(model, Services()), S_OK);
    // A second save over the same name replaces the file without asking.
    ASSERT_EQ(SaveExcel(model, Services()), S_OK);

    std::ifstream in(file, std::ios::binary);
    // The first two bytes are enough to tell the package format from a BIFF file.
    char magic[2] = {};
    in.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "PK"); // a zip package, not a BIFF file

    CGridModel loaded;
    ASSERT_EQ(LoadExcel(loaded, Services()), S_OK);
    EXPECT_EQ(loaded.Text(0, 1), QStringLiteral("홍길동"));
    EXPECT_EQ(loaded.Text(0, 2), QStringLiteral("01012345678"));
}

TEST_F(LibreOffice, FailedOrCancelledImportsLeaveTheGridAlone)
{
    CGridModel model;
    model.SetText(0, 1, QStringLiteral("kept"));
    // No answer has been set yet, so the dialog counts as cancelled.
    EXPECT_EQ(LoadExcel(model, Services()), E_FAIL); // cancelled
    dialogs.answer = U16(dir / "missing.xls");
    EXPECT_EQ(LoadExcel(model, Services()), E_FAIL);
    EXPECT_EQ(DropFile(model, U16(dir / "missing.xls")), E_FAIL);
    // An existing folder is chosen, which cannot be opened as a workbook.
    dialogs.answer = U16(dir); // a folder, not a file
    EXPECT_EQ(LoadExcel(model, Services()), E_FAIL);
    EXPECT_EQ(model.Text(0, 1), QStringLiteral("kept"));

    // A save into a folder that does not exist.
    dialogs.answer = U16(dir / "no" / "such" / "folder.xls");
    EXPECT_EQ(SaveExcel(model, Services()), E_FAIL);
    // The save must not create any of the missing folders on its way.
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(LibreOffice, ADroppedFileSkipsItsHeaderRowAndKeepsTheRowNumbers)
{
    const fs::path file = dir / "drop.xlsx";
    // Row 1 is a header, and the apostrophes keep the leading zeros as text. Lee's row has eight
    // cells, the last three after a run of empties.
    RowTable written{{u"이름", u"문자보낼번호"},
                     {u"Kim", u"'0101"},
                     {u"Lee", u"'0102", u"x", u"", u"", u"", u"seventh", u"eighth"}};
    ASSERT_EQ(WriteSheet(LibreOfficeAutomation(), U16(file), written), S_OK);
    CGridModel model;
    // A cell outside the dropped data, which the drop must clear.
    model.SetText(5, 9, QStringLiteral("emptied"));

    ASSERT_EQ(DropFile(model, U16(file)), S_OK);

    EXPECT_EQ(model.Text(0, 1), QStringLiteral("Kim"));
    EXPECT_EQ(model.Text(0, 2), QStringLiteral("0101"));
    EXPECT_EQ(model.Text(1, 1), QStringLiteral("Lee"));
    // Sheet column 6 lands in grid column 7. Sheet column 7 ("eighth") is not read, so grid column
    // 8 stays empty.
    EXPECT_EQ(model.Text(1, 7), QStringLiteral("seventh"));
    EXPECT_EQ(model.Text(1, 8), QString());
    EXPECT_EQ(model.Text(5, 9), QString());
    // The grid keeps 1000 rows after the drop, each numbered again in column 0.
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(model.Text(0, 0), QStringLiteral("1"));
    EXPECT_EQ(model.Text(999, 0), QStringLiteral("1000"));
}

// The objects of one open workbook, in the order they are released.
struct OpenSheet {
    // Declared in the order Open creates them and released in reverse by the destructor, so the
    // range goes first and the application last.
    std::unique_ptr<IApplication> app;
    std::unique_ptr<IWorkbooks> books;
    std::unique_ptr<IWorkbook> book;
    std::unique_ptr<IWorksheets> sheets;
    std::unique_ptr<IWorksheet> sheet;
    std::unique_ptr<IRange> cells;

    // The first sheet of fileName, or a new workbook's added sheet when fileName is empty.
    HRESULT Open(std::u16string_view fileName)
    {
        // Each step runs only if every earlier one succeeded. Objects created before a failure
        // remain in their members for the destructor to release.
        HRESULT hr = LibreOfficeAutomation().CreateApplication(&app);
        if (SUCCEEDED(hr))
            hr = app->GetWorkbooks(&books);
        if (SUCCEEDED(hr))
            hr = fileName.empty() ? books->Add(&book) : books->Open(fileName, &book);
        if (SUCCEEDED(hr))
            hr = book->GetWorksheets(&sheets);
        if (SUCCEEDED(hr))
            hr = fileName.empty() ? sheets->Add(&sheet) : sheets->Item(1, &sheet);
        if (SUCCEEDED(hr))
            hr = sheet->GetCells(&cells);
        return hr;
    }
    ~OpenSheet()
    {
        cells.reset();
        sheet.reset();
        sheets.reset();
        book.reset();
        books.reset();
        // Quit is sent only if an application was created, and its result is ignored.
        if (app)
            (void)app->Quit();
    }
};

// What the walk makes of a value: its text, "<error>" for a value without one; an empty text
// and an empty cell are the same to it.
std::string Described(const VARIANT& value)
{
    // Errors are caught before any conversion and all described the same way, whatever their code.
    if (value.vt == VT_ERROR)
        return "<error>";
    Platform::CVariant text;
    // A value that will not turn into text gets its own marker, separate from an error.
    if (FAILED(VariantChangeType(text.get(), &value, 0, VT_BSTR)))
        return "<no text>";
    BSTR b = text.value().bstrVal;
    // A null BSTR counts as an empty text, so VT_EMPTY and an empty string describe alike.
    std::u16string wide(b ? b : u"", b ? SysStringLen(b) : 0);
    // Numbers are marked, so the number 123 and the text "123" describe differently, while other
    // types show only their text.
    std::string kind = value.vt == VT_R8 ? "number " : "";
    return kind + QString::fromStdU16String(wide).toStdString();
}

// A sheet with every kind of cell a list may hold, as flat ODF (which the office opens as is):
// column 1 names the case, column 2 holds it.
constexpr char kEveryKindOfCell[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:text-style
  style:name="Nmr"><number:text>Mr. </number:text><number:text-content/></number:text-style>
 <number:text-style style:name="Nat"><number:text-content/></number:text-style>
 <number:percentage-style style:name="Npc"><number:number number:decimal-places="1"
  number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
 <number:date-style style:name="Ndt"><number:year
  number:style="long"/><number:text>-</number:text><number:month
  number:style="long"/><number:text>-</number:text><number:day
  number:style="long"/></number:date-style>
 <style:style style:name="mr" style:family="table-cell" style:data-style-name="Nmr"/>
 <style:style style:name="at" style:family="table-cell" style:data-style-name="Nat"/>
 <style:style style:name="pc" style:family="table-cell" style:data-style-name="Npc"/>
 <style:style style:name="dt" style:family="table-cell" style:data-style-name="Ndt"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Cases">
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>text</text:p></table:table-cell>
 <table:table-cell office:value-type="string"><text:p>Kim</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>leading zero text</text:p></table:table-cell>
 <table:table-cell office:value-type="string"><text:p>0123</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>apostrophe text</text:p></table:table-cell>
 <table:table-cell office:value-type="string"><text:p>'abc</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>two lines</text:p></table:table-cell>
 <table:table-cell
  office:value-type="string"><text:p>a</text:p><text:p>b</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell
  office:value-type="string"><text:p>text format with words</text:p></table:table-cell>
 <table:table-cell table:style-name="mr"
  office:value-type="string"><text:p>Neil</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>text format</text:p></table:table-cell>
 <table:table-cell table:style-name="at"
  office:value-type="string"><text:p>Lee</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>text under percent</text:p></table:table-cell>
 <table:table-cell table:style-name="pc"
  office:value-type="string"><text:p>Park</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>integer</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="123"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>fraction</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="-0.000001"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>large</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="1E+20"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>percent</text:p></table:table-cell>
 <table:table-cell table:style-name="pc" office:value-type="percentage" office:value="0.125"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>date</text:p></table:table-cell>
 <table:table-cell table:style-name="dt" office:value-type="date" office:date-value="2020-01-02"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>logical</text:p></table:table-cell>
 <table:table-cell office:value-type="boolean" office:boolean-value="true"/>
</table:table-row>
<table:table-row>
 <table:table-cell
  office:value-type="string"><text:p>number in text format</text:p></table:table-cell>
 <table:table-cell table:style-name="mr" office:value-type="float" office:value="42"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>formula text</text:p></table:table-cell>
 <table:table-cell table:formula="of:=&quot;a&quot;&amp;&quot;b&quot;" office:value-type="string"
  office:string-value="ab"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>formula number</text:p></table:table-cell>
 <table:table-cell table:formula="of:=2*3" office:value-type="float" office:value="6"/>
</table:table-row>
<table:table-row>
 <table:table-cell
  office:value-type="string"><text:p>formula of an empty cell</text:p></table:table-cell>
 <table:table-cell table:formula="of:=[.Z99]" office:value-type="float" office:value="0"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>formula empty text</text:p></table:table-cell>
 <table:table-cell table:formula="of:=&quot;&quot;" office:value-type="string"
  office:string-value=""/>
</table:table-row>
<table:table-row>
 <table:table-cell
  office:value-type="string"><text:p>formula in text format</text:p></table:table-cell>
 <table:table-cell table:style-name="mr" table:formula="of:=&quot;x&quot;"
  office:value-type="string" office:string-value="x"/>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>formula error</text:p></table:table-cell>
 <table:table-cell table:formula="of:=1/0"/>
</table:table-row>
<table:table-row>
 <table:table-cell/>
 <table:table-cell office:value-type="string"><text:p>no name</text:p></table:table-cell>
</table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)";

// The block read gives, cell for cell, what a cell read gives: each kind of cell of a real
// sheet read both ways, and the walk's texts of the cells whose conversion is easy to get wrong.
TEST_F(LibreOffice, ABlockReadGivesWhatCellReadsGive)
{
    // The flat XML is written as is, and the office opens it without a conversion step.
    const fs::path file = dir / "kinds.fods";
    std::ofstream(file) << kEveryKindOfCell;
    OpenSheet open;
    ASSERT_EQ(open.Open(U16(file)), S_OK);
    long lastRow = 0, sheetRows = 0;
    ASSERT_EQ(open.sheet->GetLastUsedRow(&lastRow, &sheetRows), S_OK);
    // 21 rows of cases, one per table-row in the sheet.
    ASSERT_EQ(lastRow, 21);
    EXPECT_GE(sheetRows, 65536);
    ValueBlock block;
    // One row beyond the data and a third column that is always empty are included, so empty cells
    // are compared as well.
    ASSERT_EQ(open.cells->GetBlock(1, 1, lastRow + 1, 3, &block), S_OK);
    ASSERT_EQ(block.size(), static_cast<std::size_t>((lastRow + 1) * 3));

    std::map<std::string, std::string> byName;
    for (long row = 1; row <= lastRow + 1; ++row) {
        Platform::CVariant name;
        ASSERT_EQ(open.cells->GetItem(row, 1, name.get()), S_OK);
        for (long column = 1; column <= 3; ++column) {
            Platform::CVariant one;
            ASSERT_EQ(open.cells->GetItem(row, column, one.get()), S_OK);
            // The block starts at (1,1), so cell (row, column) is at (row-1)*3 + column-1. For
            // example, row 2, column 2 is index 4.
            const VARIANT& fromBlock =
                block[static_cast<std::size_t>((row - 1) * 3 + column - 1)].value();
            EXPECT_EQ(Described(fromBlock), Described(one.value()))
                << Described(name.value()) << " (row " << row << ", column " << column << ")";
            // Column 2 holds each case, so its block text is filed under the case name from column
            // 1.
            if (column == 2)
                byName[Described(name.value())] = Described(fromBlock);
        }
    }
    // A date comes as its day number, 43832 for 2020-01-02, and a logical value comes as the
    // number 1. An apostrophe read from a file stays, unlike typed input. Cases not listed are
    // checked only for agreement between the block read and the cell read.
    const std::pair<const char*, const char*> expected[] = {
        {"leading zero text", "0123"}, {"apostrophe text", "'abc"},
        {"two lines", "a\nb"},         {"text format with words", "Mr. Neil"},
        {"integer", "number 123"},     {"fraction", "number -1E-06"},
        {"date", "number 43832"},      {"logical", "number 1"},
        {"formula text", "ab"},        {"formula of an empty cell", "number 0"},
        {"formula error", "<error>"},
    };
    for (const auto& [name, text] : expected)
        EXPECT_EQ(byName[name], text) << name;
}

// PutRows stores each text as PutItem stores it: typed input, the apostrophe prefix, formulas.
TEST_F(LibreOffice, PutRowsStoresWhatPutItemStores)
{
    // Inputs that typed-input parsing could take as numbers, dates, logical values, formulas,
    // percentages or text, including edge cases like a lone apostrophe, spaces, full-width digits
    // and Arabic-Indic digits.
    const std::u16string inputs[] = {
        u"123",  u"1.5",    u"-5",     u"1e3",   u"1,000", u"0123", u"'0123", u"'",        u"''x",
        u"=1+1", u"=",      u"'=1+1",  u"abc",   u"",      u"a\nb", u"TRUE",  u"1/2/2020", u" 7",
        u"50%",  u"O'Neil", u"true",   u"False", u"-",     u"$",    u"inf",   u"NaN",      u"Jan",
        u"PM",   u"김철수", u"a\nb c", u" ",     u"１２",  u"١٢",
    };
    OpenSheet open;
    ASSERT_EQ(open.Open({}), S_OK);
    TextRows rows;
    long row = 1;
    // Row n gets the same input twice: through PutItem in column 1 and, via the rows collected
    // here, through one PutRows call in column 2.
    for (const std::u16string& input : inputs) {
        Platform::CVariant value;
        ASSERT_EQ(value.SetBstr(input), S_OK);
        ASSERT_EQ(open.cells->PutItem(row++, 1, value.value()), S_OK);
        rows.push_back({input});
    }
    ASSERT_EQ(open.cells->PutRows(1, 2, rows), S_OK);
    row = 1;
    for (const std::u16string& input : inputs) {
        Platform::CVariant byItem, byRows;
        ASSERT_EQ(open.cells->GetItem(row, 1, byItem.get()), S_OK);
        ASSERT_EQ(open.cells->GetItem(row, 2, byRows.get()), S_OK);
        // Both the variant type and the described text must match for every row.
        EXPECT_EQ(byRows.vt(), byItem.vt()) << QString::fromStdU16String(input).toStdString();
        EXPECT_EQ(Described(byRows.value()), Described(byItem.value()))
            << QString::fromStdU16String(input).toStdString();
        ++row;
    }
}

bool OfficeInstalled()
{
    // A non-empty UNO_PATH decides alone: only that folder is checked, and PATH is ignored.
    if (const char* unoPath = std::getenv("UNO_PATH"); unoPath && *unoPath)
        return fs::exists(fs::path(unoPath) / "soffice");
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    // Using <= lets the part after the last ':' be checked as well. Empty parts are skipped, so
    // "/usr/bin::/opt/lo" checks /usr/bin and then /opt/lo.
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find(':', start);
        if (end == std::string::npos)
            end = rest.size();
        if (end > start && fs::exists(fs::path(rest.substr(start, end - start)) / "soffice"))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace
} // namespace PellorList

int main(int argc, char** argv)
{
    if (!PellorList::OfficeInstalled()) {
        std::fprintf(stderr, "LibreOffice (soffice) is not installed: the spreadsheet tests "
                             "against it did not run (./run deps installs it)\n");
        // 77 is the exit code ctest treats as a skipped suite.
        return 77;
    }
    // The office is reached as the grid reaches it: through its module, built beside the grid.
    PellorList::SetOfficeModulePath(PELLORLIST_OFFICE_MODULE);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Ends the one office shared by every test after all of them, so none of its threads run while
    // the program exits.
    PellorList::ShutdownLibreOffice();
    return result;
}
