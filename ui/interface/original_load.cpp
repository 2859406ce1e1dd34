/*
 * Loads a comma-separated file of original data into the NNORG table and records its settings in
 * NNORGSET for a project. readOriginalHeader reads only the first line for the item names.
 * loadOriginalData checks those names, then drops and recreates NNORG inside a transaction, then
 * turns each later line into an insert sent through GroupedInserts, counting rows sent, refused
 * and fields stored as zero. Afterwards it finds the first date-typed column, derives start, end
 * and cycle settings from the stored dates, and writes them with writennorgset. Every statement
 * runs on procf.Qry1, and each helper closes it before setting new text.
 */
#include "ui/interface/original_load.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/grouped_inserts.h"
#include "core/procf.h"
#include "core/seams.h"
#include "core/util/csv_fields.h"
#include "core/util/format.h"
#include "core/util/sql_text.h"
#include "core/util/text_codec.h"
#include "schema/tables.h"

namespace talvo {

namespace {

const QString kLabel = "I/F";
const QString kStatementsLabel = "I/F";

// Words SQL Server reserves: a column named by one of them unquoted breaks the statement there.
const QSet<QString>& reservedWords() {
  // Built once on first use; lookups are by upper-case word, and headerNameError upper-cases each
  // name before asking.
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
    // Splitting on spaces and skipping empty parts keeps the line breaks between the literal
    // pieces harmless.
    for (const QString& w : QString::fromLatin1(list).split(u' ', Qt::SkipEmptyParts)) set << w;
    return set;
  }();
  return words;
}

}  // namespace

bool isPlainColumnName(const QString& name) {
  // An empty name fails at once, and 128 characters is the longest name accepted.
  if (name.isEmpty() || name.size() > 128) return false;
  // The first character must be a letter or an underscore, so "1Temp" is rejected.
  if (!(name[0].isLetter() || name[0] == u'_')) return false;
  // Any character other than a letter, number or underscore rejects the name, so spaces, quotes,
  // commas and brackets never reach a statement; "Temp_1" passes, "Temp-1" does not.
  for (QChar c : name)
    if (!(c.isLetterOrNumber() || c == u'_')) return false;
  // Full-width digits count as numbers to isLetterOrNumber; the server takes only ASCII ones
  // after the first character, and letters of any script.
  for (QChar c : name)
    if (c.isNumber() && !(c >= u'0' && c <= u'9')) return false;
  return true;
}

namespace {

// Runs a statement that returns no rows through Zsql and returns its result; callers read a false
// result as failure, with the reason in procf.lasterror.
bool exec(TPROCF& procf, const QString& sql, const QString& label = kLabel) {
  procf.Qry1.close();
  procf.Qry1.clearSql();
  procf.Qry1.addSql(sql);
  return procf.Zsql(procf.Qry1, label, "EXEC");
}

// Opens a reading statement on Qry1 directly; its errors reach the caller as DbError.
void open(TPROCF& procf, const QString& sql) {
  procf.Qry1.close();
  procf.Qry1.clearSql();
  procf.Qry1.addSql(sql);
  procf.Qry1.open();
}

// Project IDs and other numbers go into statement text through formatGeneral.
QString number(long double value) { return formatGeneral(value); }

// The project check of the file commands; the warning text, or nothing when the project is
// registered.
std::optional<QString> projectProblem(TPROCF& procf, long double project) {
  // A project of zero means none was chosen, and the database is not asked.
  if (project == 0) return QString("プロジェクトIDを選択してください。");
  open(procf, "select * from proj where ProjectID = " + number(project));
  // An empty result means no proj row has this ID.
  const bool none = procf.Qry1.eof();
  procf.Qry1.close();
  if (none) return QString("プロジェクトIDを登録してから操作してください。");
  return std::nullopt;
}

// Lines of a text file in its own encoding (UTF-8 with or without BOM, CP932, UTF-16 by BOM).
class LineReader {
 public:
  explicit LineReader(QFile& file) : file_(file) {
    // peek reads the first two bytes without consuming them, so the line-by-line path still sees a
    // UTF-8 mark on its first line.
    const QByteArray head = file_.peek(2);
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
      // With a UTF-16 mark the whole file is decoded at once and split on line feeds; next then
      // hands out the pieces one at a time.
      whole_ = true;
      lines_ = decodeText(file_.readAll()).split(u'\n');
      failed_ = file_.error() != QFileDevice::NoError;
    }
  }

