// What every crash test shares: the child's journal, its data module, its kill and the SQLite
// file's own check.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>

#include "datamodule/procf.h"

namespace talvo::test {

// The child's record of what it starts and finishes, each line on disk before it goes on, so
// that the parent knows which states a kill may have left.
class Journal {
 public:
  explicit Journal(const QString& path);
  void write(const QString& line);

 private:
  QFile file_;
};

// The main() of a crash test: "--child ARGS..." runs `child` with ARGS (the process the test
// starts and kills) under the unattended dialogs, anything else the test itself.
int crashTestMain(int argc, char** argv, int (*child)(const QStringList&));

// The child's data module in command-line mode, connected to the database that `where` names:
// SERVER DBNAME USER PASS DATADIR. False when the connection does not open.
bool connectChild(TPROCF& procf, const QStringList& where);

// Starts this program as the child ("--child" followed by `args`), waits for its first line
// (it is ready), lets `beforeKill` choose the moment and kills it with SIGKILL. A fatal test
// failure when the child does not start, never gets ready, or has ended by itself; call it
// under ASSERT_NO_FATAL_FAILURE.
void killChildAfter(const QStringList& args, const std::function<void()>& beforeKill);

// PRAGMA integrity_check of an SQLite file: "ok", or what is wrong.
QString sqliteIntegrity(const QString& path);

}  // namespace talvo::test
