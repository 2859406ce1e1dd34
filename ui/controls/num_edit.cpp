#include "ui/controls/num_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "util/format.h"

namespace talvo {

namespace {

constexpr int kUnlimited = 32767;

// Sign, digits, decimal point, exponent: every prefix of a number passes, so typing is never
// blocked half-way; whether the whole text is a number is decided when it is taken over.
const QRegularExpression& numberChars() {
  static const QRegularExpression re(QStringLiteral("[+-]?[0-9]*(\\.[0-9]*)?([eE][+-]?[0-9]*)?"));
  return re;
}

// Focus lost to a popup menu or to another window comes back to the field: not a leave.
bool leavesField(Qt::FocusReason reason) {
  return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
}

std::optional<double> parseTyped(const QString& text) {
  if (text.trimmed().isEmpty()) return 0.0;
  const std::optional<long double> parsed = parseNumber(text);
  if (!parsed) return std::nullopt;
  const auto d = static_cast<double>(*parsed);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

NumEdit::NumEdit(QWidget* parent)
    : QLineEdit(parent), numberValidator_(new QRegularExpressionValidator(numberChars(), this)) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
  disableInputMethod();
  showValue();
}

double NumEdit::value() const {
  if (editing_ && isModified()) {
    const std::optional<double> typed = parseTyped(text());
    if (typed && accepts(*typed)) return *typed;
  }
  return value_;
}

void NumEdit::setValue(double value) {
  const bool changed = !(value == value_);
  value_ = value;
  if (editing_) {
    QLineEdit::setMaxLength(std::max(maxLength_, static_cast<int>(editText().size())));
    setText(editText());
    setModified(false);
  } else {
    showValue();
  }
  if (changed) Q_EMIT valueChanged(value_);
}

void NumEdit::setDisplayFormat(const QString& pattern) {
  format_ = pattern;
  if (!editing_) showValue();
}

void NumEdit::setMaxLength(int length) {
  maxLength_ = std::clamp(length, 0, kUnlimited);
  if (maxLength_ == 0) maxLength_ = kUnlimited;
  if (editing_) QLineEdit::setMaxLength(std::max(maxLength_, static_cast<int>(text().size())));
}

void NumEdit::setRange(double lowest, double highest, bool endsExcluded) {
  ranged_ = true;
  lowest_ = std::min(lowest, highest);
  highest_ = std::max(lowest, highest);
  endsExcluded_ = endsExcluded;
}

bool NumEdit::accepts(double typed) const {
  if (!ranged_) return true;
  return endsExcluded_ ? typed > lowest_ && typed < highest_
                       : typed >= lowest_ && typed <= highest_;
}

QString NumEdit::numberText(double v) const {
  return format_.isEmpty() ? formatGeneral(v) : formatFloat(format_, v);
}

QString NumEdit::rangeText() const {
  if (!ranged_) return QString();
  const QString low = numberText(lowest_), high = numberText(highest_);
  QString text = low + QStringLiteral("～") + high + QStringLiteral("の範囲で入力してください。");
  if (endsExcluded_) text += "(" + low + "," + high + "は不可)";
  return text;
}

void NumEdit::refuse(const QString& reason) {
  // Said at the field, without a box: the focus is on its way elsewhere (a click, Tab, Enter).
  // A tip hides when the focus changes, so it is shown once the change is over.
  QTimer::singleShot(0, this, [this, reason] {
    if (isVisible()) QToolTip::showText(mapToGlobal(QPoint(0, height())), reason, this);
  });
  Q_EMIT refused(reason);
}

bool NumEdit::commit() {
  if (!editing_ || !isModified()) return true;
  // Text that is no number, or a number out of range, leaves the previous value in place.
  const std::optional<double> typed = parseTyped(text());
  if (typed && accepts(*typed)) {
    setValue(*typed);
    return true;
  }
  setValue(value_);
  refuse(typed ? rangeText() : QStringLiteral("数値を入力してください。"));
  return false;
}

QString NumEdit::displayText() const {
  return format_.isEmpty() ? formatGeneral(value_) : formatFloat(format_, value_);
}

QString NumEdit::editText() const { return formatGeneral(value_); }

void NumEdit::showValue() {
  setValidator(nullptr);
  QLineEdit::setMaxLength(kUnlimited);
  setText(displayText());
  setModified(false);
  setCursorPosition(0);
}

void NumEdit::beginEditing() {
  editing_ = true;
  const QString plain = editText();
  // A value that came in longer than the limit must still be shown whole.
  QLineEdit::setMaxLength(std::max(maxLength_, static_cast<int>(plain.size())));
  setText(plain);
  setModified(false);
  setValidator(numberValidator_);
}

void NumEdit::disableInputMethod() { setAttribute(Qt::WA_InputMethodEnabled, false); }

bool NumEdit::event(QEvent* e) {
  const bool result = QLineEdit::event(e);
  if (e->type() == QEvent::ReadOnlyChange) {
    // QLineEdit switches the input method back on with every read-only change.
    disableInputMethod();
    if (isReadOnly() && editing_) {
      commit();
      editing_ = false;
      showValue();
    } else if (!isReadOnly() && !editing_ && hasFocus()) {
      beginEditing();
    }
  }
  return result;
}

void NumEdit::focusInEvent(QFocusEvent* e) {
  // The plain number goes in before QLineEdit selects all on a Tab entry.
  if (!editing_ && !isReadOnly()) beginEditing();
  disableInputMethod();
  QLineEdit::focusInEvent(e);
}

void NumEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  if (!leavesField(e->reason())) return;
  if (editing_) {
    commit();
    editing_ = false;
    showValue();
  }
  Q_EMIT exited();
}

void NumEdit::keyPressEvent(QKeyEvent* e) {
  swallowKey_ = false;
  Q_EMIT keyPressed(e->key(), e->modifiers());
  if (swallowKey_) {
    swallowKey_ = false;
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void NumEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  QLineEdit::mouseDoubleClickEvent(e);
  Q_EMIT doubleClicked();
}

}  // namespace talvo
