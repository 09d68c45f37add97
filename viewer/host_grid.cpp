// StringGrid1: the owner-drawn host grid (header row, swatch column, bold and grey rows).
#include "viewer/host_grid.h"

#include "viewer/cell_style.h"
#include "viewer/number_format.h"
#include "viewer/page_lines.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

namespace flowlens {

namespace {

constexpr int kRowHeight = 18;
constexpr int kDefaultColumnWidth = 70;
constexpr int kHostColumn = 1;
constexpr int kMinimumHostWidth = 40;
constexpr int kInitialGridRows = 5;
constexpr int kTextInset = 2;

}  // namespace

std::vector<GridRowTexts> RowTexts(const TableView& view, const std::vector<QString>& names,
                                   const std::vector<QString>& macs, bool in_bits, const QLocale& locale) {
  const QLocale grouped = WithGrouping(locale);
  std::vector<GridRowTexts> rows;
  rows.reserve(view.Rows.size());
  for (const int index : view.Rows) {
    const HostLine& host = view.Hosts[static_cast<size_t>(index)];
    rows.push_back({names[static_cast<size_t>(index)], DecodeText(host.Address), SpeedText(host.RecvSpeed, in_bits, grouped),
                    SpeedText(host.SendSpeed, in_bits, grouped), FormatBytes(host.RecvTotal, false, grouped),
                    FormatBytes(host.SendTotal, false, grouped), macs.empty() ? QString() : macs[static_cast<size_t>(index)]});
  }
  return rows;
}

HostGridModel::HostGridModel(QObject* parent) : QAbstractTableModel(parent) {
  Cells.resize(kInitialGridRows - 1);
}

int HostGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Cells.size());
}

int HostGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kGridColumns; }

QVariant HostGridModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return Cell(index.column(), index.row() + 1);
}

QVariant HostGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kGridColumns) return {};
  return Header[static_cast<size_t>(section)];
}

QString HostGridModel::Cell(int column, int grid_row) const {
  if (column < 1 || column >= kGridColumns || grid_row < 1 || grid_row > static_cast<int>(Cells.size())) return {};
  return Cells[static_cast<size_t>(grid_row - 1)][static_cast<size_t>(column - 1)];
}

void HostGridModel::SetRowCount(int grid_row_count) {
  const int wanted = std::max(grid_row_count, 1) - 1;
  const int have = static_cast<int>(Cells.size());
  if (wanted > have) {
    beginInsertRows(QModelIndex(), have, wanted - 1);
    Cells.resize(static_cast<size_t>(wanted));
    endInsertRows();
  } else if (wanted < have) {
    beginRemoveRows(QModelIndex(), wanted, have - 1);
    Cells.resize(static_cast<size_t>(wanted));
    endRemoveRows();
  }
}

void HostGridModel::ShowRows(const std::vector<GridRowTexts>& rows, int grid_row_count) {
  SetRowCount(std::max(grid_row_count, static_cast<int>(rows.size()) + 1));
  std::copy(rows.begin(), rows.end(), Cells.begin());
  if (!rows.empty()) emit dataChanged(index(0, 1), index(static_cast<int>(rows.size()) - 1, kGridColumns - 1));
  SetRowCount(grid_row_count);
}

void HostGridModel::SetHeaderTexts(const std::array<QString, kGridColumns>& texts) {
  Header = texts;
  emit headerDataChanged(Qt::Horizontal, 0, kGridColumns - 1);
}

HostGridDelegate::HostGridDelegate(const HostGridModel& model, QObject* parent)
    : QStyledItemDelegate(parent), Model(model) {}

void HostGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int row = index.row() + 1;
  const CellStyle style = StyleOfCell(index.column(), row, Model.Cell(3, row), Model.Cell(4, row), BoldCharCount);
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const QPalette& palette = option.palette;
  const QColor fill = style.Fill.value_or(selected ? palette.highlight().color() : palette.base().color());
  const QColor text = style.Text.value_or(selected ? palette.highlightedText().color() : palette.text().color());
  QFont font = option.font;
  font.setBold(style.Bold);

  painter->save();
  painter->setClipRect(option.rect);
  painter->fillRect(option.rect, fill);
  painter->setFont(font);
  painter->setPen(text);
  painter->drawText(option.rect.adjusted(kTextInset, kTextInset, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    Model.Cell(index.column(), row));
  painter->restore();
}

HostGrid::HostGrid(QWidget* parent)
    : QTableView(parent), Model(new HostGridModel(this)), Delegate(new HostGridDelegate(*Model, this)) {
  setObjectName(QStringLiteral("StringGrid1"));
  setModel(Model);
  setItemDelegate(Delegate);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  setShowGrid(true);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  connect(Model, &HostGridModel::headerDataChanged, this, &HostGrid::FitValueColumns);
  setColumnHidden(kMacColumn, true);
  FitValueColumns();
}

int HostGrid::NeededWidth(int column) const {
  if (column == kMacColumn) {
    const int mac = fontMetrics().horizontalAdvance(QStringLiteral("DD:DD:DD:DD:DD:DD"));
    return std::max(kTextInset + mac + kTextInset, horizontalHeader()->sectionSizeHint(column));
  }
  if (column < 3 || column >= kGridColumns) return columnWidth(column);
  // The widest texts a column shows: up to five digits before the point
  // (units change at 1000 or 1024, so more than four only beyond the largest
  // unit); every unit is tried, as letters differ in width.
  const bool speed = column <= 4;
  const QString number = QStringLiteral("88,888.88 ");
  const QStringList units = speed ? QStringList{"kb/s", "Mb/s", "Gb/s", "kB/s", "MB/s", "GB/s"} : QStringList{"kB", "MB", "GB"};
  QFont bold = font();
  bold.setBold(true);  // busy hosts' values are bold
  const QFontMetrics metrics(bold);
  int widest = 0;
  for (const QString& unit : units) widest = std::max(widest, metrics.horizontalAdvance(number + unit));
  return std::max({kDefaultColumnWidth, kTextInset + widest + kTextInset, horizontalHeader()->sectionSizeHint(column)});
}

int HostGrid::FullWidth() const {
  int columns = 0;
  for (int column = 0; column < kGridColumns; ++column) columns += columnWidth(column);
  return columns + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
}

void HostGrid::SetMacColumnShown(bool shown) {
  setColumnHidden(kMacColumn, !shown);
  if (shown) FitValueColumns();
}

void HostGrid::FitValueColumns() {
  for (int column = 3; column < kGridColumns; ++column) {
    const int needed = NeededWidth(column);
    if (columnWidth(column) < needed) setColumnWidth(column, needed);
  }
}

void HostGrid::FitHostColumn() {
  // The scroll bar is counted whether it shows or not: it appears as soon as the hosts outgrow the grid.
  int room = width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
  for (int column = 0; column < kGridColumns; ++column) {
    if (column != kHostColumn) room -= columnWidth(column);
  }
  if (columnWidth(kHostColumn) > room) setColumnWidth(kHostColumn, std::max(kMinimumHostWidth, room));
}

void HostGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  FitHostColumn();
}

void HostGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitValueColumns();
}

}  // namespace flowlens
