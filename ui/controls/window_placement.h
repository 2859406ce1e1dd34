// Where the programs' windows open.
#pragma once

class QWidget;

namespace talvo {

// Moves the window so that its frame is centred on the available area of its screen (the
// primary screen before it is shown).
void centreOnScreen(QWidget& window);

}  // namespace talvo
