// How well, and how fast, each way of learning forecasts data it did not learn. For every series
// a fresh embedded database is set up as the runner sets the shipped example up (the case from a
// settings file, the interface from its settings file, the original data loaded and converted),
// then every method learns all groups on the learning range and forecasts the data IDs after it:
//
//   naive          the group's measured value of the data ID before (the yardstick's own)
//   N              the case's settings as they are
//   adjust         the automatic adjustment from the case's rate, as the runner's A runs it
//   adjust k=K     the same, choosing on the last K data IDs of the learning range
//   N k=K          the case's rate, the loop count chosen on the last K data IDs
//   N m=5          five networks per group, their forecasts averaged
//
// Each row: MAPE and MAE of the forecast against the measured values (the yardstick the log
// line prints), the wall and processor time of learning and forecast, the wall time's ratio to
// N's, and, where the result CSV carries forecast intervals, the share of measured values inside
// the 80% and 95% intervals. The targets each series should meet follow its rows.
//
//   bench_forecast_quality [--quick] [--workers=N] [--rows=LIST] [SERIES...]
//     SERIES: halfhourly monthly example49 example365 example1460 (default: all)
//     --quick: a twentieth of every loop count (at least 50), for a smoke run
//     --rows: some of adjust,adjust-k,N-k,N-m5 (default: all); naive and N always run
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "bench/empty_database.h"
#include "bench/forecast/series.h"
#include "cli/runner_steps.h"
#include "datamodule/procf.h"
#include "interface/interface_settings.h"
#include "runs/forecast.h"
#include "runs/parallel_walk.h"
#include "runs/training_run.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/case_record.h"
#include "store/settings_file.h"

namespace {

using talvo::TPROCF;

constexpr qint64 kProject = 2, kCase = 1;

// Nothing is shown and nobody presses stop.
class QuietHost : public talvo::RunHost, public talvo::ForecastHost {
 public:
  void show(talvo::HostText, const QString&) override {}
};

[[noreturn]] void die(const QString& text) {
  std::fprintf(stderr, "bench_forecast_quality: %s\n", qPrintable(text));
  std::exit(1);
}

QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) die("cannot read " + path);
  return QString::fromUtf8(f.readAll());
}

void writeText(const QString& path, const QString& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) die("cannot write " + path);
}

// A settings file section's header and data line, changed field by field.
class SectionLine {
 public:
  SectionLine(QStringList& lines, const QString& section) : lines_(lines) {
    const qsizetype at = lines.indexOf(section);
    if (at < 0 || at + 2 >= lines.size()) die("no section " + section + " in the case file");
    header_ = lines[at + 1].split(',');
    at_ = at + 2;
    values_ = lines[at_].split(',');
  }
  void set(const QString& field, const QString& value) {
    const qsizetype i = header_.indexOf(field);
    if (i < 0 || i >= values_.size()) die("no field " + field + " in the case file");
    values_[i] = value;
    lines_[at_] = values_.join(',');
  }

 private:
  QStringList& lines_;
  QStringList header_, values_;
  qsizetype at_ = 0;
};

struct Series {
  QString name;
  QString description;
  QString originalData;   // the original data file's text
  QString interfaceFile;  // its interface settings file's text
  QString caseFile;       // its settings file's text
  double firstForecast = 0;
  int periods = 0;
  int holdOut = 0;  // K of the rows that choose on held-out data IDs
};

// The example's case with the fields of `fields` changed, its input names `inputs` and its
// output name `output`.
QString caseFileFrom(const QString& shipped, const std::vector<std::pair<QString, QString>>& fields,
                     const QStringList& inputs, const QString& output) {
  QStringList lines = shipped.split(QStringLiteral("\r\n"));
  SectionLine proj(lines, "Proj");
  for (const auto& [field, value] : fields) proj.set(field, value);
  SectionLine in(lines, "InNormalize");
  for (int i = 1; i <= 10; ++i) {
    const bool used = i <= inputs.size();
    const QString n = QString::number(i);
    in.set("X" + n + "a", used ? "1" : "");
    in.set("X" + n + "b", used ? "0" : "");
    in.set("X" + n + "name", used ? inputs[i - 1] : "");
    in.set("X" + n + "exclude", used ? "0" : "");
  }
  SectionLine out(lines, "OutNormalize");
  out.set("Z1name", output);
  return lines.join(QStringLiteral("\r\n"));
}

