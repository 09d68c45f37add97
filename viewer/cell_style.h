// The drawing rules of the host grid's cells (StringGrid1DrawCell).
#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace flowlens {

// Grey text of the rows beyond the charted ones: red, green and blue 96.
inline constexpr QRgb kBeyondChartTextColour = 0xFF606060;

struct CellStyle {
  bool Bold = false;
  std::optional<QColor> Fill;  // replaces the grid's fill for this cell
  std::optional<QColor> Text;  // replaces the grid's text colour for this cell
};

// The rules for the cell at `column`, `row` (row 0 is the header row), given
// the texts of columns 3 and 4 of its row: bold when either has at least
// `bold_char_count` characters or contains "M"; the palette swatch in column 0
// of rows 1 to 29; grey text from row 30 on.
CellStyle StyleOfCell(int column, int row, const QString& recv_speed, const QString& send_speed, int bold_char_count);

}  // namespace flowlens
