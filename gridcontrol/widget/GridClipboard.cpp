#include "gridcontrol/widget/GridClipboard.h"

#include "gridcontrol/model/ClipboardText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <memory>

namespace PellorList {

namespace {

QClipboard* Clipboard()
{
    // QGuiApplication::clipboard() aborts in a plain QCoreApplication (or none at all), and
    // the clipboard may only be used on the application's thread.
    const QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<const QGuiApplication*>(app) || QThread::currentThread() != app->thread())
        return nullptr;
    return QGuiApplication::clipboard();
}

void Put(QClipboard& clipboard, const QByteArray& text)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("text/plain"), text);
    clipboard.setMimeData(mime.release()); // the clipboard owns it from here
}

} // namespace

bool CopyToClipboard(const CGridModel& model, const CGridSelection& selection)
{
    QClipboard* clipboard = Clipboard();
    if (!clipboard)
        return false;
    Put(*clipboard, CopyText(model, selection));
    return true;
}

bool CutToClipboard(CGridModel& model, const CGridSelection& selection)
{
    QClipboard* clipboard = Clipboard();
    if (!clipboard)
        return false;
    Put(*clipboard, CutText(model, selection));
    return true;
}

bool PasteFromClipboard(CGridModel& model, const CGridSelection& selection)
{
    QClipboard* clipboard = Clipboard();
    if (!clipboard)
        return false;
    const QMimeData* mime = clipboard->mimeData();
    if (mime)
        (void)Paste(model, selection, *mime);
    return true;
}

} // namespace PellorList
