// pellor-choose-sheet: the grid's spreadsheet dialogs for a process without widgets.
//
//   pellor-choose-sheet --open TITLE         the open dialog of LoadExcel
//   pellor-choose-sheet --save TITLE NAME    the save dialog of SaveExcel/SaveExcel2, its file
//                                            name box first holding NAME (may be empty)
//
// The dialogs are the control's own (QtFileDialogs: the one filter, the default suffix).
// Prints the chosen file's absolute path and a newline on standard output and exits 0; exits 1
// when the user cancels. Arguments and output are UTF-8. Exit status 64 for a usage error.
#include "gridcontrol/spreadsheet/FileDialogs.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <string>

namespace {

constexpr int kCancelled = 1;
constexpr int kUsage = 64;

} // namespace

int main(int argc, char** argv)
{
    // Arguments are checked before the application starts: without a display that start
    // aborts, and a usage error should still say what it is.
    const bool open = argc == 3 && QByteArray(argv[1]) == "--open";
    const bool save = argc == 4 && QByteArray(argv[1]) == "--save";
    if (!open && !save) {
        std::fputs("usage: pellor-choose-sheet --open TITLE | --save TITLE NAME\n", stderr);
        return kUsage;
    }
    const std::u16string title = QString::fromUtf8(argv[2]).toStdU16String();
    const std::u16string name = save ? QString::fromUtf8(argv[3]).toStdU16String() : u"";
    QApplication app(argc, argv);
    PellorList::FileDialogRequest request;
    request.title = title;
    request.initialName = name;
    std::u16string chosen;
    PellorList::IFileDialogs& dialogs = PellorList::QtFileDialogs();
    if (!(open ? dialogs.ChooseOpenFile(request, &chosen)
               : dialogs.ChooseSaveFile(request, &chosen)))
        return kCancelled;
    const QString path = QFileInfo(QString::fromStdU16String(chosen)).absoluteFilePath();
    const QByteArray bytes = QFile::encodeName(path);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : kCancelled;
}
