// What every crash test shares: the child's journal and the SQLite file's own check.
#pragma once

#include <QFile>
#include <QString>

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

// PRAGMA integrity_check of an SQLite file: "ok", or what is wrong.
QString sqliteIntegrity(const QString& path);

}  // namespace talvo::test
