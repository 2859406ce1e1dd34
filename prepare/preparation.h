// The table preparation tool's work, apart from its window: the configuration file it shares
// with the main program, the check of the eleven base tables and their creation together with
// the first operator. The window and the non-interactive mode both drive it.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "db/database.h"

namespace talvo {

// What the tool reads for a key the configuration file lacks.
namespace tooldefaults {
inline constexpr const char* kDatabase = "TALVO";
inline constexpr const char* kUser = "utkmjx";
inline constexpr const char* kPassword = "qzv-7391";
}  // namespace tooldefaults

// The four values of the connection panel and of the configuration file.
struct ConnectionFields {
  QString server;
  QString database;
  QString user;
  QString password;
};

// The data folder as the main program fixes it (each level created when missing), made the
// current directory.
QString prepareDataFolder();
QString configFilePathIn(const QString& dataDir);

// The file's four values with the tool's fallbacks; empty optional when the file is missing.
std::optional<ConnectionFields> readToolConfig(const QString& path);
// CONNECT_TIMEOUT of the file at `path` in seconds, the default when the file or key is missing.
// The window's and the set-up mode's connects both wait that long for an answer.
int configuredConnectTimeout(const QString& path);
// Appends one line (CR LF), creating the file when missing. False when it cannot be written.
bool createinifile(const QString& path, const QString& line);
// Writes the four keys into section SYSTEM, only when the file exists. False when the file is
// missing or cannot be written.
bool setinifile(const QString& path, const ConnectionFields& fields);

// The connection text in the server's historical form (the same as the main program's).
QString connectionString(const ConnectionFields& fields);

// Empty when the connection layer reads `server` as the database it names: empty (the embedded
// database), sqlite:PATH, postgresql://HOST[:PORT], or a named instance (HOST\\INSTANCE) the
// embedded database stands in for. Otherwise the refusal: a host or path typed without its
// form would open a new local database instead of the one meant.
QString serverTextError(const QString& server);

// "insert into operator (...) values (1,'111','507193','管理者','Manager','システム',1,'<now>',0 )"
QString firstOperatorStatement(const QString& timeStampText);

class TablePreparation {
 public:
  static constexpr int kTableCount = 11;

  TablePreparation();
  TablePreparation(const TablePreparation&) = delete;
  TablePreparation& operator=(const TablePreparation&) = delete;

  // Opens the database the fields name. False with the provider's text in lastError().
  // createIfMissing: an embedded database file that does not exist yet is made (the set-up
  // command); otherwise it is a connection error.
  bool connect(const ConnectionFields& fields, const QString& dataDir,
               bool createIfMissing = false);
  void close();
  bool connected() const { return ADOConnection1.isOpen(); }
  const QString& lastError() const { return lastError_; }
  // Where the open connection leads: the embedded file's path, or server and database name.
  const QString& connectedTo() const { return connectedTo_; }

  // Position i = 1..11 in the fixed order Proj ... NNR.
  QString name(int i) const;
  QString statement(int i) const;
  bool exists(int i) const { return exists_.at(static_cast<size_t>(i - 1)); }
  bool anyMissing() const;

  // Every existence flag false.
  void labelini();
  // Reads which of the eleven tables exist (exact name match on the catalog's answer).
  // False with lastError() when the catalog query fails.
  bool tablecheck();

  struct MakeResult {
    bool ok = true;
    QString failedTable;  // the table whose statement failed
    QString error;        // the provider's text
    QStringList created;  // in creation order
    bool operatorInserted = false;
  };
  // Creates each missing table in order and, with Operator, the first operator; stops at the
  // first failure, keeping what was created before.
  MakeResult makeMissing();

  db::Connection ADOConnection1;
  db::Query Query1{ADOConnection1};  // table check
  db::Query Query4{ADOConnection1};  // creating statements

 private:
  void execute(const QString& sql);
  void createOperatorTable(int i);

  std::array<bool, kTableCount> exists_{};
  QString lastError_;
  QString connectedTo_;
};

}  // namespace talvo
