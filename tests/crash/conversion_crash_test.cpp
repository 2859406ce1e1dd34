// Crash safety of the conversion: a child process converts the same original data again and
// again with two settings in turn and is killed with SIGKILL at a random moment; the database is
// then reopened and checked. The project's learning data, its coefficients and its counts must
// be those of the last finished conversion or of the one under way: never a mix, never empty.
//
//   talvo_conversion_crash_tests [gtest options]   the rounds, on SQLite and PostgreSQL
//   talvo_conversion_crash_tests --child JOURNAL SERVER DBNAME USER PASS DATADIR
#include <sqlite3.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "base/seams.h"
#include "datamodule/procf.h"
#include "db/database.h"
#include "interface/conversion.h"
#include "interface/item_mapping.h"
#include "schema/tables.h"
#include "tests/crash/crash_support.h"
#include "tests/support/procf_fixture.h"
#include "util/format.h"

namespace talvo::test {
namespace {

constexpr int kProject = 1;
constexpr int kRows = 24 * 40;
constexpr int kItems = 12;
const QDateTime kStart(QDate(2024, 5, 1), QTime(0, 0));

// The two conversions: "A" the whole range by the hour, "B" from the sixth hour by two hours.
// They differ in rows, coefficients and the first date.
OriginalSettings settingsOf(const QString& tag) {
  OriginalSettings s;
  s.dataFile = "orig.csv";
  s.dateItem = "Time";
  s.items << "Time";
  for (int k = 1; k <= kItems; ++k) s.items << "T" + QString::number(k);
  s.start = tag == "A" ? kStart : kStart.addSecs(5 * 3600);
  s.end = kStart.addSecs(3600LL * (kRows - 1));
  s.dataCycle = tag == "A" ? 1 : 2;
  s.dataCycleUnit = kUnitHour;
  s.forecastCycle = 1;
  s.forecastCycleUnit = kUnitDay;
  return s;
}

ConversionOutcome convert(TPROCF& procf, const QString& tag, CommandHost& host) {
  ConversionRequest rq;
  rq.project = kProject;
  rq.settings = settingsOf(tag);
  return convertOriginalData(procf, rq, host);
}

QString firstText(db::Connection& c, const QString& sql) {
  db::Query q(c);
  q.setSql(sql);
  q.open();
  if (q.eof()) return "-";
  const QVariant v = q.value(0);
  if (!v.isValid() || v.isNull()) return "null";
  if (v.typeId() == QMetaType::QDateTime)
    return formatDateTime("yyyy/mm/dd hh:nn:ss", v.toDateTime());
  return formatGeneral(v.toDouble());
}

// Everything the conversion replaces, as one text: a mix of two conversions matches neither.
QString replacedState(db::Connection& c) {
  const QString p = QString::number(kProject);
  QStringList parts;
  for (const QString& sql : {
           "select count(*) from NNI where projectid = " + p,
           "select count(*) from NNO where projectid = " + p,
           "select sum(X1 + 2 * X2 + 3 * X10) from NNI where range = 0 and projectid = " + p,
           "select sum(X1 + 2 * X2) from NNI where range = 1 and projectid = " + p,
           "select sum(Z1 + 2 * Z2) from NNO where projectid = " + p,
           "select sum(DataID * 100 + GroupID) from NNI where projectid = " + p,
           "select sum(X1a + X2a + X10a) from InNormalize where projectid = " + p,
           "select sum(X1b + X2b + X10b) from InNormalize where projectid = " + p,
           "select sum(Z1a + Z2a) from OutNormalize where projectid = " + p,
           "select sum(Z1b + Z2b) from OutNormalize where projectid = " + p,
           "select InputNo from Proj where projectid = " + p,
           "select OutputNo from Proj where projectid = " + p,
           "select InputNode from Proj where projectid = " + p,
           "select OutputNode from Proj where projectid = " + p,
           "select Dataiddate from Proj where projectid = " + p,
       })
    parts << firstText(c, sql);
  return parts.join(' ');
}

// ------------------------------------------------------------------------------------ child

// Journals the phase the conversion enters, from the texts it shows, so that the summary can
// say where the kills fell.
class ChildHost : public HeadlessHost {
 public:
  explicit ChildHost(Journal& journal) : journal_(journal) {}
  void show(HostText where, const QString& text) override {
    static const std::pair<const char*, const char*> phases[] = {
        {"Talvo AI 入出力データ変換書込を準備中", "prepare"},
        {"Talvo AI 入出力データ書込 Range= 00 dataid=1 groupid=0", "block-0"},
        {"Talvo AI 入出力データ書込 Range= 01 dataid=1 groupid=0", "block-1"},
        {"Talvo AI 正規化係数設定中", "coefficients"},
        {"Talvo AI nullデータ削除中", "removal"}};
    for (const auto& [text0, phase] : phases)
      if (text == text0) journal_.write(QString("phase ") + phase);
    HeadlessHost::show(where, text);
  }

