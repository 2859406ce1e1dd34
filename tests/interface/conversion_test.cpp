// The conversion of original data into learning data on real databases: the rows, their DataID
// and GroupID, the offsets, the coefficients, the removal of incomplete rows, and what is refused
// before anything is changed. Expected values are computed here from the original rows.
#include "intake/conversion.h"

#include <cmath>
#include <map>

#include "cli/runner_steps.h"
#include "db/database.h"
#include "intake/item_mapping.h"
#include "schema/tables.h"
#include "tests/support/data_module_fixture.h"
#include "tests/support/server_faults.h"
#include "util/format.h"

namespace talvo {
namespace {

TEST(ConversionSteps, DistancesReachTheirStep) {
  const auto at = [](int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
  };
  struct Case {
    QDateTime s, t;
    int n, unit;
    bool reaches;
  } cases[] = {
      {at(2020, 1, 1, 0, 0), at(2020, 1, 1, 0, 50), 1, kUnitHour, false},
      {at(2020, 1, 1, 0, 0), at(2020, 1, 1, 1, 0), 1, kUnitHour, true},
      {at(2020, 1, 1, 0, 0), at(2020, 1, 1, 0, 10), 10, kUnitMinute, true},
      {at(2020, 1, 1, 0, 0), at(2020, 1, 2, 0, 0), 1, kUnitDay, true},
      // Calendar units look at months only.
      {at(2020, 1, 31), at(2020, 2, 1), 1, kUnitMonth, true},
      {at(2020, 1, 1), at(2020, 1, 31), 1, kUnitMonth, false},
      {at(2020, 1, 1), at(2020, 12, 31), 1, kUnitYear, false},
      {at(2019, 12, 31), at(2020, 12, 31), 1, kUnitYear, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reachesStep(c.s, c.t, c.n, c.unit), c.reaches)
        << c.s.toString(Qt::ISODate).toStdString() << " -> "
        << c.t.toString(Qt::ISODate).toStdString() << " " << c.n << "/" << c.unit;
}

// Runs a step of the test when the conversion first shows a text starting with `when`: the
// failure then comes from the database itself, in the middle of the command.
struct HookHost : HeadlessHost {
  QString when;
  std::function<void()> action;
  void show(HostText where, const QString& text) override {
    HeadlessHost::show(where, text);
    if (action && text.startsWith(when)) {
      const std::function<void()> a = std::move(action);
      action = nullptr;
      a();
    }
  }
};

class ConversionTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p1')");
  }
  void TearDown() override {
    dataModule_.cmdmode = false;
    WindowDataModuleTest::TearDown();
  }

  // NNORG with Time and T1..T<items>; value(i, k) of row i and item k.
  void original(const std::vector<QDateTime>& times, int items,
                const std::function<double(int, int)>& value) {
    QStringList names{"Time"};
    for (int k = 1; k <= items; ++k) names << "T" + QString::number(k);
    run(schema::nnorgCreateStatement(names, "Time"));
    for (int i = 0; i < static_cast<int>(times.size()); ++i) {
      QString sql = "insert into NNORG (" + names.join(",") + ") values ('" +
                    formatDateTime("yyyy/mm/dd hh:nn:ss", times[static_cast<size_t>(i)]) + "'";
      for (int k = 1; k <= items; ++k) sql += "," + formatGeneral(value(i, k));
      run(sql + ")");
    }
    settings_.dataFile = "orig.csv";
    settings_.dateItem = "Time";
    settings_.items = names;
    settings_.start = times.front();
    settings_.end = times.back();
    ASSERT_TRUE(writennorgset(dataModule_, 1, settings_));
  }

  // Items of one kind, ten to a page: {item, offset, unit}.
  void map(bool inputs, const std::vector<MappingRow>& items) {
    for (size_t from = 0; from < items.size(); from += 10) {
      MappingPage page;
      for (size_t j = 0; j < 10 && from + j < items.size(); ++j) page[j] = items[from + j];
      ASSERT_TRUE(setvalue(dataModule_, 1, inputs, static_cast<int>(from / 10), page, true));
    }
  }

