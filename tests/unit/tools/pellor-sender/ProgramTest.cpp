// pellor-sender run as a user runs it: a child process (offscreen, or on a real X display
// under Xvfb), with both modules registered per user by pellor-register into a registry of the
// test's own, against orvmsg-server on loopback with an in-memory store.
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerChild.h"
#include "tests/support/TempFolder.h"
#include "tools/pellor-sender/MessagePump.h"
#include "tools/pellor-sender/SenderWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using orvtest::ChildRun;
using orvtest::ReadText;
using orvtest::ReadyValue;
using orvtest::Spawn;
using orvtest::Wait;

std::map<std::string, std::string> KeyValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// What a grab of the window must show when the grid is in it: header and number cells in
// their fill colour and grid lines, in amounts only a drawn grid gives.
void ExpectGridDrawn(const fs::path& file)
{
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(file.string()))) << file;
    EXPECT_GE(image.width(), 640);
    EXPECT_GE(image.height(), 480);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    long header = 0, lines = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = row[x] & 0xFFFFFF;
            header += p == 0xDEF0FF; // RGB(222,240,255)
            lines += p == 0xC0C0C0;  // RGB(192,192,192)
        }
    }
    // The header row alone is 20 px high across the visible columns; the number column 40 px
    // wide down the visible rows.
    EXPECT_GT(header, 20 * 400) << "header and number cells not in RGB(222,240,255): " << file;
    EXPECT_GT(lines, 1000) << "no grid lines in RGB(192,192,192): " << file;
}

class SenderProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EXPECT_TRUE(orvtest::MakeTempFolder("pellor-sender", dir_));
        for (const char* sub :
             {"registry", "registry-web-only", "registry-empty", "logs", "home", "out"})
            fs::create_directories(dir_ / sub);

        bool registered = Register("registry", SENDER_WEB_MODULE) &&
                          Register("registry-web-only", SENDER_WEB_MODULE);
#ifdef SENDER_GRID_MODULE
        registered = registered && Register("registry", SENDER_GRID_MODULE);
#endif
        const bool served = server_.Start(dir_ / "logs");
        http_ = server_.HttpPort();
        setupOk_ = registered && served && !http_.empty();
    }

    static void TearDownTestSuite()
    {
        server_.Stop();
        if (!::testing::Test::HasFailure())
            fs::remove_all(dir_);
    }

    void SetUp() override
    {
        ASSERT_TRUE(setupOk_) << "set-up failed; logs in " << (dir_ / "logs") << "\n" << setupLog_;
    }

    static bool Register(const char* registry, const char* module)
    {
        const std::string name = fs::path(module).stem().string() + "-" + registry;
        const pid_t pid = Spawn({SENDER_REGISTER_TOOL, "--user", module},
                                {"ORVMSG_REGISTRY_DIR=" + (dir_ / registry).string()},
                                dir_ / "logs" / (name + ".out"), dir_ / "logs" / (name + ".err"));
        const bool ok = pid > 0 && Wait(pid, std::chrono::seconds(30)) == 0;
        if (!ok)
            setupLog_ += "pellor-register --user " + std::string(module) + " failed:\n" +
                         ReadText(dir_ / "logs" / (name + ".err"));
        return ok;
    }

    // pellor-sender with the given arguments and registry, offscreen unless env says otherwise.
    static ChildRun RunSender(const std::vector<std::string>& args,
                              const char* registry = "registry", std::vector<std::string> env = {},
                              std::vector<std::string> prefix = {})
    {
        static int count = 0;
        const std::string name = "sender-" + std::to_string(++count);
        std::vector<std::string> argv = std::move(prefix);
        argv.push_back(SENDER_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("ORVMSG_REGISTRY_DIR=" + (dir_ / registry).string());
        env.push_back("HOME=" + (dir_ / "home").string());
        bool platformGiven = false;
        for (const auto& e : env)
            platformGiven = platformGiven || e.rfind("QT_QPA_PLATFORM=", 0) == 0;
        if (!platformGiven)
            env.push_back("QT_QPA_PLATFORM=offscreen");
        const fs::path out = dir_ / "logs" / (name + ".out");
        const fs::path err = dir_ / "logs" / (name + ".err");
        ChildRun run;
        const pid_t pid = Spawn(argv, env, out, err);
        EXPECT_GT(pid, 0) << argv.front() << " did not start";
        if (pid > 0)
            run.exitCode = Wait(pid, std::chrono::seconds(120));
        run.out = ReadText(out);
        run.err = ReadText(err);
        return run;
    }

    static std::string Recommend()
    {
        return "127.0.0.1:" + http_;
    }

    static inline fs::path dir_;
    static inline orvtest::CServerChild server_{SENDER_SERVER_PROGRAM};
    static inline std::string http_;
    static inline bool setupOk_ = false;
    static inline std::string setupLog_;
};