  // False at the end of the file or on a read error (see failed()).
  bool next(QString& line) {
    if (failed_) return false;
    if (whole_) {
      if (index_ >= lines_.size()) return false;
      line = lines_[index_++];
      // Pieces split on line feeds keep the carriage return of a CRLF ending, which is removed
      // here.
      if (line.endsWith(u'\r')) line.chop(1);
      return true;
    }
    // A read error sets failed_, which lets the caller tell an error from the end of the file,
    // since both return false.
    if (file_.atEnd()) return false;
    QByteArray bytes = file_.readLine();
    if (file_.error() != QFileDevice::NoError) {
      failed_ = true;
      return false;
    }
    if (first_) {
      first_ = false;
      // The UTF-8 mark is stripped from the first line only.
      if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    }
    if (bytes.endsWith('\n')) bytes.chop(1);
    if (bytes.endsWith('\r')) bytes.chop(1);
    // Pure ASCII lines take the Latin-1 path; decodeText is given each other line on its own.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    line = ascii ? QString::fromLatin1(bytes) : decodeText(bytes);
    return true;
  }
  bool failed() const { return failed_; }

 private:
  QFile& file_;
  bool first_ = true;
  bool whole_ = false;
  bool failed_ = false;
  QStringList lines_;
  qsizetype index_ = 0;
};

// The count is shown with thousands separators, so 12345 becomes 12,345.
QString insertedText(const QString& path, int count) {
  return path + ":" + formatFloat("#,##0", static_cast<double>(count)) + "件挿入";
}

}  // namespace

const QStringList& timeUnitTexts() {
  static const QStringList texts{"年", "月", "日", "時", "分", "秒", "ミリ秒"};
  return texts;
}

QStringList splitOriginalHeader(QStringView line) { return splitCsvFields(line); }

// Unlike the header, record fields are cut at every comma with no quote handling, and exactly
// count fields come out; with count 2, "1,2,3" gives "1" and "2".
QStringList splitOriginalRecord(QStringView line, int count) {
  QStringList fields;
  fields.reserve(count);
  QStringView rest = line;
  for (int i = 0; i < count; ++i) {
    const qsizetype comma = rest.indexOf(u',');
    if (comma < 0) {
      fields << rest.toString();
    } else {
      fields << rest.left(comma).toString();
      rest = rest.mid(comma + 1);
    }
  }
  return fields;
}

// Checks run in order (plain name, reserved word, duplicate), so the first bad name decides the
// message. The date item must then equal a name exactly, which is case-sensitive, while duplicates
// are found ignoring case.
std::optional<QString> headerNameError(const QStringList& names, const QString& dateItem) {
  QSet<QString> seen;
  for (const QString& name : names) {
    if (!isPlainColumnName(name))
      return "項目名「" + name + "」は列名に使えません（英字・数字・_ のみ、先頭は数字以外）。";
    if (reservedWords().contains(name.toUpper()))
      return "項目名「" + name + "」はデータベースの予約語のため列名に使えません。";
    // "Temp" and "TEMP" count as the same name.
    if (seen.contains(name.toUpper())) return "項目名「" + name + "」が重複しています。";
    seen << name.toUpper();
  }
  if (!names.contains(dateItem)) return "日付項目「" + dateItem + "」が項目名にありません。";
  return std::nullopt;
}

