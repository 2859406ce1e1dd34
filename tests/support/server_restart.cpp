/*
 * Finds the cluster of the server a connection reaches and stops or starts it with pg_ctl, passing
 * back the options recorded in postmaster.opts so a restart brings up the same server. The
 * constructor leaves dataDir_ empty when pg_ctl, the file or its options are missing, and stop()
 * and start() then return false. stopped_ is set by a successful stop and cleared by a successful
 * start, so the destructor restarts only a server this object stopped.
 */
#include "tests/support/server_restart.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace talvo::testsupport {

namespace {

const QString kPgCtl = QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl");

}  // namespace

ServerRestart::ServerRestart(db::Connection& connection) {
  if (!QFileInfo::exists(kPgCtl)) return;
  db::Query q(connection);
  q.setSql("select setting from pg_settings where name = 'data_directory'");
  q.open();
  const QString dir = q.asString("setting");
  QFile opts(dir + "/postmaster.opts");
  if (!opts.open(QIODevice::ReadOnly)) return;
  // The server's own command line: the program, then its quoted options.
  const QString line = QString::fromUtf8(opts.readAll()).trimmed();
  const qsizetype firstOption = line.indexOf(u' ');
  if (firstOption < 0) return;
  // Everything after the program's path, e.g. `"-D" "/data"` from `/bin/postgres "-D" "/data"`,
  // goes back to pg_ctl through -o.
  options_ = line.mid(firstOption + 1);
  dataDir_ = dir;
}

ServerRestart::~ServerRestart() {
  if (stopped_) start();
}

bool ServerRestart::pgCtl(const QStringList& arguments) {
  QProcess p;
  // The cluster belongs to its owner; a root test runs pg_ctl as that user.
  if (::geteuid() == 0)
    p.start(QStringLiteral("runuser"),
            QStringList{"-u", QFileInfo(dataDir_).owner(), "--", kPgCtl} + arguments);
  else
    p.start(kPgCtl, arguments);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool ServerRestart::stop() {
  if (!usable()) return false;
  stopped_ = pgCtl({"-D", dataDir_, "-m", "fast", "-w", "stop"});
  return stopped_;
}

bool ServerRestart::start() {
  if (!usable()) return false;
  const bool started =
      pgCtl({"-D", dataDir_, "-w", "-l", dataDir_ + "/restart.log", "-o", options_, "start"});
  if (started) stopped_ = false;
  return started;
}

}  // namespace talvo::testsupport
