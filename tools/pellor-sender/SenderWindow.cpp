/*
 * Builds the main window: account and message fields, a host frame for the in-place receiver grid,
 * buttons that run the grid's own spreadsheet methods, and a result panel. The grid and the
 * scripting object are reached only through CDispatchClient. CreateObjects or
 * CreateObjectsShownFirst must run before anything that needs them, and ShowProblems turns their
 * creation results into enabled buttons and problem text. Send reads the fields and the grid
 * column chosen by the message type, builds SendMsg's arguments, calls the object on this thread
 * and shows the properties it leaves. CFileDialogWatch lets RunGridMethod tell a cancelled file
 * dialog from a failure.
 */
#include "tools/pellor-sender/SenderWindow.h"

#include "platform/comlite/ClassFactory.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace PellorSender {

using Platform::CVariant;

namespace {

std::u16string Text(const QString& s)
{
    // Copies the QString's UTF-16 units as they are, with the explicit size, so surrogate pairs
    // and embedded NULs survive.
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<std::size_t>(s.size()));
}

QString Q(const std::u16string& s)
{
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QString HresultText(HRESULT hr)
{
    // The HRESULT is cast to unsigned so a failure prints as eight hex digits, e.g. E_FAIL as
    // 0x80004005, rather than as a negative number.
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'));
}

} // namespace

QString CreationProblem(const char16_t* progId, HRESULT hr)
{
    const QString name = QString::fromUtf16(progId);
    // Any ProgID other than the scripting object's is reported against the grid's module.
    const bool isWeb = std::u16string_view(progId) == kWebProgId;
    const QString module =
        isWeb ? QStringLiteral("libPellorCOM.so") : QStringLiteral("libPellorList.so");
    // For an unknown ProgID or an unregistered class, the message gives a ready pellor-register
    // command. It uses the module's real path when the module is found there, else a placeholder
    // path.
    if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG) {
        // A build tree keeps the modules in lib/ beside bin/.
        const QString beside = QDir(QCoreApplication::applicationDirPath())
                                   .absoluteFilePath(QStringLiteral("../lib/") + module);
        const QString path = QFileInfo::exists(beside) ? QDir::cleanPath(beside)
                                                       : QStringLiteral("/path/to/") + module;
        return QStringLiteral("The class %1 is not registered (%2).\n"
                              "Register it for your user with:\n"
                              "    pellor-register --user %3")
            .arg(name, HresultText(hr), path);
    }
    if (hr == CO_E_DLLNOTFOUND)
        return QStringLiteral("The module registered for %1 cannot be loaded (%2); register "
                              "%3 again with pellor-register --user.")
            .arg(name, HresultText(hr), module);
    // Every other activation failure is reported with its code only.
    return QStringLiteral("The object %1 could not be created (%2).").arg(name, HresultText(hr));
}

