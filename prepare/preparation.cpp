/*
 * Holds the table preparation tool's work: finding the data folder and configuration file, reading
 * and writing the connection keys, checking the server text and creating the base tables.
 * TablePreparation is driven as connect, tablecheck, makeMissing. connect opens ADOConnection1,
 * tablecheck fills the existence flags from the catalog through Query1, and makeMissing runs the
 * create statements through Query4. The Operator table is created together with its first row in
 * one transaction. lastError_ holds the text of the step that failed last.
 */
#include "prepare/preparation.h"

#include <QDir>
#include <QFile>

#include "base/config.h"
#include "base/paths.h"
#include "schema/tables.h"
#include "util/format.h"
#include "util/ini_file.h"

namespace talvo {

// Each level is created before the next one is appended, and the result becomes the current
// directory, so relative paths used later resolve inside it.
QString prepareDataFolder() {
  QString dir = commonDocumentsDir() + "/QRN";
  QDir().mkpath(dir);
  dir += "/TalvoAI";
  QDir().mkpath(dir);
  QDir::setCurrent(dir);
  return dir;
}

QString configFilePathIn(const QString& dataDir) { return dataDir + "/" + kConfigFileName; }

std::optional<ConnectionFields> readToolConfig(const QString& path) {
  IniFile ini(path);
  if (!ini.exists()) return std::nullopt;
  ConnectionFields f;
  f.database = ini.readString("System", "DBNAME", tooldefaults::kDatabase);
  f.user = ini.readString(kConfigSection, "USER", tooldefaults::kUser);
  f.password = ini.readString(kConfigSection, "PASS", tooldefaults::kPassword);
  f.server = ini.readString(kConfigSection, "SERVER", defaults::kServerToolKeyMissing);
  return f;
}

int configuredConnectTimeout(const QString& path) {
  // A missing file or key reads as empty: the default.
  return db::connectTimeoutSetting(
      IniFile(path).readString(kConfigSection, kConnectTimeoutKey, QString()));
}

// The file is opened for appending, so on an existing file the line is added at the end. The call
// also fails when fewer bytes are written than were encoded, or when the flush fails.
bool createinifile(const QString& path, const QString& line) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  const QByteArray bytes = (line + "\r\n").toUtf8();
  return file.write(bytes) == bytes.size() && file.flush();
}

bool setinifile(const QString& path, const ConnectionFields& fields) {
  IniFile ini(path);
  if (!ini.exists()) return false;
  ini.writeString(kConfigSection, "DBNAME", fields.database);
  ini.writeString(kConfigSection, "USER", fields.user);
  ini.writeString(kConfigSection, "PASS", fields.password);
  ini.writeString(kConfigSection, "SERVER", fields.server);
  return ini.save();
}

QString connectionString(const ConnectionFields& f) {
  return "Provider=SQLOLEDB.1;Initial Catalog=" + f.database + ";" + "Password=" + f.password +
         ";" + "Persist Security Info=true;" + "User ID=" + f.user + ";" +
         "Data Source=" + f.server + ";";
}

// Examples: "host:5432" contains ':' and is refused, "srv\inst" passes as a named instance, and ""
// passes as the embedded database.
QString serverTextError(const QString& server) {
  const QString text = server.trimmed();
  if (text.isEmpty() || text.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive) ||
      text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
      text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
    return {};
  // A named instance has no port and no path: anything with ':' or '/' is a host:port or a file
  // typed without its form, and a bare word is a host name.
  if (text.contains(u'\\') && !text.contains(u':') && !text.contains(u'/')) return {};
  return QString::fromUtf8(
             "サーバー名「%1」は使えません。PostgreSQL は postgresql://ホスト:ポート、"
             "組み込みデータベースは空欄(データフォルダの DBNAME.sqlite3)"
             "または sqlite:ファイルのパス で指定してください。")
      .arg(text);
}

QString firstOperatorStatement(const QString& timeStampText) {
  return "insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
         "values (1,'111','507193','管理者','Manager','システム',1,'" +
         timeStampText + "'" + ",0 )";
}

TablePreparation::TablePreparation() { labelini(); }

