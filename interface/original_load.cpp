#include "interface/original_load.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/seams.h"
#include "datamodule/grouped_inserts.h"
#include "datamodule/procf.h"
#include "datamodule/zsql_text.h"
#include "db/query_text.h"
#include "interface/loaded_file.h"
#include "locks/wait_notice.h"
#include "locks/work_lock.h"
#include "schema/tables.h"
#include "util/database_files.h"
#include "util/format.h"
#include "util/line_reader.h"
#include "util/side_tables.h"
#include "util/sql_text.h"

namespace talvo {

namespace {

const QString kLabel = "I/F";
const QString kStatementsLabel = "I/F";

// Words SQL Server reserves: a column named by one of them unquoted breaks the statement there.
const QSet<QString>& reservedWords() {
  static const QSet<QString> words = [] {
    const char* list =
        "ADD ALL ALTER AND ANY AS ASC AUTHORIZATION BACKUP BEGIN BETWEEN BREAK BROWSE BULK BY "
        "CASCADE CASE CHECK CHECKPOINT CLOSE CLUSTERED COALESCE COLLATE COLUMN COMMIT COMPUTE "
        "CONSTRAINT CONTAINS CONTAINSTABLE CONTINUE CONVERT CREATE CROSS CURRENT CURRENT_DATE "
        "CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER CURSOR DATABASE DBCC DEALLOCATE DECLARE "
        "DEFAULT DELETE DENY DESC DISK DISTINCT DISTRIBUTED DOUBLE DROP DUMP ELSE END ERRLVL "
        "ESCAPE EXCEPT EXEC EXECUTE EXISTS EXIT EXTERNAL FETCH FILE FILLFACTOR FOR FOREIGN "
        "FREETEXT FREETEXTTABLE FROM FULL FUNCTION GOTO GRANT GROUP HAVING HOLDLOCK IDENTITY "
        "IDENTITY_INSERT IDENTITYCOL IF IN INDEX INNER INSERT INTERSECT INTO IS JOIN KEY KILL "
        "LEFT LIKE LINENO LOAD MERGE NATIONAL NOCHECK NONCLUSTERED NOT NULL NULLIF OF OFF "
        "OFFSETS ON OPEN OPENDATASOURCE OPENQUERY OPENROWSET OPENXML OPTION OR ORDER OUTER OVER "
        "PERCENT PIVOT PLAN PRECISION PRIMARY PRINT PROC PROCEDURE PUBLIC RAISERROR READ "
        "READTEXT RECONFIGURE REFERENCES REPLICATION RESTORE RESTRICT RETURN REVERT REVOKE RIGHT "
        "ROLLBACK ROWCOUNT ROWGUIDCOL RULE SAVE SCHEMA SECURITYAUDIT SELECT "
        "SEMANTICKEYPHRASETABLE SEMANTICSIMILARITYDETAILSTABLE SEMANTICSIMILARITYTABLE "
        "SESSION_USER SET SETUSER SHUTDOWN SOME STATISTICS SYSTEM_USER TABLE TABLESAMPLE "
        "TEXTSIZE THEN TO TOP TRAN TRANSACTION TRIGGER TRUNCATE TRY_CONVERT TSEQUAL UNION "
        "UNIQUE UNPIVOT UPDATE UPDATETEXT USE USER VALUES VARYING VIEW WAITFOR WHEN WHERE WHILE "
        "WITH WITHIN WRITETEXT";
    QSet<QString> set;
    for (const QString& w : QString::fromLatin1(list).split(u' ', Qt::SkipEmptyParts)) set << w;
    return set;
  }();
  return words;
}

}  // namespace

bool isPlainColumnName(const QString& name) {
  if (name.isEmpty() || name.size() > 128) return false;
  if (!(name[0].isLetter() || name[0] == u'_')) return false;
  for (QChar c : name)
    if (!(c.isLetterOrNumber() || c == u'_')) return false;
  // Full-width digits count as numbers to isLetterOrNumber; the server takes only ASCII ones
  // after the first character, and letters of any script.
  for (QChar c : name)
    if (c.isNumber() && !(c >= u'0' && c <= u'9')) return false;
  return true;
}

namespace {

// The project check of the file commands; the warning text, or nothing when the project is
// registered.
std::optional<QString> projectProblem(TPROCF& procf, qint64 project) {
  if (project == 0) return QString("プロジェクトIDを選択してください。");
  db::openSql(procf.Qry1, "select * from proj where ProjectID = " + num(project));
  const bool none = procf.Qry1.eof();
  procf.Qry1.close();
  if (none) return QString("プロジェクトIDを登録してから操作してください。");
  return std::nullopt;
}

QString insertedText(const QString& path, int count) {
  return path + ":" + formatFloat("#,##0", static_cast<double>(count)) + "件挿入";
}

}  // namespace

const QStringList& timeUnitTexts() {
  static const QStringList texts{"年", "月", "日", "時", "分", "秒", "ミリ秒"};
  return texts;
}

namespace {

struct RecordField {
  QStringView text;
  bool quoted = false;
};

// The record rule of splitOriginalRecord, as views: unquoted fields are views into the line, the
// others into `unquoted` (a QString's characters stay where they are when the vector grows).
void recordFields(QStringView line, int count, std::vector<RecordField>& fields,
                  std::vector<QString>& unquoted) {
  fields.clear();
  unquoted.clear();
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (static_cast<int>(fields.size()) < count) {
    if (i < n && line[i] == u'"') {
      QString text;
      for (++i; i < n; ++i) {
        if (line[i] != u'"') {
          text += line[i];
        } else if (i + 1 < n && line[i + 1] == u'"') {
          text += u'"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      const qsizetype comma = line.indexOf(u',', i);
      const qsizetype end = comma < 0 ? n : comma;
      text += line.mid(i, end - i);
      unquoted.push_back(std::move(text));
      fields.push_back({unquoted.back(), true});
      i = end;
    } else {
      const qsizetype comma = line.indexOf(u',', i);
      const qsizetype end = comma < 0 ? n : comma;
      fields.push_back({line.mid(i, end - i), false});
      i = end;
    }
    if (i >= n) break;
    ++i;  // the comma; one at the very end gives a last, empty field
  }
}

}  // namespace

QStringList splitOriginalRecord(QStringView line, int count) {
  std::vector<RecordField> fields;
  std::vector<QString> unquoted;
  recordFields(line, count, fields, unquoted);
  QStringList list;
  for (const RecordField& f : fields) list << f.text.toString();
  return list;
}

QStringList splitOriginalHeader(QStringView line) {
  // The records' rule, so the n-th name is the n-th field of every record: a name with a blank
  // inside stays one name. A NUL ends the line; blanks around an unquoted name are no part of it.
  const qsizetype nul = line.indexOf(QChar(u'\0'));
  if (nul >= 0) line = line.left(nul);
  if (line.trimmed().isEmpty()) return {};
  std::vector<RecordField> fields;
  std::vector<QString> unquoted;
  recordFields(line, std::numeric_limits<int>::max(), fields, unquoted);
  QStringList names;
  names.reserve(static_cast<qsizetype>(fields.size()));
  for (const RecordField& f : fields) names << (f.quoted ? f.text : f.text.trimmed()).toString();
  return names;
}

namespace {

// A text of the file as a message shows it: a long one (a whole line taken for a name) is cut.
QString shown(const QString& text) {
  constexpr qsizetype kShown = 60;
  return text.size() <= kShown ? text : text.left(kShown) + "…";
}

}  // namespace

std::optional<QString> headerNameError(const QStringList& names, const QString& dateItem) {
  QSet<QString> seen;
  for (const QString& name : names) {
    if (name.size() > 128) return "項目名「" + shown(name) + "」は長すぎます（128文字まで）。";
    if (!isPlainColumnName(name))
      return "項目名「" + name + "」は列名に使えません（英字・数字・_ のみ、先頭は数字以外）。";
    if (reservedWords().contains(name.toUpper()))
      return "項目名「" + name + "」はデータベースの予約語のため列名に使えません。";
    if (seen.contains(name.toUpper())) return "項目名「" + name + "」が重複しています。";
    seen << name.toUpper();
  }
  if (!names.contains(dateItem)) return "日付項目「" + shown(dateItem) + "」が項目名にありません。";
  return std::nullopt;
}

TimeGuess guessTimeSettings(const QDateTime& a, const QDateTime& b) {
  // Distances by the clock fields: a daylight-saving change inside the step would bend them.
  const QDateTime ua(a.date(), a.time(), Qt::UTC), ub(b.date(), b.time(), Qt::UTC);
  const double ms = std::fabs(static_cast<double>(ua.msecsTo(ub)));
  const double days = ms / 86400000.0;
  TimeGuess g;
  if (ms < 1000) {
    g.interval = ms, g.intervalUnit = kUnitMillisecond;
  } else if (ms / 1000 < 60) {
    g.interval = ms / 1000, g.intervalUnit = kUnitSecond;
  } else if (ms / 60000 < 60) {
    g.interval = ms / 60000, g.intervalUnit = kUnitMinute;
  } else if (ms / 3600000 < 24) {
    g.interval = ms / 3600000, g.intervalUnit = kUnitHour;
  } else if (days < 28) {
    g.interval = days, g.intervalUnit = kUnitDay;
  } else if (days / 30.4375 < 12) {
    g.interval = days / 30.4375, g.intervalUnit = kUnitMonth;
  } else {
    g.interval = days / 365.25, g.intervalUnit = kUnitYear;
  }
  static constexpr int forecastUnit[] = {kUnitYear, kUnitYear, kUnitMonth, kUnitDay,
                                         kUnitDay,  kUnitHour, kUnitMinute};
  g.forecastCycle = g.intervalUnit == kUnitYear ? 100 : 1;
  g.forecastCycleUnit = forecastUnit[g.intervalUnit];
  return g;
}

namespace {

// setinidate's reading, on NNORG or on the table a load fills aside.
void guessFromTable(TPROCF& procf, const QString& table, const QString& dateItem,
                    OriginalSettings& settings, bool guessCycles) {
  db::openSql(procf.Qry1,
              "select min(" + dateItem + ") as d1, max(" + dateItem + ") as d2 from " + table);
  settings.start = procf.Qry1.asDateTime("d1");
  settings.end = procf.Qry1.asDateTime("d2");
  if (!guessCycles) {
    procf.Qry1.close();
    return;
  }
  db::openSql(procf.Qry1,
              "select top 10 " + dateItem + " as d1 from " + table + " order by " + dateItem);
  QDateTime a = db::nullDateTime(), b = a;
  if (!procf.Qry1.eof()) {
    a = b = procf.Qry1.asDateTime("d1");
    procf.Qry1.next();
    if (!procf.Qry1.eof()) b = procf.Qry1.asDateTime("d1");
  }
  procf.Qry1.close();
  const TimeGuess g = guessTimeSettings(a, b);
  settings.dataCycle = g.interval;
  settings.dataCycleUnit = g.intervalUnit;
  settings.forecastCycle = g.forecastCycle;
  settings.forecastCycleUnit = g.forecastCycleUnit;
}

}  // namespace

void setinidate(TPROCF& procf, const QString& dateItem, OriginalSettings& settings) {
  guessFromTable(procf, "NNORG", dateItem, settings, true);
}

bool writennorgset(TPROCF& procf, qint64 project, const OriginalSettings& s) {
  db::openSql(procf.Qry1, "select * from NNORGSET where ProjectID = " + num(project));
  const bool exists = !procf.Qry1.eof();
  procf.Qry1.close();
  const QString file = kSQLFILTER(s.dataFile), date = kSQLFILTER(s.dateItem),
                list = kSQLFILTER(s.items.join(" "));
  const QString start = formatDateTime("yyyy/mm/dd hh:nn:ss", s.start),
                end = formatDateTime("yyyy/mm/dd hh:nn:ss", s.end);
  const QString interval = formatGeneral(s.dataCycle), unit = QString::number(s.dataCycleUnit),
                cycle = formatGeneral(s.forecastCycle),
                cycleUnit = QString::number(s.forecastCycleUnit);
  QString sql;
  if (!exists) {
    sql =
        "insert into NNORGSET (ProjectID,datafile,Datefield,NumfieldList,Starttime,Endtime,"
        "datacycle,datacycleunit,forecastcycle,forecastcycleunit) values (" +
        num(project) + ",'" + file + "'" + ",'" + date + "'" + ",'" + list + "'" + ",'" + start +
        "'" + ",'" + end + "'" + "," + interval + "," + unit + "," + cycle + "," + cycleUnit +
        " ) ";
  } else {
    sql = "update NNORGSET set  datafile = '" + file + "'" + ",Datefield = '" + date + "'" +
          ",NumfieldList = '" + list + "'" + ",Starttime = '" + start + "'" + ",Endtime = '" + end +
          "'" + ",datacycle = " + interval + ",datacycleunit = " + unit +
          ",forecastcycle = " + cycle + ",forecastcycleunit = " + cycleUnit +
          " where ProjectID = " + num(project);
  }
  return zsqlExec(procf, procf.Qry1, sql, kLabel);
}

std::optional<OriginalSettings> readnnorgset(TPROCF& procf, qint64 project) {
  db::Query& q = procf.Qry1;
  db::openSql(q, "select * from NNORGSET where ProjectID = " + num(project));
  if (q.eof()) {
    q.close();
    return std::nullopt;
  }
  OriginalSettings s;
  s.dataFile = q.asString("datafile");
  s.items = q.asString("numfieldlist").left(3000).split(u' ');
  if (s.items == QStringList{QString()}) s.items.clear();
  s.dateItem = q.asString("datefield");
  s.start = q.asDateTime("starttime");
  s.end = q.asDateTime("endtime");
  s.dataCycle = q.asFloat("datacycle");
  s.dataCycleUnit = static_cast<int>(q.asInteger("datacycleunit"));
  s.forecastCycle = q.asFloat("forecastcycle");
  s.forecastCycleUnit = static_cast<int>(q.asInteger("forecastcycleunit"));
  q.close();
  return s;
}

namespace {

bool tableExists(TPROCF& procf, const QString& table) {
  procf.Qry1.close();
  procf.Qry1.setSql("select * from sys.tables where name = '" + table + "' ");
  if (!procf.Zsql(procf.Qry1, kLabel, "OPEN")) throw db::DbError({procf.lasterror});
  const bool exists = !procf.Qry1.eof();
  procf.Qry1.close();
  return exists;
}

// NNORG's columns with whether each is a date column, in one reading; empty without NNORG.
struct OriginalColumns {
  QStringList names;
  QStringList dates;
  bool has(const QString& name) const { return names.contains(name, Qt::CaseInsensitive); }
  bool isDate(const QString& name) const { return dates.contains(name, Qt::CaseInsensitive); }
};

OriginalColumns originalColumns(TPROCF& procf) {
  OriginalColumns c;
  c.names = nnorgColumns(procf);
  if (c.names.isEmpty()) return c;
  db::openSql(procf.Qry1,
              "SELECT c.name as cn, y.name as fn FROM sys.tables t JOIN sys.columns c ON "
              "t.object_id = c.object_id JOIN sys.types y ON y.system_type_id = "
              "c.system_type_id where t.name = 'NNORG'");
  for (; !procf.Qry1.eof(); procf.Qry1.next())
    if (procf.Qry1.asString("fn").contains("date", Qt::CaseInsensitive))
      c.dates << procf.Qry1.asString("cn");
  procf.Qry1.close();
  return c;
}

std::optional<QString> dateItemProblemOn(TPROCF& procf, const OriginalColumns& columns,
                                         const QString& dateItem) {
  if (columns.names.isEmpty())
    return QString("オリジナルデータが読み込まれていません。「CSV読込」で読み込んでください。");
  const QString dateColumns =
      columns.dates.isEmpty() ? QString() : "（日付の項目は " + columns.dates.join(", ") + "）";
  if (dateItem.trimmed().isEmpty()) return "日付項目が選択されていません。" + dateColumns;
  if (!columns.has(dateItem))
    return "日付項目 " + dateItem + " は読込データにありません。" + dateColumns;
  if (!columns.isDate(dateItem))
    return "日付項目 " + dateItem +
           " は日付の項目ではありません。日付・時刻の項目を選んでください。" + dateColumns;
  // One date is enough to know; a count would read the whole table.
  db::openSql(procf.Qry1,
              "select top 1 " + dateItem + " as d from NNORG where " + dateItem + " is not null");
  const bool dates = !procf.Qry1.eof();
  procf.Qry1.close();
  if (!dates) return "日付項目 " + dateItem + " に日付がありません。";
  return std::nullopt;
}

}  // namespace

std::optional<QString> dateItemProblem(TPROCF& procf, const QString& dateItem) {
  return dateItemProblemOn(procf, originalColumns(procf), dateItem);
}

std::optional<QString> timeSettingsProblem(TPROCF& procf, const OriginalSettings& settings) {
  const OriginalColumns columns = originalColumns(procf);
  if (std::optional<QString> problem = dateItemProblemOn(procf, columns, settings.dateItem))
    return problem;
  bool same = settings.items.size() == columns.names.size();
  for (const QString& item : settings.items) same = same && columns.has(item);
  if (!same)
    return "表示中の項目が読込データの項目（" + columns.names.join(", ") +
           "）と違います。「CSV読込」で読み込んでから保存してください。";
  return std::nullopt;
}

namespace {

const QString kUnchanged = "読込データと設定は変更していません。";

// A file whose first bytes no text has (an archive, a spreadsheet, a database): refused before
// its contents are read.
std::optional<QString> notTextProblem(const QString& path, QFile& file) {
  if (startsAsText(file)) return std::nullopt;
  return path + " はテキストファイル（CSV）ではありません。" + kUnchanged;
}

// Why the reader stopped before the end of the file, or why its last line is no text.
QString readProblem(const QString& path, const LineReader& reader, const QFile& file) {
  const int lineNo = reader.lineNumber() + (reader.lineHasNul() ? 0 : 1);
  if (reader.tooLong())
    return QString(
               "%1 の%2行目が長すぎます（%3 MB を超えます）。"
               "テキストファイル（CSV）ではありません。%4")
        .arg(path)
        .arg(lineNo)
        .arg(kOriginalLineBytes / (1024 * 1024))
        .arg(kUnchanged);
  if (reader.lineHasNul())
    return QString("%1 の%2行目に NUL 文字があります。テキストファイル（CSV）ではありません。%3")
        .arg(path)
        .arg(lineNo)
        .arg(kUnchanged);
  return QString("%1 の%2行目を読めません（%3）。%4")
      .arg(path)
      .arg(lineNo)
      .arg(file.errorString(), kUnchanged);
}

// The checks both readings make before the file's contents: it exists, the project can take it,
// it opens. The first that fails is reported and its status returned.
template <class Status>
std::optional<Status> openProblem(TPROCF& procf, const QString& path, qint64 project, QFile& file) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    procf.report("", path + "が見つかりません、設定してください。", MessageKind::Warning);
    return Status::NoFile;
  }
  if (const std::optional<QString> problem = projectProblem(procf, project)) {
    procf.report("", *problem, MessageKind::Warning);
    return Status::NoProject;
  }
  // Closing a descriptor of the open database would drop the program's locks on it.
  if (!openDatabaseFileNamedBy(path).isEmpty()) {
    procf.report("", path + " は使用中のデータベースのファイルです。", MessageKind::Warning);
    return Status::CannotOpen;
  }
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly)) {
    procf.report("", path + "　のファイルを開けません。", MessageKind::Warning);
    return Status::CannotOpen;
  }
  return std::nullopt;
}

}  // namespace

