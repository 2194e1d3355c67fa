// In-place activation: the host hands the control a widget and the face appears in it; the
// grid's text and selection outlive the face.
#include "GridControlTestKit.h"

#include "gridcontrol/widget/GridView.h"
#include "platform/comlite/InPlace.h"

#include <QClipboard>
#include <QTest>
#include <QWidget>

#include <memory>
#include <thread>

namespace {

using namespace gridcontroltest;

TEST(GridControlInPlace, FaceFillsTheHostWidgetAndGoesAwayOnDeactivation)
{
    App();
    auto control = NewControl();
    CRefPtr<IOleInPlaceQtObject> inPlace;
    ASSERT_EQ(control->OwnUnknown()->QueryInterface(IID_IOleInPlaceQtObject,
                                                    reinterpret_cast<void**>(inPlace.AdoptOut())),
              S_OK);
    auto host = std::make_unique<QWidget>();
    host->resize(640, 300);
    host->show();

    // A null host is refused with E_POINTER before anything is made.
    EXPECT_EQ(inPlace->InPlaceActivate(nullptr), E_POINTER);
    // Activation makes the face a child of the host, filling its rect. A second activation while
    // active answers E_UNEXPECTED.
    ASSERT_EQ(inPlace->InPlaceActivate(host.get()), S_OK);
    PellorList::CGridView* face = control->Face();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->parentWidget(), host.get());
    EXPECT_TRUE(face->isVisible());
    EXPECT_EQ(face->geometry(), host->rect());
    host->resize(500, 200);
    // Processing events lets the resize reach the face before its geometry is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(face->geometry(), host->rect());
    EXPECT_EQ(inPlace->InPlaceActivate(host.get()), E_UNEXPECTED);

    // A put through the interface shows in the face, a click in the face shows in the control.
    ASSERT_EQ(control->put_text(0, 1, Text(u"shown").value()), S_OK);
    EXPECT_EQ(face->model()->index(0, 1).data().toString(), QStringLiteral("shown"));
    // The click lands at the centre of cell 0,1 in the viewport; the face and the control share
    // one selection.
    QTest::mouseClick(face->viewport(), Qt::LeftButton, {}, face->CellRect(0, 1).center());
    EXPECT_TRUE(control->Selection().IsSelected(0, 1));

    // Deactivation removes the face from the host but keeps the text and the selection. A second
    // deactivation still answers S_OK.
    ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_EQ(control->Face(), nullptr);
    EXPECT_TRUE(host->findChildren<PellorList::CGridView*>().isEmpty());
    EXPECT_EQ(control->Model().Text(0, 1), QStringLiteral("shown"));
    EXPECT_TRUE(control->Selection().IsSelected(0, 1));
    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);

    // Active again, then the host goes first: the control only forgets its face.
    ASSERT_EQ(inPlace->InPlaceActivate(host.get()), S_OK);
    // Destroying the host while active takes the face with it. The control only clears its face
    // pointer, and a later deactivation still succeeds.
    host.reset();
    EXPECT_EQ(control->Face(), nullptr);
    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
}

TEST(GridControlInPlace, ClipboardMembersUseTheApplicationClipboard)
{
    App();
    auto control = NewControl();
    IDispatch* grid = AsDispatch(control.get());
    ASSERT_EQ(control->put_text(0, 1, Text(u"a").value()), S_OK);
    (void)control->Selection().Click(0, 1, {});
    (void)control->Selection().Click(0, 3, {true, false});
    ASSERT_EQ(Call(grid, 1, DISPATCH_METHOD, {}), S_OK); // Copy
    // Click selects 0,1 and the Ctrl-click adds 0,3. The expected text is exactly "a", a tab and a
    // space.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a\t "));

    // Although two tabs separate x and y, the test expects y in column 3, right next to x; CRLF
    // starts the next row.
    QGuiApplication::clipboard()->setText(QStringLiteral("x\t\ty\r\nz"));
    (void)control->Selection().Click(5, 2, {});
    ASSERT_EQ(Call(grid, 2, DISPATCH_METHOD, {}), S_OK); // Paste
    EXPECT_EQ(control->Model().Text(5, 2), QStringLiteral("x"));
    EXPECT_EQ(control->Model().Text(5, 3), QStringLiteral("y"));
    EXPECT_EQ(control->Model().Text(6, 2), QStringLiteral("z"));

    // After Paste the selection is still only the clicked cell 5,2, so Cut takes just "x".
    ASSERT_EQ(Call(grid, 3, DISPATCH_METHOD, {}), S_OK); // Cut of (5, 2)
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("x"));
    EXPECT_EQ(control->Model().Text(5, 2), QString());
    EXPECT_EQ(control->Model().Text(5, 3), QStringLiteral("y"));
}

TEST(GridControlInPlace, OffTheApplicationsThreadNoWidgetOrClipboardIsTouched)
{
    App();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QWidget host;
    HRESULT activate = S_OK, copy = E_FAIL, paste = E_FAIL, load = S_OK;
    QString pasted;
    // The lambda captures by reference, so every result is read only after join.
    std::thread worker([&] {
        // A control made on a worker thread belongs to it; Qt's widgets do not.
        auto control = NewControl();
        // An ASSERT here returns only from the lambda, not from the test.
        ASSERT_EQ(control->put_text(0, 1, Text(u"worker").value()), S_OK);
        (void)control->Selection().Click(0, 1, {});
        // The host widget belongs to the application's thread, so activation from the worker must
        // fail and the host stays without children.
        activate = control->InPlaceActivate(&host);
        copy = control->Copy();
        paste = control->Paste();
        pasted = control->Model().Text(0, 1);
        load = control->LoadExcel(); // the default dialogs would need the application's thread
        // The control is released on the worker, the thread that made it, before join.
        control.Reset();
    });
    worker.join();
    EXPECT_EQ(activate, E_FAIL);
    EXPECT_EQ(copy, S_OK);
    EXPECT_EQ(paste, S_OK);
    EXPECT_EQ(pasted, QStringLiteral("worker"));
    EXPECT_EQ(load, E_FAIL);
    EXPECT_TRUE(host.children().isEmpty());
    // Copy and Paste answered S_OK from the worker, yet the clipboard still holds "before".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

} // namespace
