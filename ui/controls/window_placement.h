// Where the programs' windows open.
#pragma once

class QWidget;

namespace talvo {

// Moves the window so that its frame is centred on the available area of its screen (the
// primary screen before it is shown).
void centreOnScreen(QWidget& window);

// Moves the window, and shrinks it when it is larger, so that its frame lies inside the
// available area of the screen it is on (the nearest one when it is on none).
void keepOnScreen(QWidget& window);

}  // namespace talvo