HeaderOutcome readOriginalHeader(TPROCF& procf, const QString& path, qint64 project,
                                 CommandHost& host) {
  using Status = HeaderOutcome::Status;
  HeaderOutcome outcome;
  QFile file;
  if (const std::optional<Status> problem = openProblem<Status>(procf, path, project, file)) {
    outcome.status = *problem;
    return outcome;
  }
  if (const std::optional<QString> problem = notTextProblem(path, file)) {
    procf.report("", *problem, MessageKind::Warning);
    outcome.status = Status::NotText;
    return outcome;
  }
  BusyGuard busy;
  host.show(HostText::StatusPanel0, path + "読み込み中");
  host.repaint();
  LineReader reader(file, kOriginalLineBytes);
  QString line;
  if (reader.next(line) && !reader.lineHasNul()) outcome.names = splitOriginalHeader(line);
  if (reader.failed() || reader.lineHasNul()) {
    host.show(HostText::StatusPanel0, QString());
    procf.report("", readProblem(path, reader, file), MessageKind::Warning);
    outcome.status = reader.failed() && !reader.tooLong() ? Status::ReadFailed : Status::NotText;
    outcome.names.clear();
    return outcome;
  }
  host.show(HostText::StatusPanel0,
            path + "項目名読み込み終了：項目数=" + QString::number(outcome.names.size()));
  host.repaint();
  return outcome;
}

