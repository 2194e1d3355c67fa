// The internal face interface (IPellorGridFace) as pellor-agent reaches it: by name through the
// control's IDispatch, without a Qt application. Each action answers the rows it changed among
// the shown ones, and what the face is to do with its editor.
#include "GridControlTestKit.h"

#include "gridcontrol/control/IPellorGridFace.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace gridcontroltest;

constexpr int kCtrl = 1;

QJsonObject Face(IDispatch* grid, const char16_t* member, std::initializer_list<CVariant> args)
{
    CVariant result;
    EXPECT_EQ(Call(grid, IdOf(grid, member), DISPATCH_METHOD, args, &result), S_OK);
    return QJsonDocument::fromJson(QString::fromStdU16String(TextOf(result)).toUtf8()).object();
}

// The rows an answer carries, and the selection mask of one of them.
std::vector<int> RowsOf(const QJsonObject& answer)
{
    std::vector<int> rows;
    for (const auto& row : answer["rows"].toArray())
        rows.push_back(row.toObject()["r"].toInt());
    return rows;
}
int MaskOf(const QJsonObject& answer, int row)
{
    for (const auto& r : answer["rows"].toArray())
        if (r.toObject()["r"].toInt() == row)
            return r.toObject()["s"].toInt();
    return -1;
}

TEST(GridControlFace, ClicksKeysAndTheEditorAnswerTheChangedShownRows)
{
    auto control = NewControl();
    ASSERT_TRUE(control);
    IDispatch* grid = AsDispatch(control.get());

    const QJsonObject view = Face(grid, u"faceView", {I4(0), I4(20)});
    ASSERT_EQ(view["rows"].toArray().size(), 20);
    EXPECT_EQ(view["rows"][0]["t"][0].toString(), QStringLiteral("1"));
    EXPECT_EQ(view["header"][1].toString(), QStringLiteral("이름"));

    // Rows 0..19 shown. First click selects, second asks for the editor with the cell's text.
    auto first = Face(grid, u"faceMouse", {I4(0), I4(3), I4(2), I4(0), I4(0), I4(20)});
    EXPECT_EQ(RowsOf(first), std::vector<int>{3});
    EXPECT_EQ(MaskOf(first, 3), 1 << 2);
    EXPECT_TRUE(first["edit"].isNull());
    auto second = Face(grid, u"faceMouse", {I4(0), I4(3), I4(2), I4(0), I4(0), I4(20)});
    EXPECT_EQ(second["edit"].toObject(),
              (QJsonObject{{"r", 3}, {"c", 2}, {"text", ""}, {"caret", "all"}}));

    // Enter stores and moves one row down; the row number stays.
    auto enter = Face(grid, u"faceEditorKey", {Text(u"Enter"), I4(0), Text(u"010"), I4(0), I4(20)});
    EXPECT_TRUE(enter["editEnded"].toBool());
    EXPECT_EQ(RowsOf(enter), (std::vector<int>{3, 4}));
    EXPECT_EQ(control->Model().Text(3, 2), QStringLiteral("010"));
    EXPECT_EQ(control->Model().Text(3, 0), QStringLiteral("4"));
    EXPECT_EQ(MaskOf(enter, 4), 1 << 2);

    // Typing opens the editor with the character; the editor's text is stored when it closes.
    auto typed = Face(grid, u"faceKey", {Text(u"x"), I4(0), I4(0), I4(20)});
    EXPECT_EQ(typed["edit"].toObject(),
              (QJsonObject{{"r", 4}, {"c", 2}, {"text", "x"}, {"caret", "end"}}));
    (void)Face(grid, u"faceEndEdit", {I4(1), Text(u"xy"), I4(0), I4(20)});
    EXPECT_EQ(control->Model().Text(4, 2), QStringLiteral("xy"));

    // A click far below the shown rows: only the shown row that lost its selection comes back.
    auto far = Face(grid, u"faceMouse", {I4(0), I4(500), I4(1), I4(0), I4(0), I4(20)});
    EXPECT_EQ(RowsOf(far), std::vector<int>{4});
    EXPECT_EQ(MaskOf(far, 4), 0);
    EXPECT_TRUE(control->Selection().IsSelected(500, 1));

    // Ctrl-click adds; Delete empties the selected cells and answers every shown row.
    (void)Face(grid, u"faceMouse", {I4(0), I4(4), I4(2), I4(kCtrl), I4(0), I4(20)});
    auto del = Face(grid, u"faceKey", {Text(u"Delete"), I4(0), I4(0), I4(20)});
    EXPECT_EQ(RowsOf(del).size(), 20u);
    EXPECT_EQ(control->Model().Text(4, 2), QString());
    EXPECT_EQ(control->Model().Text(3, 2), QStringLiteral("010"));

    // A header click on the number column selects every data cell.
    auto all = Face(grid, u"faceMouse", {I4(2), I4(-1), I4(0), I4(0), I4(10), I4(5)});
    EXPECT_EQ(RowsOf(all), (std::vector<int>{10, 11, 12, 13, 14}));
    EXPECT_EQ(MaskOf(all, 12), 0xFFE);

    // A double click on a number cell opens no editor.
    auto number = Face(grid, u"faceMouse", {I4(1), I4(7), I4(0), I4(0), I4(0), I4(20)});
    EXPECT_TRUE(number["edit"].isNull());
}

// The face's members are the control's own, not part of the documented type information.
TEST(GridControlFace, TheFaceInterfaceIsNotInTheTypeInformation)
{
    auto control = NewControl();
    ASSERT_TRUE(control);
    CRefPtr<ITypeInfo> info;
    ASSERT_EQ(AsDispatch(control.get())->GetTypeInfo(0, 0, info.AdoptOut()), S_OK);
    OLECHAR name[] = u"faceMouse";
    OLECHAR* names[] = {name};
    MEMBERID id = 0;
    EXPECT_NE(info->GetIDsOfNames(names, 1, &id), S_OK);
    CRefPtr<IUnknown> face;
    EXPECT_EQ(
        control->QueryInterface(IID_IPellorGridFace, reinterpret_cast<void**>(face.AdoptOut())),
        S_OK);
}

} // namespace
