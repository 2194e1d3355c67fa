// pellor-choose-folder: asks the user for a folder, or for a program to open a file with.
//
//   pellor-choose-folder [--title TEXT]
//       A directory dialog (file-system folders only) starting at the desktop, else the home
//       folder, with nothing preselected. Prints the chosen folder's absolute path and a
//       newline on standard output and exits 0; exits 1 when the user cancels.
//   pellor-choose-folder --open-with FILE
//       For a file whose type no program is associated with: a file dialog to pick the
//       program, which is then started with FILE as its one argument, on its own. Exits 0 when
//       a program was started, 1 when the user cancels, 2 when it could not be started.
//
// Arguments and output are UTF-8 (file names as the file system holds them). Exit status 64
// for a usage error.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace {

constexpr int kCancelled = 1;
constexpr int kNotStarted = 2;
constexpr int kUsage = 64;

QString StartFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

int ChooseFolder(const QString& title)
{
    QFileDialog dialog(nullptr, title, StartFolder());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only folders with a path in the file system: no remote or virtual places.
    dialog.setSupportedSchemes({QStringLiteral("file")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return kCancelled;
    const QString folder = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return kCancelled;
    const QByteArray bytes = QFile::encodeName(folder);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : kNotStarted;
}

int OpenWith(const QString& file)
{
    const QString title = QStringLiteral("연결 프로그램 선택 - %1").arg(QFileInfo(file).fileName());
    const QString program =
        QFileDialog::getOpenFileName(nullptr, title, QStringLiteral("/usr/bin"));
    if (program.isEmpty())
        return kCancelled;
    return QProcess::startDetached(program, {file}) ? 0 : kNotStarted;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments are checked before the application starts: without a display that start
    // aborts, and a usage error should still say what it is.
    enum class Mode { Folder, OpenWith } mode = Mode::Folder;
    QString value = QStringLiteral("저장할 폴더를 지정하세요.");
    if (argc == 3 && QByteArray(argv[1]) == "--title") {
        value = QString::fromUtf8(argv[2]);
    } else if (argc == 3 && QByteArray(argv[1]) == "--open-with") {
        mode = Mode::OpenWith;
        value = QFile::decodeName(argv[2]);
    } else if (argc != 1) {
        std::fputs("usage: pellor-choose-folder [--title TEXT | --open-with FILE]\n", stderr);
        return kUsage;
    }
    QApplication app(argc, argv);
    return mode == Mode::OpenWith ? OpenWith(value) : ChooseFolder(value);
}