CSenderWindow::CSenderWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("pellor-sender"));

    auto* top = new QHBoxLayout;
    top->addWidget(BuildAccount());
    // Stretch 1 lets the message box take the spare width while the account box keeps its size.
    top->addWidget(BuildMessage(), 1);

    gridHost_ = new QFrame(this);
    gridHost_->setObjectName(QStringLiteral("gridHost"));
    gridHost_->setMinimumSize(640, 320);
    // Shows the creation problems inside the host frame; ShowProblems makes it visible only while
    // the grid's face is absent.
    gridMissing_ = new QLabel(gridHost_);
    gridMissing_->setWordWrap(true);
    gridMissing_->setAlignment(Qt::AlignCenter);
    auto* hostLayout = new QVBoxLayout(gridHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(gridMissing_);

    load_ = new QPushButton(QStringLiteral("Load…"), this);
    load_->setToolTip(QStringLiteral("Import receivers from a spreadsheet (LoadExcel)"));
    save_ = new QPushButton(QStringLiteral("Save…"), this);
    save_->setToolTip(QStringLiteral("Export the grid to a spreadsheet (SaveExcel)"));
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    send_ = new QPushButton(QStringLiteral("Send"), this);
    send_->setDefault(true);
    load_->setObjectName(QStringLiteral("load"));
    save_->setObjectName(QStringLiteral("save"));
    clear_->setObjectName(QStringLiteral("clear"));
    send_->setObjectName(QStringLiteral("send"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(load_);
    buttons->addWidget(save_);
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    buttons->addWidget(send_);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setObjectName(QStringLiteral("status"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    // receiverHint_ exists here only because BuildMessage ran above, so the order of the Build
    // calls matters.
    layout->addWidget(receiverHint_);
    layout->addWidget(gridHost_, 1);
    layout->addLayout(buttons);
    layout->addWidget(BuildResult());
    layout->addWidget(status_);

    // All four buttons stay disabled until ShowProblems enables them from the creation results.
    for (QPushButton* b : {load_, save_, clear_, send_})
        b->setEnabled(false);
    connect(load_, &QPushButton::clicked, this,
            [this] { RunGridMethod(u"LoadExcel", QStringLiteral("Spreadsheet loaded.")); });
    connect(save_, &QPushButton::clicked, this,
            [this] { RunGridMethod(u"SaveExcel", QStringLiteral("Spreadsheet saved.")); });
    connect(clear_, &QPushButton::clicked, this,
            [this] { RunGridMethod(u"Clear", QStringLiteral("Grid cleared.")); });
    // The returned outcome is dropped here because Send has already shown it.
    connect(send_, &QPushButton::clicked, this, [this] { (void)Send(); });
    afterFirstPaintTimer_.setSingleShot(true);
    afterFirstPaintTimer_.setInterval(0);
    connect(&afterFirstPaintTimer_, &QTimer::timeout, this, [this] {
        // std::exchange empties afterFirstPaint_ before the step runs. The step therefore runs
        // once, and later paints do not start the timer again.
        if (auto step = std::exchange(afterFirstPaint_, {}))
            step();
    });
    resize(1180, 860);
}

CSenderWindow::~CSenderWindow()
{
    // The face lives in gridHost_, which Qt deletes after this body: take it away while the
    // control can still do so itself.
    if (inPlace_.get())
        (void)inPlace_->InPlaceDeactivate();
    // The in-place interface reference is dropped before the grid client releases the object; the
    // scripting object goes last.
    inPlace_ = nullptr;
    grid_.Release();
    web_.Release();
}

QWidget* CSenderWindow::BuildAccount()
{
    auto* box = new QGroupBox(QStringLiteral("Account"), this);
    auto* form = new QFormLayout(box);
    // Preset values let the window send at once; Fields reads each one as typed.
    spid_ = new QLineEdit(QStringLiteral("demo-sp"), box);
    enid_ = new QLineEdit(QStringLiteral("demo-user"), box);
    enpass_ = new QLineEdit(QStringLiteral("demo-key"), box);
    enpass_->setEchoMode(QLineEdit::Password);
    authstring_ = new QLineEdit(QStringLiteral("demo-ticket"), box);
    authindex_ = new QLineEdit(QStringLiteral("0"), box);
    form->addRow(QStringLiteral("spid"), spid_);
    form->addRow(QStringLiteral("enid"), enid_);
    form->addRow(QStringLiteral("enpass"), enpass_);
    form->addRow(QStringLiteral("authstring"), authstring_);
    form->addRow(QStringLiteral("authindex"), authindex_);
    return box;
}

QWidget* CSenderWindow::BuildMessage()
{
    auto* box = new QGroupBox(QStringLiteral("Message"), this);
    auto* form = new QFormLayout(box);
    type_ = new QComboBox(box);
    // The item data, not the label, is the type string that is sent and that SelectMessageType
    // matches.
    type_->addItem(QStringLiteral("1 문자 (text)"), QStringLiteral("1"));
    type_->addItem(QStringLiteral("2 음성 (voice)"), QStringLiteral("2"));
    type_->addItem(QStringLiteral("3 팩스 (fax)"), QStringLiteral("3"));
    type_->addItem(QStringLiteral("4"), QStringLiteral("4"));
    subtype_ = new QLineEdit(QStringLiteral("1"), box);
    subject_ = new QLineEdit(QStringLiteral("pellor-sender"), box);
    text_ =
        new QPlainTextEdit(QStringLiteral("안녕하세요. pellor-sender에서 보낸 메시지입니다."), box);
    text_->setMaximumHeight(70);
    callback_ = new QLineEdit(QStringLiteral("0212345678"), box);
    reserveTime_ = new QLineEdit(box);
    reserveTime_->setPlaceholderText(QStringLiteral("empty: send now"));
    form->addRow(QStringLiteral("type"), type_);
    form->addRow(QStringLiteral("subtype"), subtype_);
    form->addRow(QStringLiteral("subject"), subject_);
    form->addRow(QStringLiteral("text"), text_);
    form->addRow(QStringLiteral("callback number"), callback_);
    form->addRow(QStringLiteral("reserve time"), reserveTime_);

    // Created here because UpdateReceiverHint needs both it and type_; the constructor places it
    // in the main layout.
    receiverHint_ = new QLabel(this);
    // Every change of type rewrites the hint, including a change made by SelectMessageType.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] { UpdateReceiverHint(); });
    UpdateReceiverHint();
    return box;
}

QWidget* CSenderWindow::BuildResult()
{
    auto* box = new QGroupBox(QStringLiteral("Result"), this);
    auto* form = new QFormLayout(box);
    orvresult_ = new QLabel(box);
    messageCount_ = new QLabel(box);
    summaryId_ = new QLabel(box);
    messageId_ = new QLabel(box);
    for (QLabel* l : {orvresult_, messageCount_, summaryId_, messageId_}) {
        // Selectable so the identifiers can be copied out.
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
    }
    orvresult_->setObjectName(QStringLiteral("orvresult"));
    messageId_->setObjectName(QStringLiteral("MessageID"));
    form->addRow(QStringLiteral("orvresult"), orvresult_);
    form->addRow(QStringLiteral("MessageCount"), messageCount_);
    form->addRow(QStringLiteral("SummaryMessageID"), summaryId_);
    form->addRow(QStringLiteral("MessageID"), messageId_);
    return box;
}

void CSenderWindow::UpdateReceiverHint()
{
    // Goes through ReceiverColumn with the item data, so the hint names the same column Send will
    // read.
    const int column = ReceiverColumn(Text(type_->currentData().toString()));
    const std::u16string_view caption = ReceiverCaption(column);
    receiverHint_->setText(
        QStringLiteral("Receivers are read from column %1 \"%2\" (text messages: column 2 "
                       "\"문자보낼번호\", voice: column 3 \"음성보낼번호\", fax: column 4 "
                       "\"팩스보낼번호\"); empty cells and caption rows are skipped.")
            .arg(column)
            .arg(QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size()))));
}

HRESULT CSenderWindow::CreateObjects(QString* problem)
{
    // Both objects are attempted even if the first fails, so all problems show together. The code
    // returned is the scripting object's failure if there is one, else the grid's result.
    const HRESULT web = CreateWeb();
    const HRESULT grid = CreateGrid();
    return ShowProblems(FAILED(web) ? web : grid, problem);
}

void CSenderWindow::CreateObjectsShownFirst(std::function<void(HRESULT, const QString&)> done)
{
    // The grid is created before the first paint so its face is in the first frame; only the
    // scripting object waits.
    const HRESULT grid = CreateGrid();
    (void)ShowProblems(grid, nullptr);
    // Stored, not run. event() starts the timer after the next paint, and the step then creates
    // the object and calls done with the first failure and the joined problem text.
    afterFirstPaint_ = [this, grid, done = std::move(done)] {
        const HRESULT web = CreateWeb();
        QString problem;
        const HRESULT first = ShowProblems(FAILED(web) ? web : grid, &problem);
        if (done)
            done(first, problem);
    };
}

bool CSenderWindow::event(QEvent* event)
{
    // The base class handles the event first, so the paint is finished before the step is
    // scheduled.
    const bool handled = QWidget::event(event);
    // After the paint, not inside it: the frame is handed to the screen first.
    if (event->type() == QEvent::Paint && afterFirstPaint_)
        afterFirstPaintTimer_.start();
    return handled;
}

HRESULT CSenderWindow::CreateWeb()
{
    // Cleared first so a repeated creation shows only its own problem.
    webProblems_.clear();
    const HRESULT hr = web_.Create(kWebProgId);
    if (FAILED(hr))
        webProblems_ << CreationProblem(kWebProgId, hr);
    return hr;
}

HRESULT CSenderWindow::CreateGrid()
{
    gridProblems_.clear();
    // Reset first so that any failure below leaves the problem label visible.
    gridShown_ = false;
    HRESULT hr = grid_.Create(kGridProgId);
    if (SUCCEEDED(hr)) {
        IOleInPlaceQtObject* inPlace = nullptr;
        // The face needs the in-place interface; a grid without it still works through IDispatch.
        hr = grid_.get()->QueryInterface(IID_IOleInPlaceQtObject,
                                         reinterpret_cast<void**>(&inPlace));
        if (SUCCEEDED(hr)) {
            // inPlace_ keeps this interface for the destructor's InPlaceDeactivate.
            inPlace_ = Platform::CRefPtr<IOleInPlaceQtObject>::Adopt(inPlace);
            hr = inPlace_->InPlaceActivate(gridHost_);
            gridShown_ = SUCCEEDED(hr);
        }
        // Without its face the grid still holds and answers its cells: Send and --fill work.
        if (FAILED(hr))
            gridProblems_ << QStringLiteral("The receiver grid cannot be shown in the window (%1).")
                                 .arg(HresultText(hr));
    } else {
        gridProblems_ << CreationProblem(kGridProgId, hr);
    }
    // A failed activation is returned as a failure even though grid_ stays created. ShowProblems
    // therefore still enables the grid buttons and, with the other object, Send.
    return hr;
}

HRESULT CSenderWindow::ShowProblems(HRESULT first, QString* problem)
{
    const QStringList problems = webProblems_ + gridProblems_;
    // The buttons follow whether the objects exist, not the codes: Load, Save and Clear need only
    // the grid, and Send needs both.
    const bool gridOk = grid_.IsCreated();
    load_->setEnabled(gridOk);
    save_->setEnabled(gridOk);
    clear_->setEnabled(gridOk);
    send_->setEnabled(gridOk && web_.IsCreated());
    gridMissing_->setText(problems.join(QStringLiteral("\n\n")));
    // The problem text shows in the host only while the grid's face is absent.
    gridMissing_->setVisible(!gridShown_);
    status_->setText(problems.join(QStringLiteral("\n")));
    if (problem)
        *problem = problems.join(QStringLiteral("\n\n"));
    return first;
}

HRESULT CSenderWindow::FillReceivers(const QString& joined)
{
    if (!grid_.IsCreated())
        return E_POINTER;
    // Empty entries are skipped, and rows are counted from 0 after skipping, so "a||b" fills rows
    // 0 and 1.
    const QStringList receivers = joined.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    constexpr std::int32_t kNameColumn = 1;
    for (int row = 0; row < receivers.size(); ++row) {
        QString number = receivers[row];
        const qsizetype equals = number.indexOf(QLatin1Char('='));
        // Splits at the first '=': "NAME=0101234" puts "NAME" in column 1 and "0101234" in column
        // 2. Any later '=' stays in the number.
        if (equals >= 0) {
            const HRESULT hr = grid_.Put(u"text", {IntArg(row), IntArg(kNameColumn)},
                                         TextArg(Text(number.left(equals).trimmed())));
            // The first failing Put stops the fill and leaves the earlier rows written.
            if (FAILED(hr))
                return hr;
            number = number.mid(equals + 1);
        }
        // Numbers always go to column 2 whatever type is selected; Send reads column 3 or 4 for
        // types "2" and "3".
        const HRESULT hr = grid_.Put(u"text", {IntArg(row), IntArg(kTextNumberColumn)},
                                     TextArg(Text(number.trimmed())));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

bool CSenderWindow::SelectMessageType(const QString& typeText)
{
    // Matches the item data exactly, so only "1" to "4" are found.
    const int index = type_->findData(typeText);
    if (index < 0)
        return false;
    type_->setCurrentIndex(index);
    return true;
}

MessageFields CSenderWindow::Fields() const
{
    MessageFields f;
    f.spid = Text(spid_->text());
    f.enid = Text(enid_->text());
    f.enpass = Text(enpass_->text());
    f.authstring = Text(authstring_->text());
    f.authindex = Text(authindex_->text());
    // Takes the item data, "1" to "4", not the label text.
    f.messageType = Text(type_->currentData().toString());
    f.messageSubType = Text(subtype_->text());
    f.subject = Text(subject_->text());
    f.messageData = Text(text_->toPlainText());
    f.callbackNo = Text(callback_->text());
    f.reserveTime = Text(reserveTime_->text());
    return f;
}

HRESULT CSenderWindow::ReadReceivers(int column, std::u16string* joined)
{
    CVariant count;
    // itemCount may come back as any numeric VARIANT; ChangeType to VT_I4 makes lVal readable.
    HRESULT hr = grid_.Get(u"itemCount", {}, &count);
    if (FAILED(hr))
        return hr;
    hr = count.ChangeType(VT_I4);
    if (FAILED(hr))
        return hr;
    std::vector<std::u16string> cells;
    const std::int32_t rows = count.value().lVal;
    // A count of zero or below reads no cells, and the joined result is empty.
    for (std::int32_t row = 0; row < rows; ++row) {
        std::u16string cell;
        // The row is the first index and the column the second, as FillReceivers writes them.
        hr = grid_.GetText(u"text", {IntArg(row), IntArg(column)}, &cell);
        if (FAILED(hr))
            return hr;
        cells.push_back(std::move(cell));
    }
    *joined = JoinReceivers(cells, ReceiverCaption(column));
    return S_OK;
}

SendOutcome CSenderWindow::Send()
{
    SendOutcome outcome;
    // Without both objects nothing is read or sent, and ShowOutcome puts E_POINTER in the status
    // line.
    if (!grid_.IsCreated() || !web_.IsCreated()) {
        outcome.hr = E_POINTER;
        ShowOutcome(outcome);
        return outcome;
    }
    const MessageFields fields = Fields();
    // The message type picks the column; "3", for example, reads column 4.
    outcome.hr = ReadReceivers(ReceiverColumn(fields.messageType), &outcome.receivers);
    if (FAILED(outcome.hr)) {
        ShowOutcome(outcome);
        return outcome;
    }
    std::vector<CVariant> args;
    // Every argument goes as a text VARIANT, including MessageCount and the empty members.
    for (const auto& text : SendMsgArguments(fields, outcome.receivers))
        args.push_back(TextArg(text));

    // SendMsg blocks this thread until the server answered (up to 20 s per request).
    send_->setEnabled(false);
    // The status text and the wait cursor are set before the blocking call and undone in reverse
    // order after it.
    status_->setText(QStringLiteral("Sending…"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CVariant state;
    outcome.hr = web_.Call(u"SendMsg", args, &state);
    QApplication::restoreOverrideCursor();
    send_->setEnabled(true);
    // When Call fails, the four texts stay empty and ShowOutcome shows only the code.
    if (SUCCEEDED(outcome.hr)) {
        // The properties are read even when one fails: each says what it can.
        (void)web_.GetText(u"orvresult", {}, &outcome.orvresult);
        (void)web_.GetText(u"MessageCount", {}, &outcome.messageCount);
        (void)web_.GetText(u"SummaryMessageID", {}, &outcome.summaryMessageId);
        (void)web_.GetText(u"MessageID", {}, &outcome.messageId);
    }
    ShowOutcome(outcome);
    return outcome;
}

void CSenderWindow::ShowOutcome(const SendOutcome& outcome)
{
    // A failed call leaves the result labels as they were and is reported only in the status line.
    if (FAILED(outcome.hr)) {
        status_->setText(
            QStringLiteral("The send could not be made (%1).").arg(HresultText(outcome.hr)));
        return;
    }
    // E.g. orvresult "0" shows as "0 — Sent: the server accepted the message.", while an empty one
    // shows the no-result sentence.
    orvresult_->setText(QStringLiteral("%1 — %2").arg(
        Q(outcome.orvresult), QString::fromUtf8(ResultMeaning(outcome.orvresult))));
    // The other three keep the values of the last successful send when this one failed.
    messageCount_->setText(Q(outcome.messageCount));
    summaryId_->setText(Q(outcome.summaryMessageId));
    messageId_->setText(Q(outcome.messageId));
    // Lists the receivers that were actually sent, joined by "|".
    status_->setText(outcome.receivers.empty()
                         ? QStringLiteral("No receivers in the grid's column.")
                         : QStringLiteral("Receivers: %1").arg(Q(outcome.receivers)));
}

void CSenderWindow::RunGridMethod(const char16_t* name, const QString& done)
{
    CVariant ignored;
    HRESULT hr = E_FAIL;
    bool cancelled = false;
    {
        // The watch is scoped to the call: its destructor removes the filter and restores any wait
        // cursor before the status is set.
        CFileDialogWatch watch;
        hr = grid_.Call(name, {}, &ignored);
        // A rejected dialog counts as cancelled only when the method also failed; a success after
        // a dismissed dialog still reports done.
        cancelled = FAILED(hr) && watch.Cancelled();
    }
    const QString member = QString::fromUtf16(name);
    if (SUCCEEDED(hr))
        status_->setText(done);
    else if (cancelled)
        status_->setText(QStringLiteral("%1 cancelled.").arg(member));
    else
        status_->setText(QStringLiteral("%1 failed (%2).").arg(member, HresultText(hr)));
}

CFileDialogWatch::CFileDialogWatch()
{
    // Installed on the application, so it sees the Hide of a file dialog that the grid opens
    // anywhere in the process.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

CFileDialogWatch::~CFileDialogWatch()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    // Undoes the single override that eventFilter may have set, keeping the cursor stack balanced.
    if (busy_)
        QApplication::restoreOverrideCursor();
}

bool CFileDialogWatch::eventFilter(QObject* watched, QEvent* event)
{
    // A dialog has its result before it hides.
    if (event->type() == QEvent::Hide) {
        if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
            // Each hide overwrites the flag, so the last file dialog to close decides.
            cancelled_ = dialog->result() != QDialog::Accepted;
            // After an acceptance the grid works on the chosen file, and the wait cursor covers
            // that time; it is set at most once.
            if (!cancelled_ && !busy_) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                busy_ = true;
            }
        }
    }
    // Events are passed on to the base filter, not consumed here.
    return QObject::eventFilter(watched, event);
}

} // namespace PellorSender
