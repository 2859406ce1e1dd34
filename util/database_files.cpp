#include "util/database_files.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <optional>
#include <utility>

namespace talvo {

namespace {

QMutex& registryLock() {
  static QMutex lock;
  return lock;
}

QStringList& registry() {
  static QStringList paths;
  return paths;
}

std::optional<std::pair<dev_t, ino_t>> identity(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

void registerOpenDatabaseFile(const QString& path) {
  const QMutexLocker locked(&registryLock());
  registry().append(path);
}

void unregisterOpenDatabaseFile(const QString& path) {
  const QMutexLocker locked(&registryLock());
  registry().removeOne(path);
}

QString openDatabaseFileNamedBy(const QString& path) {
  QStringList open;
  {
    const QMutexLocker locked(&registryLock());
    open = registry();
  }
  if (open.isEmpty() || path.isEmpty()) return {};
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // A file not there yet can still be named by its path, through a link to its folder too.
  const QFileInfo info(absolute);
  const QString canonicalFolder = QFileInfo(info.absolutePath()).canonicalFilePath();
  const QString named =
      canonicalFolder.isEmpty() ? absolute : canonicalFolder + u'/' + info.fileName();
  const auto id = identity(absolute);
  for (const QString& db : open) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const QString file = db + QLatin1String(suffix);
      if (named == file) return db;
      // A hard link is the same file under any name.
      if (id && identity(file) == id) return db;
    }
  }
  return {};
}

}  // namespace talvo
