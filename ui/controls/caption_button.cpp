#include "ui/controls/caption_button.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <algorithm>

namespace talvo {

namespace {

// Pixel margins around the content; sizeHint and paintEvent both use them, so changing one changes
// both the size and the layout.
constexpr int kMarginX = 6;
constexpr int kMarginY = 3;
constexpr int kImageGap = 4;
constexpr int kLineGap = 1;

int lineIndex(int line) { return line <= 0 ? 0 : 1; }

// Each channel goes halfway towards the given colour: red (200,0,0) towards white gives about
// (227,127,127). fromRgbF leaves alpha at full, so a translucent ground turns opaque when
// disabled.
QColor greyed(const QColor& c, const QColor& towards) {
  return QColor::fromRgbF((c.redF() + towards.redF()) / 2.0f,
                          (c.greenF() + towards.greenF()) / 2.0f,
                          (c.blueF() + towards.blueF()) / 2.0f);
}

}  // namespace

CaptionButton::CaptionButton(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  // Flat buttons leave the focus where it is: a click must not end the focused field's edit
  // (and run its exit handler) before the button's own handler.
  setFocusPolicy(Qt::NoFocus);
  // A fixed vertical policy keeps the height at sizeHint, which already fits both lines and the
  // image.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

CaptionButton::CaptionButton(const QString& first, const QString& second, QWidget* parent)
    : CaptionButton(parent) {
  setCaption(first, second);
}

void CaptionButton::setCaption(const QString& first, const QString& second) {
  setText(first);
  lines_[1].text = second;
  changed();
}

QString CaptionButton::lineText(int line) const {
  return lineIndex(line) == 0 ? text() : lines_[1].text;
}

void CaptionButton::setLineText(int line, const QString& text) {
  if (lineIndex(line) == 0) {
    setText(text);
  } else {
    lines_[1].text = text;
  }
  changed();
}

Qt::Alignment CaptionButton::lineAlignment(int line) const {
  return lines_[lineIndex(line)].alignment;
}

void CaptionButton::setLineAlignment(int line, Qt::Alignment alignment) {
  // Only the horizontal bits are kept, because paintEvent adds AlignVCenter to every line itself.
  lines_[lineIndex(line)].alignment = alignment & Qt::AlignHorizontal_Mask;
  update();
}

QFont CaptionButton::lineFont(int line) const {
  const Line& l = lines_[lineIndex(line)];
  // resolve fills in every property the line font left unset from the button font, so a line font
  // that only sets bold still follows the button's family and size.
  return l.ownFont ? l.font.resolve(font()) : font();
}

void CaptionButton::setLineFont(int line, const QFont& font) {
  Line& l = lines_[lineIndex(line)];
  l.font = font;
  l.ownFont = true;
  changed();
}

QColor CaptionButton::lineColor(int line) const { return lines_[lineIndex(line)].color; }

void CaptionButton::setLineColor(int line, const QColor& color) {
  lines_[lineIndex(line)].color = color;
  update();
}

int CaptionButton::lineCount() const {
  if (!lines_[1].text.isEmpty()) return 2;
  return text().isEmpty() ? 0 : 1;
}

void CaptionButton::setImage(const QPixmap& image) {
  image_ = image;
  changed();
}

void CaptionButton::setColor(const QColor& color) { setGradient(color, color); }

void CaptionButton::setGradient(const QColor& top, const QColor& bottom) {
  top_ = top;
  bottom_ = bottom;
  update();
}

void CaptionButton::changed() {
  updateGeometry();
  update();
}

// Width is that of the widest line; height is the sum of the line heights plus 1 px between lines,
// so two 16 px lines give 33.
QSize CaptionButton::linesSize() const {
  int width = 0;
  int height = 0;
  const int count = lineCount();
  for (int i = 0; i < count; ++i) {
    const QFontMetrics fm(lineFont(i));
    width = std::max(width, fm.horizontalAdvance(lineText(i)));
    height += fm.height() + (i > 0 ? kLineGap : 0);
  }
  return {width, height};
}

// The image is measured in device-independent pixels so a high-DPI pixmap does not double the
// width. Example: a 16x16 image, a 40 px wide text and a 15 px font give 6+16+4+40+6 = 72 by
// 3+16+3 = 22.
QSize CaptionButton::sizeHint() const {
  const QSize text = linesSize();
  QSize image;
  if (!image_.isNull()) image = image_.deviceIndependentSize().toSize();
  const int gap = !image_.isNull() && text.width() > 0 ? kImageGap : 0;
  const int width = 2 * kMarginX + image.width() + gap + text.width();
  const int content = std::max({text.height(), image.height(), fontMetrics().height()});
  return {width, 2 * kMarginY + content};
}

// Layouts may not squeeze the button below its caption and image.
QSize CaptionButton::minimumSizeHint() const { return sizeHint(); }

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QRect r = rect();
  const QPalette& pal = palette();

  // An unset top colour means the palette's button colour; an unset bottom colour repeats the top,
  // which gives a flat fill.
  QColor top = top_.isValid() ? top_ : pal.color(QPalette::Button);
  QColor bottom = bottom_.isValid() ? bottom_ : top;
  // Disabled wins over pressed, and pressed wins over hovered.
  if (!isEnabled()) {
    top = greyed(top, pal.color(QPalette::Window));
    bottom = greyed(bottom, pal.color(QPalette::Window));
  } else if (isDown()) {
    top = top.darker(115);
    bottom = bottom.darker(115);
  } else if (hovered_) {
    top = top.lighter(110);
    bottom = bottom.lighter(110);
  }
  if (top == bottom) {
    p.fillRect(r, top);
  } else {
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    p.fillRect(r, gradient);
  }
  // A 1 px frame one shade darker than the bottom colour marks a hovered or pressed enabled
  // button; adjusted(-1) keeps the frame inside the widget.
  if (isEnabled() && (hovered_ || isDown())) {
    p.setPen(bottom.darker(150));
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = r.adjusted(2, 2, -2, -2);
    option.backgroundColor = top;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }

  QRect content = r.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
  // A pressed button nudges its image and text 1 px down and to the right.
  if (isDown()) content.translate(1, 1);

  if (!image_.isNull()) {
    const QSize size = image_.deviceIndependentSize().toSize();
    const QRect target(content.left(), content.top() + (content.height() - size.height()) / 2,
                       size.width(), size.height());
    // The opacity is put back before the text is drawn so that only the image fades.
    if (!isEnabled()) p.setOpacity(0.4);
    p.drawPixmap(target, image_);
    p.setOpacity(1.0);
    content.setLeft(target.right() + 1 + kImageGap);
  }

  const int count = lineCount();
  const int height = linesSize().height();
  // The lines are centred as one block inside what remains of the content rect.
  int y = content.top() + (content.height() - height) / 2;
  for (int i = 0; i < count; ++i) {
    const QFont f = lineFont(i);
    const int lineHeight = QFontMetrics(f).height();
    QColor color = lines_[i].color.isValid() ? lines_[i].color : pal.color(QPalette::ButtonText);
    // A disabled button ignores each line's own colour and uses the palette's disabled text
    // colour.
    if (!isEnabled()) color = pal.color(QPalette::Disabled, QPalette::ButtonText);
    p.setFont(f);
    p.setPen(color);
    p.drawText(QRect(content.left(), y, content.width(), lineHeight),
               static_cast<int>(lines_[i].alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
               lineText(i));
    y += lineHeight + kLineGap;
  }
}

// QAbstractButton handles the second press of a double click as a press, which gives a second
// clicked(). Accepting it here without calling the base stops that. Other buttons still go to the
// base.
void CaptionButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a double click is no second click.
  if (e->button() == Qt::LeftButton) {
    e->accept();
    Q_EMIT doubleClicked();
    return;
  }
  QAbstractButton::mouseDoubleClickEvent(e);
}

// hovered_ drives the lighter ground and the frame in paintEvent.
void CaptionButton::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void CaptionButton::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

}  // namespace talvo