  ConversionOutcome convert(int interval, int intervalUnit, int cycle, int cycleUnit,
                            bool normalize = true, bool removeNulls = true) {
    ConversionRequest rq;
    rq.project = 1;
    rq.settings = settings_;
    rq.settings.dataCycle = interval;
    rq.settings.dataCycleUnit = intervalUnit;
    rq.settings.forecastCycle = cycle;
    rq.settings.forecastCycleUnit = cycleUnit;
    rq.autoNormalize = normalize;
    rq.removeIncomplete = removeNulls;
    return convertOriginalData(dataModule_, rq, host_);
  }

  // "dataid/groupid/range:v1,v2,..." of every row of NNI or NNO (nulls as "-"), in key order.
  QStringList learning(const QString& table, int columns = 10) {
    const QString l = table == "NNI" ? "X" : "Z";
    QString cols;
    for (int i = 1; i <= columns; ++i) cols += "," + l + QString::number(i);
    QStringList out;
    for (const auto& row : rows("select DataID,GroupID,Range" + cols + " from " + table +
                                " where ProjectID = 1 order by DataID,GroupID,Range")) {
      QStringList v;
      for (int i = 3; i < 3 + columns; ++i)
        v << (row[static_cast<size_t>(i)].isNull()
                  ? QStringLiteral("-")
                  : formatGeneral(row[static_cast<size_t>(i)].toDouble()));
      out << row[0].toString() + "/" + row[1].toString() + "/" + row[2].toString() + ":" +
                 v.join(",");
    }
    return out;
  }

  QDateTime dateOf(const QString& sql) {
    db::Query q(dataModule_.connection);
    q.setSql(sql);
    q.open();
    return q.asDateTime(q.fieldInfo(0).label);
  }

  static std::vector<QDateTime> every(const QDateTime& from, int count, qint64 seconds) {
    std::vector<QDateTime> t;
    for (int i = 0; i < count; ++i) t.push_back(from.addSecs(seconds * i));
    return t;
  }

  // Everything a conversion replaces, read on the test's own connection.
  QStringList replaced() {
    QStringList state = learning("NNI") + learning("NNO");
    for (const auto& row :
         rows("select CaseID,InRange,X1a,X1b,X2a,X2b from InNormalize where ProjectID = 1 order "
              "by CaseID,InRange"))
      state << "in " + row[0].toString() + "/" + row[1].toString() + ":" +
                   formatGeneral(row[2].toDouble()) + "," + formatGeneral(row[3].toDouble()) + "," +
                   formatGeneral(row[4].toDouble()) + "," + formatGeneral(row[5].toDouble());
    for (const auto& row : rows("select CaseID,Z1a,Z1b from OutNormalize where ProjectID = 1"))
      state << "out " + row[0].toString() + ":" + formatGeneral(row[1].toDouble()) + "," +
                   formatGeneral(row[2].toDouble());
    for (const auto& row :
         rows("select CaseID,InputNo,OutputNo,InputNode,OutputNode from Proj where ProjectID = 1 "
              "order by CaseID"))
      state << "proj " + row[0].toString() + ":" + row[1].toString() + "," + row[2].toString() +
                   "," + row[3].toString() + "," + row[4].toString();
    state << "date " + formatDateTime("yyyy/mm/dd hh:nn:ss",
                                      dateOf("select Dataiddate from Proj where ProjectID = 1"));
    return state;
  }