TimeGuess guessTimeSettings(const QDateTime& a, const QDateTime& b) {
  // Distances by the clock fields: a daylight-saving change inside the step would bend them.
  const QDateTime ua(a.date(), a.time(), Qt::UTC), ub(b.date(), b.time(), Qt::UTC);
  // fabs makes the order of the two times irrelevant.
  const double ms = std::fabs(static_cast<double>(ua.msecsTo(ub)));
  const double days = ms / 86400000.0;
  TimeGuess g;
  // The largest unit whose count stays under the next unit's size wins. 90 minutes is 5,400,000
  // ms, past 60 minutes, so the result is 1.5 hours. Equal times, as with one row or none, give 0
  // milliseconds.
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
  // The interval unit is used as an index into these seven entries.
  static constexpr int forecastUnit[] = {kUnitYear, kUnitYear, kUnitMonth, kUnitDay,
                                         kUnitDay,  kUnitHour, kUnitMinute};
  // The forecast cycle is one unit of the mapped size, except that yearly data forecasts 100
  // years.
  g.forecastCycle = g.intervalUnit == kUnitYear ? 100 : 1;
  g.forecastCycleUnit = forecastUnit[g.intervalUnit];
  return g;
}

void setinidate(TPROCF& procf, const QString& dateItem, OriginalSettings& settings) {
  // dateItem goes into the text unquoted; loadOriginalData passes only a header name that has
  // already passed headerNameError.
  open(procf, "select min(" + dateItem + ") as d1, max(" + dateItem + ") as d2 from NNORG");
  settings.start = procf.Qry1.asDateTime("d1");
  settings.end = procf.Qry1.asDateTime("d2");
  // Only the two earliest dates are read; the step between them sets the data cycle.
  open(procf, "select top 10 " + dateItem + " as d1 from NNORG order by " + dateItem);
  // With no rows both times stay db::nullDateTime, and with one row both are that date, so the
  // step is zero.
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

bool writennorgset(TPROCF& procf, long double project, const OriginalSettings& s) {
  open(procf, "select * from NNORGSET where ProjectID = " + number(project));
  // Whether a row already exists for the project decides between an insert and an update.
  const bool exists = !procf.Qry1.eof();
  procf.Qry1.close();
  // Text values pass through kSQLFILTER and go inside quotes, while numbers and unit codes go in
  // unquoted; the items are joined with spaces.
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
        number(project) + ",'" + file + "'" + ",'" + date + "'" + ",'" + list + "'" + ",'" + start +
        "'" + ",'" + end + "'" + "," + interval + "," + unit + "," + cycle + "," + cycleUnit +
        " ) ";
  } else {
    sql = "update NNORGSET set  datafile = '" + file + "'" + ",Datefield = '" + date + "'" +
          ",NumfieldList = '" + list + "'" + ",Starttime = '" + start + "'" + ",Endtime = '" + end +
          "'" + ",datacycle = " + interval + ",datacycleunit = " + unit +
          ",forecastcycle = " + cycle + ",forecastcycleunit = " + cycleUnit +
          " where ProjectID = " + number(project);
  }
  // The result is Zsql's success for the single insert or update.
  return exec(procf, sql);
}

namespace {

// The checks both readings make before the file's contents: it exists, the project can take it,
// it opens. The first that fails is reported and its status returned.
template <class Status>
std::optional<Status> openProblem(TPROCF& procf, const QString& path, long double project,
                                  QFile& file) {
  // The checks run in order (file, project, open), and only the first failure is reported.
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    procf.report("", path + "が見つかりません、設定してください。", MessageKind::Warning);
    return Status::NoFile;
  }
  if (const std::optional<QString> problem = projectProblem(procf, project)) {
    procf.report("", *problem, MessageKind::Warning);
    return Status::NoProject;
  }
  // The caller's QFile is opened here, so the caller reads from it once no problem is returned.
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly)) {
    procf.report("", path + "　のファイルを開けません。", MessageKind::Warning);
    return Status::CannotOpen;
  }
  return std::nullopt;
}

}  // namespace

HeaderOutcome readOriginalHeader(TPROCF& procf, const QString& path, long double project,
                                 CommandHost& host) {
  using Status = HeaderOutcome::Status;
  HeaderOutcome outcome;
  QFile file;
  if (const std::optional<Status> problem = openProblem<Status>(procf, path, project, file)) {
    outcome.status = *problem;
    return outcome;
  }
  BusyGuard busy;
  host.show(HostText::StatusPanel0, path + "読み込み中");
  host.repaint();
  LineReader reader(file);
  QString line;
  // names stays empty when the file has no line; the count shown is then zero.
  if (reader.next(line)) outcome.names = splitOriginalHeader(line);
  host.show(HostText::StatusPanel0,
            path + "項目名読み込み終了：項目数=" + QString::number(outcome.names.size()));
  host.repaint();
  return outcome;
}

