// The conversion of one year of 10-minute original data (52,560 rows, 10 items) mapped to 30
// inputs (each item at offsets 0, -1 day and -7 days) and 1 output, with a 10-minute interval, a
// 1-day cycle, automatic normalization and the removal of incomplete rows, on the embedded
// database. In the same run, on a copy of the same database, the sqlite3 shell builds the same
// learning rows with one hand-written INSERT ... SELECT per block and kind, the same joins, the
// same removal and the same coefficients.
// The peak resident memory of the conversion itself is measured too: the high-water mark is
// reset before it starts and read when it ends (Linux), against a limit of 300 MB at 7 million
// rows; the process's lifetime peak (getrusage) is printed beside it.
//   bench_conversion [ROWS [ROUNDS]]      e.g. bench_conversion 7000000 1
// Needs `sqlite3` on the PATH for the comparison; ROWS above 100,000 skip it.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "intake/conversion.h"
#include "intake/item_mapping.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "util/format.h"

namespace {

constexpr int kItems = 10;
const QDateTime kStart(QDate(2023, 1, 1), QTime(0, 0));
// One entry per input mapping page: the same time, one day earlier and seven days earlier. The
// page index is also the Range value in the shell script.
const int kOffsetDays[3] = {0, -1, -7};

// Opens, or creates, talvo.sqlite3 in the directory on construction. count() expects its query to
// name the result column n.
struct Fixture {
  QString dir;
  talvo::DataModule dataModule;

  explicit Fixture(const QString& d) : dir(d) {
    dataModule.datadir = dir;
    talvo::db::ConnectionSettings settings;
    settings.server = "sqlite:" + QDir(dir).filePath("talvo.sqlite3");
    settings.createIfMissing = true;
    settings.dataDir = dir;
    dataModule.connection.open(settings);
  }
  void run(const QString& sql) {
    dataModule.workQuery.close();
    dataModule.workQuery.setSql(sql);
    dataModule.workQuery.execSql();
  }
  long long count(const QString& sql) {
    dataModule.workQuery.close();
    dataModule.workQuery.setSql(sql);
    dataModule.workQuery.open();
    const long long n = dataModule.workQuery.asInteger("n");
    dataModule.workQuery.close();
    return n;
  }
};

// The end is start + 600 s × (rows - 1), so the range holds exactly rows ten-minute points. For
// 52,560 rows the last point is 2023/12/31 23:50. The item list begins with Time, followed by
// T1..T10.
talvo::OriginalSettings settingsFor(int rows) {
  talvo::OriginalSettings s;
  s.dataFile = "year.csv";
  s.dateItem = "Time";
  s.items << "Time";
  for (int i = 1; i <= kItems; ++i) s.items << "T" + QString::number(i);
  s.start = kStart;
  s.end = kStart.addSecs(600LL * (rows - 1));
  s.dataCycle = 10;
  s.dataCycleUnit = talvo::kUnitMinute;
  s.forecastCycle = 1;
  s.forecastCycleUnit = talvo::kUnitDay;
  return s;
}

// The database both sides start from: NNORG, the settings and the mapping.
void prepare(const QString& dir, int rows) {
  QDir(dir).mkpath(".");
  Fixture f(dir);
  for (const talvo::schema::Table& t : talvo::schema::baseTables())
    f.run(talvo::schema::createStatement(t));
  for (const talvo::schema::Table& t : talvo::schema::interfaceTables())
    f.run(talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(f.dataModule);
  f.run("insert into Proj (ProjectID, CaseID) values (1, 1)");
  const talvo::OriginalSettings s = settingsFor(rows);
  f.run(talvo::schema::nnorgCreateStatement(s.items, "Time"));
  // A fixed seed keeps the data identical across rounds. Item i is 100·i plus a daily sine (144
  // points make one period) plus unit noise, so T3 wanders around 300 ± 20.
  std::mt19937 gen(11);
  std::normal_distribution<double> noise(0, 1);
  // One transaction for all rows keeps each insert from committing on its own.
  f.run("begin transaction");
  for (int r = 0; r < rows; ++r) {
    QString sql = "insert into NNORG (" + s.items.join(",") + ") values ('" +
                  talvo::formatDateTime("yyyy/mm/dd hh:nn:ss", kStart.addSecs(600LL * r)) + "'";
    for (int i = 1; i <= kItems; ++i)
      sql += "," +
             QString::number(100 * i + 20 * std::sin(r * 2 * M_PI / 144 + i) + noise(gen), 'f', 4);
    f.run(sql + ")");
  }
  f.run("commit transaction");
  talvo::writennorgset(f.dataModule, 1, s);
  // Three input pages, each mapping slot i to item T(i+1) at that page's day offset, give the 30
  // inputs. true marks input pages, false the output page.
  for (int page = 0; page < 3; ++page) {
    talvo::MappingPage p;
    for (int i = 0; i < kItems; ++i)
      p[static_cast<size_t>(i)] = {"", "T" + QString::number(i + 1), kOffsetDays[page] * 1.0,
                                   talvo::kUnitDay};
    talvo::setvalue(f.dataModule, 1, true, page, p, true);
  }
  talvo::MappingPage out;
  out[0] = {"", "T1", 0, talvo::kUnitDay};
  talvo::setvalue(f.dataModule, 1, false, 0, out, true);
  // Closing the connection here lets main copy a finished database file.
  f.dataModule.connection.close();
}

// Resident memory high-water mark of this process in MB since the last reset; the reset makes
// the kernel start it again from the current resident size.
void resetPeakResident() {
  // On Linux, writing 5 resets the high-water mark to the current resident size. If the file
  // cannot be opened, the reset is skipped, and VmHWM then reports the peak since the process
  // started.
  QFile f("/proc/self/clear_refs");
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}
double peakResidentMb() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024;
  return -1;
}
double lifetimePeakResidentMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // On Linux, ru_maxrss is in kilobytes, hence the division by 1024.
  return static_cast<double>(u.ru_maxrss) / 1024;
}

