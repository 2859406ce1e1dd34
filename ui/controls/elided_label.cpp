/*
 * Paints a one-line label whose text is cut at the right with "…" to fit the width the layout
 * gives it. shownText() does the eliding for both painting and isElided(). When the label has no
 * tooltip of its own, a hover shows the whole text only while it is cut.
 */
#include "ui/controls/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace talvo {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // The layout gives the width; the text never widens the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const {
  // The width can shrink down to just the ellipsis and the frame.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 2 * frameWidth(),
          QLabel::minimumSizeHint().height()};
}

QRect ElidedLabel::textRect() const {
  // QLabel's indent is -1 by default, and a negative indent counts as none.
  const int inset = margin() + (indent() > 0 ? indent() : 0);
  return contentsRect().adjusted(inset, 0, -inset, 0);
}

QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  style()->drawItemText(&painter, textRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                        shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* e) {
  // An explicit tooltip goes through QLabel's normal handling.
  if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (isElided())
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    // The event counts as handled in both branches, so a tooltip left over from an earlier, longer
    // text is hidden.
    return true;
  }
  return QLabel::event(e);
}

}  // namespace talvo
