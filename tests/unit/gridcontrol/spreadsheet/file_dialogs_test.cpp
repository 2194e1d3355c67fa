// The Qt file dialogs, driven offscreen: their titles, the one filter as shown, the proposed
// name, and what accepting and cancelling give back.
#include "gridcontrol/spreadsheet/FileDialogs.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace PellorList {
namespace {

QString Q(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QApplication& App()
{
    return orvtest::QtApp();
}

// Runs `act` on the modal dialog at the first timer event, which the dialog's own loop delivers
// once it is up. (A timer event rather than a single-shot functor, whose slot object Qt owns
// where the analyzer cannot follow it.)
class CWhenDialogShows final : public QObject {
public:
    explicit CWhenDialogShows(std::function<void(QFileDialog&)> act) : act_(std::move(act))
    {
        startTimer(0);
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        killTimer(event->timerId());
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act_(*dialog);
    }

private:
    std::function<void(QFileDialog&)> act_;
};

void WhenDialogShows(std::function<void(QFileDialog&)> act)
{
    static std::unique_ptr<CWhenDialogShows> pending;
    pending = std::make_unique<CWhenDialogShows>(std::move(act));
}

class QtFileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        EXPECT_TRUE(orvtest::MakeTempFolder("orv-dialogs", dir));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(QtFileDialogsTest, TheOpenDialogShowsItsTitleAndFilterAndGivesTheChosenFile)
{
    const std::filesystem::path file = dir / "list.xls";
    std::ofstream(file) << "x";
    QString title, filter, shownFilter;
    WhenDialogShows([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filter = dialog.nameFilters().value(0);
        if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            shownFilter = combo->itemText(0);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        dialog.selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog&>(dialog).accept();
    });
    std::u16string chosen;

    ASSERT_TRUE(QtFileDialogs().ChooseOpenFile({nullptr, kLoadDialogTitle, {}}, &chosen));

    EXPECT_EQ(chosen, file.u16string());
    EXPECT_EQ(title, QStringLiteral("주소록 가져오기"));
    EXPECT_EQ(filter, Q(kSheetFilterText) + QStringLiteral(" (*.xls *.xsl *.xlsx *.xlsm *.xslb)"));
    EXPECT_EQ(shownFilter.trimmed(), QStringLiteral("엑셀파일 (*.xls, *.xlsx, *.xlsm)"));
}

TEST_F(QtFileDialogsTest, TheSaveDialogProposesTheNameAndACancelGivesNothing)
{
    QString title, proposed;
    WhenDialogShows([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        proposed = dialog.selectedFiles().value(0);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        dialog.reject();
    });
    std::u16string chosen = u"untouched";

    EXPECT_FALSE(
        QtFileDialogs().ChooseSaveFile({nullptr, kSaveDialogTitle, u"주소록.xls"}, &chosen));

    EXPECT_EQ(chosen, u"untouched");
    EXPECT_EQ(title, QStringLiteral("주소록 저장"));
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("주소록.xls"))) << proposed.toStdString();
}

// A name typed without an extension is saved as .xls, so the open dialog's filter shows it
// afterwards; a name with one keeps it.
TEST_F(QtFileDialogsTest, TheSaveDialogAddsXlsToANameWithoutAnExtension)
{
    struct Case {
        const char* typed;
        const char* saved;
    };
    for (Case c : {Case{"list", "list.xls"}, Case{"list.xlsx", "list.xlsx"}}) {
        const QString typed = QString::fromStdString((dir / c.typed).string());
        WhenDialogShows([&](QFileDialog& dialog) {
            dialog.selectFile(typed);
            static_cast<QDialog&>(dialog).accept();
        });
        std::u16string chosen;
        ASSERT_TRUE(QtFileDialogs().ChooseSaveFile({nullptr, kSaveDialogTitle, {}}, &chosen));
        EXPECT_EQ(chosen, (dir / c.saved).u16string()) << c.typed;
    }
}

} // namespace
} // namespace PellorList