QString interfaceFileFor(const QString& item, int interval, int intervalUnit, int cycleUnit,
                         const QStringList& inputLines, const QString& outputLine) {
  QStringList lines{"dataname,data1,data2,data3,data4",
                    "ProjectID," + QString::number(kProject),
                    "datafile,series.csv",
                    "Datefield,Time",
                    "NumfieldList,Time&" + item,
                    "Starttime,2000/01/01 00:00:00:000",
                    "Endtime,2000/01/01 00:00:00:000",
                    "datacycle," + QString::number(interval),
                    "datacycleunit," + QString::number(intervalUnit),
                    "forecastcycle,1",
                    "forecastcycleunit," + QString::number(cycleUnit)};
  for (qsizetype i = 0; i < inputLines.size(); ++i)
    lines << "x" + QString::number(i + 1) + "," + inputLines[i];
  lines << "z1," + outputLine;
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QString exampleData(int days) {
  QProcess p;
  p.start("sh",
          {QStringLiteral(TALVO_SOURCE_DIR "/examples/make_demand.sh"), QString::number(days)});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) die("examples/make_demand.sh failed");
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Every time of an original data file a real date, one step after the one before: a file with
// a date that does not exist (February 29 of a common year) would not measure the example.
void checkCalendar(const Series& s, qint64 stepSeconds) {
  const QStringList lines = s.originalData.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  QDateTime before;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QDateTime t = QDateTime::fromString(lines[i].section(',', 0, 0), "yyyy/MM/dd hh:mm:ss");
    if (!t.isValid()) die(s.name + ": line " + QString::number(i + 1) + " holds no valid date");
    if (before.isValid() && before.secsTo(t) != stepSeconds)
      die(s.name + ": line " + QString::number(i + 1) + " is not one step after the line before");
    before = t;
  }
}

Series example(int days, const QString& shippedCase, const QString& shippedInterface) {
  // The shipped case with its learning range and full batch stretched to the file: days 8 (the
  // first with a week before it) to the last but seven; the last week is forecast.
  const int last = days - 7;
  Series s;
  s.name = "example" + QString::number(days);
  s.description = "the shipped example for " + QString::number(days) +
                  " days: 24 groups (hours), 4-6-1, rate 0.5, 2000 loops, " +
                  QString::number(last - 7) + " samples, forecast the last week";
  s.originalData = exampleData(days);
  checkCalendar(s, 3600);
  s.interfaceFile = shippedInterface;
  s.caseFile = caseFileFrom(
      shippedCase, {{"Dataid2", QString::number(last)}, {"Batchsize", QString::number(last - 7)}},
      {"Demand(-7日)", "Demand(-1日)", "Temp", "Temp(-7日)"}, "Demand");
  s.firstForecast = last + 1;
  s.periods = 7;
  s.holdOut = 7;
  return s;
}

