// The numeric edit field of the windows (the nv... fields): holds a double, shows it formatted
// and right-aligned, and lets the user type a plain number while it has the focus.
#pragma once

#include <QLineEdit>
#include <QString>

class QValidator;

namespace talvo {

class NumEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit NumEdit(QWidget* parent = nullptr);

  // While the user is typing, value() is the typed number when the text is one; the field
  // itself takes it over only when the focus leaves.
  double value() const;
  void setValue(double value);

  // A pattern of formatFloat: "#,##0", "#,##0.#####", "0.##########". Empty: the general
  // decimal text.
  QString displayFormat() const { return format_; }
  void setDisplayFormat(const QString& pattern);

  // The most characters the user may type. These hide QLineEdit's own, which would cut the
  // formatted text ("123,456,789" is longer than the nine digits typed); call them on a NumEdit,
  // not through a QLineEdit pointer.
  int maxLength() const { return maxLength_; }
  void setMaxLength(int length);

  // Called from a receiver of keyPressed(): the field then ignores that key (e.g. Enter after
  // the window moved the focus on).
  void swallowKey() { swallowKey_ = true; }

  // The values the user may type: [lowest, highest], or with endsExcluded the open interval.
  // A typed value outside is refused as text that is no number is: the field keeps its value
  // and says at the field what it takes (refused()). setValue() is never refused, so a stored
  // value is shown as it is.
  void setRange(double lowest, double highest, bool endsExcluded = false);
  bool hasRange() const { return ranged_; }
  double lowest() const { return lowest_; }
  double highest() const { return highest_; }
  bool endsExcluded() const { return endsExcluded_; }
  // Whether a typed value would be taken.
  bool accepts(double typed) const;
  // "1～5,000の範囲で入力してください。": what the field says when it refuses a value.
  QString rangeText() const;

  // Takes over the typed text now, as leaving the field would (without exited()). False when
  // the typed text was refused: a command about to use the field can stop there.
  bool commit();

  bool isEditing() const { return editing_; }

 Q_SIGNALS:
  // The held value changed, by setValue() or by what the user typed.
  void valueChanged(double value);
  // The focus left the field (after the typed text was taken over).
  void exited();
  // Before the field handles a key; see swallowKey().
  void keyPressed(int key, Qt::KeyboardModifiers modifiers);
  void doubleClicked();
  // Typed text was refused (no number, or outside the range); `reason` is shown at the field.
  void refused(const QString& reason);

 protected:
  bool event(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  QString displayText() const;
  QString editText() const;
  void showValue();
  void beginEditing();
  void disableInputMethod();
  QString numberText(double v) const;
  void refuse(const QString& reason);

  QValidator* numberValidator_ = nullptr;
  double value_ = 0.0;
  QString format_;
  int maxLength_ = 32767;
  bool ranged_ = false;
  double lowest_ = 0.0;
  double highest_ = 0.0;
  bool endsExcluded_ = false;
  bool editing_ = false;
  bool swallowKey_ = false;
};

}  // namespace talvo
