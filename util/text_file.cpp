#include "util/text_file.h"

#include <QSaveFile>

namespace talvo {

std::optional<WriteFailure> writeTextFile(const QString& path, const QString& text,
                                          TextEncoding encoding) {
  const QByteArray bytes = encodeText(text, encoding);
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
    return std::nullopt;
  WriteFailure failure{path, file.errorString()};
  file.cancelWriting();
  return failure;
}

}  // namespace talvo
