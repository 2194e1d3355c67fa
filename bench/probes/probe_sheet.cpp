// probe_sheet ROUNDS FOLDER: the grid's spreadsheet import and export of a full grid (1,000 rows
// of 11 columns) against LibreOffice, beside what the same work costs an office driven by hand.
//
// Ours: LoadExcel and SaveExcel as a page calls them, the file dialog answered in code, on the
// shared office of the grid's spreadsheet bridge. Beside them, on a second office of the same
// installation started the same way: open the workbook, read the range in one getDataArray and
// close it; make a workbook, write the range in one setDataArray, save it as a 97 workbook and
// close it. The first LoadExcel starts our office; the second office's start is timed too.
// Prints one JSON line (seconds): office_start, first_load, and per round load, load_floor,
// save, save_floor, after one warm-up round.
#include "gridcontrol/model/RowTable.h"
#include "gridcontrol/spreadsheet/SheetFlows.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/ustring.hxx>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;
constexpr int kColumns = 11;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A full grid, as a receiver list fills it: a name, the three numbers (which the export marks
// as texts), an e-mail address, a grade and an amount, company, department and a memo.
void Fill(PellorList::CGridModel& model)
{
    const QStringList family = {QStringLiteral("김"), QStringLiteral("이"), QStringLiteral("박"),
                                QStringLiteral("최"), QStringLiteral("정")};
    const QStringList given = {QStringLiteral("민수"), QStringLiteral("서연"),
                               QStringLiteral("지훈"), QStringLiteral("하은"),
                               QStringLiteral("도윤"), QStringLiteral("수아"),
                               QStringLiteral("예준")};
    const QStringList latin = {QStringLiteral("minsu"), QStringLiteral("seoyeon"),
                               QStringLiteral("jihun"), QStringLiteral("haeun"),
                               QStringLiteral("doyun"), QStringLiteral("sua"),
                               QStringLiteral("yejun")};
    for (int row = 0; row < kRows; ++row) {
        const int f = row % family.size(), g = (row / family.size()) % given.size();
        const QString number =
            QStringLiteral("010%1").arg(row * 7919 % 100000000, 8, 10, QLatin1Char('0'));
        model.SetText(row, 1, family[f] + given[g]);
        model.SetText(row, 2, number);
        model.SetText(row, 3, number);
        model.SetText(row, 4, QStringLiteral("02") + number.mid(3));
        model.SetText(row, 5, latin[g] + QStringLiteral(".kim@example.com"));
        model.SetText(row, 6, row % 3 ? QStringLiteral("일반") : QStringLiteral("VIP"));
        model.SetText(row, 7, QStringLiteral("%1원").arg((row % 50 + 1) * 1000));
        model.SetText(row, 8, QStringLiteral("오르빗 상사"));
        model.SetText(row, 9, row % 2 ? QStringLiteral("영업부") : QStringLiteral("총무부"));
        model.SetText(row, 10, QStringLiteral("다음 주 방문 예정"));
        model.SetText(row, 11, row % 4 ? QStringLiteral("확인") : QStringLiteral("재확인 필요"));
    }
}

class OneAnswer final : public PellorList::IFileDialogs {
public:
    explicit OneAnswer(std::u16string name) : name_(std::move(name)) {}
    bool ChooseOpenFile(const PellorList::FileDialogRequest&, std::u16string* file) override
    {
        *file = name_;
        return true;
    }
    bool ChooseSaveFile(const PellorList::FileDialogRequest&, std::u16string* file) override
    {
        *file = name_;
        return true;
    }

private:
    std::u16string name_;
};

OUString Url(const std::filesystem::path& path)
{
    return OUString::createFromAscii(("file://" + path.string()).c_str());
}

css::uno::Sequence<css::beans::PropertyValue> Props(const char* name, const css::uno::Any& value,
                                                    const char* name2 = nullptr,
                                                    const css::uno::Any& value2 = {})
{
    css::beans::PropertyValue p[2];
    p[0].Name = OUString::createFromAscii(name);
    p[0].Value = value;
    if (name2 != nullptr) {
        p[1].Name = OUString::createFromAscii(name2);
        p[1].Value = value2;
    }
    return css::uno::Sequence<css::beans::PropertyValue>(p, name2 != nullptr ? 2 : 1);
}

// The office driven by hand: one call per block.
struct HandOffice {
    Reference<css::frame::XDesktop2> desktop;

    Reference<css::lang::XComponent> Load(const OUString& url)
    {
        return desktop->loadComponentFromURL(url, "_blank", 0,
                                             Props("Hidden", css::uno::Any(true)));
    }
    static Reference<css::table::XCellRange> Range(const Reference<css::lang::XComponent>& doc,
                                                   int rows)
    {
        Reference<css::sheet::XSpreadsheetDocument> sheets(doc, UNO_QUERY_THROW);
        Reference<css::container::XIndexAccess> all(sheets->getSheets(), UNO_QUERY_THROW);
        Reference<css::sheet::XSpreadsheet> sheet(all->getByIndex(0), UNO_QUERY_THROW);
        return sheet->getCellRangeByPosition(0, 0, kColumns - 1, rows - 1);
    }
    static void Close(const Reference<css::lang::XComponent>& doc)
    {
        Reference<css::util::XCloseable>(doc, UNO_QUERY_THROW)->close(true);
    }

    // Reads what LoadExcel reads: the caption row and the 1,000 rows.
    double Read(const std::filesystem::path& file)
    {
        const auto start = Clock::now();
        auto doc = Load(Url(file));
        Reference<css::sheet::XCellRangeData> data(Range(doc, kRows + 1), UNO_QUERY_THROW);
        const auto values = data->getDataArray();
        Close(doc);
        if (values.getLength() != kRows + 1)
            throw std::runtime_error("the hand read got a short block");
        return SecondsSince(start);
    }

    double Write(const std::filesystem::path& file,
                 const css::uno::Sequence<css::uno::Sequence<css::uno::Any>>& block)
    {
        const auto start = Clock::now();
        auto doc = Load("private:factory/scalc");
        Reference<css::sheet::XCellRangeData>(Range(doc, block.getLength()), UNO_QUERY_THROW)
            ->setDataArray(block);
        Reference<css::frame::XStorable>(doc, UNO_QUERY_THROW)
            ->storeToURL(Url(file), Props("FilterName", css::uno::Any(OUString("MS Excel 97")),
                                          "Overwrite", css::uno::Any(true)));
        Close(doc);
        return SecondsSince(start);
    }
};

// The texts SaveExcel writes, as one block; the apostrophe that keeps a number column's text a
// text is not needed here (a block's strings are stored as texts).
css::uno::Sequence<css::uno::Sequence<css::uno::Any>> Block(const PellorList::RowTable& table)
{
    css::uno::Sequence<css::uno::Sequence<css::uno::Any>> block(
        static_cast<sal_Int32>(table.size()));
    for (std::size_t r = 0; r < table.size(); ++r) {
        css::uno::Sequence<css::uno::Any> line(kColumns);
        for (int c = 0; c < kColumns; ++c) {
            std::u16string_view text = table[r][static_cast<std::size_t>(c)];
            if (!text.empty() && text.front() == u'\'')
                text.remove_prefix(1);
            line.getArray()[c] <<= OUString(reinterpret_cast<const sal_Unicode*>(text.data()),
                                            static_cast<sal_Int32>(text.size()));
        }
        block.getArray()[r] = line;
    }
    return block;
}

void PrintList(const char* name, const std::vector<double>& values, bool last = false)
{
    std::printf("\"%s\": [", name);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::printf("%s%.6f", i ? ", " : "", values[i]);
    std::printf("]%s", last ? "" : ", ");
}

int Run(int rounds, const std::filesystem::path& folder)
{
    // The hand-driven office gets a user folder of its own, so it is a second instance.
    const std::filesystem::path profile = folder / "hand-profile";
    ::setenv("UserInstallation", ("file://" + profile.string()).c_str(), 1);
    HandOffice hand;
    auto started = Clock::now();
    hand.desktop = css::frame::Desktop::create(cppu::bootstrap());
    const double officeStart = SecondsSince(started);
    ::unsetenv("UserInstallation");

    PellorList::CGridModel full;
    Fill(full);
    const auto block = Block(PellorList::ToTable(full));
    const std::filesystem::path sheet = folder / "grid.xls";
    hand.Write(sheet, block);

    OneAnswer loadAnswer(sheet.u16string());
    PellorList::SheetServices loadServices{&loadAnswer, &PellorList::LibreOfficeAutomation(),
                                           nullptr};
    OneAnswer saveAnswer((folder / "ours.xls").u16string());
    PellorList::SheetServices saveServices{&saveAnswer, &PellorList::LibreOfficeAutomation(),
                                           nullptr};
    auto load = [&] {
        PellorList::CGridModel model;
        const auto start = Clock::now();
        if (PellorList::LoadExcel(model, loadServices) != S_OK ||
            model.Text(kRows - 1, kColumns) != full.Text(kRows - 1, kColumns))
            throw std::runtime_error("LoadExcel did not bring the grid back");
        return SecondsSince(start);
    };
    auto save = [&] {
        const auto start = Clock::now();
        if (PellorList::SaveExcel(full, saveServices) != S_OK)
            throw std::runtime_error("SaveExcel failed");
        return SecondsSince(start);
    };

    const double firstLoad = load(); // starts our office
    std::vector<double> loads, loadFloors, saves, saveFloors;
    for (int round = -1; round < rounds; ++round) { // round -1 warms up
        const double a = load(), b = hand.Read(sheet);
        const double c = save(), d = hand.Write(folder / "hand.xls", block);
        if (round < 0)
            continue;
        loads.push_back(a);
        loadFloors.push_back(b);
        saves.push_back(c);
        saveFloors.push_back(d);
    }
    std::printf("{\"office_start\": %.6f, \"first_load\": %.6f, ", officeStart, firstLoad);
    PrintList("load", loads);
    PrintList("load_floor", loadFloors);
    PrintList("save", saves);
    PrintList("save_floor", saveFloors, true);
    std::printf("}\n");
    std::fflush(stdout);
    hand.desktop->terminate();
    PellorList::ShutdownLibreOffice();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: probe_sheet ROUNDS FOLDER\n");
        return 64;
    }
    // The grid's flows are linked in; their office module is the grid's, in the build's lib/.
    PellorList::SetOfficeModulePath(PELLORLIST_OFFICE_MODULE);
    try {
        return Run(std::atoi(argv[1]), argv[2]);
    } catch (const css::uno::Exception& e) {
        std::printf("{\"error\": \"%s\"}\n",
                    rtl::OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
    } catch (const std::exception& e) {
        std::printf("{\"error\": \"%s\"}\n", e.what());
    }
    return 1;
}
