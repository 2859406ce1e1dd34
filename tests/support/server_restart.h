// The test server stopped and started again, as an outage the programs must live through: its
// cluster is found from a connection to it and driven with pg_ctl, as its owner.
#pragma once

#include <QString>

#include "db/database.h"

namespace talvo::testsupport {

class ServerRestart {
 public:
  // Reads where the server keeps its cluster through `connection`; usable() is false when the
  // cluster or pg_ctl cannot be reached from here.
  explicit ServerRestart(db::Connection& connection);
  // Starts the server again when a test ended with it stopped.
  ~ServerRestart();
  ServerRestart(const ServerRestart&) = delete;
  ServerRestart& operator=(const ServerRestart&) = delete;

  bool usable() const { return !dataDir_.isEmpty(); }
  // Fast shutdown: every session is ended with the server's notice, as an administrator's stop.
  bool stop();
  // The same server as before (its options kept in postmaster.opts); waits until it answers.
  bool start();

 private:
  bool pgCtl(const QStringList& arguments);
  QString dataDir_;
  QString options_;
  bool stopped_ = false;
};

}  // namespace talvo::testsupport
