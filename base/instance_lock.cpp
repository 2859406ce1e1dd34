#include "base/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>

#include "base/paths.h"

namespace talvo {

InstanceLock::InstanceLock(const QString& name) {
  // In the data folder, which a desktop session and a cron job of the same user share; the
  // runtime folder is not set for cron, so a lock there would not exclude the two.
  const QString dir = commonDocumentsDir() + "/QRN/TalvoAI";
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
