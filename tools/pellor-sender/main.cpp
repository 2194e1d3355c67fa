// pellor-sender: a desktop window that hosts the receiver grid and the scripting object as the
// page the system was made for does, and sends one message to the receivers in the grid.
#include "tools/pellor-sender/MessagePump.h"
#include "tools/pellor-sender/SenderOptions.h"
#include "tools/pellor-sender/SenderWindow.h"

#include "platform/comlite/ClassFactory.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace PellorSender;

namespace {

std::string Utf8(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

bool IsNotRegistered(HRESULT hr)
{
    return hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG;
}

// Prints the outcome as key=value lines; 0 when the server accepted the message.
int PrintOutcome(const SendOutcome& outcome)
{
    if (FAILED(outcome.hr)) {
        std::fprintf(stderr, "pellor-sender: the send could not be made (0x%08x)\n",
                     static_cast<unsigned>(outcome.hr));
        return kExitFailed;
    }
    std::printf("receivers=%s\n", Utf8(outcome.receivers).c_str());
    std::printf("orvresult=%s\n", Utf8(outcome.orvresult).c_str());
    std::printf("meaning=%s\n", ResultMeaning(outcome.orvresult).c_str());
    std::printf("MessageCount=%s\n", Utf8(outcome.messageCount).c_str());
    std::printf("SummaryMessageID=%s\n", Utf8(outcome.summaryMessageId).c_str());
    std::printf("MessageID=%s\n", Utf8(outcome.messageId).c_str());
    std::fflush(stdout);
    return outcome.orvresult == u"0" ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    SenderOptions options;
    std::string message;
    switch (ParseOptions(argc, argv, &options, &message)) {
    case ParseResult::Help:
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    case ParseResult::Version:
        std::printf("pellor-sender %s\n", ORVMSG_VERSION);
        return kExitOk;
    case ParseResult::Bad:
        std::fprintf(stderr, "pellor-sender: %s\n%s", message.c_str(), UsageText().c_str());
        return kExitUsage;
    case ParseResult::Run:
        break;
    }
    // The scripting object's library reads it when a session asks for a server.
    if (!options.recommend.empty())
        setenv("ORVMSG_RECOMMEND", options.recommend.c_str(), 1);

    QApplication app(argc, argv);
    CMessagePump pump;
    CSenderWindow window;
    const bool batch = options.sendAndExit || !options.screenshot.empty();

    if (!options.type.empty())
        (void)window.SelectMessageType(QString::fromStdString(options.type));

    if (batch) {
        // A batch run needs both objects before it can do anything, and its exit code says
        // which one failed.
        QString problem;
        const HRESULT created = window.CreateObjects(&problem);
        if (FAILED(created)) {
            std::fprintf(stderr, "pellor-sender: %s\n", problem.toLocal8Bit().constData());
            return IsNotRegistered(created) ? kExitNotRegistered : kExitFailed;
        }
    } else {
        // The window comes up with the grid; the scripting object follows its first paint.
        window.CreateObjectsShownFirst([&window](HRESULT created, const QString& problem) {
            if (SUCCEEDED(created))
                return;
            std::fprintf(stderr, "pellor-sender: %s\n", problem.toLocal8Bit().constData());
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("pellor-sender"),
                                        problem, QMessageBox::Ok, &window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
    }
    if (!options.fill.empty()) {
        const HRESULT hr = window.FillReceivers(QString::fromLocal8Bit(options.fill));
        if (FAILED(hr)) {
            std::fprintf(stderr,
                         "pellor-sender: the receivers could not be put into the grid "
                         "(0x%08x)\n",
                         static_cast<unsigned>(hr));
            if (batch)
                return kExitFailed;
        }
    }
    window.show();

    if (batch) {
        // After the first layout and paint, so the grab shows what a user sees; a send comes
        // first, so its results are in the picture.
        QTimer::singleShot(300, &window, [&] {
            int code = kExitOk;
            if (options.sendAndExit)
                code = PrintOutcome(window.Send());
            if (!options.screenshot.empty()) {
                const QPixmap image = window.grab();
                const bool saved = !image.isNull() &&
                                   image.save(QString::fromLocal8Bit(options.screenshot), "PNG");
                if (!saved) {
                    std::fprintf(stderr, "pellor-sender: cannot write %s\n",
                                 options.screenshot.c_str());
                    code = kExitFailed;
                }
            }
            QCoreApplication::exit(code);
        });
    }
    return app.exec();
}
