// The single-instance guard: an advisory lock held for the life of the process, so a crashed
// process never leaves a stale lock behind.
#pragma once

#include <QString>

namespace talvo {

class InstanceLock {
 public:
  // name: the lock's name ("TALVOAI"). The lock file lives in the data folder, which a desktop
  // session and a cron job share (and each test's own data root gives it its own).
  explicit InstanceLock(const QString& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock; false when another process holds it.
  bool tryAcquire();
  QString path() const { return path_; }

 private:
  QString path_;
  int fd_ = -1;
};

}  // namespace talvo
