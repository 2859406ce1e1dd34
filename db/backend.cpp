// What both targets share beyond the interface: the cache of tables' column types.
#include "db/backend.h"

namespace talvo::db {

const TableInfo* Backend::table(const QString& name) {
  const QString key = name.toLower();
  auto it = tables_.find(key);
  if (it != tables_.end()) return it->second.get();
  // "sys.x" is a catalog view, not a table of the server.
  std::unique_ptr<TableInfo> info =
      key.startsWith(QLatin1String("sys.")) ? nullptr : loadTable(name);
  const TableInfo* p = info.get();
  tables_[key] = std::move(info);
  return p;
}

}  // namespace talvo::db
