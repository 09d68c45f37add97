// The host grid rendered offscreen: no value or header is cut, whatever the font.
#include "viewer/host_grid.h"

#include "tests/viewer/qt_app.h"
#include "viewer/number_format.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace flowlens {
namespace {

using viewer_test::App;

TEST(HostGridTest, NoValueOrHeaderIsCutInAWiderFont) {
  App();
  const QLocale locale = WithGrouping(QLocale(QLocale::English, QLocale::UnitedStates));
  // The busiest values of each unit: four digits before the point, and totals beyond 1024 GB.
  const int64_t extremes[] = {999, 124999, 1023999, 124999999, 1073741823, 124999999999, 8888LL * 1073741824};
  std::vector<GridRowTexts> rows;
  for (const int64_t value : extremes) {
    for (const bool in_bits : {true, false}) {
      rows.push_back({"busy-host", "10.0.0.1", SpeedText(value, in_bits, locale), SpeedText(value, in_bits, locale),
                      FormatBytes(value, false, locale), FormatBytes(value, false, locale)});
    }
  }
  for (const int point_size : {8, 10, 12}) {
    SCOPED_TRACE(point_size);
    HostGrid grid;
    QFont font(QStringLiteral("DejaVu Sans"));  // wider than the classic 8-point face
    font.setPointSize(point_size);
    grid.setFont(font);
    grid.Cells().SetHeaderTexts({QString(), "HOST", "IP", "Recv Speed", "Send Speed", "Recv Total", "Send Total"});
    grid.Cells().ShowRows(rows, static_cast<int>(rows.size()) + 1);
    grid.resize(560, 400);
    grid.show();
    ASSERT_FALSE(grid.grab().isNull());
    QFont bold = grid.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    for (int column = 3; column <= 6; ++column) {
      SCOPED_TRACE(column);
      EXPECT_GE(grid.columnWidth(column), 70);
      EXPECT_GE(grid.columnWidth(column), grid.horizontalHeader()->sectionSizeHint(column));
      for (int row = 1; row <= static_cast<int>(rows.size()); ++row) {
        const QString text = grid.Cells().Cell(column, row);
        EXPECT_LE(metrics.horizontalAdvance(text) + 2, grid.columnWidth(column)) << text.toStdString();
      }
    }
  }
}

// More hosts than fit and a grid narrower than all its columns: HOST gives
// up width, so "Send Total" ends beside the vertical scroll bar and no
// horizontal scroll bar appears.
TEST(HostGridTest, TheLastColumnShowsBesideTheScrollBarWhenTheGridIsNarrow) {
  App();
  std::vector<GridRowTexts> rows(300, GridRowTexts{"host", "192.168.22.178", "1.00 Mb/s", "1.00 Mb/s", "1.00 MB", "1.00 MB"});
  HostGrid grid;
  grid.setColumnWidth(0, 20);
  grid.setColumnWidth(1, 120);
  grid.setColumnWidth(2, 100);
  grid.Cells().SetHeaderTexts({QString(), "HOST", "IP", "Recv Speed", "Send Speed", "Recv Total", "Send Total"});
  grid.Cells().ShowRows(rows, static_cast<int>(rows.size()) + 1);
  grid.resize(grid.FullWidth() - 30, 400);
  grid.show();
  ASSERT_FALSE(grid.grab().isNull());
  EXPECT_TRUE(grid.verticalScrollBar()->isVisible());
  EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());
  EXPECT_EQ(grid.columnWidth(1), 90);
  const int last = grid.horizontalHeader()->sectionViewportPosition(6) + grid.columnWidth(6);
  EXPECT_LE(last, grid.viewport()->width());
}

}  // namespace
}  // namespace flowlens
