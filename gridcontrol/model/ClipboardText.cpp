#include "gridcontrol/model/ClipboardText.h"

#include "platform/text/CodePage.h"

#include <QMimeData>
#include <QStringList>

#include <optional>
#include <string>

namespace PellorList {
namespace {

constexpr int kRows = CGridModel::kRows;
constexpr int kColumns = CGridModel::kColumns;

std::u16string_view View(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString FromNarrow(QByteArrayView narrow)
{
    const std::u16string wide = Platform::NarrowToUtf16(
        std::string_view(narrow.data(), static_cast<std::size_t>(narrow.size())));
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

// The data up to its first NUL: clipboard blocks may be padded past the text.
QByteArrayView UpToNul(QByteArrayView data)
{
    const qsizetype nul = data.indexOf('\0');
    return nul < 0 ? data : data.first(nul);
}

// Cutting when `cut` is the model itself: each copied cell is emptied right after it is read.
QByteArray BuildCopy(const CGridModel& model, const CGridSelection& selection, CGridModel* cut)
{
    std::string text;
    std::optional<CGridModel::Batch> batch;
    if (cut != nullptr)
        batch.emplace(*cut);
    for (int row = 0; row < kRows; ++row) {
        bool rowWritten = false;
        for (int column = 1; column < kColumns; ++column) {
            if (selection.m_selected[column][row] == 0)
                continue;
            if (rowWritten)
                text += '\t';
            const QString& cell = model.Text(row, column);
            if (cell.isEmpty())
                text += ' ';
            else
                text += Platform::Utf16ToNarrow(View(cell));
            rowWritten = true;
            if (cut != nullptr)
                cut->SetText(row, column, QString());
        }
        if (rowWritten)
            text += '\n';
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The fields of one CSV line, to which the terminating comma has already been appended.
TextLine ParseCsvLine(QByteArrayView line)
{
    enum class State { Start, Plain, Quoted, QuoteSeen };
    TextLine fields;
    State state = State::Start;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        bool ended = false;
        switch (state) {
        case State::Start:
            if (ch == '"')
                state = State::Quoted;
            else if (ch == ',') {
                fields.emplace_back();
                ended = true;
            } else
                state = State::Plain;
            break;
        case State::Plain:
            if (ch == ',') {
                fields.push_back(line.sliced(start, i - start).toByteArray());
                ended = true;
            }
            break;
        case State::Quoted:
            if (ch == '"')
                state = State::QuoteSeen;
            break;
        case State::QuoteSeen:
            if (ch == ',') {
                // Between the opening quote at `start` and the closing one just before the comma.
                QByteArray field = line.sliced(start + 1, i - start - 2).toByteArray();
                field.replace("\"\"", "\"");
                fields.push_back(std::move(field));
                ended = true;
            } else
                state = State::Quoted;
            break;
        }
        if (ended) {
            start = i + 1;
            state = State::Start;
        }
    }
    return fields;
}

// Pieces of `data` between separators; runs of separators and empty pieces vanish.
std::vector<QByteArrayView> SplitRuns(QByteArrayView data, QByteArrayView separators)
{
    std::vector<QByteArrayView> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= data.size(); ++i) {
        if (i < data.size() && !separators.contains(data[i]))
            continue;
        if (i > start)
            pieces.push_back(data.sliced(start, i - start));
        start = i + 1;
    }
    return pieces;
}

QString CsvFormatValue(QStringView format)
{
    // Formats registered by name on the platform clipboard arrive wrapped in this MIME type.
    static const QString prefix = QStringLiteral("application/x-qt-windows-mime;value=\"");
    if (format.startsWith(prefix, Qt::CaseInsensitive) && format.endsWith(u'"') &&
        format.size() > prefix.size())
        return format.sliced(prefix.size(), format.size() - prefix.size() - 1).toString();
    return format.toString();
}

} // namespace

QByteArray CopyText(const CGridModel& model, const CGridSelection& selection)
{
    return BuildCopy(model, selection, nullptr);
}

QByteArray CutText(CGridModel& model, const CGridSelection& selection)
{
    return BuildCopy(model, selection, &model);
}

void DeleteSelected(CGridModel& model, const CGridSelection& selection)
{
    CGridModel::Batch batch(model);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 1; column < kColumns; ++column) {
            if (selection.m_selected[column][row] != 0)
                model.SetText(row, column, QString());
        }
    }
}

std::vector<TextLine> ParseCsv(QByteArrayView data)
{
    data = UpToNul(data);
    std::vector<TextLine> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = data.indexOf(QByteArrayView("\r\n"), start);
        if (end < 0)
            break;
        QByteArray line = data.sliced(start, end - start).toByteArray();
        line.append(',');
        lines.push_back(ParseCsvLine(line));
        start = end + 2;
    }
    return lines;
}

std::vector<TextLine> ParseTabText(QByteArrayView data)
{
    std::vector<TextLine> lines;
    for (QByteArrayView line : SplitRuns(UpToNul(data), "\r\n")) {
        TextLine cells;
        for (QByteArrayView cell : SplitRuns(line, "\t"))
            cells.push_back(cell.toByteArray());
        lines.push_back(std::move(cells));
    }
    return lines;
}

void WriteLines(CGridModel& model, Cell anchor, const std::vector<TextLine>& lines)
{
    CGridModel::Batch batch(model);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const long long row = static_cast<long long>(anchor.row) + static_cast<long long>(n);
        if (row >= kRows)
            break;
        if (row < 0)
            continue;
        const TextLine& line = lines[n];
        for (std::size_t i = 0; i < line.size(); ++i) {
            const long long column =
                static_cast<long long>(anchor.column) + static_cast<long long>(i);
            if (column >= kColumns)
                break;
            if (column < 1)
                continue;
            model.SetText(static_cast<int>(row), static_cast<int>(column), FromNarrow(line[i]));
        }
    }
}

bool IsCsvFormat(QStringView format)
{
    const QString name = CsvFormatValue(format);
    return name.compare(u"csv", Qt::CaseInsensitive) == 0 ||
           name.compare(u"text/csv", Qt::CaseInsensitive) == 0;
}

bool Paste(CGridModel& model, const CGridSelection& selection, const QMimeData& mime)
{
    const std::optional<Cell> anchor = selection.FirstSelected();
    if (!anchor)
        return false;
    const QStringList formats = mime.formats();
    for (const QString& format : formats) {
        if (IsCsvFormat(format)) {
            WriteLines(model, *anchor, ParseCsv(mime.data(format)));
            return true;
        }
    }
    if (mime.hasFormat(QStringLiteral("text/plain"))) {
        WriteLines(model, *anchor, ParseTabText(mime.data(QStringLiteral("text/plain"))));
        return true;
    }
    return false;
}

} // namespace PellorList
