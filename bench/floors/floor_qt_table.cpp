// The floor of the desktop host's start: a bare Qt Widgets window holding a table of the
// receiver grid's size (1000 rows, 12 columns, the row numbers in the first column and the
// grid's captions), at the host window's size. It shows the window and runs until stopped;
// bench/first_map measures it as it measures pellor-sender.
#include <QApplication>
#include <QStringList>
#include <QTableWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    constexpr int kRows = 1000, kColumns = 12;
    QTableWidget table(kRows, kColumns);
    table.setHorizontalHeaderLabels(
        {QString(), QStringLiteral("이름"), QStringLiteral("문자보낼번호"),
         QStringLiteral("음성보낼번호"), QStringLiteral("팩스보낼번호"), QStringLiteral("이메일"),
         QStringLiteral("개별정보1"), QStringLiteral("개별정보2"), QStringLiteral("회사"),
         QStringLiteral("부서"), QStringLiteral("주소"), QStringLiteral("메모")});
    for (int row = 0; row < kRows; ++row)
        table.setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
    table.resize(1180, 860);
    table.show();
    return app.exec();
}
