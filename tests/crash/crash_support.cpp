/*
 * Shared plumbing for the crash tests: one binary runs either as the gtest parent or, given
 * "--child", as the process the parent starts and kills. The child appends each step to a Journal,
 * which aborts on a failed write and syncs each line to disk. killChildAfter starts the child,
 * waits for its first output, lets the caller choose the moment and sends SIGKILL. The parent then
 * checks the SQLite file with sqliteIntegrity.
 */
#include "tests/crash/crash_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>
#include <string>

#include "base/seams.h"

namespace talvo::test {

Journal::Journal(const QString& path) : file_(path) {
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) std::abort();
}

// Flush moves Qt's buffer to the file; fsync then puts the line on disk before the child starts
// its next step.
void Journal::write(const QString& line) {
  const QByteArray bytes = (line + "\n").toUtf8();
  if (file_.write(bytes) != bytes.size() || !file_.flush()) std::abort();
  ::fsync(file_.handle());
}

int crashTestMain(int argc, char** argv, int (*child)(const QStringList&)) {
  if (argc > 1 && std::string(argv[1]) == "--child") {
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    SilentDialogs silent;
    setDialogs(&silent);
    return child(args);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed the gtest flags from argc and argv.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

void killChildAfter(const QStringList& args, const std::function<void()>& beforeKill) {
  QProcess child;  // its destructor kills a child left running by a failed assertion
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child never got ready";
  beforeKill();
  // A fatal failure inside beforeKill only leaves the lambda, so it is checked here; the QProcess
  // destructor then kills the child.
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(child.state(), QProcess::Running)
      << "the child ended by itself, code " << child.exitCode();
  child.kill();
  ASSERT_TRUE(child.waitForFinished(10000));
}

bool connectChild(TPROCF& procf, const QStringList& where) {
  procf.cmdmode = true;
  procf.connectRetryPauseMs = 0;
  procf.cfgserver = where[0];
  procf.cfgdatabase = where[1];
  procf.cfguser = where[2];
  procf.cfgpassword = where[3];
  procf.datadir = where[4];
  return procf.zrkconnect();
}

QString sqliteIntegrity(const QString& path) {
  sqlite3* db = nullptr;
  QString result;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    result = "cannot open: " + QString::fromUtf8(sqlite3_errmsg(db));
  } else {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    // st is null when prepare fails. Each row of the check is appended, so a sound file gives
    // exactly "ok".
    while (st && sqlite3_step(st) == SQLITE_ROW)
      result += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace talvo::test