#ifdef SENDER_GRID_MODULE
constexpr bool kGridBuilt = true;
#else
constexpr bool kGridBuilt = false;
#endif

TEST_F(SenderProgram, SendsToTheReceiversFilledIntoTheGrid)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    const ChildRun run = RunSender({"--recommend", Recommend(), "--fill",
                                    "01011112222|01033334444|01055556666", "--send-and-exit"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    auto values = KeyValues(run.out);
    EXPECT_EQ(values["receivers"], "01011112222|01033334444|01055556666");
    EXPECT_EQ(values["orvresult"], "0");
    EXPECT_EQ(values["MessageCount"], "3");
    EXPECT_FALSE(values["SummaryMessageID"].empty());
    const auto ids = Split(values["MessageID"], '|');
    ASSERT_EQ(ids.size(), 3u) << values["MessageID"];
    for (const auto& id : ids)
        EXPECT_FALSE(id.empty()) << values["MessageID"];
}

TEST_F(SenderProgram, AnEmptyGridSendsNothingAndSaysWhy)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    // The library refuses a message without receivers; the host shows its code, not success.
    const ChildRun run = RunSender({"--recommend", Recommend(), "--send-and-exit"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    auto values = KeyValues(run.out);
    EXPECT_EQ(values["receivers"], "");
    EXPECT_EQ(values["orvresult"], "3");
    EXPECT_NE(values["meaning"].find("no receivers"), std::string::npos) << values["meaning"];
}

TEST_F(SenderProgram, VoiceAndFaxReadTheirOwnNumberColumns)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    // --fill writes the text-number column; a voice or fax message reads column 3 or 4, which
    // stays empty, so nothing is sent and the library's "no receivers" code comes back.
    for (const char* type : {"2", "3"}) {
        const ChildRun run = RunSender({"--recommend", Recommend(), "--type", type, "--fill",
                                        "01011112222|01033334444", "--send-and-exit"});
        EXPECT_EQ(run.exitCode, 1) << type << "\n" << run.out << run.err;
        auto values = KeyValues(run.out);
        EXPECT_EQ(values["receivers"], "") << type;
        EXPECT_EQ(values["orvresult"], "3") << type;
    }
}

// The window in this process, as the program builds it: its buttons reach the grid and Send
// shows what the object answered.
TEST_F(SenderProgram, TheWindowsButtonsDriveTheGridAndSendShowsTheAnswer)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("ORVMSG_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    setenv("ORVMSG_RECOMMEND", Recommend().c_str(), 1);
    int argc = 1;
    char name[] = "unit_sender";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    {
        PellorSender::CMessagePump pump;
        PellorSender::CSenderWindow window;
        QString problem;
        ASSERT_EQ(window.CreateObjects(&problem), S_OK) << problem.toStdString();
        ASSERT_EQ(window.FillReceivers(QStringLiteral("01011112222| 01033334444 |")), S_OK);
        window.show();
        auto* send = window.findChild<QPushButton*>(QStringLiteral("send"));
        auto* clear = window.findChild<QPushButton*>(QStringLiteral("clear"));
        auto* orvresult = window.findChild<QLabel*>(QStringLiteral("orvresult"));
        auto* messageId = window.findChild<QLabel*>(QStringLiteral("MessageID"));
        ASSERT_TRUE(send && clear && orvresult && messageId);
        ASSERT_TRUE(send->isEnabled());

        send->click();
        EXPECT_TRUE(orvresult->text().startsWith(QStringLiteral("0 — Sent")))
            << orvresult->text().toStdString();
        EXPECT_EQ(messageId->text().count(QLatin1Char('|')), 1) << messageId->text().toStdString();

        clear->click();
        const PellorSender::SendOutcome outcome = window.Send();
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_TRUE(outcome.receivers.empty());
        EXPECT_EQ(outcome.orvresult, u"3");
        EXPECT_TRUE(orvresult->text().startsWith(QStringLiteral("3 — ")))
            << orvresult->text().toStdString();
    }
    unsetenv("ORVMSG_RECOMMEND");
    unsetenv("ORVMSG_REGISTRY_DIR");
}

// Answers the file dialogs the grid opens with fileName, as a user types it and presses OK, or
// cancels them while fileName is empty.
// A dialog that does not take the answer within a few tries is cancelled, so a fault ends the
// test instead of hanging it. *answered counts the dialogs that took it.
class CDialogAnswerer {
public:
    explicit CDialogAnswerer(const QString& fileName) : fileName_(fileName)
    {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    int Answered() const { return answered_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

private:
    void Tick()
    {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                dialog = d;
        }
        if (!dialog) {
            current_ = nullptr;
            return;
        }
        if (dialog != current_) {
            current_ = dialog;
            tries_ = 0;
        }
        if (++tries_ > 20) {
            ADD_FAILURE() << "the file dialog did not take " << fileName_.toStdString();
            dialog->reject();
            return;
        }
        if (fileName_.isEmpty()) { // the user cancels
            dialog->reject();
            ++answered_;
            return;
        }
        // Typed into the name field as a user does: selectFile leaves a focused field alone.
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(fileName_);
        else
            dialog->selectFile(fileName_);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as the OK button
        if (!dialog->isVisible())
            ++answered_;
    }

    QString fileName_;
    QTimer timer_;
    QFileDialog* current_ = nullptr;
    int tries_ = 0;
    int answered_ = 0;
};

// The window a user starts comes up with the grid alone; the scripting object (and its
// module's libraries) follows the first paint, and ends where CreateObjects ends: the same
// code, the same problem text, the same buttons enabled. An empty registry makes both fail.
TEST_F(SenderProgram, TheScriptingObjectFollowsTheFirstPaintAndEndsAsCreateObjects)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "unit_sender";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    for (const char* registry : {"registry", "registry-empty"}) {
        SCOPED_TRACE(registry);
        setenv("ORVMSG_REGISTRY_DIR", (dir_ / registry).c_str(), 1);
        void* loaded = dlopen(SENDER_WEB_MODULE, RTLD_NOW | RTLD_NOLOAD);
        const bool webLoadedBefore = loaded != nullptr;
        if (loaded)
            dlclose(loaded);

        PellorSender::CSenderWindow shownFirst;
        std::optional<HRESULT> created;
        QString problem;
        shownFirst.CreateObjectsShownFirst([&](HRESULT hr, const QString& text) {
            created = hr;
            problem = text;
        });
        auto* send = shownFirst.findChild<QPushButton*>(QStringLiteral("send"));
        ASSERT_TRUE(send);
        EXPECT_FALSE(send->isEnabled());
        EXPECT_FALSE(created.has_value());
        loaded = dlopen(SENDER_WEB_MODULE, RTLD_NOW | RTLD_NOLOAD);
        if (!webLoadedBefore) { // a test before this one in the process may have loaded it
            EXPECT_EQ(loaded, nullptr) << "the scripting object's module came before the window";
        }
        if (loaded)
            dlclose(loaded);

        shownFirst.show();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!created && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(created.has_value()) << "the second step never ran";

        PellorSender::CSenderWindow atOnce;
        QString atOnceProblem;
        EXPECT_EQ(*created, atOnce.CreateObjects(&atOnceProblem));
        EXPECT_EQ(problem.toStdString(), atOnceProblem.toStdString());
        auto* atOnceSend = atOnce.findChild<QPushButton*>(QStringLiteral("send"));
        ASSERT_TRUE(atOnceSend);
        EXPECT_EQ(send->isEnabled(), atOnceSend->isEnabled());
        EXPECT_EQ(send->isEnabled(), SUCCEEDED(*created));
    }
    unsetenv("ORVMSG_REGISTRY_DIR");
}

// The round trip a user makes: save the grid to a workbook with Save…, clear it, import the
// workbook with Load… and send to the receivers it brought back (leading zeros kept, the
// caption row not taken for a receiver). An import keys its rows on the name column, so the
// receivers have names.
TEST_F(SenderProgram, ASavedWorkbookLoadsBackAndItsReceiversAreSent)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    if (!fs::exists("/usr/lib/libreoffice/program/soffice"))
        GTEST_SKIP() << "LibreOffice is not installed (./run deps installs it)";
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("ORVMSG_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    setenv("ORVMSG_RECOMMEND", Recommend().c_str(), 1);
    int argc = 1;
    char name[] = "unit_sender";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    {
        PellorSender::CMessagePump pump;
        PellorSender::CSenderWindow window;
        QString problem;
        ASSERT_EQ(window.CreateObjects(&problem), S_OK) << problem.toStdString();
        ASSERT_EQ(window.FillReceivers(
                      QStringLiteral("김철수=01011112222|이영희=01033334444|박민수=01055556666")),
                  S_OK);
        window.show();
        auto* save = window.findChild<QPushButton*>(QStringLiteral("save"));
        auto* load = window.findChild<QPushButton*>(QStringLiteral("load"));
        auto* clear = window.findChild<QPushButton*>(QStringLiteral("clear"));
        ASSERT_TRUE(save && load && clear);

        const fs::path workbook = dir_ / "out" / "receivers.xls";
        CDialogAnswerer answerer(QString::fromStdString(workbook.string()));
        save->click();
        ASSERT_EQ(answerer.Answered(), 1);
        ASSERT_TRUE(fs::exists(workbook)) << "Save… wrote nothing";

        clear->click();
        EXPECT_TRUE(window.Send().receivers.empty());

        load->click();
        ASSERT_EQ(answerer.Answered(), 2);
        auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text().toStdString(), "Spreadsheet loaded.");
        const PellorSender::SendOutcome outcome = window.Send();
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.receivers, u"01011112222|01033334444|01055556666");
        EXPECT_EQ(outcome.orvresult, u"0");
        EXPECT_EQ(outcome.messageCount, u"3");

        // A cancelled dialog is named as such, not as a failure code.
        answerer.SetFileName({});
        load->click();
        ASSERT_EQ(answerer.Answered(), 3);
        EXPECT_EQ(status->text().toStdString(), "LoadExcel cancelled.");
        save->click();
        EXPECT_EQ(status->text().toStdString(), "SaveExcel cancelled.");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    unsetenv("ORVMSG_RECOMMEND");
    unsetenv("ORVMSG_REGISTRY_DIR");
}