QString originalInsertPrefix(const QStringList& names) {
  // The names A and B give "insert into NNORG ( A, B ) values ( ".
  return "insert into NNORG ( " + names.join(", ") + " ) values ( ";
}

QStringList nnorgColumns(TPROCF& procf) {
  QStringList names;
  // Lists NNORG's column names in column order by joining sys.columns to sys.tables.
  open(procf,
       "select a.name as colname from sys.columns a left outer join sys.tables b on a.object_id "
       "= b.object_id where b.name = 'NNORG' order by a.column_id");
  for (; !procf.Qry1.eof(); procf.Qry1.next()) names << procf.Qry1.asString("colname");
  procf.Qry1.close();
  return names;
}

// Returns the index of the first name whose column type name contains "date" (date, datetime,
// datetime2 and others), with one lookup per name, or -1 when none does.
int findDateColumn(TPROCF& procf, const QStringList& names) {
  for (int i = 0; i < names.size(); ++i) {
    open(procf,
         "SELECT y.name as fn FROM sys.tables t JOIN sys.columns c ON t.object_id = c.object_id "
         "JOIN sys.types y ON y.system_type_id = c.system_type_id where t.name = 'NNORG' and "
         "c.name = '" +
             kSQLFILTER(names[i]) + "'");
    // A name with no matching column counts as not a date.
    const bool date = !procf.Qry1.eof() && procf.Qry1.asString("fn").contains("date");
    procf.Qry1.close();
    if (date) return i;
  }
  return -1;
}

