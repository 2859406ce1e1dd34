// Where the platform keeps the folders the program was written for.
#pragma once

#include <QString>

namespace talvo {

// Parent of the data folder: $TALVOAI_DATA_ROOT when set, else the XDG data folder.
QString commonDocumentsDir();
// The user's documents folder.
QString personalDir();

}  // namespace talvo