Series halfHourly(const QString& shippedCase) {
  // 7 days before the first sample, 70 learned, 7 forecast.
  Series s;
  s.name = "halfhourly";
  s.description =
      "half-hourly demand: 48 groups (half-hours), 3-12-1 (the same half-hour 1, 2 and 7 days "
      "before), rate 0.2, 5000 loops, 70 samples, forecast the last week";
  s.originalData = talvo::bench::halfHourlyDemand(84);
  checkCalendar(s, 1800);
  s.interfaceFile = interfaceFileFor(
      "Demand", 30, talvo::kUnitMinute, talvo::kUnitDay,
      {"Demand(-1日),Demand,-1,2", "Demand(-2日),Demand,-2,2", "Demand(-7日),Demand,-7,2"},
      "Demand,Demand,0,2");
  s.caseFile = caseFileFrom(shippedCase,
                            {{"ProjectName", "halfhourly"},
                             {"InputNode", "3"},
                             {"H1node", "12"},
                             {"Wini", "0.3"},
                             {"LearnRatio", "0.2"},
                             {"LearnLoop", "5000"},
                             {"Batchsize", "70"},
                             {"Dataid1", "8"},
                             {"Dataid2", "77"}},
                            {"Demand(-1日)", "Demand(-2日)", "Demand(-7日)"}, "Demand");
  s.firstForecast = 78;
  s.periods = 7;
  s.holdOut = 7;
  return s;
}

Series monthly(const QString& shippedCase) {
  // 24 years: the first two have no two years before them, 20 are learned, 2 forecast.
  Series s;
  s.name = "monthly";
  s.description =
      "yearly season and trend: 12 groups (months), 2-4-1 (the same month 1 and 2 years before), "
      "rate 0.5, "
      "2000 loops, 20 samples (years), forecast the last 2 years";
  s.originalData = talvo::bench::monthlySeries(24);
  s.interfaceFile =
      interfaceFileFor("Sales", 1, talvo::kUnitMonth, talvo::kUnitYear,
                       {"Sales(-1年),Sales,-1,0", "Sales(-2年),Sales,-2,0"}, "Sales,Sales,0,0");
  s.caseFile = caseFileFrom(shippedCase,
                            {{"ProjectName", "monthly"},
                             {"InputNode", "2"},
                             {"H1node", "4"},
                             {"Wini", "0.3"},
                             {"LearnRatio", "0.5"},
                             {"LearnLoop", "2000"},
                             {"Batchsize", "20"},
                             {"dataiddate", "2002/01/01"},
                             {"Dataid1", "3"},
                             {"Dataid2", "22"}},
                            {"Sales(-1年)", "Sales(-2年)"}, "Sales");
  s.firstForecast = 23;
  s.periods = 2;
  s.holdOut = 2;
  return s;
}

// One way of learning: what it changes in the case's run settings.
struct Method {
  QString key;  // its name in --rows
  QString name;
  bool adjust = false;
  bool heldOut = false;  // choose on the series' K held-out data IDs
  int members = 1;
};

struct Row {
  QString name;
  std::optional<double> mape;
  double mae = 0;
  long long points = 0;
  std::optional<double> seconds, cpu;
  std::optional<double> cover80, cover95;
  QString failure;
};

// The runner's run settings of the case, read into the engine.
talvo::RunSettings caseRunSettings(TPROCF& procf) {
  const std::optional<talvo::CaseSettings> c = talvo::loadCase(procf, kProject, kCase);
  if (!c) die("no case");
  return talvo::runSettingsOfCase(*c, procf.engine, kProject, kCase);
}

