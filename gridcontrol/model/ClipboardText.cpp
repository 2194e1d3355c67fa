#include "gridcontrol/model/ClipboardText.h"

#include "platform/text/CodePage.h"

#include <QMimeData>
#include <QStringList>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace PellorList {
namespace {

constexpr int kRows = CGridModel::kRows;
constexpr int kColumns = CGridModel::kColumns;

std::u16string_view View(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// narrowIsUtf8: Platform::NarrowIsUtf8() of this thread, asked once by the caller for all its
// texts. A UTF-8 text is decoded straight into the QString's own buffer.
QString FromNarrow(QByteArrayView narrow, bool narrowIsUtf8)
{
    const std::string_view bytes(narrow.data(), static_cast<std::size_t>(narrow.size()));
    if (narrowIsUtf8) {
        QString text(narrow.size(), Qt::Uninitialized);
        text.truncate(static_cast<qsizetype>(
            Platform::Utf8ToUtf16(bytes, reinterpret_cast<char16_t*>(text.data()))));
        return text;
    }
    const std::u16string wide = Platform::NarrowToUtf16(bytes);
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

// The first `byte` in [from, end), or end. An empty range may be two null pointers (an empty
// view), which memchr must not be given.
const char* Find(const char* from, const char* end, char byte)
{
    if (from == end)
        return end;
    const void* hit = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return hit != nullptr ? static_cast<const char*>(hit) : end;
}

// Calls line(cells) for each of ParseTabText's lines, cells a span of views into `data` valid
// for that call, until it returns false. Each separator is found with memchr: the next CR and
// the next LF are searched again only once the scan has passed them, so a text without CRs is
// searched for one only once. One list of views serves every line.
template <typename Line> void ForEachTabLine(QByteArrayView data, Line line)
{
    data = UpToNul(data);
    std::vector<QByteArrayView> cells;
    const char* const end = data.data() + data.size();
    const char* cr = Find(data.data(), end, '\r');
    const char* lf = Find(data.data(), end, '\n');
    for (const char* start = data.data(); start < end;) {
        if (cr < start)
            cr = Find(start, end, '\r');
        if (lf < start)
            lf = Find(start, end, '\n');
        const char* const eol = std::min(cr, lf);
        if (eol > start) {
            cells.clear();
            for (const char* cell = start; cell < eol;) {
                const char* const tab = Find(cell, eol, '\t');
                if (tab > cell)
                    cells.emplace_back(cell, tab - cell);
                if (tab == eol)
                    break;
                cell = tab + 1;
            }
            if (!line(std::span<const QByteArrayView>(cells)))
                return;
        }
        if (eol == end)
            return;
        start = eol + 1;
    }
}

// Writes cells[i] into (anchor.row + n, anchor.column + i) as text(cells[i]). Cells outside
// the grid and in column 0 are dropped before they are converted. False when row n is past the
// grid's last row, and so is every row after it.
template <typename Cells, typename Text>
bool WriteRowAt(CGridModel& model, Cell anchor, std::size_t n, const Cells& cells, Text text)
{
    const long long row = static_cast<long long>(anchor.row) + static_cast<long long>(n);
    if (row >= kRows)
        return false;
    if (row < 0)
        return true;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const long long column = static_cast<long long>(anchor.column) + static_cast<long long>(i);
        if (column >= kColumns)
            break;
        if (column < 1)
            continue;
        model.SetText(static_cast<int>(row), static_cast<int>(column), text(cells[i]));
    }
    return true;
}

// WriteRowAt for each row, in one batch.
template <typename Row, typename Text>
void WriteCells(CGridModel& model, Cell anchor, const std::vector<Row>& rows, Text text)
{
    CGridModel::Batch batch(model);
    for (std::size_t n = 0; n < rows.size() && WriteRowAt(model, anchor, n, rows[n], text); ++n) {
    }
}

// A quoted tsvc field at data[start] (its opening quote): the text inside, with the position
// after the closing quote. Nothing unless the quote closes before a TAB, a line end or the end
// of the data, and the text holds what the office quotes for (a TAB or a line break).
std::optional<std::pair<QByteArray, qsizetype>> QuotedTsvcField(QByteArrayView data,
                                                                qsizetype start)
{
    QByteArray text;
    for (qsizetype j = start + 1; j < data.size(); ++j) {
        if (data[j] != '"') {
            text.append(data[j]);
            continue;
        }
        if (j + 1 < data.size() && data[j + 1] == '"') {
            text.append('"');
            ++j;
            continue;
        }
        const bool closesField = j + 1 == data.size() || data[j + 1] == '\t' ||
                                 data[j + 1] == '\r' || data[j + 1] == '\n';
        const bool needsQuotes = text.contains('\t') || text.contains('\n') || text.contains('\r');
        if (!closesField || !needsQuotes)
            return std::nullopt;
        return std::pair(std::move(text), j + 1);
    }
    return std::nullopt;
}

// The HTML names compare without case; libxml2 gives them in lower case already.
bool IsElement(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

const xmlNode* FirstTable(const xmlNode* node)
{
    for (; node != nullptr; node = node->next) {
        if (IsElement(node, "table"))
            return node;
        if (const xmlNode* inner = FirstTable(node->children))
            return inner;
    }
    return nullptr;
}

// The rows of a table: its own <tr> and those of its row groups, not those of nested tables.
void TableRows(const xmlNode* parent, std::vector<const xmlNode*>& rows)
{
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (IsElement(child, "tr"))
            rows.push_back(child);
        else if (IsElement(child, "thead") || IsElement(child, "tbody") ||
                 IsElement(child, "tfoot"))
            TableRows(child, rows);
    }
}

// A cell's text before its lines are trimmed: white space as ' ', each <br> as '\n'.
void RawCellText(const xmlNode* node, QString& out)
{
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            const QString text = QString::fromUtf8(reinterpret_cast<const char*>(node->content));
            for (QChar ch : text) {
                const char16_t c = ch.unicode();
                out += (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' ||
                        c == u'\u00a0')
                           ? QChar(u' ')
                           : ch;
            }
        } else if (IsElement(node, "br")) {
            out += u'\n';
        } else if (node->type == XML_ELEMENT_NODE && !IsElement(node, "script") &&
                   !IsElement(node, "style")) {
            RawCellText(node->children, out);
        }
    }
}