LoadOutcome loadOriginalData(TPROCF& procf, const QString& path, const QStringList& names,
                             const QString& dateItem, long double project, CommandHost& host,
                             const OriginalSettings& current) {
  using Status = LoadOutcome::Status;
  LoadOutcome outcome;
  outcome.settings = current;
  // An empty header is refused before any name check or file access.
  if (names.isEmpty()) {
    procf.report("", "CSVファイルが正しくありません。", MessageKind::Information);
    outcome.status = Status::NoItems;
    return outcome;
  }
  // Every name is checked before anything is dropped: a name goes into statements as it stands.
  if (const std::optional<QString> error = headerNameError(names, dateItem)) {
    outcome.message = *error;
    procf.report("", *error, MessageKind::Warning);
    outcome.status = Status::BadHeader;
    return outcome;
  }
  // The file is checked before the old table goes.
  QFile file;
  // The file must also exist and open, and the project must be registered, before the old table is
  // dropped.
  if (const std::optional<Status> problem = openProblem<Status>(procf, path, project, file)) {
    outcome.status = *problem;
    return outcome;
  }

  // Drop and create in one transaction: when the new table cannot be made, the roll-back
  // brings the old one back.
  if (!procf.Zsql(procf.Qry1, kLabel, "BEGIN")) {
    outcome.status = Status::CreateFailed;
    outcome.message = procf.lasterror;
    return outcome;
  }
  procf.Qry1.close();
  procf.Qry1.setSql("select * from sys.tables where name = 'NNORG' ");
  bool made = procf.Zsql(procf.Qry1, kLabel, "OPEN");
  // The table counts as existing only when the lookup ran and found a row.
  const bool exists = made && !procf.Qry1.eof();
  procf.Qry1.close();
  // NNORG is dropped only when it exists, and each later step runs only if the one before it
  // succeeded.
  if (made && exists) made = exec(procf, "drop table NNORG");
  if (made) made = exec(procf, schema::nnorgCreateStatement(names, dateItem));
  if (made) made = procf.Zsql(procf.Qry1, kLabel, "COMMIT");
  if (!made) {
    // A rollback is issued only while a transaction is still open.
    if (procf.zrkdb.transactionCount() > 0) procf.ZSQL_All_Rollback();
    outcome.status = Status::CreateFailed;
    outcome.message = procf.lasterror;
    host.show(HostText::StatusPanel0,
              "オリジナルデータのテーブルを作成できません：" + procf.lasterror);
    return outcome;
  }

  {
    BusyGuard busy;
    host.show(HostText::StatusPanel0, path + "読み込み中");
    host.repaint();
    // headerNameError has already required dateItem among the names, so this index is not
    // negative.
    const qsizetype dateColumn = names.indexOf(dateItem);
    const QString prefix = originalInsertPrefix(names);
    const int count = static_cast<int>(names.size());
    GroupedInserts writer(procf, procf.Qry1, kLabel);
    LineReader reader(file);
    QString line, sql;
    // Room for about 24 characters per field avoids regrowing the statement on most lines.
    sql.reserve(prefix.size() + count * 24);
    // counter counts the non-blank lines, and the first one (counter 0) is the header line, so it
    // sends no insert.
    int counter = 0;
    while (reader.next(line)) {
      // Blank lines and blanks at the start of a line are skipped.
      qsizetype p = 0;
      while (p < line.size() && line[p].unicode() <= 32) ++p;
      if (p == line.size()) continue;
      if (counter != 0) {
        // The fields as splitOriginalRecord gives them, without a list per line.
        QStringView rest = QStringView(line).mid(p);
        sql = prefix;
        for (int i = 0; i < count; ++i) {
          const qsizetype comma = rest.indexOf(u',');
          const QStringView field = comma < 0 ? rest : rest.left(comma);
          if (comma >= 0) rest = rest.mid(comma + 1);
          if (i > 0) sql += QLatin1String(", ");
          // The date field is quoted; only a field that holds a quote or a carriage return goes
          // through kSQLFILTER, and others are appended unchanged.
          if (i == dateColumn) {
            sql += u'\'';
            if (field.contains(u'\'') || field.contains(u'\r'))
              sql += kSQLFILTER(field.toString());
            else
              sql += field;
            sql += u'\'';
            continue;
          }
          // Plain decimal text goes in as written. Other text is parsed, and a result that fails
          // to parse or is not finite is stored as 0 and counted, so "abc" becomes 0 and adds one
          // to notNumbers.
          if (isPlainDecimal(field)) {
            sql += field;
            continue;
          }
          const std::optional<long double> value = parseNumber(field.toString());
          if (value && std::isfinite(static_cast<double>(*value))) {
            sql += formatGeneral(*value);
          } else {
            sql += u'0';
            ++outcome.notNumbers;
          }
        }
        sql += " )";
        // sent counts the statements handed to the writer, and refusals are added only after the
        // flush.
        ++outcome.sent;
        writer.exec(sql);
      }
      // The count shown equals the data lines handled so far, because counter is incremented after
      // this line.
      if (host.paintDue()) host.show(HostText::StatusPanel0, insertedText(path, counter));
      ++counter;
    }
    // flush sends any statements still grouped; refusals are final only after it.
    writer.flush();
    outcome.refused += writer.refusals;
    // A read error marks the outcome, but rows already sent stay, and the settings below are still
    // written.
    if (reader.failed()) outcome.status = Status::ReadFailed;
    const QString summary = insertedText(path, outcome.sent) + "（拒否レコード " +
                            formatFloat("#,##0", static_cast<double>(outcome.refused)) +
                            " 件、数値でない項目を0で格納 " +
                            formatFloat("#,##0", static_cast<double>(outcome.notNumbers)) + " 件）";
    host.show(HostText::StatusPanel0, summary);
    host.repaint();
    try {
      procf.Errlog(timeStamp() + " " + kLabel + ":" + summary);
    } catch (const FileError&) {
      // The summary is on the status line; a log that cannot be written does not undo the load.
    }
  }
  procf.report("", "データベースにデータを読み込みました。", MessageKind::Information);

  // The date column is taken from the new table's column types. When none is a date, the last name
  // becomes the date item and setinidate is skipped, so start, end and cycles keep the values from
  // current.
  outcome.dateIndex = findDateColumn(procf, names);
  outcome.settings.dataFile = path;
  outcome.settings.items = names;
  outcome.settings.dateItem = outcome.dateIndex >= 0 ? names[outcome.dateIndex] : names.last();
  if (outcome.dateIndex >= 0) setinidate(procf, outcome.settings.dateItem, outcome.settings);
  writennorgset(procf, project, outcome.settings);
  return outcome;
}

}  // namespace talvo
