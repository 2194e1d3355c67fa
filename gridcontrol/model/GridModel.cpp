/*
 * Keeps every cell text in one row-major vector of kRows * kColumns strings and serves it to Qt
 * views through the QAbstractTableModel overrides. SetText is the one checked write path: it
 * compares, stores, and then either emits dataChanged for that single cell or, while a Batch is
 * open (m_batchDepth > 0), widens the pending rectangle that EndBatch emits once when the
 * outermost batch closes. setData sends view edits through SetText but refuses column 0, and flags
 * marks only columns 1..11 editable. Clear skips SetText and announces the whole data area at
 * once.
 */
#include "gridcontrol/model/GridModel.h"

#include <QSize>

#include <algorithm>

namespace PellorList {

// Not checkIndex(): views and the model checker legitimately ask about invalid indexes, and
// checkIndex() warns about every one.
bool CGridModel::IsCell(const QModelIndex& index) const
{
    // Comparing index.model() with this rejects an index from another model whose row and column
    // happen to be in range.
    return index.isValid() && index.model() == this && InGrid(index.row(), index.column());
}

CGridModel::CGridModel(QObject* parent)
    : QAbstractTableModel(parent), m_cells(static_cast<std::size_t>(kRows) * kColumns)
{
    // Row numbers are 1-based: row 0 holds "1" and row 999 holds "1000".
    for (int row = 0; row < kRows; ++row)
        Cell(row, 0) = QString::number(row + 1);
}

const QStringList& CGridModel::Captions()
{
    // Built once on first call; entry i is column i's caption, and headerData reads it with
    // at(section) after its range check, so it needs kColumns entries (12 here).
    static const QStringList captions = {
        QString(),
        QStringLiteral("이름"),
        QStringLiteral("문자보낼번호"),
        QStringLiteral("음성보낼번호"),
        QStringLiteral("팩스보낼번호"),
        QStringLiteral("이메일"),
        QStringLiteral("개별정보1"),
        QStringLiteral("개별정보2"),
        QStringLiteral("회사"),
        QStringLiteral("부서"),
        QStringLiteral("주소"),
        QStringLiteral("메모"),
    };
    return captions;
}

int CGridModel::ColumnWidth(int column)
{
    if (column == 0)
        return kNumberColumnWidth;
    if (column > 0 && column < kColumns)
        return kDataColumnWidth;
    return 0;
}

const QString& CGridModel::Text(int row, int column) const
{
    // A static empty string keeps the returned reference valid for out-of-grid cells.
    static const QString empty;
    return InGrid(row, column) ? Cell(row, column) : empty;
}

bool CGridModel::SetText(int row, int column, const QString& text)
{
    if (!InGrid(row, column))
        return false;
    QString& cell = Cell(row, column);
    // Equal text returns true without a signal, so rewriting a cell with its own value neither
    // repaints nor grows a batch's rectangle.
    if (cell == text)
        return true;
    cell = text;
    if (m_batchDepth > 0) {
        // The rectangle only grows: changes at (3,2) and (7,5) report rows 3..7 and columns 2..5,
        // unchanged cells inside included.
        m_pendingTop = std::min(m_pendingTop, row);
        m_pendingLeft = std::min(m_pendingLeft, column);
        m_pendingBottom = std::max(m_pendingBottom, row);
        m_pendingRight = std::max(m_pendingRight, column);
        return true;
    }
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void CGridModel::EndBatch()
{
    // Inner batches only decrement and return; an outer batch with top > bottom changed nothing
    // and emits nothing.
    if (--m_batchDepth > 0 || m_pendingTop > m_pendingBottom)
        return;
    const QModelIndex topLeft = index(m_pendingTop, m_pendingLeft);
    const QModelIndex bottomRight = index(m_pendingBottom, m_pendingRight);
    // The pending rectangle is reset before the emit, so slots run with the batch state already
    // clean.
    m_pendingTop = kRows;
    m_pendingLeft = kColumns;
    m_pendingBottom = m_pendingRight = -1;
    emit dataChanged(topLeft, bottomRight, {Qt::DisplayRole, Qt::EditRole});
}

void CGridModel::Clear()
{
    for (int row = 0; row < kRows; ++row) {
        for (int column = 1; column < kColumns; ++column)
            Cell(row, column).clear();
    }
    // One signal covers rows 0..999 and columns 1..11 even when the cells were already empty.
    emit dataChanged(index(0, 1), index(kRows - 1, kColumns - 1), {Qt::DisplayRole, Qt::EditRole});
}

int CGridModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for children, and a table has none.
    return parent.isValid() ? 0 : kRows;
}

int CGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant CGridModel::data(const QModelIndex& index, int role) const
{
    if (!IsCell(index))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Cell(index.row(), index.column());
    case Qt::TextAlignmentRole:
        // Numbers are centred; data texts sit left, vertically centred.
        if (index.column() == 0)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

bool CGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Column 0 is refused here even though SetText accepts it.
    if (role != Qt::EditRole || !IsCell(index) || index.column() == 0)
        return false;
    return SetText(index.row(), index.column(), value.toString());
}

QVariant CGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return Captions().at(section);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::SizeHintRole:
        // The header's size hint pairs the column's ColumnWidth with the fixed row height.
        return QSize(ColumnWidth(section), kRowHeight);
    default:
        return {};
    }
}

Qt::ItemFlags CGridModel::flags(const QModelIndex& index) const
{
    if (!IsCell(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Column 0 stays selectable but is never editable in place.
    if (index.column() > 0)
        result |= Qt::ItemIsEditable;
    return result;
}

} // namespace PellorList
