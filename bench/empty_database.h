// The empty embedded database a benchmark starts from, made the way the set-up command makes
// it: by SQLite, through the database layer, never as a file of the benchmark's own.
#pragma once

#include <QFileInfo>
#include <QString>

#include "db/database.h"

namespace talvo::bench {

inline void createEmptySqlite(const QString& path) {
  db::ConnectionSettings settings;
  settings.server = "sqlite:" + QFileInfo(path).absoluteFilePath();
  settings.dataDir = QFileInfo(path).absolutePath();
  settings.createIfMissing = true;
  db::Connection().open(settings);
}

}  // namespace talvo::bench
