// A host's bytes on each day of the billing month as a small bar chart.
#include "viewer/day_bars.h"

#include "common/counts.h"
#include "viewer/bar_list.h"
#include "viewer/number_format.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace flowlens {

namespace {

constexpr int kBarsHeight = 56;

}  // namespace

DayBars::DayBars(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

void DayBars::SetDays(std::vector<HostUsage::Day> days) {
  Shown = std::move(days);
  update();
}

void DayBars::SetDimmed(bool dimmed) {
  if (dimmed == Dimmed) return;
  Dimmed = dimmed;
  update();
}

QSize DayBars::sizeHint() const { return {200, kBarsHeight + fontMetrics().height() + 2}; }

int DayBars::DayAt(int x) const {
  if (Shown.empty() || x < 0 || x >= width()) return -1;
  return static_cast<int>(static_cast<qint64>(x) * static_cast<qint64>(Shown.size()) / std::max(1, width()));
}

void DayBars::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(0, 0, width(), kBarsHeight), palette().color(QPalette::Base));
  if (Shown.empty()) return;
  int64_t largest = 1;
  for (const HostUsage::Day& day : Shown) largest = std::max(largest, common::AddSaturating(day.Sent, day.Received));
  const double slot = static_cast<double>(width()) / static_cast<double>(Shown.size());
  const double scale = static_cast<double>(kBarsHeight) / static_cast<double>(largest);
  const QColor received_colour = Dimmed ? QColor(Qt::lightGray) : QColor::fromRgba(kReceivedColour);
  const QColor sent_colour = Dimmed ? QColor(Qt::gray) : QColor::fromRgba(kSentColour);
  for (size_t i = 0; i < Shown.size(); ++i) {
    const int left = static_cast<int>(static_cast<double>(i) * slot);
    const int bar_width = std::max(1, static_cast<int>(slot) - 1);
    const int received = static_cast<int>(static_cast<double>(Shown[i].Received) * scale);
    const int sent = static_cast<int>(static_cast<double>(Shown[i].Sent) * scale);
    painter.fillRect(QRect(left, kBarsHeight - received, bar_width, received), received_colour);
    painter.fillRect(QRect(left, kBarsHeight - received - sent, bar_width, sent), sent_colour);
  }
  painter.setPen(palette().color(QPalette::Text));
  const QRect labels(0, kBarsHeight + 1, width(), fontMetrics().height());
  painter.drawText(labels, Qt::AlignLeft | Qt::TextSingleLine, Shown.front().Date.toString(Qt::ISODate));
  if (Shown.size() > 1) {
    painter.drawText(labels, Qt::AlignRight | Qt::TextSingleLine, Shown.back().Date.toString(Qt::ISODate));
  }
}

bool DayBars::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const int index = DayAt(help->pos().x());
  if (index < 0) {
    QToolTip::hideText();
    return true;
  }
  const HostUsage::Day& day = Shown[static_cast<size_t>(index)];
  const QLocale locale = WithGrouping(QLocale());
  QToolTip::showText(help->globalPos(),
                     day.Date.toString(Qt::ISODate) + QStringLiteral(": received ") + BytesOrZero(day.Received, locale) +
                         QStringLiteral(", sent ") + BytesOrZero(day.Sent, locale),
                     this);
  return true;
}

}  // namespace flowlens
