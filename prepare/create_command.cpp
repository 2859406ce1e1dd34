/*
 * Runs the tool's non-interactive set-up: it parses -S, -d, -U and -P, connects, writes the
 * configuration file and creates the missing base tables. Each value comes from the command line
 * first, then from the existing configuration file, then from the tool's defaults. Every step
 * reports on out. The first failure writes its reason on err and ends with status 1, while a bad
 * argument ends with 2.
 */
#include "prepare/create_command.h"

#include <QFileInfo>

#include "base/config.h"
#include "prepare/preparation.h"

namespace talvo {

namespace {

constexpr const char* kUsage =
    "usage: tlvprepare --create [-S server] [-d database] [-U user] [-P password]";

}  // namespace

bool isCreateCommand(const QStringList& arguments) { return arguments.contains("--create"); }

int runCreateCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
  std::optional<QString> server, database, user, password;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // --create may stand anywhere and is skipped; every other argument must be one of the four
    // flags followed by its value.
    if (a == "--create") continue;
    std::optional<QString>* target = a == "-S"   ? &server
                                     : a == "-d" ? &database
                                     : a == "-U" ? &user
                                     : a == "-P" ? &password
                                                 : nullptr;
    // A flag given as the last argument has no value: a lone "-S" prints "-S needs a value". A
    // repeated flag is accepted, and its last value wins.
    if (!target || i + 1 >= arguments.size()) {
      err << (target ? "tlvprepare: " + a + " needs a value" : "tlvprepare: unknown argument " + a)
          << "\n"
          << kUsage << "\n";
      return 2;
    }
    *target = arguments[++i];
  }

  const QString dataDir = prepareDataFolder();
  const QString iniPath = configFilePathIn(dataDir);
  // When the file exists, readToolConfig fills its missing keys with these same fallbacks, so the
  // command line overrides only the values it names.
  ConnectionFields fields = readToolConfig(iniPath).value_or(
      ConnectionFields{defaults::kServerToolKeyMissing, tooldefaults::kDatabase,
                       tooldefaults::kUser, tooldefaults::kPassword});
  if (server) fields.server = *server;
  if (database) fields.database = *database;
  if (user) fields.user = *user;
  if (password) fields.password = *password;

  TablePreparation prep;
  // true lets an embedded database file that does not exist yet be created.
  if (!prep.connect(fields, dataDir, true)) {
    err << "tlvprepare: cannot connect to database \"" << fields.database << "\" on \""
        << fields.server << "\" as \"" << fields.user << "\": " << prep.lastError().trimmed()
        << "\n";
    return 1;
  }
  out << "connected to database \"" << fields.database << "\" on \"" << fields.server << "\" ("
      << prep.connectedTo() << ")\n";

  // The file is written only after a successful connect, so a failed connect leaves it as it was.
  // A missing file is started with a [SYSTEM] line because setinifile refuses a file that does not
  // exist.
  if (!QFileInfo::exists(iniPath) && !createinifile(iniPath, "[SYSTEM]")) {
    err << "tlvprepare: cannot create the configuration file " << iniPath << "\n";
    return 1;
  }
  if (!setinifile(iniPath, fields)) {
    err << "tlvprepare: cannot write the configuration file " << iniPath << "\n";
    return 1;
  }
  out << "configuration written to " << iniPath << "\n";

  // tablecheck must run before makeMissing: the existence flags start false, so without it every
  // table would count as missing.
  if (!prep.tablecheck()) {
    err << "tlvprepare: cannot read the table list: " << prep.lastError().trimmed() << "\n";
    return 1;
  }
  QStringList present;
  for (int i = 1; i <= TablePreparation::kTableCount; ++i)
    if (prep.exists(i)) present << prep.name(i);
  if (!present.isEmpty())
    out << "already present, left as they are: " << present.join(", ") << "\n";

  const TablePreparation::MakeResult result = prep.makeMissing();
  for (const QString& table : result.created) out << "created table " << table << "\n";
  if (result.operatorInserted) out << "registered the first operator: 1 (Manager)\n";
  if (!result.ok) {
    err << "tlvprepare: creating table " << result.failedTable
        << " failed: " << result.error.trimmed() << "\n";
    return 1;
  }
  // Nothing created here means every base table was already present.
  if (result.created.isEmpty()) out << "nothing to create: all base tables exist\n";
  return 0;
}

}  // namespace talvo
