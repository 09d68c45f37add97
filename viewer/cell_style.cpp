// The drawing rules of the host grid's cells (StringGrid1DrawCell).
#include "viewer/cell_style.h"

#include "viewer/charts/series_palette.h"
#include "viewer/host_table.h"

namespace flowlens {

namespace {

bool Loud(const QString& text, int bold_char_count) {
  return text.size() >= bold_char_count || text.contains(u'M');
}

}  // namespace

CellStyle StyleOfCell(int column, int row, const QString& recv_speed, const QString& send_speed, int bold_char_count) {
  CellStyle style;
  style.Bold = row > 0 && (Loud(recv_speed, bold_char_count) || Loud(send_speed, bold_char_count));
  if (row >= 1 && row < kOtherFromLine && column == 0) style.Fill = RgbToColor(SeriesPalette[static_cast<size_t>(row - 1)]);
  if (row >= kOtherFromLine) style.Text = QColor::fromRgb(kBeyondChartTextColour);
  return style;
}

}  // namespace flowlens
