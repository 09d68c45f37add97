// A host's peers or services as a short list: label, a bar of received and sent bytes, and both figures.
#include "viewer/bar_list.h"

#include "common/counts.h"
#include "viewer/number_format.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace flowlens {

namespace {

constexpr int kGap = 6;

}  // namespace

BarList::BarList(QString heading, QWidget* parent) : QWidget(parent), Heading(std::move(heading)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BarList::SetLines(std::vector<PeerLine> lines) {
  const bool resized = lines.size() != Shown.size();
  Shown = std::move(lines);
  setVisible(!Shown.empty());  // no heading over an empty list
  if (resized) updateGeometry();
  update();
}

void BarList::SetDimmed(bool dimmed) {
  if (dimmed == Dimmed) return;
  Dimmed = dimmed;
  update();
}

int BarList::RowHeight() const { return fontMetrics().height() + 2; }

int BarList::NumberWidth() const { return fontMetrics().horizontalAdvance(QStringLiteral("8,888.88 MB")); }

QSize BarList::sizeHint() const {
  return {3 * NumberWidth() + 60, RowHeight() * (static_cast<int>(Shown.size()) + 1)};
}

QSize BarList::minimumSizeHint() const { return {2 * NumberWidth() + 100, sizeHint().height()}; }

void BarList::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QLocale locale = WithGrouping(QLocale());
  const int row_height = RowHeight();
  const int number_width = NumberWidth();
  // Columns from the right: sent, received, then the bar and the label sharing the rest.
  const int sent_left = width() - number_width;
  const int received_left = sent_left - number_width - kGap;
  const int rest = std::max(0, received_left - kGap);
  const int label_width = rest * 11 / 20;
  const int bar_left = label_width + kGap;
  const int bar_width = std::max(0, rest - bar_left);
  const QColor text_colour = Dimmed ? palette().color(QPalette::Disabled, QPalette::Text) : palette().color(QPalette::Text);
  const QColor detail_colour(96, 96, 96);
  const int flags = Qt::AlignVCenter | Qt::TextSingleLine;

  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRect(0, 0, label_width, row_height), flags | Qt::AlignLeft, Heading);
  painter.drawText(QRect(received_left, 0, number_width, row_height), flags | Qt::AlignRight, tr("Recv"));
  painter.drawText(QRect(sent_left, 0, number_width, row_height), flags | Qt::AlignRight, tr("Sent"));
  painter.setFont(font());

  int64_t largest = 1;
  for (const PeerLine& line : Shown) largest = std::max(largest, common::AddSaturating(line.Sent, line.Received));
  int top = row_height;
  for (const PeerLine& line : Shown) {
    const QRect label(0, top, label_width, row_height);
    const QString main = fontMetrics().elidedText(line.Label, Qt::ElideRight, label_width);
    painter.setPen(text_colour);
    painter.drawText(label, flags | Qt::AlignLeft, main);
    if (!line.Detail.isEmpty()) {
      const int used = fontMetrics().horizontalAdvance(main) + kGap;
      painter.setPen(detail_colour);
      painter.drawText(label.adjusted(used, 0, 0, 0), flags | Qt::AlignLeft,
                       fontMetrics().elidedText(line.Detail, Qt::ElideRight, std::max(0, label_width - used)));
    }
    const int bar_top = top + row_height / 4;
    const int bar_height = std::max(2, row_height / 2);
    const double scale = static_cast<double>(bar_width) / static_cast<double>(largest);
    const int received = static_cast<int>(static_cast<double>(line.Received) * scale);
    const int sent = static_cast<int>(static_cast<double>(line.Sent) * scale);
    const QColor received_colour = Dimmed ? QColor(Qt::lightGray) : QColor::fromRgba(kReceivedColour);
    const QColor sent_colour = Dimmed ? QColor(Qt::gray) : QColor::fromRgba(kSentColour);
    painter.fillRect(QRect(bar_left, bar_top, received, bar_height), received_colour);
    painter.fillRect(QRect(bar_left + received, bar_top, sent, bar_height), sent_colour);
    painter.setPen(text_colour);
    painter.drawText(QRect(received_left, top, number_width, row_height), flags | Qt::AlignRight,
                     BytesOrZero(line.Received, locale));
    painter.drawText(QRect(sent_left, top, number_width, row_height), flags | Qt::AlignRight, BytesOrZero(line.Sent, locale));
    top += row_height;
  }
}

bool BarList::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const int row = help->pos().y() / RowHeight() - 1;
  if (row < 0 || row >= static_cast<int>(Shown.size())) {
    QToolTip::hideText();
    return true;
  }
  const PeerLine& line = Shown[static_cast<size_t>(row)];
  const QLocale locale = WithGrouping(QLocale());
  QString tip = line.Label + (line.Detail.isEmpty() ? QString() : u' ' + line.Detail) + QStringLiteral(": received ") +
                BytesOrZero(line.Received, locale) + QStringLiteral(", sent ") + BytesOrZero(line.Sent, locale);
  if (line.Error > 0) tip += QStringLiteral("; each may be over by up to ") + BytesOrZero(line.Error, locale);
  QToolTip::showText(help->globalPos(), tip.toHtmlEscaped(), this);
  return true;
}

}  // namespace flowlens
