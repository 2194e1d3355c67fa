// The object model's members on Calc documents of one shared headless office, and the entry
// point of the module they are built into (libPellorListOffice.so, see OfficeModule.h). This
// file is the only one that sees UNO; UNO exceptions end here and come out as DISP_E_EXCEPTION,
// as an automation server reports a member that raised an error.
//
// One headless office serves the whole process: it is started by the first CreateApplication
// (about a second) and kept, because starting one per call would make every import and export
// wait for it. Each application object still stands alone, as the routines expect: Quit, or the
// release of its last object, closes the documents that application opened or made, unsaved;
// the office itself stays up for the next one. The module's Shutdown ends it (also run at exit).
// A desktop without LibreOffice gets CO_E_SERVER_EXEC_FAILURE from CreateApplication.
#include "gridcontrol/spreadsheet/OfficeModule.h"

#include "platform/comlite/NoThrow.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/NumberFormatter.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <osl/process.h>
#include <osl/thread.h>
#include <pthread.h>
#include <rtl/ustring.hxx>
#include <stdlib.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace PellorList {
namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

// A formula that ended in an error reads as this value (the #VALUE! error code).
constexpr SCODE kCellErrorValue = MakeHResult(0x800A07DFu);

// While it lives, SIGPIPE is blocked on this thread: a write to an office that went away (it
// was ended, or it died) fails with EPIPE instead of ending the program. The bridge's reader
// and writer threads, started while the office is started, inherit the mask. A SIGPIPE raised
// meanwhile on this thread is taken off before the old mask comes back.
class CPipeSignalBlocked {
public:
    CPipeSignalBlocked() noexcept
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~CPipeSignalBlocked()
    {
        if (!blocked_)
            return;
        if (sigismember(&old_, SIGPIPE) == 0) {
            const timespec none{};
            while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    CPipeSignalBlocked(const CPipeSignalBlocked&) = delete;
    CPipeSignalBlocked& operator=(const CPipeSignalBlocked&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool blocked_ = false;
};

template <typename F> HRESULT Call(F&& f) noexcept
{
    const CPipeSignalBlocked pipeSignal;
    return HResultOf([&]() -> HRESULT {
        try {
            return f();
        } catch (const css::uno::Exception&) {
            return DISP_E_EXCEPTION;
        }
    });
}

OUString ToOUString(std::u16string_view text)
{
    // sal_Unicode is a 16-bit integer type outside the office's own code: same units.
    return OUString(reinterpret_cast<const sal_Unicode*>(text.data()),
                    static_cast<sal_Int32>(text.size()));
}

std::u16string ToU16(const OUString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.getStr()),
                          static_cast<std::size_t>(text.getLength()));
}

// A file name, absolute or relative to the working folder, as a file URL; empty when it is
// not a usable path.
OUString FileUrl(std::u16string_view fileName)
{
    OUString url;
    if (fileName.empty() ||
        osl::FileBase::getFileURLFromSystemPath(ToOUString(fileName), url) != osl::FileBase::E_None)
        return OUString();
    if (fileName.front() == u'/')
        return url;
    OUString cwd;
    OUString absolute;
    if (osl_getProcessWorkingDir(&cwd.pData) != osl_Process_E_None ||
        osl::FileBase::getAbsoluteFileURL(cwd, url, absolute) != osl::FileBase::E_None)
        return OUString();
    return absolute;
}

css::beans::PropertyValue Property(const char* name, const css::uno::Any& value)
{
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// The save format follows the extension, as Excel's SaveAs picks the format of the name's
// type: .xlsx and .xlsm the 2007 formats, anything else (.xls and the other names the dialog
// allows) the 97 binary workbook.
OUString FilterFor(std::u16string_view fileName)
{
    std::u16string ext;
    auto dot = fileName.rfind(u'.');
    auto slash = fileName.rfind(u'/');
    if (dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash))
        for (char16_t c : fileName.substr(dot))
            ext.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
    if (ext == u".xlsx")
        return "Calc MS Excel 2007 XML";
    if (ext == u".xlsm")
        return "Calc MS Excel 2007 VBA XML";
    return "MS Excel 97";
}

void CloseDocument(const Reference<css::lang::XComponent>& doc) noexcept
{
    try {
        Reference<css::util::XCloseable> closeable(doc, UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
        else if (doc.is())
            doc->dispose();
    } catch (...) {
        // The document is gone or refuses; the office keeps it until it ends.
    }
}

// The shared office. State below is protected by mutex.
struct Office {
    std::mutex mutex;
    Reference<css::uno::XComponentContext> context;
    Reference<css::frame::XDesktop2> desktop;
    std::string profile; // the office's own user folder, made here; empty when not ours
    bool exitHookSet = false;
};

// The office gets a user folder of its own. With the user's folder, starting it would hand
// the work to a LibreOffice the user already has open (one instance per folder), and ending it
// would end theirs; it also keeps parallel programs from sharing, and so ending, one office.
// The office reads the folder from the environment it inherits.
void UsePrivateProfile(Office& office)
{
    if (std::getenv("UserInstallation") != nullptr)
        return; // chosen by whoever started us
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-office-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(
            rtl::OStringToOUString(pattern.c_str(), osl_getThreadTextEncoding()), url) !=
        osl::FileBase::E_None)
        return;
    office.profile = pattern;
    ::setenv("UserInstallation", rtl::OUStringToOString(url, RTL_TEXTENCODING_UTF8).getStr(), 1);
}

void RemovePrivateProfile(Office& office)
{
    if (office.profile.empty())
        return;
    ::unsetenv("UserInstallation");
    // The office goes on writing to the folder while it ends, and drops its lock file last.
    const std::filesystem::path lock = std::filesystem::path(office.profile) / ".lock";
    std::error_code ignored;
    for (int i = 0; i < 200 && std::filesystem::exists(lock, ignored); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::filesystem::remove_all(office.profile, ignored);
    office.profile.clear();
}

// The threads a started office leaves in this process: the bridge's reader and writer and the
// watcher of the office's process. They end by themselves once the office has gone, which is
// some time after terminate() has returned.
int OfficeThreadsLeft()
{
    static constexpr std::string_view kNames[] = {"binaryurpReader", "binaryurpWriter",
                                                  "osl_executeProc"};
    int left = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) &&
            std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames))
            ++left;
    }
    return left;
}

