#include "util/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "util/database_files.h"

namespace talvo {

namespace {

// What the name leads to: a symbolic link is followed to the file it names (that file is
// replaced, the link stays), also when that file does not exist yet.
QString finalPath(const QString& path) {
  QString target = path;
  for (int hops = 0; hops < 40; ++hops) {
    const QFileInfo info(target);
    if (!info.isSymLink()) return target;
    target = info.symLinkTarget();
  }
  return path;  // a loop: the open below reports it
}

// A device or a FIFO is written to as it is: a file put in its place would take what is meant
// for it (as root, even /dev/null).
std::optional<WriteFailure> writeInPlace(const QString& path, const QString& target,
                                         const QByteArray& bytes) {
  QFile file(target);
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    qint64 done = 0;
    while (done < bytes.size()) {
      const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
      if (n <= 0) break;
      done += n;
    }
    if (done == bytes.size() && file.error() == QFileDevice::NoError) {
      file.close();
      if (file.error() == QFileDevice::NoError) return std::nullopt;
    }
  }
  return WriteFailure{path, file.errorString()};
}

}  // namespace

std::optional<WriteFailure> writeTextFile(const QString& path, const QString& text,
                                          TextEncoding encoding) {
  // Written over, the program's own database would be lost.
  if (!openDatabaseFileNamedBy(path).isEmpty())
    return WriteFailure{path, QStringLiteral("使用中のデータベースのファイルです")};
  const QByteArray bytes = encodeText(text, encoding);
  const QString target = finalPath(path);
  struct stat st {};
  if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return WriteFailure{path, "Is a directory"};
    if (!S_ISREG(st.st_mode)) return writeInPlace(path, target, bytes);
  }
  QSaveFile file(target);
  // The commit renames even when the last bytes, held in the buffer until then, found no room:
  // they are sent and synced first, and a failure there leaves the old file.
  QString syncError;
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()) {
    if (::fsync(file.handle()) != 0)
      syncError = QString::fromLocal8Bit(std::strerror(errno));
    else if (file.commit())
      return std::nullopt;
  }
  WriteFailure failure{path, syncError.isEmpty() ? file.errorString() : syncError};
  file.cancelWriting();
  return failure;
}

}  // namespace talvo
