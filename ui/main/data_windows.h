// The input data viewer and the data list hang off the main window: created once after it,
// opened by its commands.
#pragma once

namespace talvo {

class TTalvoAI1F;
class TTalvoAIGinF;
class TNNORGListF;

void attachDataWindows(TTalvoAI1F& main, TTalvoAIGinF& viewer, TNNORGListF& list);

}  // namespace talvo
