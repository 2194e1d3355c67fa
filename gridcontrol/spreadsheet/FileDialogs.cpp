#include "gridcontrol/spreadsheet/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace PellorList {
namespace {

QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt reads a filter's patterns from its last parenthesised, space-separated list; the display
// text carries its own parentheses, so the patterns follow it and are hidden from view.
QString NameFilter()
{
    QString patterns = ToQString(kSheetFilterPattern);
    patterns.replace(u';', u' ');
    return ToQString(kSheetFilterText) + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

bool Run(const FileDialogRequest& request, bool open, std::u16string* fileName)
{
    QFileDialog dialog(request.owner, ToQString(request.title));
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(NameFilter());
    if (!open)
        dialog.setDefaultSuffix(ToQString(kSheetDefaultSuffix));
    if (!request.initialName.empty())
        dialog.selectFile(ToQString(request.initialName));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    QString name = chosen.front();
    // A platform's own dialog may leave the suffix to us.
    if (!open && QFileInfo(name).suffix().isEmpty())
        name += u'.' + ToQString(kSheetDefaultSuffix);
    *fileName = name.toStdU16String();
    return true;
}

class CQtFileDialogs final : public IFileDialogs {
public:
    bool ChooseOpenFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return Run(request, true, fileName);
    }
    bool ChooseSaveFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return Run(request, false, fileName);
    }
};

} // namespace

IFileDialogs& QtFileDialogs()
{
    static CQtFileDialogs dialogs;
    return dialogs;
}

} // namespace PellorList