QString originalInsertPrefix(const QStringList& names) {
  return "insert into NNORG ( " + names.join(", ") + " ) values ( ";
}

QStringList nnorgColumns(TPROCF& procf) {
  QStringList names;
  db::openSql(
      procf.Qry1,
      "select a.name as colname from sys.columns a left outer join sys.tables b on a.object_id "
      "= b.object_id where b.name = 'NNORG' order by a.column_id");
  for (; !procf.Qry1.eof(); procf.Qry1.next()) names << procf.Qry1.asString("colname");
  procf.Qry1.close();
  return names;
}

int findDateColumn(TPROCF& procf, const QStringList& names) {
  for (int i = 0; i < names.size(); ++i) {
    db::openSql(
        procf.Qry1,
        "SELECT y.name as fn FROM sys.tables t JOIN sys.columns c ON t.object_id = c.object_id "
        "JOIN sys.types y ON y.system_type_id = c.system_type_id where t.name = 'NNORG' and "
        "c.name = '" +
            kSQLFILTER(names[i]) + "'");
    const bool date = !procf.Qry1.eof() && procf.Qry1.asString("fn").contains("date");
    procf.Qry1.close();
    if (date) return i;
  }
  return -1;
}

namespace {

// The table a load fills before it takes NNORG's place; one left by a load that ended half-way
// is dropped by the next.
const QString kAside = "NNORGLOAD";

// Errors that are no record's fault: the disk is full or failing, or the server cannot be
// written to. The first of them ends the load.
bool isStorageError(const QString& error) {
  static const char* const texts[] = {
      "disk is full",    "disk I/O error",    "No space left",           "could not extend file",
      "could not write", "readonly database", "unable to open database", "database is locked"};
  for (const char* t : texts)
    if (error.contains(QLatin1String(t), Qt::CaseInsensitive)) return true;
  return false;
}

// The refusals a record earns by its own values: a date that is none, a key given twice, a value
// too large.
bool isRecordError(const QString& error) {
  static const char* const texts[] = {"Conversion failed", "Arithmetic overflow",
                                      "UNIQUE constraint", "duplicate key",
                                      "PRIMARY KEY",       "out of range"};
  for (const char* t : texts)
    if (error.contains(QLatin1String(t), Qt::CaseInsensitive)) return true;
  return false;
}

// Whether the connection still answers; a refusal of unknown kind on a live connection is the
// record's.
bool connectionAnswers(TPROCF& procf, const QString& table) {
  try {
    procf.QryWork.close();
    procf.QryWork.setSql("select top 1 * from " + table);
    procf.QryWork.open();
    procf.QryWork.close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Appends one value of a record to the statement; counts it when it is stored as NULL.
void appendValue(QString& sql, const RecordField* field, LoadOutcome& outcome) {
  const QStringView text = field ? field->text.trimmed() : QStringView();
  const bool quoted = field && field->quoted;
  if (text.isEmpty()) {
    sql += QLatin1String("NULL");
    ++outcome.missing;
    return;
  }
  if (!quoted && isPlainDecimal(text)) {
    sql += text;
    return;
  }
  QString plain = text.toString();
  if (quoted) plain.remove(u',');  // "1,234.5": the comma groups digits
  const std::optional<long double> value = parseNumber(plain);
  if (value && std::isfinite(static_cast<double>(*value))) {
    sql += formatGeneral(*value);
  } else {
    sql += QLatin1String("NULL");
    ++outcome.notNumbers;
  }
}

void rollBackQuietly(TPROCF& procf) {
  if (procf.zrkdb.transactionCount() == 0) return;
  try {
    procf.ZSQL_All_Rollback();
  } catch (const std::exception&) {
    // The connection is gone; the server rolls back what it held.
  }
}

struct LoadStop {
  LoadOutcome::Status status;
  QString message;
};

// Phase 1: the names and the file, before anything is written.
std::optional<LoadStop> checkFile(TPROCF& procf, const QString& path, const QStringList& names,
                                  const QString& dateItem, qint64 project,
                                  const QStringList& requiredItems, QFile& file) {
  using Status = LoadOutcome::Status;
  if (names.isEmpty()) return LoadStop{Status::NoItems, "CSVファイルが正しくありません。"};
  // A name goes into statements as it stands: one that cannot is the first thing to tell.
  if (const std::optional<QString> error = headerNameError(names, names.first()))
    return LoadStop{Status::BadHeader, *error + kUnchanged};
  QStringList lacking;
  for (const QString& item : requiredItems)
    if (!names.contains(item, Qt::CaseInsensitive) && !lacking.contains(item)) lacking << item;
  if (!lacking.isEmpty())
    return LoadStop{Status::MissingItems, path + " に設定で使う項目 " + lacking.join(", ") +
                                              " がありません。" + kUnchanged};
  if (const std::optional<QString> error = headerNameError(names, dateItem))
    return LoadStop{Status::BadHeader, *error + kUnchanged};
  if (path.isEmpty() || !QFileInfo(path).isFile())
    return LoadStop{Status::NoFile, path + "が見つかりません、設定してください。"};
  if (const std::optional<QString> problem = projectProblem(procf, project))
    return LoadStop{Status::NoProject, *problem};
  if (!openDatabaseFileNamedBy(path).isEmpty())
    return LoadStop{Status::CannotOpen,
                    path + " は使用中のデータベースのファイルです。" + kUnchanged};
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly))
    return LoadStop{Status::CannotOpen, path + "　のファイルを開けません。"};
  if (const std::optional<QString> problem = notTextProblem(path, file))
    return LoadStop{Status::NotText, *problem};
  return std::nullopt;
}

// Phase 2a: the table the records go to, made anew.
std::optional<LoadStop> makeTable(TPROCF& procf, const QStringList& names, const QString& dateItem,
                                  const QString& table) {
  if ((!tableExists(procf, table) || zsqlExec(procf, procf.Qry1, "drop table " + table, kLabel)) &&
      zsqlExec(procf, procf.Qry1, schema::nnorgCreateStatement(names, dateItem, table), kLabel))
    return std::nullopt;
  return LoadStop{
      LoadOutcome::Status::CreateFailed,
      "オリジナルデータのテーブルを作成できません：" + procf.lasterror + " " + kUnchanged};
}

// Phase 2b: every record of the file into `table`. The records the database refuses are logged
// and left out; the first connection or disk error ends the phase. In an open transaction a
// refused statement undoes only itself; outside one, the rows are committed in groups.
std::optional<LoadStop> writeRecords(TPROCF& procf, QFile& file, const QString& path,
                                     const QStringList& names, const QString& dateItem,
                                     const QString& table, bool inTransaction, CommandHost& host,
                                     LoadOutcome& outcome) {
  using Status = LoadOutcome::Status;
  host.show(HostText::StatusPanel0, path + "読み込み中");
  host.repaint();
  const qsizetype dateColumn = names.indexOf(dateItem);
  QString prefix = originalInsertPrefix(names);
  prefix.replace(QLatin1String("insert into NNORG "), "insert into " + table + " ");
  const int count = static_cast<int>(names.size());
  QString fatal;
  std::optional<GroupedInserts> held;
  if (inTransaction)
    held.emplace(procf, procf.Qry1, kLabel, GroupedInserts::InOpenTransaction{});
  else
    held.emplace(procf, procf.Qry1, kLabel);
  GroupedInserts& writer = *held;
  writer.onRefused = [&](qint64) {
    const QString error = procf.lasterror;
    if (isStorageError(error) || (!isRecordError(error) && !connectionAnswers(procf, table))) {
      fatal = error;
      writer.ended = true;
    }
  };
  LineReader reader(file, kOriginalLineBytes);
  QString line, sql;
  sql.reserve(prefix.size() + count * 24);
  std::vector<RecordField> fields;
  std::vector<QString> unquoted;
  fields.reserve(static_cast<size_t>(count));
  unquoted.reserve(static_cast<size_t>(count));
  int lineNo = 0;
  bool header = true;
  std::optional<LoadStop> stopped;
  while (!writer.ended && reader.next(line)) {
    ++lineNo;
    if (reader.lineHasNul()) {
      stopped = LoadStop{Status::NotText, readProblem(path, reader, file)};
      break;
    }
    // Blank lines and blanks at the start of a line are skipped.
    qsizetype p = 0;
    while (p < line.size() && line[p].unicode() <= 32) ++p;
    if (p == line.size()) continue;
    if (header) {
      header = false;
      // The names were read before (the window's preview): a file changed since then would put
      // every value under another name.
      if (splitOriginalHeader(QStringView(line).mid(p)) != names) {
        stopped = LoadStop{Status::BadHeader,
                           path + " の項目名（" + shown(QStringView(line).mid(p).toString()) +
                               "）が読み込んだ項目名（" + shown(names.join(",")) +
                               "）と違います。ファイルを選び直してください。" + kUnchanged};
        break;
      }
      continue;
    }
    ++outcome.sent;
    recordFields(QStringView(line).mid(p), count, fields, unquoted);
    const bool hasDate = dateColumn < static_cast<qsizetype>(fields.size()) &&
                         !fields[static_cast<size_t>(dateColumn)].text.trimmed().isEmpty();
    if (!hasDate) {
      // Without its key the record is no record; the database is not asked.
      ++outcome.refused;
      procf.lasterror = QString("%1行目: 日付項目 %2 がありません。").arg(lineNo).arg(dateItem);
      procf.Errlog(timeStamp() + " " + kLabel + ":" + procf.lasterror);
      continue;
    }
    sql = prefix;
    for (int i = 0; i < count; ++i) {
      if (i > 0) sql += QLatin1String(", ");
      const RecordField* field =
          i < static_cast<int>(fields.size()) ? &fields[static_cast<size_t>(i)] : nullptr;
      if (i == dateColumn) {
        const QStringView date = field->text;
        sql += u'\'';
        if (date.contains(u'\'') || date.contains(u'\r'))
          sql += kSQLFILTER(date.toString());
        else
          sql += date;
        sql += u'\'';
        continue;
      }
      appendValue(sql, field, outcome);
    }
    sql += QLatin1String(" )");
    writer.exec(sql);
    if (host.paintDue()) host.show(HostText::StatusPanel0, insertedText(path, outcome.sent));
  }
  writer.flush();
  outcome.refused += writer.refusals;
  if (stopped) return stopped;
  if (!fatal.isEmpty())
    return LoadStop{Status::WriteFailed,
                    "データベースへの書込で読込を中止しました：" + fatal + " " + kUnchanged};
  if (reader.tooLong()) return LoadStop{Status::NotText, readProblem(path, reader, file)};
  if (reader.failed())
    return LoadStop{Status::ReadFailed, QString("%1 の%2行目の後で読込を中止しました（%3）。%4")
                                            .arg(path)
                                            .arg(lineNo)
                                            .arg(file.errorString(), kUnchanged)};
  return std::nullopt;
}

// Phase 4: the table aside takes NNORG's place and the project's settings are written, in one
// transaction: a failure or a kill leaves the old table and settings.
std::optional<LoadStop> swapIn(TPROCF& procf, const QStringList& names, const QString& dateItem,
                               qint64 project, const OriginalSettings& settings) {
  const QString columns = names.join(", ");
  bool ok = procf.Zsql(procf.Qry1, kLabel, "BEGIN");
  if (ok && tableExists(procf, "NNORG"))
    ok = zsqlExec(procf, procf.Qry1, "drop table NNORG", kLabel);
  if (ok) ok = zsqlExec(procf, procf.Qry1, schema::nnorgCreateStatement(names, dateItem), kLabel);
  if (ok)
    ok = zsqlExec(procf, procf.Qry1,
                  "insert into NNORG ( " + columns + " ) select " + columns + " from " + kAside,
                  kLabel);
  if (ok) ok = zsqlExec(procf, procf.Qry1, "drop table " + kAside, kLabel);
  if (ok) ok = writennorgset(procf, project, settings);
  if (ok) ok = recordLoadedFile(procf, project, settings.dataFile);
  if (ok) ok = procf.Zsql(procf.Qry1, kLabel, "COMMIT");
  if (ok) return std::nullopt;
  const QString cause = procf.lasterror;
  if (procf.zrkdb.transactionCount() > 0) procf.ZSQL_All_Rollback();
  return LoadStop{LoadOutcome::Status::SwapFailed,
                  "読込データを置き換えられません：" + cause + " " + kUnchanged};
}

}  // namespace