struct Ours {
  double wall = 0;
  double peakMb = 0;
  talvo::ConversionOutcome out;
  long long nni = 0, nno = 0;
};

Ours convert(const QString& dir, int rows) {
  Fixture f(dir);
  struct Host : talvo::HeadlessHost {
    void repaint() override { QCoreApplication::processEvents(); }
  } host;
  f.dataModule.cmdmode = true;  // no question, no box
  talvo::ConversionRequest rq;
  rq.project = 1;
  rq.settings = settingsFor(rows);
  QElapsedTimer t;
  // The mark is reset just before the conversion and read right after it, before the count
  // queries, so the peak covers only the conversion.
  resetPeakResident();
  t.start();
  Ours o;
  o.out = talvo::convertOriginalData(f.dataModule, rq, host);
  o.wall = static_cast<double>(t.nsecsElapsed()) / 1e9;
  o.peakMb = peakResidentMb();
  o.nni = f.count("select count(*) as n from NNI");
  o.nno = f.count("select count(*) as n from NNO");
  return o;
}

// Builds the comparison script. group is the ten-minute slot of the day, 0..143: 12:30 gives
// 0.5208 × 144 = 75. data is the day number counted from the start day, with the start day as 1.
// Blocks 1 and 2 left-join NNORG at the shifted time, so points with no earlier row get nulls and
// are removed later. For example, block 2 has no row seven days before the first week.
QString shellScript(int rows) {
  const talvo::OriginalSettings s = settingsFor(rows);
  const QString start = talvo::formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", s.start),
                end = talvo::formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", s.end);
  const QString group = "cast(round((julianday(x.Time) - julianday(date(x.Time))) * 144) as int)";
  const QString data =
      "cast(julianday(date(x.Time)) - julianday(date('" + start + "')) as int) + 1";
  QString sql =
      "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nbegin;\n"
      "delete from NNI where ProjectID = 1;\ndelete from NNO where ProjectID = 1;\n";
  // Block 0 reads the columns of x directly; each other block gives every item its own alias, a to
  // j, joined at the offset time.
  for (int block = 0; block < 3; ++block) {
    QString cols, joins;
    for (int i = 1; i <= kItems; ++i) {
      const QString alias = QChar(u'a' + i - 1);
      if (kOffsetDays[block] == 0) {
        cols += ", x.T" + QString::number(i);
        continue;
      }
      cols += ", " + alias + ".T" + QString::number(i);
      joins += " left join NNORG " + alias + " on " + alias + ".Time = strftime('%Y-%m-%d " +
               "%H:%M:%f', x.Time, '" + QString::number(kOffsetDays[block]) + " day')";
    }
    sql +=
        "insert into NNI (ProjectID, GroupID, DataID, Range, X1, X2, X3, X4, X5, X6, X7, X8, "
        "X9, X10) select 1, " +
        group + ", " + data + ", " + QString::number(block) + cols + " from NNORG x" + joins +
        " where x.Time >= '" + start + "' and x.Time <= '" + end + "' order by x.Time;\n";
  }
  sql += "insert into NNO (ProjectID, GroupID, DataID, Range, Z1) select 1, " + group + ", " +
         data + ", 0, x.T1 from NNORG x where x.Time >= '" + start + "' and x.Time <= '" + end +
         "' order by x.Time;\n";
  QStringList nulls;
  for (int i = 1; i <= kItems; ++i) nulls << "X" + QString::number(i) + " is null";
  // Every (DataID, GroupID) pair with a null input in any block, or a null output, is collected
  // once and then deleted from both tables.
  sql +=
      "create temp table bad as select distinct DataID, GroupID from NNI where ProjectID = 1 "
      "and (" +
      nulls.join(" or ") +
      ") union select DataID, GroupID from NNO where ProjectID = 1 and Z1 is null;\n"
      "delete from NNI where ProjectID = 1 and (DataID, GroupID) in (select * from bad);\n"
      "delete from NNO where ProjectID = 1 and (DataID, GroupID) in (select * from bad);\n";
  // The min-max coefficients make a·v + b map the minimum to 0 and the maximum to 1. With min 80
  // and max 120, a = 0.025 and b = -2, so 100 becomes 0.5. They are taken over all NNORG rows in
  // the range, whatever the block's offset.
  auto coefficients = [&](const QString& table, const QString& letter, const QString& range,
                          int block, int slot, int item) {
    const QString c = letter + QString::number(slot), t = "T" + QString::number(item),
                  where = " from NNORG where Time >= '" + start + "' and Time <= '" + end + "'";
    return "update " + table + " set " + c + "a = (select 1.0 / (max(" + t + ") - min(" + t + "))" +
           where + "), " + c + "b = (select -min(" + t + ") / (max(" + t + ") - min(" + t + "))" +
           where + ") where ProjectID = 1 and " + range + " = " + QString::number(block) + ";\n";
  };
  // Slot i uses item i in every block, matching the mapping written in prepare.
  for (int block = 0; block < 3; ++block)
    for (int i = 1; i <= kItems; ++i)
      sql += coefficients("InNormalize", "X", "InRange", block, i, i);
  sql += coefficients("OutNormalize", "Z", "OutRange", 0, 1, 1);
  // The two counts go to stdout, which shell() collects into counts.
  sql += "commit;\nselect count(*) from NNI;\nselect count(*) from NNO;\n";
  return sql;
}

