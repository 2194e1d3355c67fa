// The watch the window keeps over the grid's file dialogs: an accepted dialog leaves a busy
// cursor for the work after it, up to the watch's end; a cancelled one is remembered.
#include "tools/pellor-sender/SenderWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>

namespace {

TEST(FileDialogWatch, AnAcceptedDialogLeavesABusyCursorAndACancelledOneIsRemembered)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "unit_sender";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    for (bool accept : {true, false}) {
        {
            PellorSender::CFileDialogWatch watch;
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            QFileDialog dialog;
            // Answered from the dialog's own loop, once it runs.
            if (accept)
                QMetaObject::invokeMethod(&dialog, "done", Qt::QueuedConnection,
                                          Q_ARG(int, QDialog::Accepted));
            else
                QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection);
            (void)dialog.exec();
            EXPECT_EQ(watch.Cancelled(), !accept);
            const QCursor* cursor = QApplication::overrideCursor();
            EXPECT_EQ(cursor != nullptr && cursor->shape() == Qt::WaitCursor, accept)
                << "accepted " << accept;
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "accepted " << accept;
    }
}

} // namespace
