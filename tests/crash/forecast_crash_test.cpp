// Crash safety of the forecast: a child process forecasts the same case from another first data
// ID in turn and is killed with SIGKILL at a random moment, half of the rounds while it writes
// its results; the database is then reopened and NNR compared with the results of each first
// data ID, computed beforehand. The child's journal (synced before and after each step) says
// which results may be there: those of the last finished forecast, or, once the forecast began
// to write, its own. Never a mix, never a part.
//
//   talvo_forecast_crash_tests [gtest options]   the rounds, on SQLite and (when configured)
//                                                 PostgreSQL
//   talvo_forecast_crash_tests --child JOURNAL SEED SERVER DBNAME USER PASS DATADIR
#include <sqlite3.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "base/seams.h"
#include "datamodule/data_module.h"
#include "db/database.h"
#include "engine/talvo_engine.h"
#include "runs/forecast.h"
#include "store/weight_store.h"
#include "tests/crash/crash_support.h"
#include "tests/support/data_module_fixture.h"

namespace talvo::test {
namespace {

constexpr int kProject = 1;
constexpr int kCase = 1;
constexpr int kGroups = 40;
constexpr int kPeriods = 10;
constexpr int kOutputs = 11;  // two NNR rows per forecast
constexpr int kFirstIds = 5;  // the forecasts start at data ID 1 .. 5 in turn
constexpr const char* kWritingText = "予測結果保存中..";

// The case as the forecast sees it: 3 inputs, 4 hidden nodes, kOutputs outputs, identity
// normalization.
void caseState(TalvoEngine& e) {
  e.Nodes[0] = 3;
  e.HLayer = 1;
  e.Nodes[1] = 4;
  e.Act[1] = kSigmoid;
  e.ofunc = kSigmoid;
  e.OutputNode = kOutputs;
  e.applyShape();
  for (size_t k = 1; k <= 20; ++k) {
    e.XA[k] = 1;
    e.XB[k] = 0;
    e.ZA[k] = 1;
    e.ZB[k] = 0;
    e.XExclude[k] = 0;
    e.ZExclude[k] = 0;
  }
}

ForecastSettings settingsFrom(int firstId) {
  ForecastSettings s;
  s.project = kProject;
  s.caseId = kCase;
  s.groupStep = 1;
  s.dataidpre = firstId;
  s.periods = kPeriods;
  return s;
}

// Every stored result of the project, one text.
QString resultDigest(db::Connection& c) {
  db::Query q(c);
  q.setSql(
      "select GroupID, DataID, Range, Z1, Z2, Z3, Z4, Z5, Z6, Z7, Z8, Z9, Z10 from NNR "
      "where ProjectID = " +
      QString::number(kProject) + " order by GroupID, DataID, Range");
  q.open();
  QCryptographicHash h(QCryptographicHash::Sha1);
  int rows = 0;
  for (; !q.eof(); q.next(), ++rows) {
    QString row;
    for (int i = 0; i < 13; ++i) row += QString::number(q.value(i).toDouble(), 'f', 4) + " ";
    h.addData((row + "\n").toUtf8());
  }
  return QString::number(rows) + ":" + QString::fromLatin1(h.result().toHex().left(16));
}

// ------------------------------------------------------------------------------------ child

class ChildHost : public ForecastHost {
 public:
  ChildHost(Journal& journal, int firstId) : journal_(journal), firstId_(firstId) {}
  void show(HostText where, const QString& text) override {
    // Said when every result is computed, just before the old ones are replaced.
    if (where == HostText::StatusPanel2 && text == kWritingText)
      journal_.write(QString("write %1").arg(firstId_));
  }

