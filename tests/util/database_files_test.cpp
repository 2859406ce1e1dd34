#include "util/database_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace talvo {
namespace {

// Every name under which a user could hand an open database (or its side files) to a reader or
// a writer is found; other files, and the file once closed, are not.
TEST(DatabaseFiles, AnOpenDatabaseIsFoundUnderEveryName) {
  QTemporaryDir dir;
  const QString db = QDir(dir.path()).filePath("talvo.sqlite3");
  {
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  ASSERT_TRUE(QFile::link(db, dir.filePath("link.sqlite3")));
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("sub/up")));
  ASSERT_TRUE(QFile::copy(db, dir.filePath("copy.sqlite3")));

  const QString wasCurrent = QDir::currentPath();
  QDir::setCurrent(dir.path());
  // The database layer registers the file's canonical name.
  const QString canonical = QFileInfo(db).canonicalFilePath();
  registerOpenDatabaseFile(canonical);
  const struct {
    const char* name;
    QString path;
    bool found;
  } rows[] = {
      {"itself", db, true},
      {"relative", "talvo.sqlite3", true},
      {"dotted", dir.filePath("sub/../talvo.sqlite3"), true},
      {"link", dir.filePath("link.sqlite3"), true},
      {"through a linked folder", dir.filePath("sub/up/talvo.sqlite3"), true},
      {"its WAL, not there yet", db + "-wal", true},
      {"its shared memory", dir.filePath("sub/up/talvo.sqlite3-shm"), true},
      {"its journal", db + "-journal", true},
      {"a copy", dir.filePath("copy.sqlite3"), false},
      {"a CSV beside it", dir.filePath("talvo.csv"), false},
      {"empty", QString(), false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(openDatabaseFileNamedBy(row.path).isEmpty(), !row.found) << row.name;
  unregisterOpenDatabaseFile(canonical);
  EXPECT_EQ(openDatabaseFileNamedBy(db), QString());
  QDir::setCurrent(wasCurrent);
}

}  // namespace
}  // namespace talvo
