// A host's peers or services as a short list: label, a bar of received and sent bytes, and both figures.
#pragma once

#include "viewer/panel_answers.h"

#include <QWidget>

#include <vector>

namespace flowlens {

// Received bytes in the summaries' fuchsia, sent bytes in their blue.
inline constexpr QRgb kReceivedColour = 0xFFFF00FF;
inline constexpr QRgb kSentColour = 0xFF0000FF;

// Draws one row a line under a heading row ("Peer", "Recv", "Sent"): the
// label and its detail (grey), a bar of received then sent bytes against the
// list's largest line, and the two figures; a line that may be over shows by
// how much under the mouse. Every text is drawn as plain text. Dimmed: the
// figures are grey (no longer current). GUI thread only.
class BarList : public QWidget {
  Q_OBJECT

 public:
  BarList(QString heading, QWidget* parent = nullptr);

  void SetLines(std::vector<PeerLine> lines);
  const std::vector<PeerLine>& Lines() const { return Shown; }
  void SetDimmed(bool dimmed);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int RowHeight() const;
  int NumberWidth() const;

  QString Heading;
  std::vector<PeerLine> Shown;
  bool Dimmed = false;
};

}  // namespace flowlens
