// IPellorGridFace: the control's mouse, key and editor rules for a face outside the process's
// widgets, answered as JSON over the model and the selection (IPellorGridFace.h).
#include "gridcontrol/control/IPellorGridFace.h"
#include "gridcontrol/control/PellorListTypes.h"
#include "gridcontrol/control/PellorListview.h"
#include "gridcontrol/model/ClipboardText.h"
#include "platform/text/CodePage.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <set>
#include <unistd.h>

// {4DDE94F5-93DE-4676-87D2-8D56F642D6D9}
const IID IID_IPellorGridFace = {
    0x4DDE94F5, 0x93DE, 0x4676, {0x87, 0xD2, 0x8D, 0x56, 0xF6, 0x42, 0xD6, 0xD9}};

namespace PellorList {

namespace {

using Platform::Com::InterfaceInfo;
using Platform::Com::Member;
using Platform::Com::MemberInfo;
using Platform::Com::MemberKind;
using Platform::Com::ParamInfo;

// Parameter directions for the member tables: an input, or the out parameter that is the call's
// return value.
constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr MemberKind kMethod = MemberKind::Method;

// Each table names a method's parameters in call order, always ending with the JSON answer as the
// return value.
constexpr ParamInfo kView[] = {{u"first", kIn}, {u"count", kIn}, {u"json", kRetval}};
constexpr ParamInfo kMouse[] = {{u"action", kIn},    {u"row", kIn},   {u"column", kIn},
                                {u"modifiers", kIn}, {u"first", kIn}, {u"count", kIn},
                                {u"json", kRetval}};
constexpr ParamInfo kKey[] = {
    {u"key", kIn}, {u"modifiers", kIn}, {u"first", kIn}, {u"count", kIn}, {u"json", kRetval}};
constexpr ParamInfo kEditorKey[] = {{u"key", kIn},   {u"modifiers", kIn}, {u"editorText", kIn},
                                    {u"first", kIn}, {u"count", kIn},     {u"json", kRetval}};
constexpr ParamInfo kEndEdit[] = {
    {u"commit", kIn}, {u"text", kIn}, {u"first", kIn}, {u"count", kIn}, {u"json", kRetval}};
constexpr ParamInfo kCopy[] = {{u"cut", kIn}, {u"first", kIn}, {u"count", kIn}, {u"json", kRetval}};
constexpr ParamInfo kPaste[] = {
    {u"offer", kIn}, {u"first", kIn}, {u"count", kIn}, {u"json", kRetval}};
constexpr ParamInfo kDrop[] = {
    {u"name", kIn}, {u"data", kIn}, {u"first", kIn}, {u"count", kIn}, {u"json", kRetval}};

// The DISPIDs run 0x100 to 0x107 in order, the same range Invoke sends to the face dispatch.
constexpr MemberInfo kFaceMembers[] = {
    Member<&IPellorGridFace::faceView>(0x100, kMethod, u"faceView", u"", kView),
    Member<&IPellorGridFace::faceMouse>(0x101, kMethod, u"faceMouse", u"", kMouse),
    Member<&IPellorGridFace::faceKey>(0x102, kMethod, u"faceKey", u"", kKey),
    Member<&IPellorGridFace::faceEditorKey>(0x103, kMethod, u"faceEditorKey", u"", kEditorKey),
    Member<&IPellorGridFace::faceEndEdit>(0x104, kMethod, u"faceEndEdit", u"", kEndEdit),
    Member<&IPellorGridFace::faceCopy>(0x105, kMethod, u"faceCopy", u"", kCopy),
    Member<&IPellorGridFace::facePaste>(0x106, kMethod, u"facePaste", u"", kPaste),
    Member<&IPellorGridFace::faceDrop>(0x107, kMethod, u"faceDrop", u"", kDrop),
};

// The face's modifier bits, matching the mask the page sends.
constexpr int kCtrl = 1;
constexpr int kShift = 2;
constexpr int kAlt = 4;
constexpr int kMeta = 8;

// Clamps the shown rows into the model, with a count below 1 taken as 1; for example first -5 and
// count 0 give rows 0 to 0, and first 10 and count 3 give rows 10 to 12.
VisibleRows Visible(INT first, INT count)
{
    VisibleRows rows;
    rows.first = std::clamp(first, 0, CGridModel::kRows - 1);
    rows.last = std::clamp(first + std::max(count, 1) - 1, rows.first, CGridModel::kRows - 1);
    return rows;
}

// A null BSTR gives an empty string; the length comes from SysStringLen, so text after an embedded
// zero is kept.
QString FromBstr(BSTR text)
{
    return QString::fromUtf16(text ? text : u"", static_cast<qsizetype>(SysStringLen(text)));
}

// A key as the DOM names it, in the grid's terms.
KeyPress KeyPressOf(const QString& name, INT modifiers)
{
    // The DOM key names that map to grid keys; any other name only types its text, if it is a
    // single character.
    static const std::pair<const char*, GridKey> kNamed[] = {
        {"ArrowLeft", GridKey::Left}, {"ArrowRight", GridKey::Right}, {"ArrowUp", GridKey::Up},
        {"ArrowDown", GridKey::Down}, {"Tab", GridKey::Tab},          {"F2", GridKey::F2},
        {"Enter", GridKey::Enter},    {"Escape", GridKey::Escape},
    };
    // Shift is reported on its own, while Ctrl, Alt and Meta all count as a command key; modifiers
    // 3 therefore sets both shift and command.
    KeyPress key;
    key.shift = (modifiers & kShift) != 0;
    key.command = (modifiers & (kCtrl | kAlt | kMeta)) != 0;
    for (const auto& [text, grid] : kNamed) {
        if (name == QLatin1String(text)) {
            key.key = grid;
            return key;
        }
    }
    // One character (a surrogate pair included) types itself; named keys ("Shift") type nothing.
    if (name.size() == 1 || (name.size() == 2 && name.at(0).isHighSurrogate()))
        key.text = name;
    return key;
}

// One row's texts for every column, with bit c of the mask set when cell c is selected; cells 0
// and 2 selected give mask 5.
QJsonObject RowOf(const CGridModel& model, const CGridSelection& selection, int row)
{
    QJsonArray texts;
    int mask = 0;
    for (int c = 0; c < CGridModel::kColumns; ++c) {
        texts.append(model.Text(row, c));
        if (selection.IsSelected(row, c))
            mask |= 1 << c;
    }
    return QJsonObject{{"r", row}, {"t", texts}, {"s", mask}};
}

// A null out pointer gives E_POINTER; otherwise the compact UTF-8 JSON is turned into UTF-16 and
// copied into a new BSTR, with a failed allocation giving E_OUTOFMEMORY.
HRESULT Answer(const QJsonObject& object, BSTR* json)
{
    if (!json)
        return E_POINTER;
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    *json = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                              static_cast<UINT>(text.size()));
    return *json ? S_OK : E_OUTOFMEMORY;
}

// The rows an outcome touched, within the shown ones; every shown row when texts may have
// changed anywhere (allRows).
QJsonObject OutcomeJson(const CGridModel& model, const CGridSelection& selection,
                        const Outcome& outcome, VisibleRows visible, bool allRows)
{
    // A set keeps the rows sorted and each one only once, even when several ranges and the
    // repaint-all case overlap.
    std::set<int> rows;
    if (allRows || outcome.repaintAll) {
        for (int r = visible.first; r <= visible.last; ++r)
            rows.insert(r);
    }
    // Each repaint range is cut to the shown rows; top 3 and bottom 20 with rows 10 to 15 shown
    // give rows 10 to 15, and a range wholly outside adds nothing.
    for (const CellRange& range : outcome.repaint) {
        for (int r = std::max(range.top, visible.first); r <= std::min(range.bottom, visible.last);
             ++r)
            rows.insert(r);
    }
    QJsonArray rowList;
    for (int r : rows)
        rowList.append(RowOf(model, selection, r));

    QJsonObject answer{
        {"rows", rowList}, {"editEnded", outcome.editEnded}, {"handled", outcome.handled}};
    // Typed text opens the editor with that text and the caret at its end; otherwise the cell's
    // own text is used, fully selected unless caretAtEnd asks for the end.
    if (outcome.edit) {
        const Cell cell = *outcome.edit;
        const bool typed = outcome.editText.has_value();
        answer["edit"] =
            QJsonObject{{"r", cell.row},
                        {"c", cell.column},
                        {"text", typed ? *outcome.editText : model.Text(cell.row, cell.column)},
                        {"caret", typed || outcome.caretAtEnd ? "end" : "all"}};
    } else {
        answer["edit"] = QJsonValue::Null;
    }
    answer["scroll"] = outcome.scrollTo
                           ? QJsonValue(QJsonArray{outcome.scrollTo->row, outcome.scrollTo->column})
                           : QJsonValue(QJsonValue::Null);
    return answer;
}

// Writes bytes to a new file only its owner may read (O_EXCL: nothing planted there is used).
bool WritePrivateFile(const QString& path, const QByteArray& bytes)
{
    // O_EXCL fails if the path already exists, O_NOFOLLOW refuses a symbolic link, and mode 0600
    // applies only to the file created here.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    // Partial writes continue from where they stopped, and an interrupted write is tried again;
    // any other error stops the loop.
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    // A failed close also counts as a failed write.
    return ::close(fd) == 0 && ok;
}

// The dropped file's extension, kept so that the office knows its kind by name as for a file
// dropped from the desktop; anything but a short run of letters and digits is left out.
QString DropSuffix(const QString& name)
{
    // QFileInfo takes the part after the last dot: "report.PDF" gives ".PDF" and "a.tar.gz" gives
    // ".gz", while a suffix longer than eight characters or with other characters gives no suffix.
    static const QRegularExpression kPlain(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    const QString suffix = QFileInfo(name).suffix();
    return kPlain.match(suffix).hasMatch() ? QStringLiteral(".") + suffix : QString();
}

} // namespace

// A hidden interface that is reached only through dispatch, with the member table above and the
// control's library.
const InterfaceInfo kIPellorGridFaceInfo = {&IID_IPellorGridFace,
                                            u"IPellorGridFace",
                                            u"",
                                            TKIND_DISPATCH,
                                            TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE,
                                            kFaceMembers,
                                            &kPellorListLibrary};

// The list's names are looked up first; the face's names are tried only when the list does not
// know a name, and if the face fails too, the list's DISP_E_UNKNOWNNAME is returned.
HRESULT CPellorListview::GetIDsOfNames(REFIID riid, OLECHAR** rgszNames, UINT cNames, LCID lcid,
                                       DISPID* rgDispId)
{
    const HRESULT hr = ListDispatch::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    if (hr != DISP_E_UNKNOWNNAME)
        return hr;
    const HRESULT face = FaceDispatch::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    return SUCCEEDED(face) ? face : hr;
}

// DISPIDs in the face range go to the face dispatch and all others to the list's.
HRESULT CPellorListview::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                UINT* puArgErr)
{
    if (dispIdMember >= kFirstFaceDispid && dispIdMember <= kLastFaceDispid)
        return FaceDispatch::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult,
                                    pExcepInfo, puArgErr);
    return ListDispatch::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult,
                                pExcepInfo, puArgErr);
}