LoadOutcome loadOriginalData(TPROCF& procf, const QString& path, const QStringList& names,
                             const QString& dateItem, qint64 project, CommandHost& host,
                             const OriginalSettings& current, LoadSettings mode,
                             const QStringList& requiredItems) {
  LoadOutcome outcome;
  outcome.settings = current;
  const auto stop = [&](const LoadStop& s) {
    outcome.status = s.status;
    outcome.message = s.message;
    const bool refusedFile = s.status == LoadOutcome::Status::NoItems;
    procf.report("E507 ", s.message, refusedFile ? MessageKind::Information : MessageKind::Warning);
    // From NotText on the file's contents were read: the end goes to the status line and the
    // log too.
    if (s.status >= LoadOutcome::Status::NotText) {
      host.show(HostText::StatusPanel0, "読込エラー " + s.message);
      try {
        procf.Errlog(timeStamp() + " " + kLabel + ":E507 " + s.message);
      } catch (const FileError&) {
        // The message is on the screen (or in cmderror); a log that cannot be written adds nothing.
      }
    }
    return outcome;
  };

  // Conversions read NNORG: it is never replaced under one, nor under another load.
  WorkLock original(procf, WorkKind::OriginalData, 0, 0, LockMode::Exclusive,
                    QStringLiteral("読込"));
  if (!original.held()) return stop({LoadOutcome::Status::Locked, original.refusal()});
  const WaitNotice notice(procf.zrkdb, host, false);

  QFile file;
  BusyGuard busy;
  // SQLite undoes a refused statement alone and keeps the transaction, and so does PostgreSQL
  // with its rows by COPY: there the whole load is one transaction on NNORG itself. Where a
  // refusal would end the transaction the rows go aside, committed in groups, and are put in
  // place at the end.
  const bool direct = procf.zrkdb.kind() == db::BackendKind::Sqlite || procf.zrkdb.canCopy();
  const QString table = direct ? QString("NNORG") : kAside;
  const auto abandon = [&](const LoadStop& s) {
    try {
      if (direct) {
        if (procf.zrkdb.transactionCount() > 0) procf.ZSQL_All_Rollback();
      } else if (s.status == LoadOutcome::Status::ReadFailed ||
                 s.status == LoadOutcome::Status::NotText ||
                 s.status == LoadOutcome::Status::BadHeader ||
                 s.status == LoadOutcome::Status::NoRows) {
        zsqlExec(procf, procf.Qry1, "drop table " + kAside, kLabel);
      }
    } catch (const db::DbError&) {
      // The connection is gone; the server drops what the transaction held.
    }
    return stop(s);
  };
  try {
    if (const std::optional<LoadStop> s =
            checkFile(procf, path, names, dateItem, project, requiredItems, file))
      return stop(*s);
    if (direct && !procf.Zsql(procf.Qry1, kLabel, "BEGIN"))
      return stop({LoadOutcome::Status::WriteFailed, "データベースへの書込で読込を中止しました：" +
                                                         procf.lasterror + " " + kUnchanged});
    if (const std::optional<LoadStop> s = makeTable(procf, names, dateItem, table))
      return abandon(*s);
    if (const std::optional<LoadStop> s =
            writeRecords(procf, file, path, names, dateItem, table, direct, host, outcome))
      return abandon(*s);

    // Phase 3: a file that gives not one row replaces nothing.
    db::openSql(procf.Qry1, "select count(*) as n from " + table);
    const qint64 rows = procf.Qry1.asInteger("n");
    procf.Qry1.close();
    if (rows == 0)
      return abandon(
          {LoadOutcome::Status::NoRows,
           QString("%1 に読み込めるレコードがありません（データ行 %2 件、拒否 %3 件）。%4")
               .arg(path)
               .arg(outcome.sent)
               .arg(outcome.refused)
               .arg(kUnchanged)});

    OriginalSettings s = current;
    s.dataFile = path;
    s.items = names;
    s.dateItem = dateItem;
    guessFromTable(procf, table, dateItem, s, mode == LoadSettings::Guess);
    // Phase 4: the new data and its settings take the old ones' place.
    if (direct) {
      if (!writennorgset(procf, project, s) || !recordLoadedFile(procf, project, path) ||
          !procf.Zsql(procf.Qry1, kLabel, "COMMIT"))
        return abandon({LoadOutcome::Status::SwapFailed,
                        "読込データを置き換えられません：" + procf.lasterror + " " + kUnchanged});
    } else if (const std::optional<LoadStop> failed = swapIn(procf, names, dateItem, project, s)) {
      return stop(*failed);
    }
    outcome.settings = s;
    outcome.dateIndex = static_cast<int>(names.indexOf(dateItem));
  } catch (const db::DbError& e) {
    rollBackQuietly(procf);
    return stop({LoadOutcome::Status::WriteFailed,
                 "データベースへの書込で読込を中止しました：" + e.text() + " " + kUnchanged});
  } catch (const FileError& e) {
    return stop({LoadOutcome::Status::WriteFailed,
                 "読込を中止しました：" + QString::fromStdString(e.what()) + " " + kUnchanged});
  } catch (const std::bad_alloc&) {
    // Memory stays bounded whatever the file's size; a limit below that still ends in a message.
    rollBackQuietly(procf);
    return stop({LoadOutcome::Status::WriteFailed,
                 "メモリが足りないため読込を中止しました。 " + kUnchanged});
  }

  // Phase 5: the report.
  const QString summary =
      insertedText(path, outcome.sent) + "（拒否レコード " +
      formatFloat("#,##0", static_cast<double>(outcome.refused)) + " 件、欠損値 " +
      formatFloat("#,##0", static_cast<double>(outcome.missing)) + " 件、数値でない項目 " +
      formatFloat("#,##0", static_cast<double>(outcome.notNumbers)) + " 件は NULL で格納）";
  host.show(HostText::StatusPanel0, summary);
  host.repaint();
  try {
    procf.Errlog(timeStamp() + " " + kLabel + ":" + summary);
  } catch (const FileError&) {
    // The load stands; its summary is on the status line.
  }
  dialogs().message("データベースにデータを読み込みました。", MessageKind::Information,
                    MessageButtons::Ok);
  return outcome;
}