// Runs the script on the copied database and times it from launch to exit. counts receives stdout
// with its whitespace collapsed. The function returns -1 when sqlite3 cannot start or fails.
double shell(const QString& dir, int rows, QString& counts) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer timer;
  timer.start();
  p.start("sqlite3", {QDir(dir).filePath("talvo.sqlite3")});
  if (!p.waitForStarted()) return -1;
  p.write(shellScript(rows).toUtf8());
  p.closeWriteChannel();
  p.waitForFinished(-1);
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  counts = QString::fromUtf8(p.readAllStandardOutput()).simplified();
  return p.exitCode() == 0 ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The default of 52,560 rows is 365 days × 144 ten-minute points.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 52560;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  QTemporaryDir dir;
  std::vector<double> ours, shells, peaks;
  for (int r = 0; r < rounds; ++r) {
    const QString base = QDir(dir.path()).filePath(QString("round%1").arg(r));
    const QString mine = base + "/ours", theirs = base + "/shell";
    prepare(mine, rows);
    QDir(theirs).mkpath(".");
    // Copying the prepared file gives both sides an identical starting database.
    QFile::copy(mine + "/talvo.sqlite3", theirs + "/talvo.sqlite3");
    const Ours o = convert(mine, rows);
    if (o.out.status != talvo::ConversionOutcome::Status::Converted) {
      std::fprintf(stderr, "conversion failed: %s\n", qPrintable(o.out.message));
      return 1;
    }
    QString counts;
    // Above 100,000 rows the shell is skipped: s stays -1 and never enters the medians.
    const double s = rows <= 100000 ? shell(theirs, rows, counts) : -1;
    ours.push_back(o.wall);
    peaks.push_back(o.peakMb);
    if (s > 0) shells.push_back(s);
    std::printf(
        "round %d: conversion %.3f s (rows written %.3f s, coefficients %.3f s, removal %.3f s; "
        "NNI %lld, NNO %lld, removed %d; peak resident %.0f MB)  sqlite3 shell %.3f s (NNI, NNO: "
        "%s)\n",
        r + 1, o.wall, static_cast<double>(o.out.writeMs) / 1e3,
        static_cast<double>(o.out.normalizeMs) / 1e3, static_cast<double>(o.out.removeMs) / 1e3,
        o.nni, o.nno, o.out.removed, o.peakMb, s, qPrintable(counts));
    // Removing the round's files frees the disk before the next round prepares its own.
    QDir(base).removeRecursively();
  }
  const double ow = median(ours);
  std::printf("original rows %d, 30 inputs, 1 output\nconversion    median %7.3f s  %9.0f rows/s\n",
              rows, ow, rows / ow);
  // The highest conversion peak over all rounds is printed beside the peak over the whole process.
  std::printf(
      "peak resident during the conversion %.0f MB (limit 300 MB at 7,000,000 rows); process "
      "lifetime peak %.0f MB\n",
      *std::max_element(peaks.begin(), peaks.end()), lifetimePeakResidentMb());
  if (shells.empty()) {
    std::printf("sqlite3 shell: not run\n");
    return 0;
  }
  const double sw = median(shells);
  std::printf("sqlite3 shell median %7.3f s  %9.0f rows/s\n", sw, rows / sw);
  std::printf("conversion rate / shell rate: %.1f%%\n", 100.0 * sw / ow);
  return 0;
}
