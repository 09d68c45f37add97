// StringGrid1: the owner-drawn host grid (header row, swatch column, bold and grey rows).
#pragma once

#include "viewer/host_table.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <vector>

namespace flowlens {

inline constexpr int kGridColumns = 8;
inline constexpr int kMacColumn = 7;  // hidden unless asked for
using GridRowTexts = std::array<QString, kGridColumns - 1>;  // columns 1 to 7

// The texts of the grid rows of a live table (view.Rows): name (from
// `names`, by host index), address, receive and send speed, receive and send
// total, MAC address (from `macs` by host index; none when `macs` is empty).
std::vector<GridRowTexts> RowTexts(const TableView& view, const std::vector<QString>& names,
                                   const std::vector<QString>& macs, bool in_bits, const QLocale& locale);

// The grid's cells. Grid row r (r >= 1) is model row r - 1; grid row 0 is
// the header. Shrinking the row count keeps no cells of the removed rows.
class HostGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit HostGridModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Row count of the grid, header row included (at least 1).
  int GridRowCount() const { return static_cast<int>(Cells.size()) + 1; }
  // Writes columns 1 to 7 of grid rows 1, 2, ... from `rows`, then sets the
  // row count to `grid_row_count`; rows beyond `rows` keep their texts.
  void ShowRows(const std::vector<GridRowTexts>& rows, int grid_row_count);
  void SetHeaderTexts(const std::array<QString, kGridColumns>& texts);
  // The text of a cell; empty for the swatch column and rows out of range.
  QString Cell(int column, int grid_row) const;

 private:
  void SetRowCount(int grid_row_count);

  std::vector<GridRowTexts> Cells;
  std::array<QString, kGridColumns> Header;
};

// StringGrid1DrawCell: the cell rules of cell_style.h over the view's fill
// and font, text 2 pixels in from the cell's top left corner, clipped.
class HostGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  HostGridDelegate(const HostGridModel& model, QObject* parent = nullptr);
  void SetBoldCharCount(int count) { BoldCharCount = count; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const HostGridModel& Model;
  int BoldCharCount = 0;
};

// The grid widget: 7 columns and the MAC column (hidden unless shown), 18-pixel rows, default column width 70,
// grid lines, resizable columns, range selection, 5 rows before the first
// table. The speed and total columns (3 to 6) are at least 70 pixels and as
// wide as their header and the widest value of their format need in the
// grid's font, bold (busy hosts are bold), so no text is cut. When the grid
// is narrower than its columns and the vertical scroll bar, the HOST column
// gives up width (down to a few characters), so that the last column shows
// whole beside the scroll bar and no horizontal scroll bar appears. GUI
// thread only.
class HostGrid : public QTableView {
  Q_OBJECT

 public:
  explicit HostGrid(QWidget* parent = nullptr);

  HostGridModel& Cells() { return *Model; }
  const HostGridModel& Cells() const { return *Model; }
  void SetBoldCharCount(int count) { Delegate->SetBoldCharCount(count); }
  // The least width of a column that shows every text of its kind whole.
  int NeededWidth(int column) const;
  // The width that shows every column whole: columns, frame and scroll bar.
  int FullWidth() const;
  // Narrows the HOST column to the room the other columns and the vertical
  // scroll bar leave (never widens it); done on every resize.
  void FitHostColumn();
  void SetMacColumnShown(bool shown);
  bool MacColumnShown() const { return !isColumnHidden(kMacColumn); }

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Widens the value columns and the MAC column to NeededWidth (never narrows them).
  void FitValueColumns();

  // Children of the grid, freed with it.
  HostGridModel* Model = nullptr;
  HostGridDelegate* Delegate = nullptr;
};

}  // namespace flowlens
