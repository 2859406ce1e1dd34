/*
 * Converts a project's original rows in NNORG into learning rows in NNI (inputs) and NNO
 * (outputs), following the item mapping stored per block of ten slots. convertOriginalData runs
 * the whole path: it checks the step settings, asks before overwriting, checks the mapping and
 * test-runs every block's select, deletes the old rows, writes new ones block by block, then
 * optionally stores normalization coefficients, removes incomplete DataID/GroupID pairs and
 * records the first date in proj. The helpers share procf's queries: Qry1 for most reads, Qry2 for
 * one block's mapping (so it can be read while Qry1 is free), and Qry3 for statements. Errors
 * raised while writing become Failure codes, and each code is turned into an outcome status.
 */
#include "ui/interface/conversion.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/db/database.h"
#include "core/grouped_inserts.h"
#include "core/procf.h"
#include "core/seams.h"
#include "core/util/format.h"
#include "core/util/sql_text.h"
#include "schema/tables.h"
#include "ui/interface/item_mapping.h"

namespace talvo {

namespace {

// Log label passed to Zsql and GroupedInserts for ordinary statements; the other labels mark
// temporary-table and normalize statements.
const QString kLabel = "I/F";
const QString kStartLabel = "TALVO AI:I/F";
const QString kTempLabel = "I/F iftemp";
const QString kNormalizeLabel = "I/F normalize";
const QString kDateForm = "yyyy/mm/dd hh:nn:ss:zzz";

const QString kPrepareError = "I/F変換準備でエラー、オリジナルデータか項目設定が間違っています。";
const QString kConvertError = "I/F変換中にエラー、オリジナルデータが設定と違う可能性があります。";
const QString kFinishError = "I/F変換後半エラー、正規係数設定、nullデータの削除部分。";

// Block numbers run from 0 to 99, and each block holds ten slots per kind.
constexpr int kBlocks = 100;
// NaN stands for SQL null in SourceRow values; insertStatement writes it back as null.
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

struct Kind {
  QString mapTable, range, letter, normTable, dataTable;
};
// Picks the table and column names of one kind: mapping table, its block column, the item letter,
// the normalize table and the data table.
Kind kindOf(bool inputs) {
  return inputs ? Kind{"NNORGIN", "inrange", "X", "InNormalize", "NNI"}
                : Kind{"NNORGOUT", "outrange", "Z", "OutNormalize", "NNO"};
}

// Floating values (project IDs are long double) go through formatGeneral; integers are written as
// plain decimals.
QString num(long double v) { return formatGeneral(v); }
QString num(double v) { return formatGeneral(v); }
QString num(qint64 v) { return QString::number(v); }
QString num(int v) { return QString::number(v); }

// A single-quoted date literal with milliseconds, so a cycle start keeps its exact time in SQL.
QString quoted(const QDateTime& t) { return "'" + formatDateTime(kDateForm, t) + "'"; }

// Closing first lets the same Query be reused for the next statement.
void open(db::Query& q, const QString& sql) {
  q.close();
  q.clearSql();
  q.addSql(sql);
  q.open();
}

// Returns Zsql's success flag instead of throwing, so callers decide whether a failed statement
// matters.
bool exec(TPROCF& procf, const QString& sql, const QString& label = kLabel) {
  procf.Qry3.close();
  procf.Qry3.clearSql();
  procf.Qry3.addSql(sql);
  return procf.Zsql(procf.Qry3, label, "EXEC");
}

// A temporary table made anew; its absence is no error worth a log line.
void remake(TPROCF& procf, const QString& table) {
  // Only a failed drop is swallowed; a failed create propagates to the caller's catch.
  try {
    procf.Qry3.close();
    procf.Qry3.setSql(schema::dropStatement(table));
    procf.Qry3.execSql();
  } catch (const db::DbError&) {
  }
  procf.Qry3.close();
  procf.Qry3.setSql(schema::createStatement(table));
  procf.Qry3.execSql();
}

// A calendar-free day number, so that daylight saving never bends a distance.
double dayNumber(const QDateTime& t) {
  // Julian day plus the fraction of the day: noon on day J gives J + 0.5.
  return static_cast<double>(t.date().toJulianDay()) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

double round8(double v) { return QString::number(v, 'f', 8).toDouble(); }

// Days per unit for the units below a month. Any other unit gives 0, so every non-negative
// distance reaches the step.
double unitDays(int unit) {
  switch (unit) {
    case kUnitDay:
      return 1;
    case kUnitHour:
      return 1.0 / 24;
    case kUnitMinute:
      return 1.0 / 1440;
    case kUnitSecond:
      return 1.0 / 86400;
    case kUnitMillisecond:
      return 1.0 / 86400000;
    default:
      return 0;
  }
}

// The mapped items of one block of one kind, as stored: item, offset, unit per slot.
struct Slot {
  // Item is the NNORG column name (empty when the slot is unused), offset shifts the row looked
  // up, and unit is the DATEADD part of the offset.
  QString item;
  double offset = 0;
  int unit = 0;
};
using Block = std::array<Slot, 10>;

// Returns nullopt when the block has no mapping row. For slot n it reads columns like x<n>a
// (item), x<n>n (offset) and x<n>b (unit), with the letter in lower case.
std::optional<Block> readBlock(TPROCF& procf, long double project, bool inputs, int block) {
  const Kind k = kindOf(inputs);
  db::Query& q = procf.Qry2;
  open(q, "select * from " + k.mapTable + " where projectid = " + num(project) + " and " + k.range +
              " = " + num(block));
  if (q.eof()) {
    q.close();
    return std::nullopt;
  }
  Block b;
  const QString l = k.letter.toLower();
  for (int i = 0; i < 10; ++i) {
    const QString c = l + QString::number(i + 1);
    b[static_cast<size_t>(i)] = {q.asString(c + "a").trimmed(), q.asFloat(c + "n"),
                                 static_cast<int>(q.asInteger(c + "b"))};
  }
  q.close();
  return b;
}

// Blocks with at least one mapped item of the kind.
std::array<bool, kBlocks> usedBlocks(TPROCF& procf, long double project, bool inputs) {
  // A block counts as used when any of its ten item columns is non-empty. Rows whose block number
  // is outside 0..99 are ignored.
  const Kind k = kindOf(inputs);
  std::array<bool, kBlocks> used{};
  db::Query& q = procf.Qry1;
  open(q, "select * from  " + k.mapTable + " where  ProjectID = " + num(project) + " order by " +
              k.range);
  const QString l = k.letter.toLower();
  for (; !q.eof(); q.next()) {
    const qint64 r = q.asInteger(k.range);
    if (r < 0 || r >= kBlocks) continue;
    for (int i = 1; i <= 10; ++i)
      if (!q.asString(l + QString::number(i) + "a").trimmed().isEmpty()) {
        used[static_cast<size_t>(r)] = true;
        break;
      }
  }
  q.close();
  return used;
}

// Names go into the statements as columns: only columns NNORG has are let through.
std::optional<QString> mappingError(TPROCF& procf, long double project, const QString& dateItem) {
  // Comparison is case-insensitive. The date item is checked first, then each mapped item of both
  // kinds, and the first missing name is returned.
  QSet<QString> columns;
  for (const QString& c : nnorgColumns(procf)) columns << c.toLower();
  if (!columns.contains(dateItem.toLower()))
    return "日付項目 " + dateItem + " がオリジナルデータにありません。";
  for (bool inputs : {true, false}) {
    const Kind k = kindOf(inputs);
    db::Query& q = procf.Qry1;
    open(q, "select * from " + k.mapTable + " where projectid = " + num(project));
    const QString l = k.letter.toLower();
    for (; !q.eof(); q.next())
      for (int i = 1; i <= 10; ++i) {
        const QString item = q.asString(l + QString::number(i) + "a").trimmed();
        if (!item.isEmpty() && !columns.contains(item.toLower())) {
          q.close();
          return "項目 " + item + " がオリジナルデータにありません。";
        }
      }
    q.close();
  }
  return std::nullopt;
}

// One original row of a block's select: its time and X1..X10, Z1..Z10 (NaN for null).
struct SourceRow {
  // Values hold X1..X10 at 0..9 and Z1..Z10 at 10..19, matching the column order of
  // makeconvertsql's select.
  QDateTime time;
  std::array<double, 20> values;
};

// Column 0 is the date; columns 1..20 are the mapped values. An invalid or null value becomes NaN.
std::vector<SourceRow> readRows(db::Query& q) {
  std::vector<SourceRow> rows;
  for (; !q.eof(); q.next()) {
    SourceRow row;
    row.time = q.asDateTime(q.fieldInfo(0).label);
    for (int i = 0; i < 20; ++i) {
      const QVariant v = q.value(i + 1);
      row.values[static_cast<size_t>(i)] = v.isValid() && !v.isNull() ? v.toDouble() : kNull;
    }
    rows.push_back(std::move(row));
  }
  q.close();
  return rows;
}

// Head already holds ProjectID, GroupID, DataID and Range joined by commas, so only the ten values
// are added here.
QString insertStatement(bool inputs, const QString& head, const SourceRow& row) {
  QString sql = inputs ? "insert into NNI ( ProjectID, GroupID, DataID, Range, X1, X2, X3, X4, X5, "
                         "X6, X7, X8, X9, X10 ) values ( "
                       : "insert into NNO ( ProjectID, GroupID, DataID, Range, Z1, Z2, Z3, Z4, Z5, "
                         "Z6, Z7, Z8, Z9, Z10 ) values ( ";
  sql += head;
  const size_t from = inputs ? 0 : 10;
  for (size_t i = from; i < from + 10; ++i) {
    const double v = row.values[i];
    sql += std::isnan(v) ? QStringLiteral(", null ") : "," + num(v);
  }
  sql += " )";
  return sql;
}

// The time settings in the units the steps compare.
struct Steps {
  // The interval (from the data cycle) decides which rows start a group; the cycle (from the
  // forecast cycle) decides when DataID advances.
  int intervalN = 0, intervalUnit = 0, cycleN = 0, cycleUnit = 0;
};

// Code keeps its trailing space (for example "E504 "); convertOriginalData compares it literally.
class Failure : public std::runtime_error {
 public:
  Failure(QString errorCode, const QString& text)
      : std::runtime_error(text.toStdString()), code(std::move(errorCode)) {}
  QString code;
};

}  // namespace

// Years and months count calendar months from year*12+month and ignore the day, so Jan 31 to Feb 1
// is one month. Other units compare the rounded day-number distance.
bool reachesStep(const QDateTime& s, const QDateTime& t, int n, int unit) {
  if (unit == kUnitYear || unit == kUnitMonth) {
    const int months = unit == kUnitYear ? 12 * n : n;
    const int distance =
        (t.date().year() * 12 + t.date().month()) - (s.date().year() * 12 + s.date().month());
    return distance >= months;
  }
  return round8(dayNumber(t) - dayNumber(s)) >= round8(n * unitDays(unit));
}

// The unit is used directly as an index into the date parts; any unit outside the list gives an
// empty part.
QString sqlDatePart(int unit) {
  static const QStringList parts{"yy", "mm", "dd", "hh", "mi", "ss", "ms"};
  return unit >= 0 && unit < parts.size() ? parts[unit] : QString();
}

// Builds one select per block: the date, then X1..X10, then Z1..Z10. A slot with no offset reads
// from x, and an empty item gives null. A slot with an offset reads from its own left-joined NNORG
// alias, matched on the date shifted by DATEADD. Returns an empty string when neither kind has a
// mapping row.
QString makeconvertsql(TPROCF& procf, long double project, int block, const QString& dateItem,
                       const QDateTime& start, const QDateTime& end) {
  const std::optional<Block> in = readBlock(procf, project, true, block);
  const std::optional<Block> out = readBlock(procf, project, false, block);
  if (!in && !out) return {};
  const QString& d = dateItem;
  QString inputs, outputs, joins;
  auto element = [](const Slot& s, QChar alias, const QString& as) {
    if (s.offset != 0) return " " + QString(alias) + "." + s.item + as;
    return (s.item.isEmpty() ? QStringLiteral(" null") : QStringLiteral(" x.")) + s.item + as;
  };
  auto join = [&](const Slot& s, QChar alias) {
    if (s.offset == 0) return;
    joins += " left outer join NNORG " + QString(alias) + " ON " + alias + "." + d + " = " +
             "DATEADD(" + sqlDatePart(s.unit) + "," + num(s.offset) + ", x." + d + ")";
  };
  // A kind without a mapping row uses empty slots, so all its columns come out null.
  const Block none{};
  const Block& ib = in ? *in : none;
  const Block& ob = out ? *out : none;
  for (int i = 0; i < 10; ++i) {
    const auto at = static_cast<size_t>(i);
    if (i > 0) inputs += ",";
    // Inputs use aliases a..j and outputs k..t. For example, slot 3 of the inputs is alias c and
    // reads as X3, and slot 1 of the outputs is alias k and reads as Z1.
    inputs += element(ib[at], QChar(u'a' + i), " as X" + QString::number(i + 1));
    outputs += "," + element(ob[at], QChar(u'k' + i), " as Z" + QString::number(i + 1));
  }
  for (int i = 0; i < 10; ++i) join(ib[static_cast<size_t>(i)], QChar(u'a' + i));
  for (int i = 0; i < 10; ++i) join(ob[static_cast<size_t>(i)], QChar(u'k' + i));
  return "select x." + d + ", " + inputs + " " + outputs + " " + " from NNORG x " + joins +
         " where x." + d + " >= " + quoted(start) + " and x." + d + " <= " + quoted(end) +
         " and x." + d + " is not null " + " order by x." + d;
}

// Takes the highest block's row and adds its leading non-empty slots to block*10. If block 2 is
// highest and has 4 items, the count is 24; the blocks below are counted as full.
int mappedCount(TPROCF& procf, long double project, bool inputs) {
  const Kind k = kindOf(inputs);
  db::Query& q = procf.Qry1;
  open(q, "select * from " + k.mapTable + " where projectid = " + num(project) + " order by " +
              k.range + " desc");
  int count = 0;
  if (!q.eof()) {
    count = static_cast<int>(q.asInteger(k.range)) * 10;
    const QString l = k.letter.toLower();
    for (int i = 1; i <= 10 && !q.asString(l + QString::number(i) + "a").trimmed().isEmpty(); ++i)
      ++count;
  }
  q.close();
  return count;
}

// For each mapped item, stores a = 1/(max-min) and b = -min/(max-min) over the date range, so max
// maps to 1 and min to 0. For min 10 and max 30: a = 0.05, b = -0.5. A constant or empty column
// keeps a = 1, b = 0. #iftemp carries coefficients from the input call to the output call.
void setnormalize(TPROCF& procf, long double project, bool inputs, const QString& dateItem,
                  const QDateTime& start, const QDateTime& end) {
  const Kind k = kindOf(inputs);
  struct Row {
    qint64 block;
    QStringList names;
  };
  std::vector<Row> rows;
  db::Query& q = procf.Qry1;
  open(q, "select * from " + k.mapTable + " where projectid = " + num(project) + " order by " +
              k.range);
  for (; !q.eof(); q.next()) {
    Row row{q.asInteger(k.range), {}};
    for (int i = 1; i <= 10; ++i) {
      const QString name = q.asString(k.letter + QString::number(i) + "a").trimmed();
      // The slots of a row are read only up to the first empty one.
      if (name.isEmpty()) break;
      row.names << name;
    }
    rows.push_back(row);
  }
  q.close();

  // Computed once per item and kept at full precision, so an item used at several offsets gets
  // the same coefficients on every server.
  std::map<QString, std::pair<double, double>> known;
  for (const Row& row : rows) {
    for (int i = 0; i < row.names.size(); ++i) {
      const QString& name = row.names[i];
      auto it = known.find(name.toLower());
      if (it == known.end()) {
        double a = 1, b = 0;
        open(q, "select * from #iftemp where fname = '" + kSQLFILTER(name) + "'");
        const bool cached = !q.eof();
        if (cached) {
          a = q.asFloat("avalue");
          b = q.asFloat("bvalue");
        }
        q.close();
        if (!cached) {
          open(q, "select max(" + name + ") as ma, min(" + name + ") as mi from nnorg where " +
                      dateItem + " >= " + quoted(start) + " and " + dateItem +
                      " <= " + quoted(end));
          // An empty result counts as max = min = 0, which leaves the default coefficients.
          const double ma = q.eof() ? 0 : q.asFloat("ma"), mi = q.eof() ? 0 : q.asFloat("mi");
          q.close();
          const double s = std::fabs(ma - mi);
          if (s != 0) {
            a = 1 / s;
            b = -mi / s;
          }
          exec(procf,
               "insert into #iftemp (fname,avalue,bvalue) values ('" + kSQLFILTER(name) + "'" +
                   ", " + num(a) + ", " + num(b) + ")",
               kTempLabel);
        }
        // The key is lower case, so names that differ only in case share one pair.
        it = known.emplace(name.toLower(), std::make_pair(a, b)).first;
      }
      // Slot i+1's coefficients go to columns <letter><n>a and <letter><n>b of the block's row in
      // the normalize table.
      const QString c = k.letter + QString::number(i + 1);
      exec(procf,
           "update " + k.normTable + " set " + c + "a = " + num(it->second.first) + ", " + c +
               "b = " + num(it->second.second) + "  where projectid = " + num(project) + " and " +
               k.range + " = " + num(row.block),
           kNormalizeLabel);
    }
  }
}

namespace {

// Phase 1: NNI and NNO rebuilt block by block.
void writeBlocks(TPROCF& procf, const ConversionRequest& rq, const Steps& st,
                 const std::array<bool, kBlocks>& inUsed, const std::array<bool, kBlocks>& outUsed,
                 CommandHost& host, ConversionOutcome& out, QDateTime& firstDate) {
  // Only the first row of each group is written. A group begins when the next row's time reaches
  // the interval from the group's start; rows before that are skipped. When the cycle is reached,
  // DataID advances and the group count restarts at 0. For example, with a 10-minute interval, a
  // 1-hour cycle and rows every 5 minutes from 00:00: 00:00 is group 0, 00:05 is skipped, 00:10 is
  // group 1, and 01:00 becomes DataID 2, group 0.
  const QString p = num(rq.project);
  const QString& d = rq.settings.dateItem;
  GroupedInserts inserts(procf, procf.Qry3, kLabel);
  bool first = true;
  for (int r = 0; r < kBlocks; ++r) {
    // Outputs beyond the last input block are converted too.
    if (!inUsed[static_cast<size_t>(r)] && !outUsed[static_cast<size_t>(r)]) continue;
    const QString sql = makeconvertsql(procf, rq.project, r, d, rq.settings.start, rq.settings.end);
    if (sql.isEmpty()) continue;
    std::vector<SourceRow> rows;
    try {
      procf.Qry1.close();
      procf.Qry1.setSql(sql);
      procf.Qry1.open();
      rows = readRows(procf.Qry1);
    } catch (const db::DbError&) {
      // Statements already queued are applied before the error leaves.
      inserts.flush();
      throw Failure("E504 ", kPrepareError);
    }
    int group = 0;
    qint64 dataId = 1;
    bool skip = false;
    QDateTime groupStart, cycleStart;
    // Both step starts begin at the block's first row. firstDate ends as the first time of the
    // last block that had rows, until updateFirstDate replaces it.
    if (!rows.empty()) groupStart = cycleStart = firstDate = rows.front().time;
    const QString range = "," + num(r);
    auto tempDate = [&](qint64 id, const QDateTime& at) {
      // Only the first block that produced a select records cycle dates, so each DataID gets one
      // entry.
      if (first)
        inserts.exec("insert into #IFTEMPDATE ( fid, fdate) values ( " + num(id) + ", " +
                     quoted(at) + " )");
    };
    for (size_t k = 0; k < rows.size(); ++k) {
      if (!skip) {
        const QString head = p + "," + num(group) + "," + num(dataId) + range;
        for (bool inputs : {true, false}) {
          // A block that maps only one kind writes rows only to that kind's table.
          if (!(inputs ? inUsed : outUsed)[static_cast<size_t>(r)]) continue;
          // Counts statements queued; those the database refused are added separately at the end.
          ++out.rows;
          inserts.exec(insertStatement(inputs, head, rows[k]));
        }
      }
      // The last row has no successor to measure a step against.
      if (k + 1 == rows.size()) break;
      const QDateTime& t = rows[k + 1].time;
      if (reachesStep(groupStart, t, st.intervalN, st.intervalUnit)) {
        groupStart = t;
        ++group;
        skip = false;
      } else {
        skip = true;
      }
      if (reachesStep(cycleStart, t, st.cycleN, st.cycleUnit)) {
        tempDate(dataId, cycleStart);
        cycleStart = t;
        ++dataId;
        group = 0;
      }
      // Status text is shown only when the host says a repaint is due, so that progress reporting
      // stays out of the per-row cost.
      if (host.paintDue()) {
        host.show(HostText::StatusPanel0,
                  "Talvo AI 入出力データ書込 Range= " + formatFloat("00", static_cast<double>(r)) +
                      " dataid=" + formatFloat("#,##0", static_cast<double>(dataId)) +
                      " groupid=" + formatFloat("#,##0", static_cast<double>(group)));
        host.repaint();
      }
    }
    // The last cycle's start too, so that a first data ID in it still finds its date.
    if (!rows.empty()) tempDate(dataId, cycleStart);
    first = false;
  }
  inserts.flush();
  // Refusals come from the grouped statements, so they are known only after the final flush.
  out.refused += inserts.refusals;
}

// Phase 2's removal: every DataID/GroupID with a missing value in a counted item goes from both
// tables, whatever its block.
void removeIncomplete(TPROCF& procf, long double project, ConversionOutcome& out) {
  // Slot r*10+i is checked only while it is within the kind's count. A count of 24 checks all of
  // blocks 0 and 1 and X1..X4 of block 2; a count of 0 skips the kind. Each pair found is deleted
  // from both tables, and out.removed counts the pairs.
  const QString p = num(project);
  std::set<std::pair<qint64, qint64>> pairs;
  for (bool inputs : {true, false}) {
    const Kind k = kindOf(inputs);
    const int count = inputs ? out.inputCount : out.outputCount;
    QStringList blocks;
    for (int r = 0; r * 10 < count && r < kBlocks; ++r) {
      QStringList terms;
      for (int i = 1; i <= 10 && r * 10 + i <= count; ++i)
        terms << " " + k.letter + QString::number(i) + " is null";
      blocks << " ( range = " + num(r) + " and (" + terms.join(" or") + ") )";
    }
    if (blocks.isEmpty()) continue;
    db::Query& q = procf.Qry1;
    open(q, "select distinct dataid, groupid from " + k.dataTable + " where projectid = " + p +
                " and (" + blocks.join(" or") + ")");
    for (; !q.eof(); q.next()) pairs.emplace(q.asInteger("dataid"), q.asInteger("groupid"));
    q.close();
  }
  GroupedInserts deletes(procf, procf.Qry3, kLabel);
  for (const auto& [dataId, group] : pairs)
    for (const char* table : {"nni", "nno"})
      deletes.exec("delete from " + QString(table) + " where projectid = " + p +
                   " and dataid = " + num(dataId) + " and groupid = " + num(group));
  deletes.flush();
  out.removed = static_cast<int>(pairs.size());
}

// The smallest DataID left after removal, from NNI and otherwise from NNO, looks up its cycle
// start in #IFTEMPDATE. Without one, firstDate stays as passed in; either way it is written to
// proj.
void updateFirstDate(TPROCF& procf, long double project, QDateTime& firstDate) {
  const QString p = num(project);
  db::Query& q = procf.Qry1;
  std::optional<double> first;
  for (const char* table : {"NNI", "NNO"}) {
    open(q, "select min(dataid) as d from " + QString(table) + " where projectid = " + p);
    if (!q.eof() && !q.isNull("d")) first = q.asFloat("d");
    q.close();
    if (first) break;
  }
  if (first) {
    open(q, "select fdate from #IFTEMPDATE where fid = " + num(*first));
    if (!q.eof() && !q.isNull("fdate")) firstDate = q.asDateTime("fdate");
    q.close();
  }
  exec(procf, "update proj set dataiddate = " + quoted(firstDate) + " where projectid = " + p);
}

}  // namespace

ConversionOutcome convertOriginalData(TPROCF& procf, const ConversionRequest& rq,
                                      CommandHost& host) {
  using Status = ConversionOutcome::Status;
  // Each return hands back this outcome; fail sets its status and message and reports the code
  // first.
  ConversionOutcome out;
  const QString p = num(rq.project);
  const OriginalSettings& set = rq.settings;
  Steps st{truncInt(set.dataCycle), set.dataCycleUnit, truncInt(set.forecastCycle),
           set.forecastCycleUnit};

  auto fail = [&](Status status, const QString& code, const QString& text) {
    out.status = status;
    out.message = text;
    procf.report(code, text, MessageKind::Error);
    return out;
  };

  // A step of 0 would make every row a group of its own: refused before anything is written.
  if (st.intervalN <= 0 || st.cycleN <= 0 || st.intervalUnit < kUnitYear ||
      st.intervalUnit > kUnitMillisecond || st.cycleUnit < kUnitYear ||
      st.cycleUnit > kUnitMillisecond)
    return fail(Status::BadSettings, "E505 ",
                "データ間隔と予測周期は1以上の整数で指定してください。");

  writennorgset(procf, rq.project, set);

  // The overwrite question.
  try {
    QString question;
    // The first table that holds rows for the project sets the question; NNI is checked before
    // NNO.
    for (const auto& [table, what] : {std::pair{"NNI", "入力"}, std::pair{"NNO", "出力"}}) {
      open(procf.Qry1, "select * from  " + QString(table) + " where  ProjectID = " + p);
      const bool exists = !procf.Qry1.eof();
      procf.Qry1.close();
      if (exists) {
        question = "プロジェクト番号=" + p + "のTalvo AI" + what +
                   "データが存在します、データを書き換えますか？";
        break;
      }
    }
    // In command mode the question is not asked and the old rows are overwritten.
    if (!question.isEmpty() && !procf.cmdmode &&
        dialogs().message(question, MessageKind::Confirmation, MessageButtons::YesNo) !=
            MessageAnswer::Yes) {
      out.status = Status::Declined;
      return out;
    }
  } catch (const db::DbError&) {
    return fail(Status::ConvertFailed, "E505 ", kConvertError);
  }

  host.show(HostText::StatusPanel0, "Talvo AI 入出力データ変換書込を準備中");
  host.repaint();
  BusyGuard busy;
  QElapsedTimer clock;
  clock.start();
  // Used as the first date when no written row yields a date of its own.
  QDateTime firstDate = set.start;
  std::array<bool, kBlocks> inUsed{}, outUsed{};

  // Phase 1.
  try {
    remake(procf, "#IFTEMPDATE");
    inUsed = usedBlocks(procf, rq.project, true);
    outUsed = usedBlocks(procf, rq.project, false);
    // Every block's select is tried before the old learning data goes.
    if (std::find(inUsed.begin(), inUsed.end(), true) == inUsed.end() &&
        std::find(outUsed.begin(), outUsed.end(), true) == outUsed.end())
      return fail(Status::PrepareFailed, "E504 ",
                  kPrepareError + "(入出力項目が設定されていません。)");
    if (const std::optional<QString> bad = mappingError(procf, rq.project, set.dateItem))
      return fail(Status::PrepareFailed, "E504 ", kPrepareError + "(" + *bad + ")");
    for (int r = 0; r < kBlocks; ++r) {
      if (!inUsed[static_cast<size_t>(r)] && !outUsed[static_cast<size_t>(r)]) continue;
      QString sql = makeconvertsql(procf, rq.project, r, set.dateItem, set.start, set.end);
      if (sql.isEmpty()) continue;
      // The added false condition returns no rows but still makes the server resolve every column
      // and join. A block that would fail therefore stops the run before the old rows are deleted.
      sql.insert(sql.lastIndexOf(" order by "), " and 1 = 0 ");
      try {
        open(procf.Qry1, sql);
        procf.Qry1.close();
      } catch (const db::DbError&) {
        return fail(Status::PrepareFailed, "E504 ", kPrepareError);
      }
    }
    // Both deletes must succeed before writing starts; a failure becomes a convert error.
    if (!exec(procf, "delete from  NNI where  ProjectID = " + p) ||
        !exec(procf, "delete from  NNO where  ProjectID = " + p))
      throw Failure("E505 ", kConvertError);
    writeBlocks(procf, rq, st, inUsed, outUsed, host, out, firstDate);
    // restart() returns the elapsed milliseconds and starts a new interval, so each Ms field times
    // only its own phase.
    out.writeMs = clock.restart();

    // The stored counts describe the data just written, in either mode.
    out.inputCount = mappedCount(procf, rq.project, true);
    out.outputCount = mappedCount(procf, rq.project, false);
    procf.engine.InputNo = out.inputCount;
    procf.engine.OutputNo = out.outputCount;
    exec(procf, "update proj set inputno = " + num(out.inputCount) +
                    ", outputno = " + num(out.outputCount) + " where projectid = " + p);
  } catch (const Failure& f) {
    // Only E504 means preparation; any other code is a conversion failure.
    return fail(f.code == "E504 " ? Status::PrepareFailed : Status::ConvertFailed, f.code,
                QString::fromStdString(f.what()));
  } catch (const std::exception&) {
    // Database and other errors from phase 1 fall here with the convert error.
    return fail(Status::ConvertFailed, "E505 ", kConvertError);
  }

  // Phase 2.
  try {
    // Normalization runs only on request; normalizeMs is still set, and is then near 0.
    if (rq.autoNormalize) {
      remake(procf, "#IFTEMP");
      setnormalize(procf, rq.project, true, set.dateItem, set.start, set.end);
      setnormalize(procf, rq.project, false, set.dateItem, set.start, set.end);
      exec(procf, "update proj set inputnode = " + num(out.inputCount) + " where projectid = " + p);
      exec(procf,
           "update proj set outputnode = " + num(out.outputCount) + " where projectid = " + p);
    }
    out.normalizeMs = clock.restart();
    // Removal uses the counts stored in phase 1.
    if (rq.removeIncomplete) removeIncomplete(procf, rq.project, out);
    out.removeMs = clock.restart();
    updateFirstDate(procf, rq.project, firstDate);
    out.firstDate = firstDate;
  } catch (const std::exception&) {
    return fail(Status::FinishFailed, "E506 ", kFinishError);
  }
  busy.release();
  if (!procf.cmdmode) {
    QString text = "Talvo AI データ変換終了しました。";
    // The count of rows the database refused is added to the closing message.
    if (out.refused > 0)
      text +=
          "\n" + QString::number(out.refused) + "件の行がデータベースに拒否されました。(ログ参照)";
    dialogs().message(text, MessageKind::Information, MessageButtons::Ok);
  }
  return out;
}

// Converts with the stored settings alone. A non-empty code means openInterface failed and already
// reported; stored but unusable settings set cmderror here. The result is true only for a
// completed conversion.
bool convertStoredSettings(TPROCF& procf, long double project, int caseNumber, CommandHost& host) {
  const InterfaceOpening o = openInterface(procf, project, caseNumber);
  if (!o.code.isEmpty()) return false;
  if (!o.ready) {
    procf.cmderror = "E505 " + kConvertError + "(オリジナルデータの設定がありません。)";
    return false;
  }
  ConversionRequest rq;
  rq.project = project;
  rq.settings = o.settings;
  return convertOriginalData(procf, rq, host).status == ConversionOutcome::Status::Converted;
}

bool loadOriginalForProject(TPROCF& procf, const QString& path, long double project, int caseNumber,
                            CommandHost& host) {
  // The stored settings must hold a date item, because they decide the load rather than the file.
  const InterfaceOpening o = openInterface(procf, project, caseNumber);
  if (!o.code.isEmpty()) return false;
  const QString code = "E507 ";
  // The stored row is what counts: NNORG may not exist yet, the load is what makes it.
  if (!o.hasSettings || o.settings.dateItem.isEmpty()) {
    procf.cmderror = code + "プロジェクトのオリジナルデータ設定がありません。(" + path + ")";
    return false;
  }
  procf.cmderror.clear();
  const HeaderOutcome header = readOriginalHeader(procf, path, project, host);
  if (header.status != HeaderOutcome::Status::Read) {
    // The header reader's own message gets this function's code in front.
    procf.cmderror = code + procf.cmderror;
    return false;
  }
  // The stored date item, interval, cycle and mapping stay; a file without the date item or a
  // mapped item is refused before anything changes.
  QString dateItem = o.settings.dateItem;
  // The stored date item takes the header's spelling, so the file's column name is used as
  // written.
  for (const QString& name : header.names)
    if (name.compare(dateItem, Qt::CaseInsensitive) == 0) dateItem = name;
  // The load is given the date item and every mapped item as the columns the file must have.
  QStringList required{dateItem};
  required += mappedItems(procf, project);
  procf.cmderror.clear();
  const LoadOutcome loaded = loadOriginalData(procf, path, header.names, dateItem,
                                              project, host, o.settings, LoadSettings::Keep,
                                              required);
  if (loaded.status != LoadOutcome::Status::Loaded) {
    // A message already set by the load stays; otherwise the outcome's message is used with this
    // code.
    if (procf.cmderror.isEmpty()) procf.cmderror = code + loaded.message;
    return false;
  }
  return true;
}

}  // namespace talvo
