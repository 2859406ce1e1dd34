// The forecast of 1,000 groups of a 24-32-1 network for three periods on the embedded database,
// through the same routine the main window calls, timed by phase at the texts it shows: inputs
// (and the checks before the first group), weights, computing and storing, charting. Computing
// alone is the forward pass repeated as often on the last group's weights; storing is the rest
// of that phase. Side by side, a raw loop reading the same weights (every group once per
// period: the reads a forecast of three periods needs when it walks period by period) with
// prepared statements of the sqlite3 C API; the whole command is measured against three times
// that read. The raw read of every group once is printed too: the forecast now walks group by
// group and reads each group's weights once.
//   bench_forecast                  1,000 groups
//   bench_forecast GROUPS           another count
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "datamodule/data_module.h"
#include "runs/forecast.h"
#include "schema/tables.h"
#include "schema/upgrade.h"
#include "store/weight_store.h"
#include "util/format.h"

namespace {

using Real = talvo::TalvoEngine::Real;

constexpr int kPeriods = 3;
constexpr double kFirstId = 100;

void exec(talvo::DataModule& dataModule, const QString& sql) {
  dataModule.workQuery.close();
  dataModule.workQuery.setSql(sql);
  dataModule.workQuery.execSql();
}

void shape(talvo::TalvoEngine& e) {
  e.Nodes[0] = 24;
  e.HLayer = 1;
  e.Nodes[1] = 32;
  e.Act[1] = talvo::kSigmoid;
  e.ofunc = talvo::kSigmoid;
  e.OutputNode = 1;
  e.applyShape();
  e.resetNormalization();
}

// Weights that differ by group, saved as a training run saves them.
void learn(talvo::DataModule& dataModule, int groups) {
  talvo::TalvoEngine& e = dataModule.engine;
  for (int g = 1; g <= groups; ++g) {
    for (int j = 1; j <= 32; ++j) {
      e.C(1, j) = 0.01L * j - 0.1L;
      for (int k = 1; k <= 24; ++k) e.W(1, k, j) = std::sin(0.37L * k + 0.11L * j + 0.013L * g);
    }
    for (int k = 1; k <= 32; ++k) e.V(k, 1) = std::cos(0.29L * k + 0.017L * g) * 0.3L;
    e.D(1) = 0.05L;
    if (!talvo::weightsave(dataModule, 1, 1, g)) {
      std::fprintf(stderr, "weightsave failed: %s\n", qPrintable(dataModule.lasterror));
      std::exit(1);
    }
  }
}

// 24 inputs in three ranges (10, 10, 4) and one measured output per group and data ID.
void insertSamples(talvo::DataModule& dataModule, int groups) {
  exec(dataModule, "BEGIN TRANSACTION");
  for (int g = 1; g <= groups; ++g) {
    for (int p = 0; p < kPeriods; ++p) {
      const double d = kFirstId + p;
      for (int r = 0; r < 3; ++r) {
        QString cols = "ProjectID,GroupID,DataID,Range",
                vals = QString("1,%1,%2,%3").arg(g).arg(d).arg(r);
        for (int c = 1; c <= (r < 2 ? 10 : 4); ++c) {
          cols += QString(",X%1").arg(c);
          vals += "," + talvo::formatGeneral(std::sin(0.1 * d + 0.01 * g + 10 * r + c) * 0.5 + 0.5);
        }
        exec(dataModule, "insert into NNI (" + cols + ") values (" + vals + ")");
      }
      exec(dataModule,
           QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values (1,%1,%2,0,%3)")
               .arg(g)
               .arg(d)
               .arg(talvo::formatGeneral(std::cos(0.05 * d + 0.02 * g) * 0.4 + 0.5)));
    }
  }
  exec(dataModule, "COMMIT");
}

struct Phases {
  qint64 inputs = 0, weights = 0, computeStore = 0, chart = 0, total = 0;
  int forecasts = 0;
  quint64 statements = 0;
};

Phases timedForecast(talvo::DataModule& dataModule, int periods) {
  Phases p;
  QElapsedTimer all, phase;
  qint64* current = nullptr;
  auto enter = [&](qint64* next) {
    if (current) *current += phase.nsecsElapsed();
    current = next;
    phase.restart();
  };
  // Phases are told apart by the texts the forecast shows.
  struct Host : talvo::HeadlessForecastHost {
    std::function<void(qint64*)> enter;
    Phases* p = nullptr;
    void show(talvo::HostText where, const QString& text) override {
      if (where == talvo::HostText::StatusPanel2) {
        if (text == QStringLiteral("学習係数読込中..")) enter(&p->weights);
        if (text == QStringLiteral("予測計算実行中..")) enter(&p->computeStore);
      } else if (where == talvo::HostText::Lbforecast) {
        if (text == QStringLiteral("予測値計算開始") || text.endsWith(QStringLiteral(" 予測中")))
          enter(&p->inputs);
        if (text.endsWith(QStringLiteral(" 予測終了。"))) enter(&p->chart);
      }
    }
    void drawForecast(const talvo::ForecastChart&) override { enter(nullptr); }
  } host;
  host.enter = enter;
  host.p = &p;
  talvo::ForecastSettings s;
  s.project = 1;
  s.caseId = 1;
  s.groupStep = 1;
  s.dataidpre = kFirstId;
  s.periods = periods;
  const quint64 before = dataModule.connection.statementCount();
  all.start();
  phase.start();
  const talvo::ForecastOutcome o = talvo::forecast(dataModule, s, host);
  p.total = all.nsecsElapsed();
  enter(nullptr);
  p.statements = dataModule.connection.statementCount() - before;
  p.forecasts = o.forecasts;
  if (o.status != talvo::ForecastOutcome::Status::Done) {
    std::fprintf(stderr, "the forecast failed: %s %s\n", qPrintable(dataModule.cmderror),
                 qPrintable(dataModule.lasterror));
    std::exit(1);
  }
  return p;
}

// The forward pass alone, as often as the forecast runs it, on the weights left loaded.
qint64 computeAlone(talvo::TalvoEngine& e, int passes) {
  QElapsedTimer t;
  t.start();
  Real sum = 0;
  for (int i = 0; i < passes; ++i) {
    e.X(1) = 0.001L * i;
    e.forecastPass();
    sum += e.Y(1);
  }
  const qint64 ns = t.nsecsElapsed();
  if (std::isnan(static_cast<double>(sum))) std::exit(1);
  return ns;
}

// Every group's four weight tables read once per period with prepared statements.
qint64 rawRead(const QString& path, int groups, int periods, long long& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) std::exit(1);
  const char* const tables[] = {"NNW", "NNC", "NNV", "NND"};
  sqlite3_stmt* st[4];
  QElapsedTimer timer;
  timer.start();
  for (int t = 0; t < 4; ++t) {
    const QByteArray sql = QByteArray("select * from ") + tables[t] +
                           " where projectid = 1 and CaseID = 1 and InGroupID = ?";
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st[t], nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  }
  rows = 0;
  double sum = 0;
  for (int p = 0; p < periods; ++p)
    for (int g = 1; g <= groups; ++g)
      for (sqlite3_stmt* s : st) {
        sqlite3_bind_int(s, 1, g);
        while (sqlite3_step(s) == SQLITE_ROW) {
          ++rows;
          for (int c = 0; c < sqlite3_column_count(s); ++c) sum += sqlite3_column_double(s, c);
        }
        sqlite3_reset(s);
      }
  const qint64 ns = timer.nsecsElapsed();
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  sqlite3_close(db);
  if (std::isnan(sum)) std::exit(1);
  return ns;
}

double ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

void print(const char* label, const Phases& p, qint64 compute, qint64 raw, qint64 once) {
  const qint64 store = std::max<qint64>(0, p.computeStore - compute);
  std::printf(
      "%-12s inputs %7.1f  weights %7.1f  computing %6.1f  storing %7.1f  charting %7.1f  "
      "total %8.1f ms | %d forecasts, %llu statements\n",
      label, ms(p.inputs), ms(p.weights), ms(compute), ms(store), ms(p.chart), ms(p.total),
      p.forecasts, static_cast<unsigned long long>(p.statements));
  std::printf(
      "%-12s whole command %8.1f ms against the limit %8.1f ms (3 x raw read): %.2f x raw, %s\n",
      "", ms(p.total), 3 * ms(raw), static_cast<double>(p.total) / static_cast<double>(raw),
      p.total <= 3 * raw ? "within" : "MISSED");
  std::printf("%-12s weights %8.1f ms = %.2f x the raw read of every group once\n", "",
              ms(p.weights), static_cast<double>(p.weights) / static_cast<double>(once));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int groups = argc > 1 ? std::atoi(argv[1]) : 1000;
  QTemporaryDir dir;
  talvo::DataModule dataModule;
  dataModule.datadir = dir.path();
  dataModule.startdir = dir.path();
  talvo::db::ConnectionSettings s;
  const QString path = dir.filePath("bench.db");
  s.server = "sqlite:" + path;
  s.createIfMissing = true;
  s.dataDir = dir.path();
  dataModule.connection.open(s);
  for (const auto& t : talvo::schema::baseTables())
    exec(dataModule, talvo::schema::createStatement(t));
  talvo::runSchemaUpgrade(dataModule);
  shape(dataModule.engine);
  learn(dataModule, groups);
  insertSamples(dataModule, groups);

  std::printf("24-32-1 network, %d groups, %d periods (%d forecasts), SQLite\n", groups, kPeriods,
              groups * kPeriods);
  long long rows = 0;
  const qint64 raw1 = rawRead(path, groups, kPeriods, rows);
  const qint64 raw2 = rawRead(path, groups, kPeriods, rows);
  const qint64 raw = std::min(raw1, raw2);
  std::printf(
      "raw weight read (prepared statements), every group once per period: %8.1f ms, "
      "%lld rows\n",
      ms(raw), rows);
  const qint64 once = rawRead(path, groups, 1, rows);
  std::printf(
      "raw weight read (prepared statements), every group once:            %8.1f ms, "
      "%lld rows\n",
      ms(once), rows);
  const Phases first = timedForecast(dataModule, kPeriods);
  const qint64 compute = computeAlone(dataModule.engine, first.forecasts);
  print("first run", first, compute, raw, once);
  print("second run", timedForecast(dataModule, kPeriods), compute, raw, once);
  return 0;
}
