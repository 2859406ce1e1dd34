// talvosql: a small console in the manner of sqlcmd. Runs statements in the server's dialect
// through the programs' own database layer and prints each result set as CSV.
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <cstdio>

#include "base/paths.h"
#include "datamodule/procf.h"
#include "util/format.h"
#include "util/ini_file.h"
#include "util/line_reader.h"

namespace {

using talvo::db::FieldType;
using talvo::db::Query;

// Errors go to stderr, so the CSV on stdout stays usable when redirected.
void printErr(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

void printOut(const QString& text) { std::fputs(text.toUtf8().constData(), stdout); }

// Batches are separated by lines holding GO alone.
QStringList splitBatches(const QString& text) {
  QStringList batches;
  QString current;
  // Text is split on '\n' only, so a CRLF script's GO line ends in '\r', which the trailing \s*
  // still matches. A GO as the first or last line leaves an empty batch, which splitStatements
  // turns into no statements.
  static const QRegularExpression go("^\\s*GO\\s*$", QRegularExpression::CaseInsensitiveOption);
  for (const QString& line : text.split('\n')) {
    if (go.match(line).hasMatch()) {
      batches << current;
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  batches << current;
  return batches;
}

// Statements of a batch: split on ";" outside literals, quoted names and comments.
QStringList splitStatements(const QString& batch) {
  QStringList out;
  QString current;
  for (qsizetype i = 0; i < batch.size(); ++i) {
    const QChar c = batch[i];
    const QChar next = i + 1 < batch.size() ? batch[i + 1] : QChar();
    // A quoted span is copied whole, so a ';' inside it does not split. A doubled ' or " is an
    // escaped quote and the span goes on: 'it''s; ok' stays one piece. An unclosed quote runs to
    // the end of the batch.
    if (c == '\'' || c == '"' || c == '[') {
      const QChar close = c == '[' ? QChar(']') : c;
      current += c;
      for (++i; i < batch.size(); ++i) {
        current += batch[i];
        if (batch[i] == close) {
          if (i + 1 < batch.size() && batch[i + 1] == close && close != ']') {
            current += batch[++i];
            continue;
          }
          break;
        }
      }
    } else if (c == '-' && next == '-') {
      while (i < batch.size() && batch[i] != '\n') current += batch[i++];
      // i is left on the newline; it is kept here and the outer loop's ++i moves past it.
      if (i < batch.size()) current += batch[i];
    } else if (c == '/' && next == '*') {
      const qsizetype end = batch.indexOf("*/", i + 2);
      const qsizetype stop = end < 0 ? batch.size() : end + 2;
      current += batch.mid(i, stop - i);
      i = stop - 1;
    } else if (c == ';') {
      // The ';' itself is not kept in either statement.
      out << current;
      current.clear();
    } else {
      current += c;
    }
  }
  // Text after the last ';' is a statement too. Trimming then drops empty pieces: "a;;b;" yields
  // "a" and "b".
  out << current;
  QStringList statements;
  for (const QString& s : out)
    if (!s.trimmed().isEmpty()) statements << s.trimmed();
  return statements;
}

bool returnsRows(const QString& statement) {
  // Comments before the first word are not the statement (a script's select is often headed by
  // one).
  static const QRegularExpression first("^(?:\\s|--[^\\n]*(?:\\n|$)|/\\*.*?\\*/)*(\\w+)",
                                        QRegularExpression::DotMatchesEverythingOption);
  // For "-- totals\nSELECT 1" the comment is skipped and the word is "select". Without any word
  // the capture is empty, and the statement is run through execSql.
  const QString word = first.match(statement).captured(1).toLower();
  // An administrator's checks come as pragma (integrity_check) or show; their rows must be seen.
  return word == "select" || word == "with" || word == "pragma" || word == "values" ||
         word == "show" || word == "explain";
}

QString csvField(const QString& text) {
  // A field is quoted only when it holds a comma, quote or line break; inner quotes are doubled,
  // so a"b becomes "a""b".
  if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
    return text;
  QString quoted = text;
  quoted.replace("\"", "\"\"");
  return "\"" + quoted + "\"";
}

QString valueText(const Query& query, int i) {
  const QVariant v = query.value(i);
  // Null and invalid values print as empty fields. Numeric types are formatted from their double
  // value, and dates use a fixed year-first pattern.
  if (!v.isValid() || v.isNull()) return QString();
  switch (query.fieldInfo(i).type) {
    case FieldType::Integer:
    case FieldType::Float:
    case FieldType::Bcd:
      return talvo::formatGeneral(v.toDouble());
    case FieldType::DateTime:
      return talvo::formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v.toDateTime());
    case FieldType::Date:
      return talvo::formatDateTime("yyyy-mm-dd", v.toDateTime());
    default:
      return v.toString();
  }
}

// Expects an open query on its first row and reads it to eof. Each result set prints as a header
// of labels and one line per row, followed by a blank line that separates it from the next set.
void printResult(Query& query) {
  if (query.fieldCount() == 0) return;  // a pragma that sets a value answers nothing
  QStringList header;
  for (int i = 0; i < query.fieldCount(); ++i) header << csvField(query.fieldInfo(i).label);
  printOut(header.join(",") + "\n");
  for (; !query.eof(); query.next()) {
    QStringList row;
    for (int i = 0; i < query.fieldCount(); ++i) row << csvField(valueText(query, i));
    printOut(row.join(",") + "\n");
  }
  printOut("\n");
}

int usage() {
  printErr(
      "usage: talvosql [-S server] [-d database] [-U user] [-P password] "
      "(-Q \"statements\" | -i file)");
  // Exit code 2 marks bad arguments, apart from 1 for file, connection and statement failures.
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();

  // Values not given come from the configuration file, else the built-in defaults.
  const QString dataDir = talvo::commonDocumentsDir() + "/QRN/TalvoAI";
  // With no configuration file, the built-in server, database and user are used with an empty
  // password.
  talvo::db::ConnectionSettings settings{talvo::defaults::kServerBuiltIn,
                                         talvo::defaults::kDatabaseBuiltIn,
                                         talvo::defaults::kUserBuiltIn, QString(), dataDir};
  talvo::IniFile ini(dataDir + "/" + talvo::kConfigFileName);
  // When the file loads, every key it lacks takes its KeyMissing fallback, not the built-in value.
  if (ini.exists() && ini.load()) {
    const char* s = talvo::kConfigSection;
    settings.database = ini.readString(s, "DBNAME", talvo::defaults::kDatabaseKeyMissing);
    settings.user = ini.readString(s, "USER", talvo::defaults::kUserKeyMissing);
    settings.password = ini.readString(s, "PASS", QString());
    settings.server = ini.readString(s, "SERVER", talvo::defaults::kServerKeyMissing);
    settings.connectTimeout =
        talvo::db::connectTimeoutSetting(ini.readString(s, talvo::kConnectTimeoutKey, QString()));
  }

  QString script;
  bool haveScript = false;
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    // Every flag needs a value after it: "talvosql -Q" alone gives i = 1 and size 2, so it ends in
    // usage. A later -Q or -i replaces an earlier script.
    if (i + 1 >= args.size()) return usage();
    const QString& v = args[++i];
    if (a == "-S") {
      settings.server = v;
    } else if (a == "-d") {
      settings.database = v;
    } else if (a == "-U") {
      settings.user = v;
    } else if (a == "-P") {
      settings.password = v;
    } else if (a == "-Q") {
      script = v;
      haveScript = true;
    } else if (a == "-i") {
      QString error;
      const std::optional<QString> text = talvo::readTextFile(v, -1, &error);
      if (!text) {
        printErr("talvosql: cannot read " + v + ": " + error);
        return 1;
      }
      script = *text;
      haveScript = true;
    } else {
      return usage();
    }
  }
  // Connection flags alone are not enough: a script is required.
  if (!haveScript) return usage();

  QDir().mkpath(dataDir);
  talvo::db::Connection connection;
  try {
    connection.open(settings);
  } catch (const talvo::db::DbError& e) {
    printErr("talvosql: cannot connect: " + e.text());
    return 1;
  }

  int rc = 0;
  // One query is reused for every statement. It is closed before each new statement so that a
  // result left open by a failure does not carry over.
  Query query(connection);
  for (const QString& batch : splitBatches(script)) {
    for (const QString& statement : splitStatements(batch)) {
      try {
        query.close();
        query.setSql(statement);
        if (returnsRows(statement)) {
          query.open();
          printResult(query);
          query.close();
        } else {
          query.execSql();
        }
      } catch (const talvo::db::DbError& e) {
        printErr(e.text());
        rc = 1;
        break;  // the rest of this batch is skipped; later batches still run
      }
    }
  }
  std::fflush(stdout);
  // rc stays 1 once any statement has failed, even when later batches succeed.
  return rc;
}