TEST_F(SenderProgram, AServerThatIsNotThereShowsTheNetworkCode)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    // Port 1 on loopback: nothing listens, the connection is refused at once.
    const ChildRun run =
        RunSender({"--recommend", "127.0.0.1:1", "--fill", "01011112222", "--send-and-exit"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    auto values = KeyValues(run.out);
    EXPECT_NE(values["orvresult"], "0");
    EXPECT_FALSE(values["orvresult"].empty()) << run.out;
}

TEST_F(SenderProgram, AMissingRegistrationIsNamedWithTheCommandToRun)
{
    const struct {
        const char* registry;
        const char* progId;
        const char* module;
    } cases[] = {
        {"registry-empty", "PellorCOM.PellorWeb", "libPellorCOM.so"},
        {"registry-web-only", "PellorList.PellorListview", "libPellorList.so"},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"--send-and-exit", "--screenshot"}) {
            std::vector<std::string> args{mode};
            if (std::string(mode) == "--screenshot")
                args.push_back((dir_ / "out" / "never.png").string());
            const ChildRun run = RunSender(args, c.registry);
            EXPECT_EQ(run.exitCode, 3) << c.registry << " " << mode << "\n" << run.err;
            EXPECT_NE(run.err.find(std::string(c.progId) + " is not registered"), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(std::string("pellor-register --user ")), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(c.module), std::string::npos) << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "out" / "never.png"));
}