 private:
  Journal& journal_;
};

int runChild(const QStringList& a) {
  // a: JOURNAL SERVER DBNAME USER PASS DATADIR
  Journal journal(a[0]);
  TPROCF procf;
  if (!connectChild(procf, a.mid(1, 5))) return 3;
  // Which conversion the database holds now: A's first date is the start of the data.
  QString current = firstText(procf.zrkdb, "select Dataiddate from Proj where projectid = 1") ==
                            formatDateTime("yyyy/mm/dd hh:nn:ss", kStart)
                        ? "A"
                        : "B";
  // That conversion may have committed without saying so: from here on it is the finished one.
  journal.write("convert-done " + current);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const QString next = current == "A" ? "B" : "A";
    journal.write("convert-begin " + next);
    ChildHost host(journal);
    const ConversionOutcome out = convert(procf, next, host);
    if (out.status != ConversionOutcome::Status::Converted) {
      std::fprintf(stderr, "conversion failed: %s\n", qPrintable(procf.cmderror));
      return 4;
    }
    journal.write("convert-done " + next);
    current = next;
  }
}

// ------------------------------------------------------------------------------------ parent

struct JournalState {
  QString done;
  std::optional<QString> pending;
  QString phase;  // of the conversion under way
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
    if (w[0] == "convert-begin") {
      js.pending = w[1];
      js.phase = "start";
    }
    if (w[0] == "phase") js.phase = w[1];
    if (w[0] == "convert-done") js = {w[1], std::nullopt, QString(), js.lastLine};
  }
  return js;
}

class ConversionCrash : public testsupport::ProcfTest {};