// The share of measured values inside each interval of the result CSV: the columns beyond
// dataid, groupid, Z1 and R1 whose names hold "80" (or "95") bound the interval, the smallest
// of them below and the largest above. Nothing when the CSV has no such columns.
std::pair<std::optional<double>, std::optional<double>> coverage(const QString& csvPath) {
  const QStringList lines = readText(csvPath).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  if (lines.size() < 2) return {};
  const QStringList header = lines[0].split(',');
  const qsizetype measured = header.indexOf("R1");
  auto columns = [&](const QString& level) {
    std::vector<qsizetype> found;
    for (qsizetype i = 0; i < header.size(); ++i)
      if (header[i].contains(level) &&
          !QStringList{"dataid", "groupid", "Z1", "R1"}.contains(header[i]))
        found.push_back(i);
    return found;
  };
  auto share = [&](const std::vector<qsizetype>& bounds) -> std::optional<double> {
    if (bounds.size() < 2 || measured < 0) return std::nullopt;
    long long inside = 0, all = 0;
    for (qsizetype l = 1; l < lines.size(); ++l) {
      const QStringList f = lines[l].split(',');
      double lo = 0, hi = 0;
      bool first = true;
      for (qsizetype i : bounds) {
        if (i >= f.size()) return std::nullopt;
        const double v = f[i].toDouble();
        lo = first ? v : std::min(lo, v);
        hi = first ? v : std::max(hi, v);
        first = false;
      }
      const double r = f[measured].toDouble();
      ++all;
      if (lo <= r && r <= hi) ++inside;
    }
    return all ? std::optional<double>(100.0 * static_cast<double>(inside) /
                                       static_cast<double>(all))
               : std::nullopt;
  };
  return {share(columns("80")), share(columns("95"))};
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class SeriesRun {
 public:
  SeriesRun(const Series& series, int workers, bool quick)
      : series_(series), quick_(quick), procf_(std::make_unique<TPROCF>()) {
    if (!dir_.isValid()) die("no temporary folder");
    TPROCF& p = *procf_;
    p.datadir = dir_.path();
    p.startdir = dir_.path();
    p.cmdmode = true;  // no message boxes
    p.cfgworkers = workers;
    p.cfgserver = "sqlite:" + dir_.filePath("bench.db");
    talvo::bench::createEmptySqlite(dir_.filePath("bench.db"));
    p.cfgdatabase = "talvo";
    if (!p.zrkconnect()) die("no database");
    for (const auto& t : talvo::schema::baseTables()) {
      p.QryWork.close();
      p.QryWork.setSql(talvo::schema::createStatement(t));
      p.QryWork.execSql();
    }
    talvo::runSchemaUpgrade(p);
  }

  // The runner's I, S, D and C steps.
  void setUp() {
    TPROCF& p = *procf_;
    QuietHost host;
    writeText(dir_.filePath("case.csv"), series_.caseFile);
    writeText(dir_.filePath("interface.csv"), series_.interfaceFile);
    writeText(dir_.filePath("series.csv"), series_.originalData);
    const talvo::SettingsImport imported =
        talvo::importSettings(p, dir_.filePath("case.csv"), kProject, kCase, host, 1);
    if (!imported.imported) die(series_.name + ": case file refused: " + imported.message);
    const talvo::SettingsRead read =
        talvo::readInterfaceSettings(p, kProject, dir_.filePath("interface.csv"), host);
    if (read.status != talvo::SettingsRead::Status::Stored)
      die(series_.name + ": interface file refused: " + read.message);
    if (!talvo::loadOriginalForProject(p, dir_.filePath("series.csv"), kProject, kCase, host))
      die(series_.name + ": load failed: " + p.cmderror);
    if (!talvo::convertStoredSettings(p, kProject, kCase, host))
      die(series_.name + ": conversion failed: " + p.cmderror);
    if (!talvo::loadCase(p, kProject, kCase)) die(series_.name + ": no case");
  }

  // Learns all groups the method's way and forecasts; the naive row comes with the first.
  Row run(const Method& m, std::optional<Row>* naive = nullptr) {
    TPROCF& p = *procf_;
    QuietHost host;
    Row row;
    row.name = m.name;
    talvo::RunSettings s = caseRunSettings(p);
    if (quick_) s.loops = std::max(50.0, std::floor(s.loops / 20));
    if (m.adjust) {
      // As the runner's A: per-group parameters, the search starting from the case's rate.
      s.autoAdjust = true;
      s.projGrp = 1;
      p.engine.Grpset = 1;
    }
    if (m.heldOut) s.holdOut = series_.holdOut;
    s.members = m.members;
    p.cmderror.clear();
    QElapsedTimer clock;
    clock.start();
    const double cpu = cpuSeconds();
    talvo::RunOutcome outcome;
    talvo::learnAllGroups(p, s, host, outcome);
    if (!p.cmderror.isEmpty() || outcome.trainingFailed) {
      row.failure = "learning failed: " + p.cmderror;
      return row;
    }
    talvo::ForecastSettings f;
    f.project = kProject;
    f.caseId = kCase;
    f.groupStep = p.engine.Groupidstep;
    f.dataidpre = series_.firstForecast;
    f.periods = series_.periods;
    f.csvFile = dir_.filePath("forecast.csv");
    f.intervalsInCsv = true;
    const talvo::ForecastOutcome o = talvo::forecast(p, f, host);
    row.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    row.cpu = cpuSeconds() - cpu;
    if (o.status != talvo::ForecastOutcome::Status::Done || o.yardstick.empty()) {
      row.failure = "forecast failed: " + p.cmderror;
      return row;
    }
    const talvo::OutputYardstick& y = o.yardstick.front();
    row.mape = y.forecast.mape;
    row.mae = y.forecast.mae;
    row.points = y.forecast.count;
    if (naive && !*naive) {
      Row n;
      n.name = "naive";
      n.mape = y.naive.mape;
      n.mae = y.naive.mae;
      n.points = y.naive.count;
      *naive = n;
    }
    if (!talvo::forecastCsv(p, f)) {
      row.failure = "result CSV failed: " + p.cmderror;
      return row;
    }
    std::tie(row.cover80, row.cover95) = coverage(f.csvFile);
    return row;
  }

 private:
  const Series& series_;
  bool quick_;
  QTemporaryDir dir_;
  std::unique_ptr<TPROCF> procf_;
};

QString loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

QString figure(std::optional<double> v, int decimals, int width) {
  return (v ? QString::number(*v, 'f', decimals) : QStringLiteral("-")).rightJustified(width);
}

void printRow(const Row& r, std::optional<double> nSeconds) {
  if (!r.failure.isEmpty()) {
    std::printf("  %-14s %s\n", qPrintable(r.name), qPrintable(r.failure));
    return;
  }
  std::optional<double> ratio;
  if (r.seconds && nSeconds && *nSeconds > 0) ratio = *r.seconds / *nSeconds;
  std::printf("  %-14s %s %s %s %s %s %s %s\n", qPrintable(r.name),
              qPrintable(figure(r.mape, 2, 8)), qPrintable(figure(r.mae, 2, 9)),
              qPrintable(figure(r.seconds, 1, 8)), qPrintable(figure(r.cpu, 1, 8)),
              qPrintable(figure(ratio, 2, 6)), qPrintable(figure(r.cover80, 1, 6)),
              qPrintable(figure(r.cover95, 1, 6)));
  std::fflush(stdout);
}

const Row* rowNamed(const std::vector<Row>& rows, const QString& name) {
  for (const Row& r : rows)
    if (r.name == name && r.failure.isEmpty()) return &r;
  return nullptr;
}

QString yesNo(bool v) { return v ? QStringLiteral("yes") : QStringLiteral("NO"); }

// The targets, as far as the rows show them.
void printTargets(const Series& s, const std::vector<Row>& rows) {
  const QString k = QString::number(s.holdOut);
  const Row *naive = rowNamed(rows, "naive"), *n = rowNamed(rows, "N"),
            *adjustK = rowNamed(rows, "adjust k=" + k), *members = rowNamed(rows, "N m=5");
  auto mape = [](const Row* r) { return r && r->mape ? *r->mape : 1e300; };
  auto ratio = [&](const Row* r) {
    return r && n && r->seconds && n->seconds ? *r->seconds / *n->seconds : 1e300;
  };
  QStringList lines;
  if (adjustK && n && naive)
    lines << "adjust k=" + k + " at most N's MAPE and below naive: " +
                 yesNo(mape(adjustK) <= mape(n) && mape(adjustK) < mape(naive));
  if (adjustK && n && s.name == "halfhourly")
    lines << "adjust k=" + k + " at most 5x N's time: " + yesNo(ratio(adjustK) <= 5);
  if (members && n)
    lines << "N m=5 at most N's MAPE in at most 5.5x N's time: " +
                 yesNo(mape(members) <= mape(n) && ratio(members) <= 5.5);
  for (const Row& r : rows)
    if (r.cover80 && r.cover95)
      lines << r.name + " intervals cover 75-85% and 91-98%: " +
                   yesNo(*r.cover80 >= 75 && *r.cover80 <= 85 && *r.cover95 >= 91 &&
                         *r.cover95 <= 98);
  for (const QString& line : lines) std::printf("  target: %s\n", qPrintable(line));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool quick = false;
  int workers = QThread::idealThreadCount();
  QStringList chosen;
  const QStringList rowKeys{"adjust", "adjust-k", "N-k", "N-m5"};
  QStringList rows = rowKeys;
  const QStringList all{"halfhourly", "monthly", "example49", "example365", "example1460"};
  for (const QString& a : app.arguments().mid(1)) {
    if (a == "--quick")
      quick = true;
    else if (a.startsWith("--workers="))
      workers = std::max(1, a.mid(10).toInt());
    else if (a.startsWith("--rows=")) {
      rows = a.mid(7).split(',', Qt::SkipEmptyParts);
      for (const QString& r : rows)
        if (!rowKeys.contains(r)) die("unknown row " + r + " (rows: " + rowKeys.join(',') + ")");
    } else if (all.contains(a))
      chosen << a;
    else
      die("unknown argument " + a + " (series: " + all.join(' ') +
          ", --quick, --workers=N, --rows=" + rowKeys.join(',') + ")");
  }
  if (chosen.isEmpty()) chosen = all;

  const QString shippedCase = readText(TALVO_SOURCE_DIR "/examples/demand_case.csv");
  const QString shippedInterface = readText(TALVO_SOURCE_DIR "/examples/demand_interface.csv");
  std::printf("forecast quality on held-out data IDs: SQLite, %d workers, %d cores%s\n", workers,
              QThread::idealThreadCount(), quick ? ", QUICK (a twentieth of the loops)" : "");
  QElapsedTimer total;
  total.start();
  for (const QString& name : chosen) {
    const Series s = name == "halfhourly" ? halfHourly(shippedCase)
                     : name == "monthly"
                         ? monthly(shippedCase)
                         : example(name.mid(7).toInt(), shippedCase, shippedInterface);
    const QString k = QString::number(s.holdOut);
    std::vector<Method> methods{{"N", "N", false, false, 1},
                                {"adjust", "adjust", true, false, 1},
                                {"adjust-k", "adjust k=" + k, true, true, 1},
                                {"N-k", "N k=" + k, false, true, 1},
                                {"N-m5", "N m=5", false, false, 5}};
    std::erase_if(methods, [&](const Method& m) { return m.key != "N" && !rows.contains(m.key); });
    std::printf("\n%s: %s\n", qPrintable(s.name), qPrintable(s.description));
    std::printf("  load average %s\n", qPrintable(loadAverage()));
    std::printf("  %-14s %8s %9s %8s %8s %6s %6s %6s\n", "method", "MAPE%", "MAE", "seconds",
                "cpu s", "xN", "cov80", "cov95");
    SeriesRun run(s, workers, quick);
    run.setUp();
    std::vector<Row> results;
    std::optional<Row> naive;
    std::optional<double> nSeconds;
    for (const Method& m : methods) {
      Row r = run.run(m, &naive);
      if (m.name == "N") {
        nSeconds = r.seconds;
        if (naive) {
          printRow(*naive, std::nullopt);
          results.push_back(*naive);
        }
      }
      printRow(r, nSeconds);
      results.push_back(r);
    }
    printTargets(s, results);
  }
  std::printf("\ntotal %.0f s\n", static_cast<double>(total.nsecsElapsed()) / 1e9);
  return 0;
}
