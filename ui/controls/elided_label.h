// A one-line label for status texts: never asks its window for more width than it is given; a
// text too long for it is cut with "…" and shown whole in a tooltip.
#pragma once

#include <QLabel>

namespace talvo {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The text as it fits the label's width now: the whole text when it fits.
  QString shownText() const;
  bool isElided() const { return shownText() != text(); }

  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QRect textRect() const;
};

}  // namespace talvo