// Every face method checks the apartment first and returns its failure before touching any state;
// out-of-memory in the try block becomes E_OUTOFMEMORY.
HRESULT CPellorListview::faceView(INT first, INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        QJsonArray rows;
        for (int r = visible.first; r <= visible.last; ++r)
            rows.append(RowOf(m_model, m_selection, r));
        return Answer(QJsonObject{{"rows", rows},
                                  {"header", QJsonArray::fromStringList(CGridModel::Captions())}},
                      json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Only the Ctrl and Shift bits reach the selection, and an action other than 0, 1 or 2 returns
// E_INVALIDARG without changing it.
HRESULT CPellorListview::faceMouse(INT action, INT row, INT column, INT modifiers, INT first,
                                   INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        const Modifiers mods{(modifiers & kCtrl) != 0, (modifiers & kShift) != 0};
        Outcome outcome;
        switch (action) {
        case 0:
            outcome = m_selection.Click(row, column, mods, visible);
            break;
        case 1:
            outcome = m_selection.DoubleClick(row, column, visible);
            break;
        case 2:
            outcome = m_selection.HeaderClick(column, mods, visible);
            break;
        default:
            return E_INVALIDARG;
        }
        return Answer(OutcomeJson(m_model, m_selection, outcome, visible, false), json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Delete with Ctrl or Shift still deletes, but Alt or Meta sends it to the normal key handling;
// Delete's own result is dropped.
HRESULT CPellorListview::faceKey(BSTR key, INT modifiers, INT first, INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        const QString name = FromBstr(key);
        const bool other = (modifiers & (kAlt | kMeta)) != 0;
        // Delete as the desktop face runs it. Ctrl+C/V/X never come here: a page leaves them to
        // the browser, whose copy, cut and paste events call faceCopy and facePaste.
        if (name == QLatin1String("Delete") && !other) {
            (void)Delete();
            Outcome done;
            done.handled = true;
            // After Delete, texts may have changed in any row, so every shown row is sent back.
            return Answer(OutcomeJson(m_model, m_selection, done, visible, true), json);
        }
        const Outcome outcome = m_selection.Key(KeyPressOf(name, modifiers), visible);
        return Answer(OutcomeJson(m_model, m_selection, outcome, visible, false), json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The key and the editor's current text go to the selection together with the model, whose outcome
// may open, move or close the editor.
HRESULT CPellorListview::faceEditorKey(BSTR key, INT modifiers, BSTR editorText, INT first,
                                       INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        const Outcome outcome = m_selection.EditorKey(KeyPressOf(FromBstr(key), modifiers), m_model,
                                                      FromBstr(editorText), visible);
        return Answer(OutcomeJson(m_model, m_selection, outcome, visible, false), json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The cell BeginEdit reports, if any, is queued for repaint before EndEdit runs; a zero commit
// passes no text, so the edit is cancelled.
HRESULT CPellorListview::faceEndEdit(INT commit, BSTR text, INT first, INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        Outcome outcome;
        outcome.editEnded = true;
        if (const std::optional<Cell> cell = m_selection.BeginEdit())
            outcome.repaint.push_back({cell->row, cell->column, cell->row, cell->column});
        (void)m_selection.EndEdit(m_model, commit ? std::optional<QString>(FromBstr(text))
                                                  : std::optional<QString>());
        return Answer(OutcomeJson(m_model, m_selection, outcome, visible, false), json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Cut or copy text comes out narrow and is turned into UTF-16 for the answer; after a cut every
// shown row is sent back, because the emptied cells can be anywhere in the selection.
HRESULT CPellorListview::faceCopy(INT cut, INT first, INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        const QByteArray narrow =
            cut ? CutText(m_model, m_selection) : CopyText(m_model, m_selection);
        const std::u16string text =
            Platform::NarrowToUtf16(std::string_view(narrow.constData(), narrow.size()));
        Outcome done;
        done.handled = true;
        QJsonObject answer = OutcomeJson(m_model, m_selection, done, visible, cut != 0);
        answer["text"] = QString::fromStdU16String(text);
        return Answer(answer, json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// An offer that is not a JSON object returns E_INVALIDARG; format values that are not strings are
// skipped, and text/html is matched regardless of case.
HRESULT CPellorListview::facePaste(BSTR offer, INT first, INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        const QJsonDocument document = QJsonDocument::fromJson(FromBstr(offer).toUtf8());
        if (!document.isObject())
            return E_INVALIDARG;
        // The page's texts as the clipboard would hold them: HTML as such (its decoding is
        // Qt's), every other format narrow in the thread's codeset, as Paste reads it.
        QMimeData mime;
        const QJsonObject formats = document.object();
        for (auto it = formats.begin(); it != formats.end(); ++it) {
            if (!it.value().isString())
                continue;
            const QString data = it.value().toString();
            if (it.key().compare(u"text/html", Qt::CaseInsensitive) == 0) {
                mime.setHtml(data);
            } else {
                const std::string narrow = Platform::Utf16ToNarrow(
                    std::u16string_view(reinterpret_cast<const char16_t*>(data.utf16()),
                                        static_cast<std::size_t>(data.size())));
                mime.setData(it.key(), QByteArray(narrow.data(), std::ssize(narrow)));
            }
        }
        (void)PellorList::Paste(m_model, m_selection, mime);
        Outcome done;
        done.handled = true;
        return Answer(OutcomeJson(m_model, m_selection, done, visible, true), json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Data that is not valid base64 returns E_INVALIDARG; a folder or write failure still answers
// S_OK, with imported set to false.
HRESULT CPellorListview::faceDrop(BSTR name, BSTR base64, INT first, INT count, BSTR* json)
{
    if (const HRESULT hr = CheckApartment(); FAILED(hr))
        return hr;
    try {
        const VisibleRows visible = Visible(first, count);
        const auto decoded = QByteArray::fromBase64Encoding(
            FromBstr(base64).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return E_INVALIDARG;
        bool imported = false;
        {
            // QTemporaryDir makes its folder with mode 0700 and removes it with the file.
            QTemporaryDir folder;
            const QString path =
                folder.filePath(QStringLiteral("dropped") + DropSuffix(FromBstr(name)));
            // Only an exact S_OK from DropFile counts as imported; the folder and the file inside
            // it are removed when this block ends, before the answer is built.
            if (folder.isValid() && WritePrivateFile(path, *decoded))
                imported = DropFile(m_model, path.toStdU16String(), *m_sheet.automation) == S_OK;
        }
        Outcome done;
        done.handled = true;
        QJsonObject answer = OutcomeJson(m_model, m_selection, done, visible, true);
        answer["imported"] = imported;
        return Answer(answer, json);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace PellorList
