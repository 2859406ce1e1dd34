/*
 * For its lifetime, installs a connection wait watch that, after kQuietMs, shows the wait on the
 * host and, when stoppable, ends it on a stop request; the destructor puts the previous watch
 * back.
 */
#include "locks/wait_notice.h"

namespace talvo {

WaitNotice::WaitNotice(db::Connection& connection, CommandHost& host, bool stoppable)
    : connection_(connection),
      previous_(connection.waitWatch()),
      limitMs_(stoppable ? kLongestWaitMs : 0) {
  connection_.setWaitWatch(
      [&host, stoppable](int waitedMs) {
        if (waitedMs < kQuietMs) return true;
        host.show(HostText::StatusPanel2, text(waitedMs, stoppable));
        host.repaint();
        if (!stoppable) return true;
        host.handleEvents();
        // Returning false gives up the wait; true keeps waiting.
        return !host.stopRequested();
      },
      limitMs_);
}

WaitNotice::~WaitNotice() { connection_.setWaitWatch(previous_, limitMs_); }

QString WaitNotice::text(int waitedMs, bool stoppable) {
  return "他のユーザーのデータベース書き込みの終わりを待っています(" +
         QString::number(waitedMs / 1000) + "秒)。" +
         (stoppable ? QStringLiteral("停止で待つのをやめます。") : QString());
}

}  // namespace talvo
