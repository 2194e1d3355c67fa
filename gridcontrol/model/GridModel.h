// The receiver grid's text: a fixed table of 1000 rows and 12 columns.
//
// The cell texts live here and nowhere else; the widget, the COM face and the spreadsheet
// routines read and write them through this class. Column 0 is the row-number column ("1" ..
// "1000" at creation); it is not editable in place and only SetText() can overwrite it.
// Columns 1..11 hold the receiver data and carry the fixed captions of Captions().
//
// The table is never resized: no row or column is ever inserted or removed, and a model reset
// is never emitted. Every change is announced with dataChanged(). All calls come on the thread
// that owns the object (the control's apartment thread).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <vector>

namespace PellorList {

class CGridModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kRows = 1000;
    static constexpr int kColumns = 12;
    // Geometry the face is drawn with, in pixels.
    static constexpr int kNumberColumnWidth = 40;
    static constexpr int kDataColumnWidth = 100;
    static constexpr int kRowHeight = 20;

    explicit CGridModel(QObject* parent = nullptr);

    // The caption of each column, [0] empty, [1..11] the receiver fields.
    static const QStringList& Captions();
    // Width of column `column` (40 for the number column, 100 otherwise; 0 out of range).
    static int ColumnWidth(int column);
    static bool InGrid(int row, int column)
    {
        return row >= 0 && row < kRows && column >= 0 && column < kColumns;
    }

    // The text of one cell; an empty string outside the grid.
    const QString& Text(int row, int column) const;
    // Replaces one cell's text (column 0 included). False, and nothing changed, outside the grid.
    // dataChanged() is emitted only when the text differs (at the end of an open Batch).
    bool SetText(int row, int column, const QString& text);

    // While one exists, the changes SetText() makes are announced together, when the outermost
    // batch ends, as one dataChanged() over the rectangle that bounds them (none if nothing
    // changed): a paste or delete over thousands of cells repaints once. Batches nest; one lives
    // on the stack of the operation and must not outlive the model.
    class Batch {
    public:
        explicit Batch(CGridModel& model) : m_model(model) { ++m_model.m_batchDepth; }
        ~Batch() { m_model.EndBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        CGridModel& m_model;
    };
    // Empties columns 1..11 of every row with one dataChanged(); the numbers stay.
    void Clear();

    // QAbstractItemModel. Display and edit roles give the text; setData() writes the edit role of
    // columns 1..11 only (column 0 is not editable in place); the horizontal header gives the
    // captions, their alignment (centred) and their sizes.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void EndBatch();
    bool IsCell(const QModelIndex& index) const;
    QString& Cell(int row, int column) { return m_cells[row * kColumns + column]; }
    const QString& Cell(int row, int column) const { return m_cells[row * kColumns + column]; }

    std::vector<QString> m_cells; // kRows * kColumns, row-major

    // Changes made inside a Batch: the bounding rectangle, empty while top > bottom.
    int m_batchDepth = 0;
    int m_pendingTop = kRows;
    int m_pendingLeft = kColumns;
    int m_pendingBottom = -1;
    int m_pendingRight = -1;
};

} // namespace PellorList
