#include "gridcontrol/widget/GridView.h"

#include "gridcontrol/model/ClipboardText.h"
#include "gridcontrol/widget/GridClipboard.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

namespace PellorList {

QFont GridFont()
{
    QFont font;
    // "돋움" where it is installed; fontconfig tries the others in order, all Korean.
    font.setFamilies({QStringLiteral("돋움"), QStringLiteral("Dotum"),
                      QStringLiteral("NanumGothic"), QStringLiteral("NanumBarunGothic"),
                      QStringLiteral("Noto Sans CJK KR"), QStringLiteral("UnDotum")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(10);
    font.setWeight(QFont::Normal);
    return font;
}

namespace {

// A Qt key event in the grid's terms: the keys the grid gives a meaning, else the typed text.
KeyPress KeyPressOf(const QKeyEvent& event)
{
    static constexpr std::pair<int, GridKey> kGridKeys[] = {
        {Qt::Key_Left, GridKey::Left},   {Qt::Key_Right, GridKey::Right},
        {Qt::Key_Up, GridKey::Up},       {Qt::Key_Down, GridKey::Down},
        {Qt::Key_Tab, GridKey::Tab},     {Qt::Key_Backtab, GridKey::Tab},
        {Qt::Key_F2, GridKey::F2},       {Qt::Key_Return, GridKey::Enter},
        {Qt::Key_Enter, GridKey::Enter}, {Qt::Key_Escape, GridKey::Escape},
    };
    KeyPress key;
    const Qt::KeyboardModifiers mods = event.modifiers();
    // Shift+Tab arrives as Backtab, with or without the Shift flag.
    key.shift = mods.testFlag(Qt::ShiftModifier) || event.key() == Qt::Key_Backtab;
    key.command = (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    const auto* found = std::find_if(std::begin(kGridKeys), std::end(kGridKeys),
                                     [&](const auto& entry) { return entry.first == event.key(); });
    if (found != std::end(kGridKeys))
        key.key = found->second;
    else
        key.text = event.text();
    return key;
}

// Draws one cell the way the grid's rows are drawn: the number cell filled with the header
// colour and its text centred; a data cell inset by one pixel (two at the right and bottom),
// filled when selected, its text shrunk by two pixels at each side; then the cell's bottom and
// right grid lines.
class CGridDelegate final : public QStyledItemDelegate {
public:
    CGridDelegate(const CGridModel& model, const CGridSelection& selection, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model), m_selection(selection), m_font(GridFont())
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const int row = index.row();
        const int column = index.column();
        const QRect cell = option.rect;
        const QString& text = m_model.Text(row, column);
        painter->save();
        painter->setFont(m_font);
        painter->fillRect(cell, Qt::white);
        if (column == 0) {
            painter->fillRect(cell, QColor(kHeaderColour));
            painter->setPen(Qt::black);
            painter->drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, text);
        } else {
            const QRect inner(cell.left() + 1, cell.top() + 1, cell.width() - 3, cell.height() - 3);
            if (m_selection.IsSelected(row, column)) {
                painter->fillRect(inner, QColor(kSelectedColour));
                painter->setPen(Qt::white);
            } else {
                painter->setPen(Qt::black);
            }
            painter->drawText(inner.adjusted(2, 0, -2, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        painter->setPen(QPen(QColor(kGridLineColour), 0));
        painter->drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
        painter->drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        return {CGridModel::ColumnWidth(index.column()), CGridModel::kRowHeight};
    }

private:
    const CGridModel& m_model;
    const CGridSelection& m_selection;
    const QFont m_font; // resolved once, not for every cell
};

// The column header: every caption on the header colour, centred, in the grid's font. It
// remembers the modifiers of the last press, which decide what a header click selects.
class CGridHeader final : public QHeaderView {
public:
    explicit CGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setFont(GridFont());
    }

    Qt::KeyboardModifiers PressModifiers() const { return m_modifiers; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        painter->save();
        painter->fillRect(rect, QColor(kHeaderColour));
        painter->setFont(font());
        painter->setPen(Qt::black);
        const QString caption =
            model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
        painter->drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, caption);
        painter->restore();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_modifiers = event->modifiers();
        QHeaderView::mousePressEvent(event);
    }

private:
    Qt::KeyboardModifiers m_modifiers;
};

} // namespace

// Which side's Ctrl and Shift keys are down, from the application's key events. Only key
// events that carry X keysyms tell; without them nothing is known and either side counts.
class CModifierSides final : public QObject {
public:
    explicit CModifierSides(QObject* parent) : QObject(parent)
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(this);
    }

    // The modifiers of an input event, with a Ctrl or Shift known to be held only on the
    // right-hand side taken out.
    Modifiers Effective(Qt::KeyboardModifiers mods)
    {
        // A release the application never saw (focus elsewhere) must not stay on record.
        if (!mods.testFlag(Qt::ControlModifier))
            m_ctrl = {};
        if (!mods.testFlag(Qt::ShiftModifier))
            m_shift = {};
        return {mods.testFlag(Qt::ControlModifier) && !m_ctrl.RightOnly(),
                mods.testFlag(Qt::ShiftModifier) && !m_shift.RightOnly()};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            const bool down = event->type() == QEvent::KeyPress;
            switch (key->nativeVirtualKey()) {
            case kControlL:
                m_ctrl.left = down;
                break;
            case kControlR:
                m_ctrl.right = down;
                break;
            case kShiftL:
                m_shift.left = down;
                break;
            case kShiftR:
                m_shift.right = down;
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // X keysyms of the four keys.
    static constexpr quint32 kShiftL = 0xFFE1;
    static constexpr quint32 kShiftR = 0xFFE2;
    static constexpr quint32 kControlL = 0xFFE3;
    static constexpr quint32 kControlR = 0xFFE4;

    struct Sides {
        bool left = false;
        bool right = false;
        bool RightOnly() const { return right && !left; }
    };
    Sides m_ctrl;
    Sides m_shift;
};

CGridView::CGridView(CGridModel& model, CGridSelection& selection, QWidget* parent)
    : QTableView(parent), m_model(model), m_selection(selection)
{
    setModel(&m_model);
    setItemDelegate(new CGridDelegate(m_model, m_selection, this));
    setFont(GridFont());
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab and Shift+Tab are the grid's keys (event()); a focus move asked of the view (a
    // focused editor being hidden) must stay a focus move and not become a Tab press.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    viewport()->setAcceptDrops(true);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);

    auto* header = new CGridHeader(this);
    setHorizontalHeader(header);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (int column = 0; column < CGridModel::kColumns; ++column)
        header->resizeSection(column, CGridModel::ColumnWidth(column));
    connect(header, &QHeaderView::sectionClicked, this, &CGridView::OnHeaderClicked);

    m_sides = new CModifierSides(this);

    QHeaderView* rows = verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(CGridModel::kRowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->hide();
}

CGridView::~CGridView()
{
    if (m_editor)
        m_editor->removeEventFilter(this);
}

void CGridView::SetDropHandler(DropHandler handler)
{
    m_dropHandler = std::move(handler);
}

void CGridView::FillParent()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    parent->installEventFilter(this);
    setGeometry(parent->rect());
}

QRect CGridView::CellRect(int row, int column) const
{
    return visualRect(m_model.index(row, column));
}

Modifiers CGridView::ModifiersOf(Qt::KeyboardModifiers mods) const
{
    return m_sides->Effective(mods);
}

VisibleRows CGridView::Visible() const
{
    VisibleRows visible;
    const int first = rowAt(1);
    const int last = rowAt(viewport()->height() - 2);
    if (first >= 0)
        visible.first = first;
    if (last >= 0)
        visible.last = last;
    return visible;
}

void CGridView::Apply(const Outcome& outcome)
{
    if (outcome.repaintAll || !outcome.repaint.empty())
        viewport()->update();
    if (outcome.scrollTo)
        scrollTo(m_model.index(outcome.scrollTo->row, outcome.scrollTo->column));
    if (outcome.edit)
        OpenEditor(*outcome.edit, outcome.editText, outcome.caretAtEnd);
}

void CGridView::OnHeaderClicked(int column)
{
    FinishEdit(true);
    const auto* header = static_cast<const CGridHeader*>(horizontalHeader());
    Apply(m_selection.HeaderClick(column, ModifiersOf(header->PressModifiers()), Visible()));
}

void CGridView::mousePressEvent(QMouseEvent* event)
{
    // Qt's own press handling would move its current index and selection: not used here.
    if (event->button() != Qt::LeftButton)
        return;
    FinishEdit(true);
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    Apply(
        m_selection.Click(index.row(), index.column(), ModifiersOf(event->modifiers()), Visible()));
}

void CGridView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void CGridView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void CGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    FinishEdit(true);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    Apply(m_selection.DoubleClick(index.row(), index.column(), Visible()));
}

void CGridView::keyPressEvent(QKeyEvent* event)
{
    // A modifier key's own event reports the state before it: it says nothing about the
    // modifiers, and must not make the record of sides forget.
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Shift) {
        QTableView::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const bool clipboardKey = event->modifiers().testFlag(Qt::ControlModifier) &&
                              (key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X);
    if (key != Qt::Key_Delete && !clipboardKey) {
        if (!TakeKey(event))
            QTableView::keyPressEvent(event);
        return;
    }
    // Qt's own view would copy its current cell on Ctrl+C: these keys never reach it, also
    // when the Ctrl held is the right-hand one and so does nothing here.
    event->accept();
    if (key == Qt::Key_Delete)
        DeleteSelected(m_model, m_selection);
    else if (!ModifiersOf(event->modifiers()).ctrl)
        return;
    else if (key == Qt::Key_C)
        (void)CopyToClipboard(m_model, m_selection);
    else if (key == Qt::Key_V)
        (void)PasteFromClipboard(m_model, m_selection);
    else
        (void)CutToClipboard(m_model, m_selection);
}

bool CGridView::event(QEvent* event)
{
    // Tab and Shift+Tab move the selection: they must be taken before QWidget turns them into
    // focus moves. What the grid does not take (Ctrl+Tab) goes the usual way.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && TakeKey(key))
            return true;
    }
    return QTableView::event(event);
}

void CGridView::inputMethodEvent(QInputMethodEvent* event)
{
    // Text from an input method (Hangul is composed there) types as a key's text does. The
    // editor opens empty and gets the event itself, so a composition in progress goes on in it,
    // as Qt's own item views hand their editors the event that opened them.
    const QString text = event->commitString() + event->preeditString();
    Outcome outcome;
    if (!m_editor && !text.isEmpty())
        outcome = m_selection.Key(KeyPress{GridKey::Other, text, false, false}, Visible());
    if (!outcome.handled) {
        QTableView::inputMethodEvent(event);
        return;
    }
    event->accept();
    if (outcome.edit)
        outcome.editText = QString();
    Apply(outcome);
    if (m_editor)
        QCoreApplication::sendEvent(m_editor, event);
}

bool CGridView::TakeKey(QKeyEvent* event)
{
    const Outcome outcome = m_selection.Key(KeyPressOf(*event), Visible());
    if (!outcome.handled)
        return false;
    event->accept();
    Apply(outcome);
    return true;
}

void CGridView::OpenEditor(Cell cell, const std::optional<QString>& text, bool caretAtEnd)
{
    FinishEdit(true);
    auto* editor = new QLineEdit(viewport());
    editor->setFont(GridFont());
    editor->setText(text.value_or(m_model.Text(cell.row, cell.column)));
    m_editCell = cell;
    m_editRect = CellRect(cell.row, cell.column);
    editor->setGeometry(m_editRect);
    editor->installEventFilter(this);
    m_editor = editor;
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    if (caretAtEnd)
        editor->end(false);
    else
        editor->selectAll();
}

void CGridView::FinishEdit(bool store)
{
    if (!m_editor)
        return;
    std::optional<QString> text;
    if (store)
        text = m_editor->text();
    CloseEditor();
    (void)m_selection.EndEdit(m_model, text);
    viewport()->update();
}

void CGridView::CloseEditor()
{
    QLineEdit* editor = m_editor;
    m_editor = nullptr;
    // Stop watching first: hiding the editor moves the focus, which would finish again.
    editor->removeEventFilter(this);
    // The focus comes back before the editor goes: hiding a focused widget would move the
    // focus on to the next widget of the window.
    if (editor->hasFocus())
        setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->deleteLater();
}

bool CGridView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        return QTableView::eventFilter(watched, event);
    }
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress) {
            const Outcome outcome = m_selection.EditorKey(
                KeyPressOf(*static_cast<QKeyEvent*>(event)), m_model, m_editor->text(), Visible());
            if (outcome.editEnded)
                CloseEditor();
            if (!outcome.handled)
                return QTableView::eventFilter(watched, event);
            Apply(outcome);
            return true;
        } else if (event->type() == QEvent::FocusOut) {
            FinishEdit(true);
        } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            // The editor stays on its cell whatever asks to move it.
            if (m_editor && m_editor->geometry() != m_editRect)
                m_editor->setGeometry(m_editRect);
        }
    }
    return QTableView::eventFilter(watched, event);
}

void CGridView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (m_editor) {
        m_editRect = CellRect(m_editCell.row, m_editCell.column);
        m_editor->setGeometry(m_editRect);
    }
}

namespace {

QStringList LocalFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

} // namespace

void CGridView::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_dropHandler && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CGridView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dropHandler && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CGridView::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (!m_dropHandler || files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dropHandler(files);
}

} // namespace PellorList