  OriginalSettings settings_;
  HookHost host_;
};

const QDateTime kStart(QDate(2024, 3, 1), QTime(0, 0));

// Ten-minute rows over two days and an hour, an hourly interval and a daily cycle: one row an
// hour is kept, the 24th hour starts DataID 2 at GroupID 0, and offsets of -1 hour and +1 day
// take the values of those times (null where there is no row).
TEST_P(ConversionTest, TenMinuteDataByHourAndDay) {
  const std::vector<QDateTime> times = every(kStart, 2 * 144 + 7, 600);
  original(times, 2, [](int i, int k) { return i * 10 + k; });
  map(true, {{"", "T1", 0, kUnitHour}, {"", "T2", -1, kUnitHour}});
  map(false, {{"", "T1", 1, kUnitDay}});
  const ConversionOutcome out = convert(1, kUnitHour, 1, kUnitDay, false, false);
  ASSERT_EQ(out.status, ConversionOutcome::Status::Converted) << out.message.toStdString();

  // Expected from the original rows: row i is at kStart + 10 i minutes.
  QStringList nni, nno;
  const auto valueAt = [&](const QDateTime& t, int k) -> QString {
    const qint64 i = kStart.secsTo(t) / 600;
    if (i < 0 || i >= static_cast<qint64>(times.size())) return "-";
    return formatGeneral(static_cast<double>(i * 10 + k));
  };
  const QString nulls = ",-,-,-,-,-,-,-,-";
  for (int h = 0; h <= 49; ++h) {
    const QDateTime t = kStart.addSecs(3600 * h);
    const QString key = QString::number(h / 24 + 1) + "/" + QString::number(h % 24) + "/0:";
    nni << key + valueAt(t, 1) + "," + valueAt(t.addSecs(-3600), 2) + nulls;
    nno << key + valueAt(t.addDays(1), 1) + ",-" + nulls;
  }
  nni.sort();
  nno.sort();
  QStringList gotI = learning("NNI"), gotO = learning("NNO");
  gotI.sort();
  gotO.sort();
  EXPECT_EQ(gotI, nni);
  EXPECT_EQ(gotO, nno);
  EXPECT_EQ(scalar("select InputNo from Proj where ProjectID = 1").toInt(), 2);
  EXPECT_EQ(scalar("select OutputNo from Proj where ProjectID = 1").toInt(), 1);
  EXPECT_EQ(formatDateTime("yyyy/mm/dd hh:nn:ss",
                           dateOf("select Dataiddate from Proj where ProjectID = 1")),
            "2024/03/01 00:00:00");
}

// A gap takes one group step whatever its length, and the next steps count from the row after it.
TEST_P(ConversionTest, GapIsOneStep) {
  std::vector<QDateTime> times;
  for (int m : {0, 60, 120, 330, 390, 450}) times.push_back(kStart.addSecs(60 * m));
  original(times, 1, [](int i, int) { return i; });
  map(true, {{"", "T1", 0, kUnitMinute}});
  ASSERT_EQ(convert(1, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Converted);
  EXPECT_EQ(learning("NNI", 1),
            QStringList({"1/0/0:0", "1/1/0:1", "1/2/0:2", "1/3/0:3", "1/4/0:4", "1/5/0:5"}));
}

// Monthly rows with a yearly cycle: month numbers are compared, so the 31st and the 1st of the
// next month are a month apart.
TEST_P(ConversionTest, MonthlyDataYearlyCycle) {
  std::vector<QDateTime> times;
  for (int m = 0; m < 14; ++m) {
    const QDate d = QDate(2019, 1, 1).addMonths(m);
    times.emplace_back(m % 2 ? QDate(d.year(), d.month(), d.daysInMonth()) : d, QTime(0, 0));
  }
  original(times, 1, [](int i, int) { return i; });
  map(true, {{"", "T1", 0, kUnitDay}});
  ASSERT_EQ(convert(1, kUnitMonth, 1, kUnitYear).status, ConversionOutcome::Status::Converted);
  QStringList expected;
  for (int m = 0; m < 14; ++m)
    expected << QString::number(m / 12 + 1) + "/" + QString::number(m % 12) +
                    "/0:" + QString::number(m);
  EXPECT_EQ(learning("NNI", 1), expected);
}

// The first row has no value an hour earlier: its DataID/GroupID goes from NNI and NNO, with and
// without the automatic normalization (the counts are the same either way).
TEST_P(ConversionTest, IncompleteFirstRowIsRemoved) {
  // The first run closes with its box; the second is asked whether to replace those rows.
  dialogs_.answers = {MessageAnswer::Ok, MessageAnswer::Yes};
  for (bool normalize : {true, false}) {
    SCOPED_TRACE(normalize ? "normalized" : "not normalized");
    if (!normalize) run("drop table NNORG");
    original(every(kStart, 4, 3600), 1, [](int i, int) { return i + 1; });
    map(true, {{"", "T1", 0, kUnitHour}, {"", "T1", -1, kUnitHour}});
    map(false, {{"", "T1", 1, kUnitHour}});
    const ConversionOutcome out = convert(1, kUnitHour, 1, kUnitDay, normalize, true);
    ASSERT_EQ(out.status, ConversionOutcome::Status::Converted);
    // Hour 0 lacks its past, hour 3 its future.
    EXPECT_EQ(out.removed, 2);
    EXPECT_EQ(learning("NNI", 2), QStringList({"1/1/0:2,1", "1/2/0:3,2"}));
    EXPECT_EQ(learning("NNO", 1), QStringList({"1/1/0:3", "1/2/0:4"}));
  }
}

// Five inputs and fifteen outputs: the second output block is converted too.
TEST_P(ConversionTest, OutputsBeyondTheInputBlocks) {
  original(every(kStart, 3, 3600), 15, [](int i, int k) { return 100 * i + k; });
  std::vector<MappingRow> in, out;
  for (int k = 1; k <= 5; ++k) in.push_back({"", "T" + QString::number(k), 0, kUnitHour});
  for (int k = 1; k <= 15; ++k) out.push_back({"", "T" + QString::number(k), 0, kUnitHour});
  map(true, in);
  map(false, out);
  const ConversionOutcome res = convert(1, kUnitHour, 1, kUnitDay);
  ASSERT_EQ(res.status, ConversionOutcome::Status::Converted);
  EXPECT_EQ(res.outputCount, 15);
  EXPECT_EQ(scalar("select OutputNode from Proj where ProjectID = 1").toInt(), 15);
  EXPECT_EQ(learning("NNO", 5),
            QStringList({"1/0/0:1,2,3,4,5", "1/0/1:11,12,13,14,15", "1/1/0:101,102,103,104,105",
                         "1/1/1:111,112,113,114,115", "1/2/0:201,202,203,204,205",
                         "1/2/1:211,212,213,214,215"}));
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 1").toInt(), 3);
}

// Coefficients map each item's range onto 0..1; an item of equal values gets a = 1, b = 0; an
// item used at two offsets gets the same coefficients twice; every case of the project gets them.
TEST_P(ConversionTest, CoefficientsFromTheRange) {
  run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,2,'p1')");
  original(every(kStart, 5, 3600), 2, [](int i, int k) { return k == 1 ? 2.5 + 3 * i : 7; });
  map(true, {{"", "T1", 0, kUnitHour}, {"", "T1", -1, kUnitHour}, {"", "T2", 0, kUnitHour}});
  run("insert into InNormalize (ProjectID,CaseID,InRange) values (1,2,0)");
  ASSERT_EQ(convert(1, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Converted);
  const double min = 2.5, max = 2.5 + 12;
  for (int caseId : {1, 2}) {
    const auto r = rows(
        "select X1a,X1b,X2a,X2b,X3a,X3b from InNormalize where ProjectID = 1 and "
        "CaseID = " +
        QString::number(caseId));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0][0].toDouble(), 1 / (max - min), 1e-12);
    EXPECT_NEAR(r[0][1].toDouble(), -min / (max - min), 1e-5);
    EXPECT_EQ(r[0][2].toDouble(), r[0][0].toDouble());
    EXPECT_EQ(r[0][3].toDouble(), r[0][1].toDouble());
    EXPECT_EQ(r[0][4].toDouble(), 1);
    EXPECT_EQ(r[0][5].toDouble(), 0);
  }
  EXPECT_EQ(scalar("select InputNode from Proj where ProjectID = 1 and CaseID = 2").toInt(), 3);
}

