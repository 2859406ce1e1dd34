#include "intake/conversion.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "datamodule/logged_sql.h"
#include "db/database.h"
#include "db/query_text.h"
#include "intake/item_mapping.h"
#include "intake/loaded_file.h"
#include "locks/wait_notice.h"
#include "locks/work_lock.h"
#include "schema/tables.h"
#include "util/format.h"
#include "util/side_tables.h"
#include "util/sql_text.h"

namespace talvo {

namespace {

const QString kLabel = "I/F";
const QString kStartLabel = "TALVO AI:I/F";
const QString kTempLabel = "I/F iftemp";
const QString kNormalizeLabel = "I/F normalize";
const QString kDateForm = "yyyy/mm/dd hh:nn:ss:zzz";

const QString kPrepareError = "I/F変換準備でエラー、オリジナルデータか項目設定が間違っています。";
const QString kConvertError = "I/F変換中にエラー、オリジナルデータが設定と違う可能性があります。";
const QString kFinishError = "I/F変換後半エラー、正規係数設定、nullデータの削除部分。";

constexpr int kBlocks = 100;
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

QString quoted(const QDateTime& t) { return "'" + formatDateTime(kDateForm, t) + "'"; }

// A temporary table made anew; its absence is no error worth a log line.
void remake(DataModule& dataModule, const QString& table) {
  try {
    dataModule.auxQuery.close();
    dataModule.auxQuery.setSql(schema::dropStatement(table));
    dataModule.auxQuery.execSql();
  } catch (const db::DbError&) {
  }
  dataModule.auxQuery.close();
  dataModule.auxQuery.setSql(schema::createStatement(table));
  dataModule.auxQuery.execSql();
}

// A calendar-free day number, so that daylight saving never bends a distance.
double dayNumber(const QDateTime& t) {
  return static_cast<double>(t.date().toJulianDay()) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

double round8(double v) { return QString::number(v, 'f', 8).toDouble(); }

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
  QString item;
  double offset = 0;
  int unit = 0;
};
using Block = std::array<Slot, 10>;

std::optional<Block> readBlock(DataModule& dataModule, qint64 project, bool inputs, int block) {
  const SideTables& k = sideTables(inputs);
  db::Query& q = dataModule.lookupQuery;
  db::openSql(q, "select * from " + k.mapTable + " where projectid = " + num(project) + " and " +
                     k.range + " = " + num(block));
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
std::array<bool, kBlocks> usedBlocks(DataModule& dataModule, qint64 project, bool inputs) {
  const SideTables& k = sideTables(inputs);
  std::array<bool, kBlocks> used{};
  db::Query& q = dataModule.mainQuery;
  db::openSql(q, "select * from  " + k.mapTable + " where  ProjectID = " + num(project) +
                     " order by " + k.range);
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
std::optional<QString> mappingError(DataModule& dataModule, qint64 project,
                                    const QString& dateItem) {
  QSet<QString> columns;
  for (const QString& c : nnorgColumns(dataModule)) columns << c.toLower();
  if (!columns.contains(dateItem.toLower()))
    return "日付項目 " + dateItem + " がオリジナルデータにありません。";
  for (bool inputs : {true, false}) {
    const SideTables& k = sideTables(inputs);
    db::Query& q = dataModule.mainQuery;
    db::openSql(q, "select * from " + k.mapTable + " where projectid = " + num(project));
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

// One original row of a block's select: its time and X1..X10, Z1..Z10 (NaN for null). Rows are
// read one at a time from a streaming cursor: the conversion never holds the original data.
struct SourceRow {
  QDateTime time;
  std::array<double, 20> values;
};

void readRow(const db::Query& q, const QString& timeLabel, SourceRow& row) {
  row.time = q.asDateTime(timeLabel);
  for (int i = 0; i < 20; ++i) {
    const QVariant v = q.value(i + 1);
    row.values[static_cast<size_t>(i)] = v.isValid() && !v.isNull() ? v.toDouble() : kNull;
  }
}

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
  int intervalN = 0, intervalUnit = 0, cycleN = 0, cycleUnit = 0;
};

// What decimal(18,15) and decimal(18,5) hold.
bool fitsCoefficients(double a, double b) { return std::fabs(a) < 1000 && std::fabs(b) < 1e13; }

}  // namespace

bool reachesStep(const QDateTime& s, const QDateTime& t, int n, int unit) {
  if (unit == kUnitYear || unit == kUnitMonth) {
    const int months = unit == kUnitYear ? 12 * n : n;
    const int distance =
        (t.date().year() * 12 + t.date().month()) - (s.date().year() * 12 + s.date().month());
    return distance >= months;
  }
  return round8(dayNumber(t) - dayNumber(s)) >= round8(n * unitDays(unit));
}

QString sqlDatePart(int unit) {
  static const QStringList parts{"yy", "mm", "dd", "hh", "mi", "ss", "ms"};
  return unit >= 0 && unit < parts.size() ? parts[unit] : QString();
}

QString makeconvertsql(DataModule& dataModule, qint64 project, int block, const QString& dateItem,
                       const QDateTime& start, const QDateTime& end) {
  const std::optional<Block> in = readBlock(dataModule, project, true, block);
  const std::optional<Block> out = readBlock(dataModule, project, false, block);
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
  const Block none{};
  const Block& ib = in ? *in : none;
  const Block& ob = out ? *out : none;
  for (int i = 0; i < 10; ++i) {
    const auto at = static_cast<size_t>(i);
    if (i > 0) inputs += ",";
    inputs += element(ib[at], QChar(u'a' + i), " as X" + QString::number(i + 1));
    outputs += "," + element(ob[at], QChar(u'k' + i), " as Z" + QString::number(i + 1));
  }
  for (int i = 0; i < 10; ++i) join(ib[static_cast<size_t>(i)], QChar(u'a' + i));
  for (int i = 0; i < 10; ++i) join(ob[static_cast<size_t>(i)], QChar(u'k' + i));
  return "select x." + d + ", " + inputs + " " + outputs + " " + " from NNORG x " + joins +
         " where x." + d + " >= " + quoted(start) + " and x." + d + " <= " + quoted(end) +
         " and x." + d + " is not null " + " order by x." + d;
}

int mappedCount(DataModule& dataModule, qint64 project, bool inputs) {
  const SideTables& k = sideTables(inputs);
  db::Query& q = dataModule.mainQuery;
  db::openSql(q, "select * from " + k.mapTable + " where projectid = " + num(project) +
                     " order by " + k.range + " desc");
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

bool setnormalize(DataModule& dataModule, qint64 project, bool inputs, const QString& dateItem,
                  const QDateTime& start, const QDateTime& end, int* kept) {
  const SideTables& k = sideTables(inputs);
  struct Row {
    qint64 block;
    QStringList names;
  };
  std::vector<Row> rows;
  db::Query& q = dataModule.mainQuery;
  db::openSql(q, "select * from " + k.mapTable + " where projectid = " + num(project) +
                     " order by " + k.range);
  for (; !q.eof(); q.next()) {
    Row row{q.asInteger(k.range), {}};
    for (int i = 1; i <= 10; ++i) {
      const QString name = q.asString(k.letter + QString::number(i) + "a").trimmed();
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
        db::openSql(q, "select * from #iftemp where fname = '" + kSQLFILTER(name) + "'");
        const bool cached = !q.eof();
        if (cached) {
          a = q.asFloat("avalue");
          b = q.asFloat("bvalue");
        }
        q.close();
        if (!cached) {
          db::openSql(q, "select max(" + name + ") as ma, min(" + name +
                             ") as mi from nnorg where " + dateItem + " >= " + quoted(start) +
                             " and " + dateItem + " <= " + quoted(end));
          const double ma = q.eof() ? 0 : q.asFloat("ma"), mi = q.eof() ? 0 : q.asFloat("mi");
          q.close();
          const double s = std::fabs(ma - mi);
          if (s != 0) {
            a = 1 / s;
            b = -mi / s;
          }
          if (fitsCoefficients(a, b) &&
              !execLogged(dataModule, dataModule.auxQuery,
                          "insert into #iftemp (fname,avalue,bvalue) values ('" + kSQLFILTER(name) +
                              "'" + ", " + num(a) + ", " + num(b) + ")",
                          kTempLabel))
            return false;
        }
        it = known.emplace(name.toLower(), std::make_pair(a, b)).first;
      }
      const auto [a, b] = it->second;
      const QString c = k.letter + QString::number(i + 1);
      if (!fitsCoefficients(a, b)) {
        // The columns cannot hold them: the item keeps its coefficients, and the log says why.
        dataModule.Errlog(timeStamp() + " " + kNormalizeLabel + ":" + c + "(" + name +
                          ") 値の幅が狭すぎるため正規化係数を更新できません。a=" + num(a) +
                          " b=" + num(b));
        if (kept) ++*kept;
        continue;
      }
      if (!execLogged(dataModule, dataModule.auxQuery,
                      "update " + k.normTable + " set " + c + "a = " + num(a) + ", " + c +
                          "b = " + num(b) + "  where projectid = " + num(project) + " and " +
                          k.range + " = " + num(row.block),
                      kNormalizeLabel))
        return false;
    }
  }
  return true;
}

namespace {

// The conversion as a few phases: check (nothing written yet), write aside (the new learning
// rows in the conversion's own transaction, unseen by anyone else), finish (counts,
// coefficients, removal, first date: still inside it), swap in (commit) and report. Whatever
// fails after the transaction began rolls all of it back, so the project keeps its old learning
// data, coefficients and counts; a kill does the same through the database's own recovery.
class Conversion {
 public:
  Conversion(DataModule& dataModule, const ConversionRequest& rq, CommandHost& host)
      : dataModule_(dataModule),
        rq_(rq),
        host_(host),
        p_(num(rq.project)),
        st_{truncInt(rq.settings.dataCycle), rq.settings.dataCycleUnit,
            truncInt(rq.settings.forecastCycle), rq.settings.forecastCycleUnit} {}

  ConversionOutcome run();

 private:
  using Status = ConversionOutcome::Status;
  enum class Phase { Check, Write, Finish };

  // The one error channel: every phase throws it, run() rolls back and reports it once.
  struct Failure {
    Status status;
    QString code, text;
  };

  bool check();
  void begin();
  void writeAside();
  bool writeBlock(int r, bool first);
  void finish();
  void removeIncomplete();
  // Whether the unit still holds a learning row of the project.
  bool anyLearningRow();
  void updateFirstDate();
  void swapIn();
  void report();
  ConversionOutcome failed(const Failure& f);

  // Statements of the unit: queued ones go to the server in series, the first refusal ends the
  // conversion (the series has rolled everything back and logged it).
  void queue(QString sql);
  void flush();
  void exec(const QString& sql, const QString& label = kLabel);
  [[noreturn]] void broken(const QString& error) const;
  Failure failureOf(const QString& error) const;
  void showProgress(int r, qint64 dataId, int group);

  DataModule& dataModule_;
  const ConversionRequest& rq_;
  CommandHost& host_;
  const QString p_;
  const Steps st_;
  Phase phase_ = Phase::Check;
  bool begun_ = false;
  int level_ = 0;
  std::array<bool, kBlocks> inUsed_{}, outUsed_{};
  std::vector<QString> pending_;
  QDateTime firstDate_;
  QElapsedTimer clock_;
  std::optional<BusyGuard> busy_;
  ConversionOutcome out_;
};

// Statements sent to the server in one series; the rows of a block stream through this many at
// a time, so memory does not grow with the data.
constexpr std::size_t kSeries = 4096;

const QString kOldKept = "学習データと正規化係数は元のままです。";

ConversionOutcome Conversion::run() {
  try {
    if (!check()) {
      out_.status = Status::Declined;
      host_.show(HostText::StatusPanel0, QString());
      return out_;
    }
    host_.show(HostText::StatusPanel0, "Talvo AI 入出力データ変換書込を準備中");
    host_.repaint();
    busy_.emplace();
    clock_.start();
    begin();
    writeAside();
    finish();
    swapIn();
  } catch (const Failure& f) {
    return failed(f);
  } catch (const db::DbError& e) {
    return failed(failureOf(e.text()));
  } catch (const std::exception& e) {
    return failed(failureOf(QString::fromStdString(e.what())));
  }
  busy_.reset();
  report();
  return out_;
}

ConversionOutcome Conversion::failed(const Failure& f) {
  pending_.clear();
  dataModule_.mainQuery.close();
  dataModule_.mainQuery.setServerSideCursor(false);
  if (begun_ && dataModule_.connection.isOpen() && dataModule_.connection.transactionCount() > 0) {
    try {
      dataModule_.rollbackAll();
    } catch (const std::exception&) {
      // The connection is gone: the server has dropped the transaction with it.
    }
  }
  begun_ = false;
  busy_.reset();
  out_.status = f.status;
  out_.message = f.text;
  // The line under the box says how the command ended, not the step it was at.
  host_.show(HostText::StatusPanel0, f.text);
  host_.repaint();
  dataModule_.report(f.code, f.text, MessageKind::Error);
  return out_;
}

Conversion::Failure Conversion::failureOf(const QString& error) const {
  const QString detail = error.isEmpty() ? QString() : "(" + error.left(255) + ")";
  // The connection broke during COMMIT and nobody could tell whether it went through.
  const QString kept = dataModule_.connection.commitOutcomeUnknown()
                           ? QStringLiteral(
                                 "保存中にサーバーとの接続が切れたため、学習データと正規化"
                                 "係数が置き換わったかどうか分かりません。接続が戻ったら"
                                 "確かめてください。")
                           : kOldKept;
  if (phase_ == Phase::Finish) return {Status::FinishFailed, "E506 ", kFinishError + kept + detail};
  // A lost server is no hint that the original data differs from the settings.
  const bool lost = error.startsWith(QStringLiteral("サーバーとの接続が失われ"));
  return {
      Status::ConvertFailed, "E505 ",
      (lost ? QStringLiteral("I/F変換中にエラーが発生しました。") : kConvertError) + kept + detail};
}

void Conversion::broken(const QString& error) const { throw failureOf(error); }

// Nothing is written here; every refusal comes before the old data is touched.
bool Conversion::check() {
  const OriginalSettings& set = rq_.settings;
  // A step of 0 would make every row a group of its own.
  if (st_.intervalN <= 0 || st_.cycleN <= 0 || st_.intervalUnit < kUnitYear ||
      st_.intervalUnit > kUnitMillisecond || st_.cycleUnit < kUnitYear ||
      st_.cycleUnit > kUnitMillisecond)
    throw Failure{Status::BadSettings, "E505 ",
                  "データ間隔と予測周期は1以上の整数で指定してください。"};
  if (const std::optional<QString> other = loadedFileMismatch(dataModule_, rq_))
    throw Failure{Status::OtherFile, "E505 ", *other};

  // A date item without dates would select no row at all: the learning data would be emptied.
  if (const std::optional<QString> problem = dateItemProblem(dataModule_, set.dateItem))
    throw Failure{Status::PrepareFailed, "E504 ", kPrepareError + "(" + *problem + ")"};
  inUsed_ = usedBlocks(dataModule_, rq_.project, true);
  outUsed_ = usedBlocks(dataModule_, rq_.project, false);
  if (std::find(inUsed_.begin(), inUsed_.end(), true) == inUsed_.end() &&
      std::find(outUsed_.begin(), outUsed_.end(), true) == outUsed_.end())
    throw Failure{Status::PrepareFailed, "E504 ",
                  kPrepareError + "(入出力項目が設定されていません。)"};
  if (const std::optional<QString> bad = mappingError(dataModule_, rq_.project, set.dateItem))
    throw Failure{Status::PrepareFailed, "E504 ", kPrepareError + "(" + *bad + ")"};
  // Every block's select is tried without rows first.
  for (int r = 0; r < kBlocks; ++r) {
    if (!inUsed_[static_cast<size_t>(r)] && !outUsed_[static_cast<size_t>(r)]) continue;
    QString sql = makeconvertsql(dataModule_, rq_.project, r, set.dateItem, set.start, set.end);
    if (sql.isEmpty()) continue;
    sql.insert(sql.lastIndexOf(" order by "), " and 1 = 0 ");
    try {
      db::openSql(dataModule_.mainQuery, sql);
      dataModule_.mainQuery.close();
    } catch (const db::DbError&) {
      throw Failure{Status::PrepareFailed, "E504 ", kPrepareError};
    }
  }

  QString question;
  for (const auto& [table, what] : {std::pair{"NNI", "入力"}, std::pair{"NNO", "出力"}}) {
    db::openSql(dataModule_.mainQuery,
                "select * from  " + QString(table) + " where  ProjectID = " + p_);
    const bool exists = !dataModule_.mainQuery.eof();
    dataModule_.mainQuery.close();
    if (exists) {
      question = "プロジェクト番号=" + p_ + "のTalvo AI" + what +
                 "データが存在します、データを書き換えますか？";
      break;
    }
  }
  // Unattended, the conversion replaces the data as it was told to.
  return question.isEmpty() ||
         dialogs().ask(question, MessageButtons::YesNo, MessageAnswer::Yes) == MessageAnswer::Yes;
}

void Conversion::begin() {
  phase_ = Phase::Write;
  // The working tables live on the connection, outside the unit.
  remake(dataModule_, "#IFTEMPDATE");
  if (rq_.autoNormalize) remake(dataModule_, "#IFTEMP");
  if (rq_.removeIncomplete) {
    try {
      dataModule_.auxQuery.close();
      dataModule_.auxQuery.setSql("drop table #IFNULLKEY");
      dataModule_.auxQuery.execSql();
    } catch (const db::DbError&) {
    }
    dataModule_.auxQuery.close();
    dataModule_.auxQuery.setSql(
        "create table #IFNULLKEY ( fid decimal(15,4), fgroup decimal(9,0), primary key (fid, "
        "fgroup))");
    dataModule_.auxQuery.execSql();
  }
  dataModule_.auxQuery.close();
  dataModule_.lasterror.clear();
  if (!dataModule_.runSql(dataModule_.auxQuery, kLabel, SqlMode::Begin))
    broken(dataModule_.lasterror);
  begun_ = true;
  level_ = dataModule_.connection.transactionCount();
  // The settings converted with are stored with the data they give, or not at all.
  dataModule_.lasterror.clear();
  if (!writennorgset(dataModule_, rq_.project, rq_.settings)) broken(dataModule_.lasterror);
  if (rq_.saveFirstInputPage) {
    PageRead shown = readvalue(dataModule_, rq_.project, true, 0, true);
    dataModule_.lasterror.clear();
    if (!setvalue(dataModule_, rq_.project, true, 0, shown.rows, true) ||
        dataModule_.connection.transactionCount() != level_)
      broken(dataModule_.lasterror);
    // Packing may have moved items to other blocks.
    inUsed_ = usedBlocks(dataModule_, rq_.project, true);
    outUsed_ = usedBlocks(dataModule_, rq_.project, false);
  }
}

void Conversion::queue(QString sql) {
  pending_.push_back(std::move(sql));
  if (pending_.size() >= kSeries) flush();
}

void Conversion::flush() {
  if (!pending_.empty()) {
    const qsizetype refused = dataModule_.runSqlSeries(dataModule_.auxQuery, kLabel, pending_);
    pending_.clear();
    if (refused >= 0) broken(dataModule_.connection.errors().join(QString()));
  }
  // Something else ended the transaction (the connection closed under the command).
  if (dataModule_.connection.transactionCount() != level_)
    broken(dataModule_.connection.errors().join(QString()));
}

void Conversion::exec(const QString& sql, const QString& label) {
  flush();
  dataModule_.lasterror.clear();
  if (!execLogged(dataModule_, dataModule_.auxQuery, sql, label)) broken(dataModule_.lasterror);
}

void Conversion::showProgress(int r, qint64 dataId, int group) {
  host_.show(HostText::StatusPanel0,
             "Talvo AI 入出力データ書込 Range= " + formatFloat("00", static_cast<double>(r)) +
                 " dataid=" + formatFloat("#,##0", static_cast<double>(dataId)) +
                 " groupid=" + formatFloat("#,##0", static_cast<double>(group)));
}

void Conversion::writeAside() {
  exec("delete from  NNI where  ProjectID = " + p_);
  exec("delete from  NNO where  ProjectID = " + p_);
  firstDate_ = rq_.settings.start;
  bool first = true;
  for (int r = 0; r < kBlocks; ++r) {
    // Outputs beyond the last input block are converted too.
    if (!inUsed_[static_cast<size_t>(r)] && !outUsed_[static_cast<size_t>(r)]) continue;
    if (writeBlock(r, first)) first = false;
  }
  flush();
  out_.writeMs = clock_.restart();
  if (out_.rows == 0)
    throw Failure{Status::NoRows, "E504 ",
                  kPrepareError + kOldKept + "(変換する行がありません：" +
                      formatDateTime("yyyy/mm/dd hh:nn:ss", rq_.settings.start) + "～" +
                      formatDateTime("yyyy/mm/dd hh:nn:ss", rq_.settings.end) + " に日付項目 " +
                      rq_.settings.dateItem + " の行がありません。" +
                      "開始日時と終了日時を見直してください。)"};

  // The stored counts describe the data just written, in either mode.
  out_.inputCount = mappedCount(dataModule_, rq_.project, true);
  out_.outputCount = mappedCount(dataModule_, rq_.project, false);
  exec("update proj set inputno = " + num(out_.inputCount) +
       ", outputno = " + num(out_.outputCount) + " where projectid = " + p_);
}

// One block's rows, read one at a time in time order. False when the block maps nothing.
bool Conversion::writeBlock(int r, bool first) {
  const OriginalSettings& set = rq_.settings;
  const QString sql = makeconvertsql(dataModule_, rq_.project, r, set.dateItem, set.start, set.end);
  if (sql.isEmpty()) return false;
  showProgress(r, 1, 0);
  host_.repaint();
  db::Query& q = dataModule_.mainQuery;
  q.close();
  q.setSql(sql);
  q.setServerSideCursor(true);
  try {
    q.open();
  } catch (const db::DbError& e) {
    // A select the server ran and refused is the mapping's fault; a lost connection is not.
    if (!dataModule_.connection.isOpen() || dataModule_.connection.transactionCount() != level_)
      broken(e.text());
    throw Failure{Status::PrepareFailed, "E504 ", kPrepareError + kOldKept + "(" + e.text() + ")"};
  }
  const QString timeLabel = q.fieldInfo(0).label;
  const bool inputs = inUsed_[static_cast<size_t>(r)], outputs = outUsed_[static_cast<size_t>(r)];
  const QString range = "," + num(r);
  int group = 0;
  qint64 dataId = 1;
  bool skip = false, any = false;
  QDateTime groupStart, cycleStart;
  auto tempDate = [&](qint64 id, const QDateTime& at) {
    if (first)
      queue("insert into #IFTEMPDATE ( fid, fdate) values ( " + num(id) + ", " + quoted(at) + " )");
  };
  SourceRow row;
  for (; !q.eof(); q.next()) {
    readRow(q, timeLabel, row);
    const QDateTime& t = row.time;
    if (!any) {
      any = true;
      groupStart = cycleStart = firstDate_ = t;
    } else {
      if (reachesStep(groupStart, t, st_.intervalN, st_.intervalUnit)) {
        groupStart = t;
        ++group;
        skip = false;
      } else {
        skip = true;
      }
      if (reachesStep(cycleStart, t, st_.cycleN, st_.cycleUnit)) {
        tempDate(dataId, cycleStart);
        cycleStart = t;
        ++dataId;
        group = 0;
      }
      if (host_.paintDue()) {
        showProgress(r, dataId, group);
        host_.repaint();
      }
    }
    if (skip) continue;
    const QString head = p_ + "," + num(group) + "," + num(dataId) + range;
    if (inputs) queue(insertStatement(true, head, row));
    if (outputs) queue(insertStatement(false, head, row));
    out_.rows += int(inputs) + int(outputs);
  }
  q.close();
  q.setServerSideCursor(false);
  // The last cycle's start too, so that a first data ID in it still finds its date.
  if (any) tempDate(dataId, cycleStart);
  return true;
}

void Conversion::finish() {
  phase_ = Phase::Finish;
  const OriginalSettings& set = rq_.settings;
  if (rq_.autoNormalize) {
    host_.show(HostText::StatusPanel0, "Talvo AI 正規化係数設定中");
    host_.repaint();
    flush();
    for (bool inputs : {true, false}) {
      dataModule_.lasterror.clear();
      if (!setnormalize(dataModule_, rq_.project, inputs, set.dateItem, set.start, set.end,
                        &out_.keptCoefficients))
        broken(dataModule_.lasterror);
    }
    exec("update proj set inputnode = " + num(out_.inputCount) + " where projectid = " + p_);
    exec("update proj set outputnode = " + num(out_.outputCount) + " where projectid = " + p_);
  }
  out_.normalizeMs = clock_.restart();
  if (rq_.removeIncomplete) removeIncomplete();
  out_.removeMs = clock_.restart();
  if (out_.removed > 0 && !anyLearningRow())
    // The runner has no removal box to untick: there only the mapping can be mended.
    throw Failure{Status::NoRows, "E506 ",
                  kFinishError + kOldKept +
                      "(変換したすべての行に欠損値（null）があり、削除すると学習データが残りませ"
                      "ん。項目と時間差を見直" +
                      (dataModule_.cmdmode ? QStringLiteral("してください。)")
                                           : QStringLiteral("すか、「nullデータ削除する」を外して"
                                                            "ください。)"))};
  updateFirstDate();
}

// Every DataID/GroupID with a missing value in a counted item goes from both tables, whatever
// its block. The pairs are gathered on the server, so their number costs no memory here.
void Conversion::removeIncomplete() {
  host_.show(HostText::StatusPanel0, "Talvo AI nullデータ削除中");
  host_.repaint();
  bool any = false;
  for (bool inputs : {true, false}) {
    const SideTables& k = sideTables(inputs);
    const int count = inputs ? out_.inputCount : out_.outputCount;
    QStringList blocks;
    for (int r = 0; r * 10 < count && r < kBlocks; ++r) {
      QStringList terms;
      for (int i = 1; i <= 10 && r * 10 + i <= count; ++i)
        terms << " t." + k.letter + QString::number(i) + " is null";
      blocks << " ( t.range = " + num(r) + " and (" + terms.join(" or") + ") )";
    }
    if (blocks.isEmpty()) continue;
    QString sql =
        "insert into #IFNULLKEY ( fid, fgroup ) select distinct t.dataid, t.groupid from " +
        k.dataTable + " t where t.projectid = " + p_ + " and (" + blocks.join(" or") + ")";
    if (any)
      sql +=
          " and not exists ( select * from #IFNULLKEY k where k.fid = t.dataid and k.fgroup = "
          "t.groupid )";
    exec(sql);
    any = true;
  }
  if (!any) return;
  flush();
  db::openSql(dataModule_.mainQuery, "select count(*) as n from #IFNULLKEY");
  out_.removed = static_cast<int>(dataModule_.mainQuery.asInteger("n"));
  dataModule_.mainQuery.close();
  if (out_.removed == 0) return;
  // A pair at a time through the key: a few pairs never cost a scan of the learning data.
  db::Query& q = dataModule_.mainQuery;
  q.close();
  q.setSql("select fid, fgroup from #IFNULLKEY");
  q.setServerSideCursor(true);
  q.open();
  for (; !q.eof(); q.next()) {
    const QString where = " where projectid = " + p_ + " and dataid = " + num(q.asInteger("fid")) +
                          " and groupid = " + num(q.asInteger("fgroup"));
    queue("delete from nni" + where);
    queue("delete from nno" + where);
  }
  q.close();
  q.setServerSideCursor(false);
  flush();
}

bool Conversion::anyLearningRow() {
  flush();
  return hasLearningRows(dataModule_, rq_.project);
}

void Conversion::updateFirstDate() {
  flush();
  db::Query& q = dataModule_.mainQuery;
  std::optional<double> first;
  for (const char* table : {"NNI", "NNO"}) {
    db::openSql(q, "select min(dataid) as d from " + QString(table) + " where projectid = " + p_);
    if (!q.eof() && !q.isNull("d")) first = q.asFloat("d");
    q.close();
    if (first) break;
  }
  if (first) {
    db::openSql(q, "select fdate from #IFTEMPDATE where fid = " + num(*first));
    if (!q.eof() && !q.isNull("fdate")) firstDate_ = q.asDateTime("fdate");
    q.close();
  }
  exec("update proj set dataiddate = " + quoted(firstDate_) + " where projectid = " + p_);
  // Every case of the project now stands on new data and counts: a window that read one before
  // must ask before saving its old counts over them.
  exec("update proj set updatedate = '" + timeStamp() +
       "', updateope = " + formatGeneral(dataModule_.login.loginid) + " where projectid = " + p_);
}

void Conversion::swapIn() {
  flush();
  dataModule_.auxQuery.close();
  dataModule_.lasterror.clear();
  if (!dataModule_.runSql(dataModule_.auxQuery, kLabel, SqlMode::Commit))
    broken(dataModule_.lasterror);
  begun_ = false;
  dataModule_.engine.InputNo = out_.inputCount;
  dataModule_.engine.OutputNo = out_.outputCount;
  // Samples a training loaded earlier are the old data's.
  dataModule_.engine.clearSamples();
  out_.firstDate = firstDate_;
}

void Conversion::report() {
  host_.show(HostText::StatusPanel0, conversionSummary(out_));
  host_.repaint();
  QString text = "Talvo AI データ変換終了しました。";
  if (out_.keptCoefficients > 0)
    text += "\n" + QString::number(out_.keptCoefficients) +
            "件の項目は値の幅が狭すぎるため、正規化係数を元のままにしました。(ログ参照)";
  dialogs().message(text, MessageKind::Information, MessageButtons::Ok);
}

}  // namespace

std::optional<QString> loadedFileMismatch(DataModule& dataModule, const ConversionRequest& rq) {
  QString own = rq.settings.dataFile;
  if (own.isEmpty())
    if (const std::optional<OriginalSettings> stored = readnnorgset(dataModule, rq.project))
      own = stored->dataFile;
  return loadedFileProblem(dataModule, rq.project, own, dataModule.cmdmode);
}

ConversionOutcome convertOriginalData(DataModule& dataModule, const ConversionRequest& rq,
                                      CommandHost& host) {
  // One conversion of a project at a time (a second one would insert the same learning rows),
  // and no load of the shared original data under any conversion.
  const qint64 project = truncInt64(static_cast<double>(rq.project));
  WorkLock own(dataModule, WorkKind::Conversion, project, 0, LockMode::Exclusive,
               QStringLiteral("データ変換"));
  std::optional<WorkLock> original;
  if (own.held())
    original.emplace(dataModule, WorkKind::OriginalData, 0, 0, LockMode::Shared,
                     "プロジェクト " + QString::number(project) + " のデータ変換");
  if (!original || !original->held()) {
    ConversionOutcome out;
    out.status = ConversionOutcome::Status::Locked;
    out.message = (original ? *original : own).refusal();
    host.show(HostText::StatusPanel0, out.message);
    dataModule.report("E505 ", out.message, MessageKind::Warning);
    return out;
  }
  const WaitNotice notice(dataModule.connection, host, false);
  return Conversion(dataModule, rq, host).run();
}

QString conversionSummary(const ConversionOutcome& out) {
  return "Talvo AI データ変換終了：書込 " + QString::number(out.rows) + " 行、欠損除去 " +
         QString::number(out.removed) + "件";
}

const QString& conversionErrorText() { return kConvertError; }

}  // namespace talvo