QStringList mappedItems(TPROCF& procf, qint64 project) {
  QStringList items;
  for (const bool inputs : {true, false}) {
    const SideTables& side = sideTables(inputs);
    db::openSql(procf.Qry1,
                "select * from " + side.mapTable + " where ProjectID = " + num(project));
    for (; !procf.Qry1.eof(); procf.Qry1.next())
      for (int i = 1; i <= 10; ++i) {
        const QString item = procf.Qry1.asString(side.letter + QString::number(i) + "a").trimmed();
        if (!item.isEmpty() && !items.contains(item, Qt::CaseInsensitive)) items << item;
      }
    procf.Qry1.close();
  }
  return items;
}

namespace {

OriginalUse originalUseOn(TPROCF& procf, const OriginalColumns& columns, qint64 project) {
  OriginalUse use;
  const std::optional<OriginalSettings> stored = readnnorgset(procf, project);
  use.hasSettings = stored && !stored->dateItem.trimmed().isEmpty();
  use.loaded = !columns.names.isEmpty();
  if (!use.hasSettings || !use.loaded) return use;
  if (!columns.isDate(stored->dateItem)) use.lacking << stored->dateItem;
  for (const QString& item : stored->items + mappedItems(procf, project))
    if (!item.isEmpty() && !columns.has(item) && !use.lacking.contains(item, Qt::CaseInsensitive))
      use.lacking << item;
  return use;
}

}  // namespace

