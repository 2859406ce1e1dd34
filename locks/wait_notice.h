// While a command runs, a statement that waits for another user's lock on the database says so
// on the command's host, keeps the window painting and gives up when the host's stop is pressed,
// instead of freezing the window without a word until the wait runs out.
#pragma once

#include "base/command_host.h"
#include "db/database.h"

namespace talvo {

class WaitNotice {
 public:
  // The longest a wait that can be stopped lasts, stop or not: a window left alone does not wait
  // for ever. A wait that cannot be stopped keeps the connection's lock wait.
  static constexpr int kLongestWaitMs = 120000;
  // Waits shorter than this go by unannounced.
  static constexpr int kQuietMs = 500;

  // `stoppable`: the host's pending events are handled too, so its stop box takes clicks, and
  // the wait may last up to kLongestWaitMs; only where the command has disabled what could start
  // another statement meanwhile.
  WaitNotice(db::Connection& connection, CommandHost& host, bool stoppable);
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

  // The text shown after `waitedMs` of waiting.
  static QString text(int waitedMs, bool stoppable);

 private:
  db::Connection& connection_;
  db::Connection::WaitWatch previous_;
  int limitMs_;  // 0: the connection's lock wait
};

}  // namespace talvo