 private:
  Journal& journal_;
  int firstId_;
};

int runChild(const QStringList& a) {
  // a: JOURNAL SEED SERVER DBNAME USER PASS DATADIR
  Journal journal(a[0]);
  const int seed = a[1].toInt();
  DataModule dataModule;
  if (!connectChild(dataModule, a.mid(2, 5))) return 3;
  caseState(dataModule.engine);
  std::printf("ready\n");
  std::fflush(stdout);
  for (int round = seed;; ++round) {
    const int firstId = 1 + round % kFirstIds;
    journal.write(QString("begin %1").arg(firstId));
    ChildHost host(journal, firstId);
    dataModule.cmderror.clear();
    const ForecastOutcome o = forecast(dataModule, settingsFrom(firstId), host);
    if (o.status != ForecastOutcome::Status::Done) {
      std::fprintf(stderr, "forecast failed: %s\n", dataModule.cmderror.toLocal8Bit().constData());
      return 4;
    }
    journal.write(QString("done %1").arg(firstId));
  }
}

// ------------------------------------------------------------------------------------ parent

// A forecast that began to write and was killed before it said "done" may have committed:
// every one since the last finished is allowed, each whole.
struct JournalState {
  int done = 0;
  std::set<int> written;  // began to write since the last finished one
  QString lastLine;
};

JournalState readJournal(const QString& path) {
  JournalState js;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return js;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QStringList w = QString::fromUtf8(raw).split(' ', Qt::SkipEmptyParts);
    if (w.size() != 2) continue;
    js.lastLine = w.join(' ');
    if (w[0] == "write") js.written.insert(w[1].toInt());
    if (w[0] == "done") {
      js.done = w[1].toInt();
      js.written.clear();
    }
  }
  return js;
}

class ForecastCrashSafety : public testsupport::DataModuleTest {
 protected:
  // Learned weights for every group and learning rows for the data IDs every forecast reads.
  void prepareCase() {
    TalvoEngine& e = dataModule_.engine;
    caseState(e);
    for (int g = 1; g <= kGroups; ++g) {
      for (int j = 1; j <= 4; ++j) {
        for (int k = 1; k <= 3; ++k) e.W(1, k, j) = 0.3L * k - 0.2L * j + 0.01L * g;
        e.C(1, j) = 0.1L * j;
      }
      for (int o = 1; o <= kOutputs; ++o) {
        for (int k = 1; k <= 4; ++k) e.V(k, o) = 0.25L * k - 0.05L * o;
        e.D(o) = -0.2L + 0.02L * o;
      }
      ASSERT_TRUE(weightsave(dataModule_, kProject, kCase, g));
    }
    std::vector<QString> rows;
    for (int g = 1; g <= kGroups; ++g)
      for (int d = 1; d < kFirstIds + kPeriods; ++d) {
        rows.push_back(QString("insert into NNI (ProjectID,GroupID,DataID,Range,X1,X2,X3) values "
                               "(%1,%2,%3,0,%4,%5,0.5)")
                           .arg(kProject)
                           .arg(g)
                           .arg(d)
                           .arg(0.01 * d, 0, 'f', 4)
                           .arg(0.01 * g, 0, 'f', 4));
        rows.push_back(QString("insert into NNO (ProjectID,GroupID,DataID,Range,Z1) values "
                               "(%1,%2,%3,0,0.5)")
                           .arg(kProject)
                           .arg(g)
                           .arg(d));
      }
    ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "test", talvo::SqlMode::Begin));
    ASSERT_LT(dataModule_.runSqlSeries(dataModule_.lookupQuery, "test", rows), 0);
    ASSERT_TRUE(dataModule_.runSql(dataModule_.lookupQuery, "test", talvo::SqlMode::Commit));
  }
};