QString CellText(const xmlNode* cell)
{
    QString raw;
    RawCellText(cell->children, raw);
    QStringList lines = raw.split(u'\n');
    for (QString& line : lines)
        line = line.simplified();
    if (lines.size() > 1 && lines.back().isEmpty())
        lines.removeLast();
    return lines.join(u'\n');
}

// A span attribute (colspan, rowspan) as a count from 1 to `limit`; 1 when absent or bad.
int Span(const xmlNode* cell, const char* name, int limit)
{
    xmlChar* value = xmlGetProp(cell, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr)
        return 1;
    bool ok = false;
    const int span = QByteArray(reinterpret_cast<const char*>(value)).trimmed().toInt(&ok);
    xmlFree(value);
    return ok && span > 1 ? std::min(span, limit) : 1;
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
    ForEachTabLine(data, [&lines](std::span<const QByteArrayView> cells) {
        TextLine& line = lines.emplace_back();
        line.reserve(cells.size());
        for (QByteArrayView cell : cells)
            line.push_back(cell.toByteArray());
        return true;
    });
    return lines;
}

std::vector<TextLine> ParseTsvc(QByteArrayView data)
{
    data = UpToNul(data);
    std::vector<TextLine> lines;
    TextLine line;
    QByteArray field;
    bool lineStarted = false;
    bool fieldStart = true;
    for (qsizetype i = 0; i < data.size();) {
        const char ch = data[i];
        if (ch == '\r' || ch == '\n') {
            line.push_back(std::exchange(field, {}));
            lines.push_back(std::exchange(line, {}));
            lineStarted = false;
            fieldStart = true;
            i += (ch == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        lineStarted = true;
        if (ch == '\t') {
            line.push_back(std::exchange(field, {}));
            fieldStart = true;
            ++i;
            continue;
        }
        if (ch == '"' && fieldStart) {
            if (auto quoted = QuotedTsvcField(data, i)) {
                field = std::move(quoted->first);
                i = quoted->second;
                fieldStart = false;
                continue;
            }
        }
        field.append(ch);
        fieldStart = false;
        ++i;
    }
    if (lineStarted) {
        line.push_back(std::move(field));
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<CellRow> ParseHtmlTable(QStringView html)
{
    const QByteArray utf8 = html.toUtf8();
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        htmlReadMemory(utf8.constData(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC),
        xmlFreeDoc);
    if (!doc)
        return {};
    const xmlNode* table = FirstTable(xmlDocGetRootElement(doc.get()));
    if (table == nullptr)
        return {};
    std::vector<const xmlNode*> rowNodes;
    TableRows(table, rowNodes);

    // Rows past the grid's are never written, and neither are cells past its columns.
    std::vector<CellRow> rows;
    std::vector<int> coveredBelow(kColumns, 0); // by column: rows a cell above still spans
    for (const xmlNode* tr : rowNodes) {
        if (rows.size() >= static_cast<std::size_t>(kRows))
            break;
        CellRow row;
        auto skipCovered = [&] {
            while (row.size() < coveredBelow.size() && coveredBelow[row.size()] > 0) {
                --coveredBelow[row.size()];
                row.emplace_back();
            }
        };
        for (const xmlNode* cell = tr->children; cell != nullptr; cell = cell->next) {
            if (!IsElement(cell, "td") && !IsElement(cell, "th"))
                continue;
            skipCovered();
            if (row.size() >= static_cast<std::size_t>(kColumns))
                break;
            const int across = Span(cell, "colspan", kColumns);
            const int down = Span(cell, "rowspan", kRows);
            for (int k = 0; k < across && row.size() < coveredBelow.size(); ++k) {
                coveredBelow[row.size()] = down - 1;
                row.push_back(k == 0 ? CellText(cell) : QString());
            }
        }
        skipCovered();
        rows.push_back(std::move(row));
    }
    return rows;
}

void WriteRows(CGridModel& model, Cell anchor, const std::vector<CellRow>& rows)
{
    WriteCells(model, anchor, rows, [](const QString& text) -> const QString& { return text; });
}

void WriteLines(CGridModel& model, Cell anchor, const std::vector<TextLine>& lines)
{
    const bool narrowIsUtf8 = Platform::NarrowIsUtf8();
    WriteCells(model, anchor, lines,
               [narrowIsUtf8](const QByteArray& field) { return FromNarrow(field, narrowIsUtf8); });
}

bool IsCsvFormat(QStringView format)
{
    const QString name = CsvFormatValue(format);
    return name.compare(u"csv", Qt::CaseInsensitive) == 0 ||
           name.compare(u"text/csv", Qt::CaseInsensitive) == 0;
}

bool IsTsvcFormat(QStringView format)
{
    static const QString tsvc = QStringLiteral("application/x-libreoffice-tsvc");
    return format.startsWith(tsvc, Qt::CaseInsensitive) &&
           (format.size() == tsvc.size() || format[tsvc.size()] == u';');
}

bool Paste(CGridModel& model, const CGridSelection& selection, const QMimeData& mime,
           PasteForm* form)
{
    auto took = [form](PasteForm f) {
        if (form != nullptr)
            *form = f;
        return f != PasteForm::None;
    };
    took(PasteForm::None);
    const std::optional<Cell> anchor = selection.FirstSelected();
    if (!anchor)
        return false;
    const QStringList formats = mime.formats();
    for (const QString& format : formats) {
        if (IsCsvFormat(format)) {
            WriteLines(model, *anchor, ParseCsv(mime.data(format)));
            return took(PasteForm::Csv);
        }
    }
    for (const QString& format : formats) {
        if (IsTsvcFormat(format)) {
            WriteLines(model, *anchor, ParseTsvc(mime.data(format)));
            return took(PasteForm::Tsvc);
        }
    }
    if (mime.hasHtml()) {
        // Qt decodes the HTML as its charset or byte order mark says.
        const std::vector<CellRow> rows = ParseHtmlTable(mime.html());
        if (!rows.empty()) {
            WriteRows(model, *anchor, rows);
            return took(PasteForm::HtmlTable);
        }
    }
    if (mime.hasFormat(QStringLiteral("text/plain"))) {
        // As WriteLines(ParseTabText()), each line written as it is split, without a copy of
        // each cell's bytes on the way; the lines past the grid are not split.
        const QByteArray text = mime.data(QStringLiteral("text/plain"));
        const bool narrowIsUtf8 = Platform::NarrowIsUtf8();
        auto convert = [narrowIsUtf8](QByteArrayView field) {
            return FromNarrow(field, narrowIsUtf8);
        };
        CGridModel::Batch batch(model);
        std::size_t n = 0;
        ForEachTabLine(text, [&](std::span<const QByteArrayView> cells) {
            return WriteRowAt(model, *anchor, n++, cells, convert);
        });
        return took(PasteForm::PlainText);
    }
    return false;
}

} // namespace PellorList
