#include "core/instance_lock.h"

#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace talvo {

InstanceLock::InstanceLock(const QString& name) {
  QString dir = qEnvironmentVariable("TALVOAI_DATA_ROOT");
  if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  QDir().mkpath(dir);
  path_ = dir + "/" + name + ".lock";
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

bool InstanceLock::tryAcquire() {
  if (fd_ >= 0) return true;
  const QByteArray file = QFile::encodeName(path_);
  const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A lock file we cannot even open must not keep the program from running.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace talvo