bool hasLearningRows(TPROCF& procf, qint64 project) {
  for (const char* table : {"NNI", "NNO"}) {
    db::openSql(procf.Qry1, "select top 1 ProjectID from " + QString(table) +
                                " where ProjectID = " + num(project));
    const bool rows = !procf.Qry1.eof();
    procf.Qry1.close();
    if (rows) return true;
  }
  return false;
}

OriginalUse originalUseOf(TPROCF& procf, qint64 project) {
  if (!tableExists(procf, "NNORGSET")) return {};
  return originalUseOn(procf, originalColumns(procf), project);
}

QStringList projectsOnOriginal(TPROCF& procf, qint64 project) {
  QStringList projects;
  const OriginalColumns columns = originalColumns(procf);
  if (columns.names.isEmpty()) return projects;
  std::vector<qint64> others;
  db::openSql(procf.Qry1, "select ProjectID from NNORGSET where ProjectID <> " + num(project) +
                              " order by ProjectID");
  for (; !procf.Qry1.eof(); procf.Qry1.next())
    others.push_back(truncInt64(procf.Qry1.asFloat("ProjectID")));
  procf.Qry1.close();
  for (const qint64 other : others)
    if (originalUseOn(procf, columns, other).onOriginal() && hasLearningRows(procf, other))
      projects << num(other);
  return projects;
}

std::optional<QString> replacedOriginalNotice(TPROCF& procf, qint64 project) {
  try {
    const OriginalUse use = originalUseOf(procf, project);
    if (!use.replaced()) return std::nullopt;
    return QString("I/F: オリジナルデータは他のプロジェクトの読込で置き換えられています。") +
           "変換し直す前に I/F の「CSV読込」で読み込み直してください（項目 " +
           use.lacking.join(", ") + " がありません）。";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QString> replacedOriginalMessage(TPROCF& procf, const QString& dateItem,
                                               const QStringList& items) {
  const QStringList columns = nnorgColumns(procf);
  if (columns.isEmpty()) return std::nullopt;
  QStringList lacking;
  for (const QString& item : QStringList{dateItem} + items)
    if (!item.isEmpty() && !columns.contains(item, Qt::CaseInsensitive) && !lacking.contains(item))
      lacking << item;
  if (lacking.isEmpty()) return std::nullopt;
  return "読込データは別のオリジナルデータファイルに置き換えられています（項目 " +
         lacking.join(", ") + " がありません）。「CSV読込」で読み込み直してください。";
}

}  // namespace talvo