TEST_P(ForecastCrashSafety, KilledAtRandomMomentsLeavesTheOldOrTheNewResults) {
  const bool postgres = GetParam() == db::BackendKind::Postgres;
  const QString dir = db_->dataDir();
  const QString journalPath = QDir(dir).filePath("journal.txt");
  SilentDialogs silent;
  Dialogs* previous = setDialogs(&silent);
  dataModule_.cmdmode = true;
  prepareCase();

  // The results of each first data ID, all different; the last one computed is the start.
  std::map<int, QString> expected;
  QElapsedTimer timer;
  timer.start();
  for (int firstId = 1; firstId <= kFirstIds; ++firstId) {
    HeadlessForecastHost host;
    ASSERT_EQ(forecast(dataModule_, settingsFrom(firstId), host).status,
              ForecastOutcome::Status::Done)
        << dataModule_.cmderror.toStdString();
    expected[firstId] = resultDigest(dataModule_.connection);
    ASSERT_TRUE(expected[firstId].startsWith(QString::number(kGroups * kPeriods * 2) + ":"));
    for (int other = 1; other < firstId; ++other) ASSERT_NE(expected[other], expected[firstId]);
  }
  const qint64 forecastMs = std::max<qint64>(20, timer.elapsed() / kFirstIds);
  Journal(journalPath).write(QString("done %1").arg(kFirstIds));
  dataModule_.connection.close();

  const char* roundsText = std::getenv("TALVO_CRASH_ROUNDS");
  const int rounds = roundsText ? std::atoi(roundsText) : 30;
  std::mt19937 random(postgres ? 3027 : 3026);
  std::map<QString, int> killedIn;  // the step the kill interrupted
  QElapsedTimer clock;
  clock.start();
  const db::ConnectionSettings& cs = db_->settings();
  int done = 0;
  for (int round = 1; round <= rounds; ++round, ++done) {
    SCOPED_TRACE("round " + std::to_string(round));
    const qint64 journalSize = QFileInfo(journalPath).size();
    ASSERT_NO_FATAL_FAILURE(killChildAfter(
        {journalPath, QString::number(round), cs.server, cs.database, cs.user, cs.password, dir},
        [&] {
          if (round % 2 == 0) {
            // Anywhere in its first forecasts.
            QThread::msleep(std::uniform_int_distribution<unsigned long>(
                0, static_cast<unsigned long>(2 * forecastMs))(random));
          } else {
            // Once the results are computed: while the old ones are replaced, or just after.
            QElapsedTimer waited;
            waited.start();
            while (!readJournal(journalPath).lastLine.startsWith("write") ||
                   QFileInfo(journalPath).size() == journalSize) {
              ASSERT_LT(waited.elapsed(), 60000) << "the child never began to write";
              QThread::usleep(200);
            }
            // The write takes a few milliseconds on SQLite, some more on a server.
            QThread::usleep(std::uniform_int_distribution<unsigned long>(
                0, round % 4 == 1 ? 3000 : 20000)(random));
          }
        }));

    const JournalState js = readJournal(journalPath);
    ++killedIn[js.lastLine.section(' ', 0, 0)];
    if (!postgres) {
      const QString path = cs.server.mid(QStringLiteral("sqlite:").size());
      EXPECT_EQ(sqliteIntegrity(QDir(dir).absoluteFilePath(path)), "ok");
    }
    ASSERT_TRUE(dataModule_.openConnection())
        << dataModule_.connection.errors().join(' ').toStdString();
    const QString found = resultDigest(dataModule_.connection);
    int holds = 0;  // the first data ID whose results NNR holds
    for (const auto& [firstId, digest] : expected)
      if (found == digest) holds = firstId;
    EXPECT_TRUE(holds == js.done || js.written.contains(holds))
        << "NNR holds " << found.toStdString() << " (results from data ID " << holds
        << ", 0: none of them); the last finished is " << js.done << "; last step "
        << js.lastLine.toStdString();
    dataModule_.connection.close();
    if (HasFailure()) break;
  }
  QString summary;
  for (const auto& [step, n] : killedIn) summary += QString(" %1:%2").arg(step).arg(n);
  std::printf("[ crash ] %s: %d rounds in %.1f s (a forecast %lld ms), killed during:%s\n",
              db::nameOf(GetParam()).c_str(), done, static_cast<double>(clock.elapsed()) / 1000.0,
              static_cast<long long>(forecastMs), summary.toUtf8().constData());
  setDialogs(previous);
  dataModule_.openConnection();  // the fixture closes it
}

TALVO_INSTANTIATE_BACKENDS(ForecastCrashSafety);

}  // namespace
}  // namespace talvo::test

int main(int argc, char** argv) {
  return talvo::test::crashTestMain(argc, argv, talvo::test::runChild);
}
