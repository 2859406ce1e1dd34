#include "locks/wait_notice.h"

namespace talvo {

WaitNotice::WaitNotice(db::Connection& connection, CommandHost& host, bool takeInput, int limitMs)
    : connection_(connection), previous_(connection.waitWatch()), limitMs_(limitMs) {
  connection_.setWaitWatch(
      [&host, takeInput](int waitedMs) {
        if (waitedMs < kQuietMs) return true;
        host.show(HostText::StatusPanel2, text(waitedMs));
        host.repaint();
        if (takeInput) host.handleEvents();
        return !host.stopRequested();
      },
      limitMs);
}

WaitNotice::~WaitNotice() { connection_.setWaitWatch(previous_, limitMs_); }

QString WaitNotice::text(int waitedMs) {
  return "他のユーザーのデータベース書き込みの終わりを待っています(" +
         QString::number(waitedMs / 1000) + "秒)。停止で待つのをやめます。";
}

}  // namespace talvo