// The command line's conversion saves the mapping first, as the window's does: a project whose
// case 1 has no rows of names and coefficients yet (set up from a settings file, say) gets them,
// names filled, and then its coefficients.
TEST_P(ConversionTest, StoredSettingsConversionSavesTheMappingFirst) {
  settings_.dataCycle = 1;
  settings_.dataCycleUnit = kUnitHour;
  settings_.forecastCycle = 1;
  settings_.forecastCycleUnit = kUnitDay;
  original(every(kStart, 30, 3600), 2, [](int i, int k) { return k == 1 ? 2.5 + 3 * i : 7 + i; });
  map(true, {{"", "T1", 0, kUnitHour}, {"", "T2", -1, kUnitHour}});
  map(false, {{"", "T2", 0, kUnitHour}});
  run("delete from InNormalize where ProjectID = 1");
  run("delete from OutNormalize where ProjectID = 1");
  commandLineMode(true);
  ASSERT_TRUE(convertStoredSettings(dataModule_, 1, 1, host_))
      << dataModule_.cmderror.toStdString();
  const auto r =
      rows("select X1name, X1a, X2name from InNormalize where ProjectID = 1 and CaseID = 1");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].toString(), "T1");
  EXPECT_NEAR(r[0][1].toDouble(), 1 / (3.0 * 29), 1e-12);
  EXPECT_EQ(r[0][2].toString(), "T2(-1時)");
}

