// The input data viewer and the data list hang off the main window: created once after it,
// opened by its commands.
#pragma once

namespace talvo {

class TTalvoAI1F;
class TTalvoAIGinF;
class TNNORGListF;
class TTalvoAIIFF;

void attachDataWindows(TTalvoAI1F& main, TTalvoAIGinF& viewer, TNNORGListF& list);
// The data interface window behind the main window's "I/F" command, with the list it opens.
void attachInterfaceWindow(TTalvoAI1F& main, TTalvoAIIFF& window, TNNORGListF& list);

}  // namespace talvo