Office& TheOffice()
{
    static Office* office = new Office; // outlives every static destructor that might use it
    return *office;
}

// Ends the shared office, if one was started; the next CreateApplication starts a new one.
void ShutdownOffice();

// The desktop of a running office and its component context, starting one when there is none
// or the last one died.
HRESULT Desktop(Reference<css::frame::XDesktop2>* desktop,
                Reference<css::uno::XComponentContext>* context)
{
    Office& office = TheOffice();
    std::lock_guard lock(office.mutex);
    if (office.desktop.is()) {
        try {
            (void)office.desktop->getCurrentComponent();
            *desktop = office.desktop;
            *context = office.context;
            return S_OK;
        } catch (const css::uno::RuntimeException&) {
            office.desktop.clear();
            office.context.clear();
        }
    }
    if (office.profile.empty())
        UsePrivateProfile(office);
    const CPipeSignalBlocked pipeSignal; // inherited by the bridge's threads started here
    try {
        office.context = cppu::bootstrap();
        office.desktop = css::frame::Desktop::create(office.context);
    } catch (const cppu::BootstrapException&) {
        RemovePrivateProfile(office);
        return CO_E_SERVER_EXEC_FAILURE;
    } catch (const css::uno::Exception&) {
        office.context.clear();
        RemovePrivateProfile(office);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (!office.exitHookSet) {
        office.exitHookSet = true;
        std::atexit([] { ShutdownOffice(); });
    }
    *desktop = office.desktop;
    *context = office.context;
    return S_OK;
}

// What one application owns: the documents it opened or made, closed when it quits or when
// its last object goes.
struct AppState {
    Reference<css::frame::XDesktop2> desktop;
    Reference<css::uno::XComponentContext> context;
    std::vector<Reference<css::lang::XComponent>> documents;
    bool displayAlerts = true;
    bool quit = false;

    ~AppState() { CloseAll(); }
    void CloseAll() noexcept
    {
        const CPipeSignalBlocked pipeSignal;
        for (auto& doc : documents)
            CloseDocument(doc);
        documents.clear();
    }
};
using AppRef = std::shared_ptr<AppState>;

// What is known of a sheet without asking the office: a sheet this application added starts
// blank, so until a cell is written, writing an empty text to it changes nothing. Saving a
// grid puts 11,011 cells, nearly all of them empty, and each call is a round trip.
struct SheetState {
    bool startedBlank = false;
    std::set<std::pair<long, long>> written;
};
using SheetRef = std::shared_ptr<SheetState>;

// A text typed input keeps as a text whatever it says: not a formula, not a logical value's
// name, and without a digit of any script (every number, date, time, percentage or fraction
// the office recognises has one). Characters outside the basic plane count as digits.
bool PlainText(std::u16string_view text)
{
    if (text.empty() || text.front() == u'=' || text.front() == u'\'')
        return false;
    const QString q = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    if (q.compare(u"TRUE", Qt::CaseInsensitive) == 0 ||
        q.compare(u"FALSE", Qt::CaseInsensitive) == 0)
        return false;
    return std::none_of(q.cbegin(), q.cend(),
                        [](QChar c) { return c.isDigit() || c.isSurrogate(); });
}

// What a text put stores, as the typed input of one setFormulaArray cell: the block parses each
// text as setFormula does (a number becomes a number, "=" starts a formula) and takes a leading
// apostrophe as the text prefix, as PutItem's setString of the rest does. A lone apostrophe,
// which the block would keep, is put as nothing, as PutItem puts it. A plain text goes behind
// the prefix: stored the same, it skips the office's number recognition, most of a put's time.
OUString BlockInput(std::u16string_view text)
{
    if (text == u"'")
        return OUString();
    if (PlainText(text))
        return "'" + ToOUString(text);
    return ToOUString(text);
}

class CRange final : public IRange {
public:
    CRange(AppRef app, const Reference<css::sheet::XSpreadsheetDocument>& doc,
           const Reference<css::sheet::XSpreadsheet>& sheet, SheetRef state)
        : app_(std::move(app)), doc_(doc), sheet_(sheet), state_(std::move(state))
    {
    }

    HRESULT GetItem(long row, long column, VARIANT* value) override
    {
        return Call([&]() -> HRESULT {
            Reference<css::table::XCell> cell;
            if (HRESULT hr = Cell(row, column, &cell); FAILED(hr))
                return hr;
            Platform::CVariant result;
            switch (cell->getType()) {
            case css::table::CellContentType_EMPTY:
                break;
            case css::table::CellContentType_VALUE:
                result.SetR8(cell->getValue());
                break;
            case css::table::CellContentType_TEXT:
                if (HRESULT hr = result.SetBstr(Text(cell)); FAILED(hr))
                    return hr;
                break;
            default: // a formula: its result
                if (cell->getError() != 0) {
                    result.get()->vt = VT_ERROR;
                    result.get()->scode = kCellErrorValue;
                } else if (FormulaGivesText(cell)) {
                    if (HRESULT hr = result.SetBstr(Text(cell)); FAILED(hr))
                        return hr;
                } else {
                    result.SetR8(cell->getValue());
                }
                break;
            }
            return result.Detach(value);
        });
    }

    HRESULT PutItem(long row, long column, const VARIANT& value) override
    {
        return Call([&]() -> HRESULT {
            if (HRESULT hr = CheckPlace(row, column); FAILED(hr))
                return hr;
            Platform::CVariant text;
            if (HRESULT hr = VariantChangeType(text.get(), &value, 0, VT_BSTR); FAILED(hr))
                return hr;
            BSTR b = text.value().bstrVal;
            std::u16string_view input(b ? b : u"", b ? SysStringLen(b) : 0);
            if (input.empty() && state_->startedBlank && !state_->written.count({row, column}))
                return S_OK; // a blank cell stays blank
            state_->written.insert({row, column});
            Reference<css::table::XCell> cell;
            if (HRESULT hr = Cell(row, column, &cell); FAILED(hr))
                return hr;
            if (!input.empty() && input.front() == u'\'') {
                // The spreadsheet's text prefix: the rest is stored as text, as typed, and the
                // apostrophe itself is not kept.
                Reference<css::text::XTextRange> range(cell, UNO_QUERY_THROW);
                range->setString(ToOUString(input.substr(1)));
            } else {
                // Typed input: numbers become numbers, "=" starts a formula, the rest is text.
                cell->setFormula(ToOUString(input));
            }
            return S_OK;
        });
    }

    HRESULT GetBlock(long row, long column, long rows, long columns, ValueBlock* values) override
    {
        values->clear();
        return Call([&]() -> HRESULT {
            if (rows < 1 || columns < 1 || rows > SAL_MAX_INT32 - row ||
                columns > SAL_MAX_INT32 - column)
                return DISP_E_EXCEPTION;
            if (HRESULT hr = CheckPlace(row, column); FAILED(hr))
                return hr;
            Reference<css::table::XCellRange> range = sheet_->getCellRangeByPosition(
                static_cast<sal_Int32>(column - 1), static_cast<sal_Int32>(row - 1),
                static_cast<sal_Int32>(column + columns - 2),
                static_cast<sal_Int32>(row + rows - 2));
            Reference<css::sheet::XCellRangeData> data(range, UNO_QUERY_THROW);
            const css::uno::Sequence<css::uno::Sequence<css::uno::Any>> array =
                data->getDataArray();
            if (array.getLength() != rows)
                return DISP_E_EXCEPTION;
            const std::vector<bool> oneByOne =
                CellsToReadOneByOne(range, row, column, rows, columns);
            ValueBlock block(static_cast<std::size_t>(rows * columns));
            for (long r = 0; r < rows; ++r) {
                const css::uno::Sequence<css::uno::Any>& line = array[static_cast<sal_Int32>(r)];
                if (line.getLength() != columns)
                    return DISP_E_EXCEPTION;
                for (long c = 0; c < columns; ++c) {
                    const std::size_t at = static_cast<std::size_t>(r * columns + c);
                    const css::uno::Any& any = line[static_cast<sal_Int32>(c)];
                    double number = 0;
                    OUString text;
                    if (!oneByOne[at] && (any >>= number)) {
                        block[at].SetR8(number);
                    } else if (!oneByOne[at] && (any >>= text)) {
                        if (!text.isEmpty())
                            if (HRESULT hr = block[at].SetBstr(ToU16(text)); FAILED(hr))
                                return hr;
                    } else if (HRESULT hr = GetItem(row + r, column + c, block[at].get());
                               FAILED(hr)) {
                        // A formula, a text the block does not give as shown, or no value at
                        // all (what the block gives for an error) is read as a cell.
                        return hr;
                    }
                }
            }
            *values = std::move(block);
            return S_OK;
        });
    }

    HRESULT PutRows(long row, long column, const TextRows& texts) override
    {
        return Call([&]() -> HRESULT {
            if (HRESULT hr = CheckPlace(row, column); FAILED(hr))
                return hr;
            if (texts.size() > static_cast<std::size_t>(SAL_MAX_INT32 - row))
                return DISP_E_EXCEPTION;
            // The sheet may now hold anything: an empty put has to clear again.
            state_->startedBlank = false;
            // Rows of one length go in one call.
            for (std::size_t f = 0; f < texts.size();) {
                const std::size_t width = texts[f].size();
                std::size_t end = f + 1;
                while (end < texts.size() && texts[end].size() == width)
                    ++end;
                if (width > static_cast<std::size_t>(SAL_MAX_INT32 - column))
                    return DISP_E_EXCEPTION;
                if (width > 0) {
                    css::uno::Sequence<css::uno::Sequence<OUString>> array(
                        static_cast<sal_Int32>(end - f));
                    auto* lines = array.getArray();
                    for (std::size_t k = f; k < end; ++k) {
                        css::uno::Sequence<OUString> line(static_cast<sal_Int32>(width));
                        auto* cells = line.getArray();
                        for (std::size_t i = 0; i < width; ++i)
                            cells[i] = BlockInput(texts[k][i]);
                        lines[k - f] = line; // shares the row: a count is taken
                    }
                    Reference<css::sheet::XCellRangeFormula> range(
                        sheet_->getCellRangeByPosition(
                            static_cast<sal_Int32>(column - 1),
                            static_cast<sal_Int32>(row - 1 + static_cast<long>(f)),
                            static_cast<sal_Int32>(column - 1 + static_cast<long>(width) - 1),
                            static_cast<sal_Int32>(row - 1 + static_cast<long>(end) - 1)),
                        UNO_QUERY_THROW);
                    range->setFormulaArray(array);
                }
                f = end;
            }
            return S_OK;
        });
    }

private:
    // The cells of a block whose getDataArray value is not what a cell read gives, marked by
    // their place in the block: formulas (the block has no value for an error, and none for a
    // formula that shows an empty cell, where a cell read gives 0), and texts under a number
    // format that changes how a text shows (a cell read gives the text as shown, the block the
    // text itself). Two queries; a sheet without either needs nothing more.
    std::vector<bool> CellsToReadOneByOne(const Reference<css::table::XCellRange>& range, long row,
                                          long column, long rows, long columns)
    {
        std::vector<bool> marks(static_cast<std::size_t>(rows * columns), false);
        auto mark = [&](const Reference<css::sheet::XSheetCellRanges>& found) {
            if (!found.is())
                return;
            for (const css::table::CellRangeAddress& a : found->getRangeAddresses()) {
                for (long r = std::max<long>(a.StartRow + 1L, row);
                     r <= std::min<long>(a.EndRow + 1L, row + rows - 1); ++r)
                    for (long c = std::max<long>(a.StartColumn + 1L, column);
                         c <= std::min<long>(a.EndColumn + 1L, column + columns - 1); ++c)
                        marks[static_cast<std::size_t>((r - row) * columns + c - column)] = true;
            }
        };
        Reference<css::sheet::XCellRangesQuery> query(range, UNO_QUERY_THROW);
        mark(query->queryContentCells(css::sheet::CellFlags::FORMULA));

        Reference<css::sheet::XUniqueCellFormatRangesSupplier> formats(range, UNO_QUERY_THROW);
        Reference<css::container::XIndexAccess> groups = formats->getUniqueCellFormatRanges();
        Reference<css::util::XNumberFormatter2> formatter;
        std::map<sal_Int32, bool> changes; // by number format key
        for (sal_Int32 i = 0, n = groups->getCount(); i < n; ++i) {
            Reference<css::beans::XPropertySet> group(groups->getByIndex(i), UNO_QUERY_THROW);
            sal_Int32 key = 0;
            group->getPropertyValue("NumberFormat") >>= key;
            if (key == 0)
                continue; // General shows a text as it is
            auto known = changes.find(key);
            if (known == changes.end()) {
                if (!formatter.is()) {
                    formatter = css::util::NumberFormatter::create(app_->context);
                    formatter->attachNumberFormatsSupplier(
                        Reference<css::util::XNumberFormatsSupplier>(doc_, UNO_QUERY_THROW));
                }
                const OUString probe("probe");
                known = changes.emplace(key, formatter->formatString(key, probe) != probe).first;
            }
            if (known->second) {
                Reference<css::sheet::XCellRangesQuery> texts(group, UNO_QUERY_THROW);
                mark(texts->queryContentCells(css::sheet::CellFlags::STRING));
            }
        }
        return marks;
    }

    HRESULT CheckPlace(long row, long column) const
    {
        if (app_->quit)
            return DISP_E_EXCEPTION;
        if (row < 1 || column < 1 || row > SAL_MAX_INT32 || column > SAL_MAX_INT32)
            return DISP_E_EXCEPTION;
        return S_OK;
    }

    HRESULT Cell(long row, long column, Reference<css::table::XCell>* cell)
    {
        if (HRESULT hr = CheckPlace(row, column); FAILED(hr))
            return hr;
        *cell = sheet_->getCellByPosition(static_cast<sal_Int32>(column - 1),
                                          static_cast<sal_Int32>(row - 1));
        return cell->is() ? S_OK : DISP_E_EXCEPTION;
    }

    static std::u16string Text(const Reference<css::table::XCell>& cell)
    {
        Reference<css::text::XTextRange> range(cell, UNO_QUERY_THROW);
        return ToU16(range->getString());
    }

    static bool FormulaGivesText(const Reference<css::table::XCell>& cell)
    {
        Reference<css::beans::XPropertySet> props(cell, UNO_QUERY_THROW);
        sal_Int32 type = 0;
        props->getPropertyValue("FormulaResultType2") >>= type;
        return type == css::sheet::FormulaResult::STRING;
    }

    AppRef app_;
    Reference<css::sheet::XSpreadsheetDocument> doc_;
    Reference<css::sheet::XSpreadsheet> sheet_;
    SheetRef state_;
};

class CWorksheet final : public IWorksheet {
public:
    CWorksheet(AppRef app, const Reference<css::sheet::XSpreadsheetDocument>& doc,
               const Reference<css::sheet::XSpreadsheet>& sheet, bool blank)
        : app_(std::move(app)), doc_(doc), sheet_(sheet), state_(std::make_shared<SheetState>())
    {
        state_->startedBlank = blank;
    }

    HRESULT GetCells(std::unique_ptr<IRange>* cells) override
    {
        if (app_->quit)
            return DISP_E_EXCEPTION;
        return HResultOf([&] {
            *cells = std::make_unique<CRange>(app_, doc_, sheet_, state_);
            return S_OK;
        });
    }

    HRESULT GetLastUsedRow(long* lastUsedRow, long* lastRow) override
    {
        return Call([&]() -> HRESULT {
            if (app_->quit)
                return DISP_E_EXCEPTION;
            Reference<css::sheet::XUsedAreaCursor> cursor(sheet_->createCursor(), UNO_QUERY_THROW);
            cursor->gotoEndOfUsedArea(false);
            Reference<css::sheet::XCellRangeAddressable> end(cursor, UNO_QUERY_THROW);
            Reference<css::sheet::XCellRangeAddressable> whole(sheet_, UNO_QUERY_THROW);
            const long used = static_cast<long>(end->getRangeAddress().EndRow) + 1;
            *lastRow = static_cast<long>(whole->getRangeAddress().EndRow) + 1;
            *lastUsedRow = used;
            return S_OK;
        });
    }

    HRESULT SaveAs(std::u16string_view fileName) override
    {
        return Call([&]() -> HRESULT {
            if (app_->quit)
                return DISP_E_EXCEPTION;
            OUString url = FileUrl(fileName);
            if (url.isEmpty())
                return DISP_E_EXCEPTION;
            // The office would make missing folders on the way; the spreadsheet application
            // refuses a name in a folder that does not exist.
            osl::DirectoryItem folder;
            if (osl::DirectoryItem::get(url.copy(0, url.lastIndexOf('/')), folder) !=
                osl::FileBase::E_None)
                return DISP_E_EXCEPTION;
            Reference<css::frame::XStorable> storable(doc_, UNO_QUERY_THROW);
            // With alerts on, an existing file would need the user's answer; nobody is there
            // to give it, so the save is refused instead.
            css::beans::PropertyValue props[] = {
                Property("FilterName", css::uno::Any(FilterFor(fileName))),
                Property("Overwrite", css::uno::Any(!app_->displayAlerts)),
            };
            css::uno::Sequence<css::beans::PropertyValue> args(props, 2);
            storable->storeToURL(url, args);
            return S_OK;
        });
    }

private:
    AppRef app_;
    Reference<css::sheet::XSpreadsheetDocument> doc_;
    Reference<css::sheet::XSpreadsheet> sheet_;
    SheetRef state_;
};

class CWorksheets final : public IWorksheets {
public:
    CWorksheets(AppRef app, const Reference<css::sheet::XSpreadsheetDocument>& doc)
        : app_(std::move(app)), doc_(doc)
    {
    }

    HRESULT Item(long index, std::unique_ptr<IWorksheet>* sheet) override
    {
        return Call([&]() -> HRESULT {
            if (app_->quit)
                return DISP_E_EXCEPTION;
            Reference<css::container::XIndexAccess> sheets(doc_->getSheets(), UNO_QUERY_THROW);
            if (index < 1 || index > sheets->getCount())
                return DISP_E_BADINDEX;
            Reference<css::sheet::XSpreadsheet> found(
                sheets->getByIndex(static_cast<sal_Int32>(index - 1)), UNO_QUERY_THROW);
            *sheet = std::make_unique<CWorksheet>(app_, doc_, found, false);
            return S_OK;
        });
    }

    HRESULT Add(std::unique_ptr<IWorksheet>* sheet) override
    {
        return Call([&]() -> HRESULT {
            if (app_->quit)
                return DISP_E_EXCEPTION;
            Reference<css::sheet::XSpreadsheets> sheets = doc_->getSheets();
            Reference<css::container::XIndexAccess> indexed(sheets, UNO_QUERY_THROW);
            // Named as the spreadsheet application names new sheets, placed first.
            sal_Int32 n = indexed->getCount() + 1;
            OUString name;
            do
                name = "Sheet" + OUString::number(n++);
            while (sheets->hasByName(name));
            sheets->insertNewByName(name, 0);
            Reference<css::sheet::XSpreadsheet> added(sheets->getByName(name), UNO_QUERY_THROW);
            *sheet = std::make_unique<CWorksheet>(app_, doc_, added, true);
            return S_OK;
        });
    }

private:
    AppRef app_;
    Reference<css::sheet::XSpreadsheetDocument> doc_;
};

class CWorkbook final : public IWorkbook {
public:
    CWorkbook(AppRef app, const Reference<css::sheet::XSpreadsheetDocument>& doc)
        : app_(std::move(app)), doc_(doc)
    {
    }

    HRESULT GetWorksheets(std::unique_ptr<IWorksheets>* sheets) override
    {
        if (app_->quit)
            return DISP_E_EXCEPTION;
        return HResultOf([&] {
            *sheets = std::make_unique<CWorksheets>(app_, doc_);
            return S_OK;
        });
    }

private:
    AppRef app_;
    Reference<css::sheet::XSpreadsheetDocument> doc_;
};

class CWorkbooks final : public IWorkbooks {
public:
    explicit CWorkbooks(AppRef app) : app_(std::move(app)) {}

    HRESULT Open(std::u16string_view fileName, std::unique_ptr<IWorkbook>* book) override
    {
        OUString url = FileUrl(fileName);
        if (url.isEmpty())
            return DISP_E_EXCEPTION;
        return Load(url, book);
    }

    HRESULT Add(std::unique_ptr<IWorkbook>* book) override
    {
        return Load("private:factory/scalc", book);
    }

private:
    HRESULT Load(const OUString& url, std::unique_ptr<IWorkbook>* book)
    {
        return Call([&]() -> HRESULT {
            if (app_->quit)
                return DISP_E_EXCEPTION;
            css::beans::PropertyValue hidden = Property("Hidden", css::uno::Any(true));
            css::uno::Sequence<css::beans::PropertyValue> args(&hidden, 1);
            Reference<css::lang::XComponent> doc =
                app_->desktop->loadComponentFromURL(url, "_blank", 0, args);
            if (!doc.is())
                return DISP_E_EXCEPTION;
            app_->documents.push_back(doc);
            // A file the office opens as something other than a spreadsheet has no sheets.
            Reference<css::sheet::XSpreadsheetDocument> sheetDoc(doc, UNO_QUERY);
            if (!sheetDoc.is())
                return DISP_E_EXCEPTION;
            *book = std::make_unique<CWorkbook>(app_, sheetDoc);
            return S_OK;
        });
    }

    AppRef app_;
};

class CApplication final : public IApplication {
public:
    explicit CApplication(AppRef app) : app_(std::move(app)) {}

    HRESULT GetWorkbooks(std::unique_ptr<IWorkbooks>* books) override
    {
        if (app_->quit)
            return DISP_E_EXCEPTION;
        return HResultOf([&] {
            *books = std::make_unique<CWorkbooks>(app_);
            return S_OK;
        });
    }

    HRESULT PutDisplayAlerts(bool display) override
    {
        if (app_->quit)
            return DISP_E_EXCEPTION;
        app_->displayAlerts = display;
        return S_OK;
    }

    // The office is shared, so quitting ends this application's documents, not the office.
    HRESULT Quit() override
    {
        app_->CloseAll();
        app_->quit = true;
        return S_OK;
    }

private:
    AppRef app_;
};

class CLibreOfficeAutomation final : public IAutomation {
public:
    HRESULT CreateApplication(std::unique_ptr<IApplication>* app) override
    {
        return Call([&]() -> HRESULT {
            Reference<css::frame::XDesktop2> desktop;
            Reference<css::uno::XComponentContext> context;
            if (HRESULT hr = Desktop(&desktop, &context); FAILED(hr))
                return hr;
            auto state = std::make_shared<AppState>();
            state->desktop = desktop;
            state->context = context;
            *app = std::make_unique<CApplication>(std::move(state));
            return S_OK;
        });
    }
};

void ShutdownOffice()
{
    Office& office = TheOffice();
    std::lock_guard lock(office.mutex);
    const CPipeSignalBlocked pipeSignal;
    if (!office.desktop.is())
        return;
    try {
        office.desktop->terminate();
    } catch (...) {
        // The office went already (the bridge is gone): nothing is left to end.
    }
    office.desktop.clear();
    office.context.clear();
    RemovePrivateProfile(office);
    // Ended means ended: no thread of the office may still run while the program goes on to
    // its static destructors (or, in a checked build, the leak check that stops every thread).
    for (int i = 0; i < 500 && OfficeThreadsLeft() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class COfficeModule final : public IOfficeModule {
public:
    IAutomation& Automation() override { return automation_; }
    void Shutdown() override { ShutdownOffice(); }

private:
    CLibreOfficeAutomation automation_;
};

} // namespace
} // namespace PellorList

extern "C" __attribute__((visibility("default"))) HRESULT
PellorListOfficeModule(unsigned version, PellorList::IOfficeModule** module)
{
    if (module == nullptr)
        return E_POINTER;
    if (version != PellorList::kOfficeModuleVersion)
        return E_NOINTERFACE;
    static PellorList::COfficeModule instance;
    *module = &instance;
    return S_OK;
}
