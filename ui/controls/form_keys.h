// The Enter key of the windows: it moves the focus to the next control (Shift: the previous
// one) and goes no further.
#pragma once

#include <QObject>

class QWidget;

namespace talvo {

class NumEdit;

// Moves the focus from `from` to the next (or previous) control of its window that takes it.
void moveFocusFrom(QWidget* from, bool forward);
// True for Enter and Return.
bool isEnterKey(int key);

// Makes Enter in `field` move the focus on within its window.
void enterMovesFocus(NumEdit* field);

}  // namespace talvo