// Less than one cycle: one DataID, and its date is still found.
TEST_P(ConversionTest, LessThanOneCycle) {
  original(every(kStart.addSecs(5 * 3600), 10, 3600), 1, [](int i, int) { return i; });
  map(true, {{"", "T1", 0, kUnitHour}});
  const ConversionOutcome out = convert(1, kUnitHour, 1, kUnitDay);
  ASSERT_EQ(out.status, ConversionOutcome::Status::Converted);
  EXPECT_EQ(scalar("select max(DataID) from NNI where ProjectID = 1").toInt(), 1);
  EXPECT_EQ(formatDateTime("yyyy/mm/dd hh:nn:ss",
                           dateOf("select Dataiddate from Proj where ProjectID = 1")),
            "2024/03/01 05:00:00");
}

// The question answered No changes nothing; in command-line mode there is no question.
TEST_P(ConversionTest, OverwriteQuestion) {
  original(every(kStart, 3, 3600), 1, [](int i, int) { return i; });
  map(true, {{"", "T1", 0, kUnitHour}});
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (1,7,7,0,42)");
  dialogs_.answers = {MessageAnswer::No};
  EXPECT_EQ(convert(1, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Declined);
  EXPECT_EQ(askedTexts().value(0),
            "プロジェクト番号=1のTalvo AI入力データが存在します、データを書き換えますか？");
  EXPECT_EQ(learning("NNI", 1), QStringList({"7/7/0:42"}));

  commandLineMode(true);
  dialogs_.asked.clear();
  EXPECT_EQ(convert(1, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Converted);
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  EXPECT_EQ(learning("NNI", 1), QStringList({"1/0/0:0", "1/1/0:1", "1/2/0:2"}));
  EXPECT_TRUE(dataModule_.cmderror.isEmpty()) << dataModule_.cmderror.toStdString();
}

// Settings that cannot convert are refused before the stored learning data is touched.
TEST_P(ConversionTest, RefusedBeforeAnythingChanges) {
  original(every(kStart, 3, 3600), 1, [](int i, int) { return i; });
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (1,7,7,0,42)");
  commandLineMode(true);
  struct Case {
    const char* name;
    QString item;  // the stored item of X1
    int interval;
    const char* code;
  } cases[] = {
      {"interval 0", "T1", 0, "E505"},
      {"unknown item", "T9", 1, "E504"},
      {"statement in an item", "T1;delete from NNI", 1, "E504"},
      {"nothing mapped", "", 1, "E504"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map(true, {{"", "T1", 0, kUnitHour}});
    run("update NNORGIN set x1a = '" + c.item + "' where ProjectID = 1");
    dataModule_.cmderror.clear();
    const ConversionOutcome out = convert(c.interval, kUnitHour, 1, kUnitDay);
    EXPECT_NE(out.status, ConversionOutcome::Status::Converted);
    EXPECT_TRUE(dataModule_.cmderror.startsWith(QString(c.code) + " "))
        << dataModule_.cmderror.toStdString();
    EXPECT_EQ(learning("NNI", 1), QStringList({"7/7/0:42"}));
  }
}

// The learning data, the coefficients and the counts are replaced as one unit: a conversion that
// fails half-way, whatever fails, leaves all of them as the last good conversion left them, and
// the next conversion works.
TEST_P(ConversionTest, FailureHalfWayKeepsTheOldState) {
  original(every(kStart, 30, 3600), 12, [](int i, int k) { return i * (k + 1) % 17 + k; });
  std::vector<MappingRow> in;
  for (int k = 1; k <= 12; ++k) in.push_back({"", "T" + QString::number(k), 0, kUnitHour});
  in[1].offset = -1;  // the first hour is incomplete
  map(true, in);
  map(false, {{"", "T1", 1, kUnitHour}});
  commandLineMode(true);
  const QDateTime fullStart = settings_.start;

  struct Case {
    const char* name;
    const char* when;  // the text the conversion shows when the failure comes
    std::function<void()> action;
    const char* code;
    bool sqliteOnly = false;
  };
  db::Connection other;  // another program on the same database
  const Case cases[] = {
      {"row refused", "Talvo AI 入出力データ書込 Range= 01",
       [&] { run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (1,0,1,1,5)"); },
       "E505"},
      {"original data dropped", "Talvo AI 入出力データ書込 Range= 01",
       [&] { run("drop table NNORG"); }, "E504"},
      {"learning table dropped after the coefficients", "Talvo AI nullデータ削除中",
       [&] { run("drop table NNO"); }, "E506"},
      {"coefficient table dropped", "Talvo AI 正規化係数設定中",
       [&] { run("drop table OutNormalize"); }, "E506"},
      {"connection lost", "Talvo AI 入出力データ書込 Range= 01",
       [&] { dataModule_.connection.close(); }, "E505"},
      {"database held by another program", "Talvo AI 入出力データ変換書込を準備中",
       [&] {
         other.open(db_->settings());
         db::Query q(other);
         q.setSql("BEGIN TRANSACTION");
         q.execSql();
         q.setSql("update Operator set Dflag = 0 where OpId = -1");
         q.execSql();
         dataModule_.connection.setLockWait(100);
       },
       "E505", true},
  };

  // The old state, from a conversion of the whole range by the hour.
  settings_.start = fullStart;
  ASSERT_EQ(convert(1, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Converted);
  const QStringList old = replaced();
  for (const Case& c : cases) {
    if (c.sqliteOnly && isPostgres()) continue;
    SCOPED_TRACE(c.name);
    // The new one would differ in rows, coefficients, counts and date.
    settings_.start = fullStart.addSecs(5 * 3600);
    map(true, std::vector<MappingRow>(in.begin(), in.end() - 1));
    host_.when = c.when;
    host_.action = c.action;
    dataModule_.cmderror.clear();
    const ConversionOutcome out = convert(2, kUnitHour, 1, kUnitDay);
    EXPECT_FALSE(static_cast<bool>(host_.action)) << "the failure never came";
    EXPECT_NE(out.status, ConversionOutcome::Status::Converted);
    EXPECT_TRUE(dataModule_.cmderror.startsWith(QString(c.code) + " "))
        << dataModule_.cmderror.toStdString();
    EXPECT_TRUE(dataModule_.cmderror.contains("元のままです"))
        << dataModule_.cmderror.toStdString();
    other.close();
    if (!dataModule_.connection.isOpen()) {
      ASSERT_TRUE(dataModule_.openConnection());
    }
    EXPECT_EQ(replaced(), old);

    dataModule_.connection.setLockWait(db::kDefaultLockWaitMs);
    EXPECT_EQ(convert(2, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Converted)
        << dataModule_.cmderror.toStdString();
    EXPECT_NE(replaced(), old);
    settings_.start = fullStart;
    map(true, in);
    ASSERT_EQ(convert(1, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Converted);
    ASSERT_EQ(replaced(), old);
  }
}

// The connection breaks at the conversion's COMMIT: checked through a new connection, the line
// says the old state stayed; with the server gone, that nobody knows yet. Never "元のまま" over a
// replaced state.
TEST_P(ConversionTest, AConnectionLostAtTheCommitIsReportedAsTheServerHoldsIt) {
  if (!isPostgres()) GTEST_SKIP() << "a server connection to break";
  using testsupport::CommitCutter;
  original(every(kStart, 30, 3600), 3, [](int i, int k) { return i * (k + 1) % 17 + k; });
  map(true, {{"", "T1", 0, kUnitHour}, {"", "T2", 0, kUnitHour}});
  map(false, {{"", "T3", 1, kUnitHour}});
  commandLineMode(true);
  const QDateTime fullStart = settings_.start;
  ASSERT_EQ(convert(1, kUnitHour, 1, kUnitDay).status, ConversionOutcome::Status::Converted);
  const QStringList old = replaced();
  struct Row {
    const char* name;
    CommitCutter::Cut cut;
    bool serverGone;
    bool replacedForSure;  // false: the old state is known to stay
  };
  const Row cases[] = {
      {"cut before the COMMIT, checked", CommitCutter::Cut::BeforeCommit, false, false},
      {"cut after the COMMIT, server gone", CommitCutter::Cut::AfterCommit, true, true},
  };
  db::ConnectionSettings direct;
  direct.server = db_->settings().server;
  const int port = db::parseServer(direct).port;
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    CommitCutter cutter(port, row.cut, row.serverGone);
    dataModule_.cfgserver = cutter.server();
    ASSERT_TRUE(dataModule_.openConnection());
    settings_.start = fullStart.addSecs(5 * 3600);  // the new state would differ
    dataModule_.cmderror.clear();
    const ConversionOutcome out = convert(2, kUnitHour, 1, kUnitDay);
    EXPECT_TRUE(cutter.cut());
    EXPECT_NE(out.status, ConversionOutcome::Status::Converted);
    EXPECT_EQ(dataModule_.cmderror.contains("元のままです"), !row.replacedForSure)
        << dataModule_.cmderror.toStdString();
    EXPECT_EQ(dataModule_.cmderror.contains("置き換わったかどうか分かりません"),
              row.replacedForSure)
        << dataModule_.cmderror.toStdString();
    dataModule_.cfgserver = db_->settings().server;
    ASSERT_TRUE(dataModule_.openConnection());
    EXPECT_EQ(replaced() == old, !row.replacedForSure);
  }
}

// An item whose range the coefficient columns cannot hold keeps the coefficients it had; the
// conversion goes on and says so.
TEST_P(ConversionTest, NarrowRangeKeepsItsCoefficients) {
  original(every(kStart, 3, 3600), 2, [](int i, int k) { return k == 1 ? 5 + 0.0001 * i : i; });
  map(true, {{"", "T1", 0, kUnitHour}, {"", "T2", 0, kUnitHour}});
  run("update InNormalize set X1a = 0.5, X1b = 0.25 where ProjectID = 1");
  dialogs_.answers = {MessageAnswer::Ok};
  const ConversionOutcome out = convert(1, kUnitHour, 1, kUnitDay);
  ASSERT_EQ(out.status, ConversionOutcome::Status::Converted) << out.message.toStdString();
  EXPECT_EQ(out.keptCoefficients, 1);
  const auto r = rows("select X1a,X1b,X2a,X2b from InNormalize where ProjectID = 1");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].toDouble(), 0.5);
  EXPECT_EQ(r[0][1].toDouble(), 0.25);
  EXPECT_EQ(r[0][2].toDouble(), 0.5);  // 0, 1, 2
  EXPECT_EQ(r[0][3].toDouble(), 0);
  EXPECT_TRUE(askedTexts().value(0).contains("正規化係数を元のままにしました"))
      << askedTexts().value(0).toStdString();
}

TALVO_INSTANTIATE_BACKENDS(ConversionTest);

}  // namespace
}  // namespace talvo