TEST_P(ConversionCrash, KilledAtRandomMomentsLeavesOldOrNewNeverAMix) {
  const bool postgres = GetParam() == db::BackendKind::Postgres;
  const QString dir = db_->dataDir();
  SilentDialogs silent;
  Dialogs* previous = setDialogs(&silent);
  procf_.cmdmode = true;

  // The original data: rising items, so that each range has its own coefficients.
  run(QString("insert into Proj (ProjectID, CaseID, ProjectName) values (%1, 1, 'p')")
          .arg(kProject));
  const OriginalSettings a = settingsOf("A");
  run(schema::nnorgCreateStatement(a.items, "Time"));
  run("BEGIN TRANSACTION");
  for (int i = 0; i < kRows; ++i) {
    QString sql = "insert into NNORG (" + a.items.join(",") + ") values ('" +
                  formatDateTime("yyyy/mm/dd hh:nn:ss", kStart.addSecs(3600LL * i)) + "'";
    for (int k = 1; k <= kItems; ++k) sql += "," + formatGeneral(k + 0.5 * i + (i * k) % 7);
    run(sql + ")");
  }
  run("COMMIT");
  ASSERT_TRUE(writennorgset(procf_, kProject, a));
  // Twelve inputs in two blocks, the second an hour in the past; two outputs, one an hour ahead.
  MappingPage in0, in1, out;
  for (int k = 1; k <= 10; ++k)
    in0[static_cast<size_t>(k - 1)] = {"", "T" + QString::number(k), k == 2 ? -1.0 : 0.0,
                                       kUnitHour};
  in1[0] = {"", "T11", 0, kUnitHour};
  in1[1] = {"", "T12", 0, kUnitHour};
  out[0] = {"", "T1", 1, kUnitHour};
  out[1] = {"", "T3", 0, kUnitHour};
  ASSERT_TRUE(setvalue(procf_, kProject, true, 0, in0, true));
  ASSERT_TRUE(setvalue(procf_, kProject, true, 1, in1, true));
  ASSERT_TRUE(setvalue(procf_, kProject, false, 0, out, true));

  std::map<QString, QString> expected;
  QElapsedTimer took;
  took.start();
  for (const QString tag : {"B", "A"}) {
    HeadlessHost host;
    ASSERT_EQ(convert(procf_, tag, host).status, ConversionOutcome::Status::Converted)
        << procf_.cmderror.toStdString();
    expected[tag] = replacedState(procf_.zrkdb);
  }
  // Kills from the child's start to about three conversions later: in every phase, and after
  // commits as well.
  const auto conversionMs = static_cast<unsigned long>(took.elapsed() / 2);
  ASSERT_NE(expected["A"], expected["B"]);
  const QString journalPath = QDir(dir).filePath("journal.txt");
  Journal(journalPath).write("convert-done A");
  procf_.zrkdb.close();

  const char* roundsText = std::getenv("TALVO_CRASH_ROUNDS");
  const int rounds = roundsText ? std::atoi(roundsText) : 30;
  std::mt19937 random(postgres ? 3027 : 3026);
  // Per step the kill came in, which state was found: "old" or "new" of the conversion under way.
  std::map<QString, int> outcomes;
  QElapsedTimer clock;
  clock.start();
  const db::ConnectionSettings& cs = db_->settings();
  int done = 0;
  int changed = 0;  // rounds that left another conversion than they found
  QString startedWith = "A";
  for (int round = 1; round <= rounds; ++round, ++done) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(
        killChildAfter({journalPath, cs.server, cs.database, cs.user, cs.password, dir}, [&] {
          QThread::msleep(
              std::uniform_int_distribution<unsigned long>(0, 3 * conversionMs)(random));
        }));

    const JournalState js = readJournal(journalPath);
    if (!postgres) {
      const QString path = cs.server.mid(QStringLiteral("sqlite:").size());
      EXPECT_EQ(sqliteIntegrity(QDir(dir).absoluteFilePath(path)), "ok");
    }
    ASSERT_TRUE(procf_.zrkconnect()) << procf_.zrkdb.errors().join(' ').toStdString();
    const QString found = replacedState(procf_.zrkdb);
    const bool old = found == expected[js.done];
    const bool fresh = js.pending && found == expected[*js.pending];
    EXPECT_TRUE(old || fresh) << "found " << found.toStdString() << "\nA     "
                              << expected["A"].toStdString() << "\nB     "
                              << expected["B"].toStdString() << "\nlast step "
                              << js.lastLine.toStdString();
    ++outcomes[(js.pending ? "killed in " + js.phase : QString("killed between conversions")) +
               (fresh && !old ? ", found the new" : ", found the old")];
    if (js.done != startedWith) ++changed;
    startedWith = js.done;
    procf_.zrkdb.close();
    if (HasFailure()) break;
  }
  QString summary;
  for (const auto& [what, n] : outcomes) summary += QString("; %1: %2").arg(what).arg(n);
  std::printf(
      "[ crash ] %s: %d rounds in %.1f s (a conversion %lu ms), %d left another conversion than "
      "they found%s\n",
      db::nameOf(GetParam()).c_str(), done, static_cast<double>(clock.elapsed()) / 1000.0,
      conversionMs, changed, summary.toUtf8().constData());
  setDialogs(previous);
  procf_.zrkconnect();  // the fixture closes it
}

TALVO_INSTANTIATE_BACKENDS(ConversionCrash);

}  // namespace
}  // namespace talvo::test

int main(int argc, char** argv) {
  return talvo::test::crashTestMain(argc, argv, talvo::test::runChild);
}
