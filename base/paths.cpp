/*
 * Resolves the program's folders: the data root is $TALVOAI_DATA_ROOT when set, else Qt's generic
 * data location; personal files go to Qt's documents location.
 */
#include "base/paths.h"

#include <QStandardPaths>

namespace talvo {

QString commonDocumentsDir() {
  const QString root = qEnvironmentVariable("TALVOAI_DATA_ROOT");
  if (!root.isEmpty()) return root;
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString personalDir() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

}  // namespace talvo
