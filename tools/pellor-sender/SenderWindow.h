// The desktop host's window: what the page the system was made for shows, on Qt Widgets.
//
//   +-- account ------------+-- message -------------------------------+
//   | spid enid enpass ...  | type subtype subject text callback time   |
//   +-----------------------+-------------------------------------------+
//   | receiver grid: PellorList.PellorListview, in place in gridHost_    |
//   +---------------------------------------------------------------------+
//   | Load...  Save...  Clear                                     Send    |
//   | result: orvresult (meaning), MessageCount, SummaryMessageID, ...    |
//
// Both objects are made through the registry (never linked) on the GUI thread, which is their
// apartment, and used through IDispatch by member name, as a page's script uses them. The
// window owns one reference on each and releases them, the grid's face first, when it closes.
#pragma once

#include "platform/comlite/InPlace.h"
#include "platform/comlite/RefPtr.h"
#include "tools/pellor-sender/DispatchClient.h"
#include "tools/pellor-sender/SendRequest.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace PellorSender {

inline constexpr char16_t kWebProgId[] = u"PellorCOM.PellorWeb";
inline constexpr char16_t kGridProgId[] = u"PellorList.PellorListview";

// The outcome of one Send, as the object left its properties.
struct SendOutcome {
    HRESULT hr = E_FAIL; // of the first COM call that failed; S_OK when SendMsg was called
    std::u16string receivers;
    std::u16string orvresult, messageCount, summaryMessageId, messageId;
};

class CSenderWindow : public QWidget {
public:
    explicit CSenderWindow(QWidget* parent = nullptr);
    ~CSenderWindow() override;

    // Makes both objects and activates the grid in place. S_OK, or the failure of the first
    // object that could not be made, with a person's explanation (naming the pellor-register
    // command to run when a class is not registered) in *problem. The window stays usable for
    // what did work.
    HRESULT CreateObjects(QString* problem);

    // The same in two steps around the first sight of the window: the grid now, since the
    // window shows it; the scripting object once the window has been painted, since only Send
    // needs it and its module brings the client library, OpenSSL, libxml2 and ALSA into the
    // process, which would hold the window back. `done` then runs on this thread with what
    // CreateObjects would have answered and its *problem. Until then Send is disabled.
    void CreateObjectsShownFirst(std::function<void(HRESULT, const QString&)> done);

    // Puts the receivers (joined by "|") into rows 0.. of the text-number column. An entry
    // NAME=NUMBER also puts NAME into the name column ("이름"), which a spreadsheet import keys
    // its rows on.
    HRESULT FillReceivers(const QString& joined);

    // Selects the message type whose data is typeText ("1".."4"); false when there is none.
    bool SelectMessageType(const QString& typeText);

    // Reads the grid, calls SendMsg and shows the properties.
    SendOutcome Send();

protected:
    bool event(QEvent* event) override;

private:
    HRESULT CreateWeb();
    HRESULT CreateGrid();
    // Shows the problems of both objects (the scripting object's first) and enables what works;
    // answers first.
    HRESULT ShowProblems(HRESULT first, QString* problem);
    QWidget* BuildAccount();
    QWidget* BuildMessage();
    QWidget* BuildResult();
    void ShowOutcome(const SendOutcome& outcome);
    void UpdateReceiverHint();
    MessageFields Fields() const;
    HRESULT ReadReceivers(int column, std::u16string* joined);
    void RunGridMethod(const char16_t* name, const QString& done);

    CDispatchClient web_;
    CDispatchClient grid_;
    Platform::CRefPtr<IOleInPlaceQtObject> inPlace_;
    QStringList webProblems_;
    QStringList gridProblems_;
    bool gridShown_ = false;
    std::function<void()> afterFirstPaint_; // CreateObjectsShownFirst's second step, until run
    QTimer afterFirstPaintTimer_;           // runs it once the first paint is over

    QLineEdit* spid_ = nullptr;
    QLineEdit* enid_ = nullptr;
    QLineEdit* enpass_ = nullptr;
    QLineEdit* authstring_ = nullptr;
    QLineEdit* authindex_ = nullptr;
    QComboBox* type_ = nullptr;
    QLineEdit* subtype_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLineEdit* callback_ = nullptr;
    QLineEdit* reserveTime_ = nullptr;
    QLabel* receiverHint_ = nullptr;
    QWidget* gridHost_ = nullptr;
    QLabel* gridMissing_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* send_ = nullptr;
    QLabel* orvresult_ = nullptr;
    QLabel* messageCount_ = nullptr;
    QLabel* summaryId_ = nullptr;
    QLabel* messageId_ = nullptr;
    QLabel* status_ = nullptr;
};

// Watches the file dialogs opened while it exists (the grid's LoadExcel and SaveExcel open
// theirs inside the call): once one is accepted, the import or export that follows runs under
// a busy cursor until the watch ends; a cancelled one is remembered, so the window can say
// "cancelled" where the member only answers E_FAIL.
class CFileDialogWatch : public QObject {
public:
    CFileDialogWatch();
    ~CFileDialogWatch() override;
    CFileDialogWatch(const CFileDialogWatch&) = delete;
    CFileDialogWatch& operator=(const CFileDialogWatch&) = delete;

    // True when the last file dialog that closed was cancelled.
    bool Cancelled() const { return cancelled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool cancelled_ = false;
    bool busy_ = false;
};

// The explanation for a class that could not be made: for a missing registration, the
// pellor-register command (with the module's path when it is found beside this program).
QString CreationProblem(const char16_t* progId, HRESULT hr);

} // namespace PellorSender
