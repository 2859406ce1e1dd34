/*
 * Moves keyboard focus the way Tab does, within one window. enterMovesFocus hooks a NumEdit so
 * that Enter moves on and Shift+Enter moves back, and the key itself is consumed.
 */
#include "ui/controls/form_keys.h"

#include <QApplication>
#include <QKeyEvent>

#include "ui/controls/num_edit.h"

namespace talvo {

void moveFocusFrom(QWidget* from, bool forward) {
  QWidget* next = forward ? from->nextInFocusChain() : from->previousInFocusChain();
  // Skips controls that take no Tab focus, are disabled or hidden, or sit in another window. If
  // the walk comes back to `from`, nothing moves.
  while (next && next != from &&
         (!(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() || !next->isVisible() ||
          next->window() != from->window()))
    next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
  if (next && next != from) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

void enterMovesFocus(NumEdit* field) {
  QObject::connect(field, &NumEdit::keyPressed, field,
                   [field](int key, Qt::KeyboardModifiers modifiers) {
                     if (!isEnterKey(key)) return;
                     // NumEdit then accepts the key without passing it on to QLineEdit, so Enter
                     // goes no further.
                     field->swallowKey();
                     moveFocusFrom(field, !(modifiers & Qt::ShiftModifier));
                   });
}

}  // namespace talvo