bool TablePreparation::connect(const ConnectionFields& fields, const QString& dataDir,
                               bool createIfMissing) {
  lastError_.clear();
  connectedTo_.clear();
  // The server text is checked before any connection attempt, so a refused form never reaches the
  // database layer.
  lastError_ = serverTextError(fields.server);
  if (!lastError_.isEmpty()) return false;
  try {
    db::ConnectionSettings settings{fields.server, fields.database, fields.user, fields.password,
                                    dataDir};
    // The timeout comes from the configuration file in dataDir, not from fields.
    settings.connectTimeout = configuredConnectTimeout(configFilePathIn(dataDir));
    settings.createIfMissing = createIfMissing;
    const db::ServerAddress address = db::parseServer(settings);
    ADOConnection1.open(settings);
    // For SQLite this is the file path; otherwise it takes the form "host:5432 / name".
    connectedTo_ =
        address.kind == db::BackendKind::Sqlite
            ? address.sqlitePath
            : address.host + ":" + QString::number(address.port) + " / " + fields.database;
    return true;
  } catch (const db::DbError& e) {
    lastError_ = e.text();
    if (lastError_.trimmed().isEmpty()) lastError_ = QStringLiteral("Unknown database error");
    // The reason is shown and logged: a server that echoes what it was given must not show the
    // password with it.
    if (fields.password.size() >= 3) lastError_.replace(fields.password, QStringLiteral("****"));
    return false;
  }
}

void TablePreparation::close() {
  connectedTo_.clear();
  Query1.close();
  Query4.close();
  ADOConnection1.close();
}

// i counts from 1, while baseTables() is indexed from 0.
QString TablePreparation::name(int i) const { return schema::baseTables().at(i - 1).name; }

QString TablePreparation::statement(int i) const {
  return schema::createStatement(schema::baseTables().at(i - 1));
}

bool TablePreparation::anyMissing() const {
  for (bool e : exists_)
    if (!e) return true;
  return false;
}

void TablePreparation::labelini() { exists_.fill(false); }

// Returns false without setting lastError_ when not connected. Flags are only ever set to true
// here, so labelini must clear them before a fresh check.
bool TablePreparation::tablecheck() {
  if (!connected()) return false;
  QStringList quoted;
  for (int i = 1; i <= kTableCount; ++i) quoted << "'" + name(i) + "'";
  try {
    Query1.close();
    // Only user tables (XTYPE 'U') whose names are in the list come back. The match back to
    // positions is an exact, case-sensitive comparison.
    Query1.setSql("SELECT NAME AS TABLE_NAME FROM dbo.sysobjects WHERE XTYPE = 'U' and NAME in ( " +
                  quoted.join(",") + " ) ORDER BY TABLE_NAME");
    Query1.open();
    for (; !Query1.eof(); Query1.next()) {
      const QString found = Query1.asString("TABLE_NAME");
      for (int i = 1; i <= kTableCount; ++i)
        if (name(i) == found) exists_[static_cast<size_t>(i - 1)] = true;
    }
    Query1.close();
    return true;
  } catch (const db::DbError& e) {
    lastError_ = e.text();
    return false;
  }
}

void TablePreparation::execute(const QString& sql) {
  Query4.close();
  Query4.setSql(sql);
  Query4.execSql();
}

// The table and its first operator go in together: an Operator table left without anyone in it
// would never get one, because only a missing table receives the first operator.
void TablePreparation::createOperatorTable(int i) {
  // BEGIN TRANSACTION runs outside the try, so a failure to begin propagates without a rollback
  // attempt.
  execute("BEGIN TRANSACTION");
  try {
    execute(statement(i));
    execute(firstOperatorStatement(timeStamp()));
    execute("COMMIT");
  } catch (const db::DbError&) {
    try {
      // A rollback is sent only while the connection reports an open transaction. A failed
      // rollback is swallowed so that the first DbError is the one rethrown.
      if (ADOConnection1.transactionCount() > 0) execute("ROLLBACK");
    } catch (const db::DbError&) {
      // The original error is the one to report.
    }
    throw;
  }
}

// Tables are visited in position order, and those already present are skipped. A table created
// here gets its flag set, so a second call leaves it alone. operatorInserted is true only when the
// Operator table was created in this call.
TablePreparation::MakeResult TablePreparation::makeMissing() {
  MakeResult result;
  for (int i = 1; i <= kTableCount; ++i) {
    if (exists(i)) continue;
    try {
      if (name(i) == "Operator") {
        createOperatorTable(i);
        result.operatorInserted = true;
      } else {
        execute(statement(i));
      }
    } catch (const db::DbError& e) {
      // The tables created before the failure stay in created and keep their flags.
      result.ok = false;
      result.failedTable = name(i);
      result.error = e.text();
      lastError_ = result.error;
      return result;
    }
    exists_[static_cast<size_t>(i - 1)] = true;
    result.created << name(i);
  }
  return result;
}

}  // namespace talvo
