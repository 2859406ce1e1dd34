// The single-instance guard: an advisory lock held for the life of the process, so a crashed
// process never leaves a stale lock behind.
#pragma once

#include <QString>

namespace talvo {

class InstanceLock {
 public:
  // name: the lock's name ("TALVOAI"). The lock file lives in $TALVOAI_DATA_ROOT when set (so
  // tests and shared installations each have their own), else in the user's runtime folder.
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
