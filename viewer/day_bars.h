// A host's bytes on each day of the billing month as a small bar chart.
#pragma once

#include "viewer/panel_answers.h"

#include <QWidget>

#include <vector>

namespace flowlens {

// One bar a day, received bytes under sent bytes, all against the busiest
// day; the first and the last day written under the bars, and a day's
// figures under the mouse. Dimmed: grey bars (no longer current). GUI thread only.
class DayBars : public QWidget {
  Q_OBJECT

 public:
  explicit DayBars(QWidget* parent = nullptr);

  void SetDays(std::vector<HostUsage::Day> days);
  const std::vector<HostUsage::Day>& Days() const { return Shown; }
  void SetDimmed(bool dimmed);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The day under x; -1 when none.
  int DayAt(int x) const;

  std::vector<HostUsage::Day> Shown;
  bool Dimmed = false;
};

}  // namespace flowlens