TEST_F(SenderProgram, BadCommandLinesAreRefusedBeforeAnyWindow)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--recommend", "nohost"},
                                                 {"--no-such-option"},
                                                 {"--screenshot"}}) {
        const ChildRun run =
            RunSender(args, "registry-empty", {"QT_QPA_PLATFORM=no-such-platform"});
        EXPECT_EQ(run.exitCode, 2) << args.front() << "\n" << run.err;
        EXPECT_NE(run.err.find("Usage: pellor-sender"), std::string::npos) << run.err;
    }
    const ChildRun help =
        RunSender({"--help"}, "registry-empty", {"QT_QPA_PLATFORM=no-such-platform"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--send-and-exit"), std::string::npos);
}

TEST_F(SenderProgram, ScreenshotShowsTheGridInTheWindow)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    const fs::path image = dir_ / "out" / "offscreen.png";
    const ChildRun run =
        RunSender({"--recommend", Recommend(), "--fill", "01011112222|01033334444|01055556666",
                   "--screenshot", image.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectGridDrawn(image);
}

// The one run on a real X display: three receivers filled, sent, and the window with the
// results grabbed. With ORVMSG_UPDATE_DOCS=1 in the environment the image also replaces the
// README's docs/pellor-sender.png.
TEST_F(SenderProgram, SendAndScreenshotUnderXvfb)
{
    if (!kGridBuilt)
        GTEST_SKIP() << "the receiver grid module is not part of this build";
    if (!fs::exists("/usr/bin/xvfb-run"))
        GTEST_SKIP() << "xvfb-run is not installed (./run deps installs it)";
    const fs::path image = dir_ / "out" / "xvfb.png";
    const ChildRun run = RunSender({"--recommend", Recommend(), "--fill",
                                    "김철수=01011112222|이영희=01033334444|박민수=01055556666",
                                    "--send-and-exit", "--screenshot", image.string()},
                                   "registry", {"QT_QPA_PLATFORM=xcb"},
                                   {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1400x1000x24"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    auto values = KeyValues(run.out);
    EXPECT_EQ(values["orvresult"], "0");
    EXPECT_EQ(values["MessageCount"], "3");
    ExpectGridDrawn(image);
    if (const char* update = std::getenv("ORVMSG_UPDATE_DOCS"); update && *update == '1')
        fs::copy_file(image, fs::path(SENDER_DOCS_DIR) / "pellor-sender.png",
                      fs::copy_options::overwrite_existing);
}

TEST(SenderDocs, TheReadmeScreenshotShowsTheGrid)
{
    const fs::path image = fs::path(SENDER_DOCS_DIR) / "pellor-sender.png";
    ASSERT_TRUE(fs::exists(image)) << image << " is missing";
    ExpectGridDrawn(image);
}

} // namespace
