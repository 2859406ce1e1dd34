// The flat caption button (btcase, the plbt... buttons, login, save, connect): one or two caption
// lines drawn on a coloured or gradient ground, with an optional image at the left.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <array>

namespace talvo {

class CaptionButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CaptionButton(QWidget* parent = nullptr);
  CaptionButton(const QString& first, const QString& second, QWidget* parent = nullptr);

  // Line 0 is QAbstractButton::text(); line 1 is drawn below it when not empty.
  void setCaption(const QString& first, const QString& second = QString());
  QString lineText(int line) const;
  void setLineText(int line, const QString& text);
  Qt::Alignment lineAlignment(int line) const;
  void setLineAlignment(int line, Qt::Alignment alignment);
  // A line without a font of its own uses the button's font.
  QFont lineFont(int line) const;
  void setLineFont(int line, const QFont& font);
  // Invalid colour: the palette's button text colour.
  QColor lineColor(int line) const;
  void setLineColor(int line, const QColor& color);
  int lineCount() const;

  QPixmap image() const { return image_; }
  void setImage(const QPixmap& image);

  // One colour, or a vertical gradient from top to bottom.
  void setColor(const QColor& color);
  void setGradient(const QColor& top, const QColor& bottom);
  QColor topColor() const { return top_; }
  QColor bottomColor() const { return bottom_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  // A double click emits clicked() for its first click and then doubleClicked(), never a
  // second clicked().
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  struct Line {
    Qt::Alignment alignment = Qt::AlignHCenter;
    QFont font;
    bool ownFont = false;
    QColor color;
    QString text;  // line 1 only; line 0 lives in QAbstractButton::text()
  };

  QSize linesSize() const;
  void changed();

  std::array<Line, 2> lines_;
  QPixmap image_;
  QColor top_;
  QColor bottom_;
  bool hovered_ = false;
};

}  // namespace talvo
