// Randomised checks of the clipboard parsers with fixed seeds: encoded CSV and tab-separated
// text come back field for field, and arbitrary bytes in any form never write before the anchor
// or into the number column.
#include "gridcontrol/model/ClipboardText.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace PellorList {
namespace {

QByteArray RandomField(std::mt19937& rng)
{
    static const char alphabet[] = {'a', 'b', ' ', ',', '"', '\r', '\n', '\t', '\'', '\xb0'};
    QByteArray field;
    const int length = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int i = 0; i < length; ++i)
        field += alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 1)(rng)];
    // A CR LF inside a field would end the line: this format has no way to carry one.
    while (field.contains("\r\n"))
        field.replace("\r\n", "\r");
    return field;
}

// Quotes a field when it has to be (a comma anywhere, a quote at its start) and at random
// otherwise.
QByteArray Encode(const QByteArray& field, std::mt19937& rng)
{
    const bool needsQuotes = field.contains(',') || field.startsWith('"');
    if (!needsQuotes && (rng() & 1) == 0)
        return field;
    QByteArray quoted = field;
    quoted.replace("\"", "\"\"");
    return '"' + quoted + '"';
}

TEST(ClipboardRandom, EncodedCsvParsesBackFieldForField)
{
    std::mt19937 rng(20261213);
    for (int round = 0; round < 2000; ++round) {
        std::vector<TextLine> expected;
        QByteArray data;
        const int lines = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int n = 0; n < lines; ++n) {
            TextLine fields;
            const int count = std::uniform_int_distribution<int>(1, 5)(rng);
            for (int i = 0; i < count; ++i) {
                fields.push_back(RandomField(rng));
                if (i > 0)
                    data += ',';
                data += Encode(fields.back(), rng);
            }
            data += "\r\n";
            expected.push_back(std::move(fields));
        }
        ASSERT_EQ(ParseCsv(data), expected) << "data: " << data.toStdString();
    }
}

// As the office writes its tab-separated form: a field is quoted, its quotes doubled, exactly
// when it holds a TAB or a line break. A plain field starting with a quote is left out: the
// office writes `"a` and `b"` next to each other as `"a<TAB>b"`, which reads as one quoted field.
TEST(ClipboardRandom, TsvcAsTheOfficeWritesItParsesBackFieldForField)
{
    std::mt19937 rng(20261214);
    for (int round = 0; round < 2000; ++round) {
        std::vector<TextLine> expected;
        QByteArray data;
        const int lines = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int n = 0; n < lines; ++n) {
            TextLine fields;
            const int count = std::uniform_int_distribution<int>(1, 5)(rng);
            for (int i = 0; i < count; ++i) {
                QByteArray field = RandomField(rng);
                const bool quoted =
                    field.contains('\t') || field.contains('\n') || field.contains('\r');
                while (!quoted && field.startsWith('"'))
                    field.remove(0, 1);
                if (i > 0)
                    data += '\t';
                if (quoted) {
                    QByteArray text = field;
                    text.replace("\"", "\"\"");
                    data += '"' + text + '"';
                } else {
                    data += field;
                }
                fields.push_back(std::move(field));
            }
            data += (rng() & 1) != 0 ? "\n" : "\r\n";
            expected.push_back(std::move(fields));
        }
        std::string fields;
        for (const TextLine& line : expected) {
            for (const QByteArray& field : line)
                fields += "[" + field.toPercentEncoding().toStdString() + "]";
            fields += "/";
        }
        ASSERT_EQ(ParseTsvc(data), expected)
            << "data: " << data.toPercentEncoding().toStdString() << " fields: " << fields;
    }
}

TEST(ClipboardRandom, ArbitraryBytesStayInsideTheGridFromTheAnchor)
{
    static const char alphabet[] = {'a', ',', '"', '\r', '\n', '\t', '\0', ' ', '\xea', '\xb0'};
    std::mt19937 rng(7);
    for (int round = 0; round < 1000; ++round) {
        QByteArray data;
        const int length = std::uniform_int_distribution<int>(0, 64)(rng);
        for (int i = 0; i < length; ++i)
            data +=
                alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 1)(rng)];
        const Cell anchor{std::uniform_int_distribution<int>(990, 999)(rng),
                          std::uniform_int_distribution<int>(1, 11)(rng)};

        CGridModel model;
        CGridSelection selection;
        selection.m_selected[anchor.column][anchor.row] = 1;
        QMimeData mime;
        static const QString formats[] = {QStringLiteral("csv"), QStringLiteral("text/plain"),
                                          QStringLiteral("application/x-libreoffice-tsvc"),
                                          QStringLiteral("text/html")};
        const QString& format = formats[rng() % 4];
        mime.setData(format, format == u"text/html"
                                 ? "<table><tr><td>" + data + "<td rowspan=9 colspan=99>x</table>"
                                 : data);
        Paste(model, selection, mime);

        for (int row = 0; row < CGridModel::kRows; ++row) {
            ASSERT_EQ(model.Text(row, 0), QString::number(row + 1));
            for (int column = 1; column < CGridModel::kColumns; ++column) {
                if (row < anchor.row || column < anchor.column) {
                    ASSERT_TRUE(model.Text(row, column).isEmpty()) << row << "," << column;
                }
            }
        }
    }
}

} // namespace
} // namespace PellorList
