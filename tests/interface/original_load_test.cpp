// The original data load on real databases: header and record splitting, the load with its
// counts, header names refused before anything is dropped, the time guess, NNORGSET rows.
#include "intake/original_load.h"

#include <sys/resource.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

#include "db/database.h"
#include "schema/tables.h"
#include "tests/support/data_module_fixture.h"
#include "util/format.h"

namespace talvo {
namespace {

const QString kUnchangedStart = "読込データと設定は変更";

TEST(OriginalSplit, HeaderNames) {
  const struct {
    const char* line;
    QStringList names;
  } rows[] = {
      {"Time,T1,T2", {"Time", "T1", "T2"}},
      {"Time,\"T 1\",T2", {"Time", "T 1", "T2"}},  // a quoted blank stays
      // As in the records, only a comma ends a name: split at its blank, "Grid Total" put every
      // later value under the next item's name.
      {"Time,T 1,T2", {"Time", "T 1", "T2"}},
      {"Time,Grid Total,Temp", {"Time", "Grid Total", "Temp"}},
      {"Time,\"a,b\",T2", {"Time", "a,b", "T2"}},  // a quoted comma, as in a record
      {"  Time ,T1", {"Time", "T1"}},
      {"Time,T1,", {"Time", "T1", ""}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(splitOriginalHeader(QString::fromUtf8(row.line)), row.names);
  }
  // A NUL ends the line; it once kept the reader in a loop adding empty names.
  EXPECT_EQ(splitOriginalHeader(QStringLiteral("Time,T1\0,T2")), QStringList({"Time", "T1"}));
  EXPECT_EQ(splitOriginalHeader(QString(QChar(u'\0')) + "Time"), QStringList());
}

TEST(OriginalSplit, RecordFields) {
  const struct {
    const char* line;
    int count;
    QStringList fields;
  } rows[] = {
      {"2020/01/01,1.5,abc,", 4, {"2020/01/01", "1.5", "abc", ""}},  // empty last field
      {"2020/01/01", 3, {"2020/01/01"}},                             // date only: the rest missing
      {"a,b", 4, {"a", "b"}},                         // short: missing, never the last repeated
      {"a,b,c,d", 2, {"a", "b"}},                     // extra fields ignored
      {"a,\"1,234.5\",c", 3, {"a", "1,234.5", "c"}},  // a quoted comma stays in its field
      {"\"say \"\"hi\"\"\",x", 2, {"say \"hi\"", "x"}},
      {"a,,c", 3, {"a", "", "c"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(splitOriginalRecord(QString::fromUtf8(row.line), row.count), row.fields);
  }
}

TEST(OriginalHeaderNames, RefusedNamesAreNamed) {
  const struct {
    QStringList names;
    const char* date;
    const char* named;  // empty: accepted
  } rows[] = {
      {{"Time", "T1", "気温"}, "Time", ""},
      {{"Time", "Limit", "Window", "Offset"}, "Time", ""},  // names to SQL Server
      {{"Time", "x decimal(15,4)); drop table Proj --"},
       "Time",
       "x decimal(15,4)); drop table Proj --"},
      {{"Time", "T 1"}, "Time", "T 1"},
      {{"Time", "1T"}, "Time", "1T"},
      {{"Time", ""}, "Time", ""},
      {{"Time", "Order"}, "Time", "Order"},
      {{"Time", "T1", "t1"}, "Time", "t1"},
      {{"Time", "T1"}, "Date", "Date"},
      // A line without a comma taken whole for a name: named, but not the whole line.
      {{"Time", QString(300000, u'x')},
       "Time",
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.names.join("|").left(80).toStdString());
    const std::optional<QString> error = headerNameError(row.names, row.date);
    if (QString(row.named).isEmpty() && row.names.last() != "") {
      EXPECT_FALSE(error.has_value()) << error->toStdString();
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(error->contains("「" + QString::fromUtf8(row.named) + "」"))
          << error->left(200).toStdString();
      EXPECT_LT(error->size(), 200);
    }
  }
}

TEST(OriginalTimeGuess, UnitTableAndForecastCycle) {
  const QDateTime t0(QDate(2020, 1, 1), QTime(0, 0));
  const struct {
    const char* name;
    QDateTime next;
    double interval;
    int unit;
    double cycle;
    int cycleUnit;
  } rows[] = {
      {"10 minutes", t0.addSecs(600), 10, kUnitMinute, 1, kUnitDay},
      {"hourly", t0.addSecs(3600), 1, kUnitHour, 1, kUnitDay},
      {"daily", t0.addDays(1), 1, kUnitDay, 1, kUnitMonth},
      {"monthly (31 days)", t0.addDays(31), 31 / 30.4375, kUnitMonth, 1, kUnitYear},
      {"yearly (366 days)", t0.addYears(1), 366 / 365.25, kUnitYear, 100, kUnitYear},
      {"seconds", t0.addSecs(5), 5, kUnitSecond, 1, kUnitHour},
      {"one row", t0, 0, kUnitMillisecond, 1, kUnitMinute},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TimeGuess g = guessTimeSettings(t0, row.next);
    EXPECT_DOUBLE_EQ(g.interval, row.interval);
    EXPECT_EQ(g.intervalUnit, row.unit);
    EXPECT_EQ(g.forecastCycle, row.cycle);
    EXPECT_EQ(g.forecastCycleUnit, row.cycleUnit);
  }
}

class OriginalLoadTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p1')");
    run("insert into Proj (ProjectID,CaseID,ProjectName) values (2,1,'p2')");
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    return testsupport::writeFileIn(dir_, name, bytes);
  }

  // The window's sequence: preview, then load with the first name as the date item.
  LoadOutcome load(const QString& path, qint64 project = 1) {
    const HeaderOutcome header = readOriginalHeader(dataModule_, path, project, host_);
    return loadOriginalData(dataModule_, path, header.names,
                            header.names.isEmpty() ? QString() : header.names.first(), project,
                            host_, OriginalSettings{});
  }

  QString logText() const {
    QFile log(dataModule_.logFilePath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

  std::vector<std::vector<QVariant>> nnorg(const QString& order) {
    return rows("select * from NNORG order by " + order);
  }

  QTemporaryDir dir_;
  HeadlessHost host_;
};

TEST_P(OriginalLoadTest, RecordsLoadWithTheirCounts) {
  const QString path =
      writeFile("a.csv",
                "Time,T1,T2,T3\r\n"
                "2020/01/01 00:00:00,1.5,abc,\r\n"  // 1.5, no number, empty
                "\r\n"
                "   2020/01/01 01:00:00,2,3,4\r\n"  // blank line and leading blanks skipped
                "2020/01/01 02:00:00\r\n"           // date only: the others missing
                "2020/01/01 01:00:00,9,9,9\r\n"     // duplicate date: refused
                "2020/01/01 03:00:00',1,1,1\r\n"    // a quote in the date: refused, nothing else
                "2020/01/01 04:00:00,-1e2,5,6,7\r\n"
                "2020/01/01 05:00:00,\"1,234.5\",7\r\n"  // quoted number; T3 missing
                ",8,8,8\r\n");                           // no date: refused without a statement
  const LoadOutcome out = load(path);
  ASSERT_EQ(out.status, LoadOutcome::Status::Loaded) << out.message.toStdString();
  EXPECT_EQ(out.sent, 8);
  EXPECT_EQ(out.refused, 3);
  EXPECT_EQ(out.missing, 1 + 3 + 1);
  EXPECT_EQ(out.notNumbers, 1);
  const auto r = nnorg("Time");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0][1].toDouble(), 1.5);
  // A missing value is NULL: never 0, never a neighbour's value (the date, the demand).
  EXPECT_TRUE(r[0][2].isNull());
  EXPECT_TRUE(r[0][3].isNull());
  EXPECT_EQ(r[1][3].toDouble(), 4);
  EXPECT_TRUE(r[2][1].isNull() && r[2][2].isNull() && r[2][3].isNull());
  EXPECT_EQ(r[3][1].toDouble(), -100);
  EXPECT_EQ(r[4][1].toDouble(), 1234.5);
  EXPECT_EQ(r[4][2].toDouble(), 7);
  EXPECT_TRUE(r[4][3].isNull());
  const QString status = host_.text(HostText::StatusPanel0);
  EXPECT_TRUE(status.contains("8件挿入")) << status.toStdString();
  EXPECT_TRUE(status.contains("拒否レコード 3 件")) << status.toStdString();
  EXPECT_TRUE(status.contains("欠損値 5 件")) << status.toStdString();
  EXPECT_TRUE(status.contains("数値でない項目 1 件")) << status.toStdString();
  EXPECT_TRUE(logText().contains(status)) << "the summary is the load's log line";
  EXPECT_TRUE(askedTexts().contains("データベースにデータを読み込みました。"));
  // The date column found, the settings guessed from it and written for project 1.
  EXPECT_EQ(out.dateIndex, 0);
  EXPECT_EQ(out.settings.dataCycleUnit, kUnitHour);
  const auto set = rows(
      "select Datefield, NumfieldList, datacycle, datacycleunit, "
      "forecastcycle, forecastcycleunit from NNORGSET where ProjectID = 1");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0][0].toString(), "Time");
  EXPECT_EQ(set[0][1].toString(), "Time T1 T2 T3");
  EXPECT_EQ(set[0][2].toInt(), 1);
  EXPECT_EQ(set[0][3].toInt(), kUnitHour);
  EXPECT_EQ(set[0][4].toInt(), 1);
  EXPECT_EQ(set[0][5].toInt(), kUnitDay);
  EXPECT_FALSE(scalar("select name from sys.tables where name = 'NNORGLOAD'").isValid());
}

// A large file with refused records in the middle of its groups (a date twice, a date that is
// none, a value too large) loads on the server exactly as on the embedded database: every value
// and date-time, each refusal counted once, the records around it stored.
TEST_P(OriginalLoadTest, TheServerStoresTheRecordsTheEmbeddedDatabaseStores) {
  if (!isPostgres()) GTEST_SKIP() << "compares the server with the embedded database";
  const char* const values[] = {
      "1.23456", "-0.00005",         "1e-3",   "abc", "", "12345678901.1234", "\"1,234.5\"",
      "-7",      "3.14159265358979", "-1.5E+3"};
  const char* const dates[] = {"%1/%2/%3 %4:%5:00", "%1-%2-%3T%4:%5:00.9996",
                               "%1/%2/%3 %4:%5:00:250", "%1/%2/%3 %4:%5"};
  QByteArray csv = "Time,T1,T2,T3\r\n";
  int refused = 0;
  for (int r = 0; r < 12000; ++r) {
    const QDateTime t = QDateTime(QDate(2024, 3, 9), QTime(0, 0), Qt::UTC).addSecs(60LL * r);
    QString date = QString(dates[r % std::size(dates)])
                       .arg(t.date().year())
                       .arg(t.date().month(), 2, 10, QChar('0'))
                       .arg(t.date().day(), 2, 10, QChar('0'))
                       .arg(t.time().hour(), 2, 10, QChar('0'))
                       .arg(t.time().minute(), 2, 10, QChar('0'));
    QByteArray line = date.toLatin1();
    for (int i = 0; i < 3; ++i) line += QByteArray(",") + values[(r + i) % std::size(values)];
    if (r % 3000 == 1500) {
      line = "2024/03/09 00:00," + line.mid(line.indexOf(',') + 1);  // the first record's date
      ++refused;
    } else if (r == 4444) {
      line = "2024/02/30 00:00,1,2,3";
      ++refused;
    } else if (r == 7777) {
      line = date.toLatin1() + ",1e20,2,3";
      ++refused;
    }
    csv += line + "\r\n";
  }
  const QString path = writeFile("big.csv", csv);
  const LoadOutcome server = load(path);

  const std::unique_ptr<testsupport::TempDatabase> embedded =
      testsupport::TempDatabase::create(db::BackendKind::Sqlite);
  DataModule other;
  testsupport::openDataModule(other, *embedded, true);
  testsupport::runOn(other, "insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p1')");
  const HeaderOutcome header = readOriginalHeader(other, path, 1, host_);
  const LoadOutcome local =
      loadOriginalData(other, path, header.names, "Time", 1, host_, OriginalSettings{});

  ASSERT_EQ(server.status, LoadOutcome::Status::Loaded) << server.message.toStdString();
  ASSERT_EQ(local.status, LoadOutcome::Status::Loaded) << local.message.toStdString();
  EXPECT_EQ(server.refused, refused);
  EXPECT_EQ(local.refused, refused);
  EXPECT_EQ(server.missing, local.missing);
  EXPECT_EQ(server.notNumbers, local.notNumbers);
  const auto table = [](DataModule& dataModule) {
    db::Query q(dataModule.connection);
    q.setSql("select * from NNORG order by Time");
    q.open();
    QStringList out;
    for (; !q.eof(); q.next())
      out << q.asDateTime("Time").toString("yyyy-MM-dd hh:mm:ss.zzz") + "|" +
                 (q.isNull("T1") ? "NULL" : QString::number(q.asFloat("T1"), 'g', 17)) + "|" +
                 (q.isNull("T2") ? "NULL" : QString::number(q.asFloat("T2"), 'g', 17)) + "|" +
                 (q.isNull("T3") ? "NULL" : QString::number(q.asFloat("T3"), 'g', 17));
    return out;
  };
  const QStringList stored = table(dataModule_);
  EXPECT_EQ(stored.size(), 12000 - refused);
  EXPECT_EQ(stored, table(other));
  other.connection.close();
}

// Files that cannot replace the loaded data: each one is refused with its message, and NNORG,
// NNORGSET and everything else stay as the last good load left them.
TEST_P(OriginalLoadTest, BadFilesChangeNothing) {
  const QString good = writeFile("good.csv",
                                 "Time,Demand,Temp\r\n2020/01/01 00:00,100,5\r\n"
                                 "2020/01/01 00:30,110,6\r\n");
  ASSERT_EQ(load(good).status, LoadOutcome::Status::Loaded);
  using Status = LoadOutcome::Status;
  const struct {
    const char* name;
    QByteArray bytes;
    Status status;
    const char* message;   // a part of the reported text
    QStringList required;  // the command line's date item and mapped items
  } files[] = {
      {"header only", "Time,Demand,Temp\r\n", Status::NoRows, "読み込めるレコードがありません", {}},
      {"garbage dates",
       "Time,Demand\r\nyesterday,1\r\n2020/13/45,2\r\nnoon,3\r\n",
       Status::NoRows,
       "拒否 3 件",
       {}},
      {"no date column",
       "A,B\r\n1.5,2\r\n2.5,3\r\n",
       Status::NoRows,
       "読み込めるレコードがありません",
       {}},
      {"dates all empty", "Time,Demand\r\n,1\r\n ,2\r\n", Status::NoRows, "拒否 2 件", {}},
      {"blank first line",
       "\r\nTime,Demand\r\n2020/01/01,1\r\n",
       Status::NoItems,
       "CSVファイルが正しくありません。",
       {}},
      {"name no column can have",
       "Time,\"a b\"\r\n2020/01/01,1\r\n",
       Status::BadHeader,
       "「a b」",
       {}},
      // Refused whole, never split into two names that shift the values after it.
      {"unquoted name with a blank",
       "Time,Grid Total,Temp\r\n2020/01/01,500,7\r\n",
       Status::BadHeader,
       "「Grid Total」",
       {}},
      {"unquoted name with a blank, mapped items",
       "Time,Grid Total,Temp\r\n2020/01/01,500,7\r\n",
       Status::BadHeader,
       "「Grid Total」",
       {"Time", "Demand", "Temp"}},
      // Text for more than the bytes looked at first, then no text: the rows before it are
      // not kept.
      {"nul in a later line",
       "Time,Demand\r\n" + QByteArray("2020/01/02,1\r\n").repeated(6000) + "2020/01/03," +
           QByteArray(2, '\0') + "\r\n2020/01/04,3\r\n",
       Status::NotText,
       "6002行目に NUL 文字",
       {}},
      {"a line longer than any record",
       "Time,Demand\r\n2020/01/02,1\r\n2020/01/03," + QByteArray(5 << 20, '7') + "\r\n",
       Status::NotText,
       "3行目が長すぎます",
       {}},
      {"mapped item missing",
       "Time,Demand\r\n2020/01/01,1\r\n",
       Status::MissingItems,
       "Temp",
       {"Time", "Demand", "Temp"}},
      {"date item missing",
       "Stamp,Demand,Temp\r\n2020/01/01,1,2\r\n",
       Status::MissingItems,
       "Time",
       {"Time", "Demand"}},
  };
  const auto before = nnorg("Time");
  const auto settings = rows("select * from NNORGSET order by ProjectID");
  ASSERT_EQ(before.size(), 2u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    dialogs_.asked.clear();
    const QString path = writeFile(QString(f.name) + ".csv", f.bytes);
    const HeaderOutcome header = readOriginalHeader(dataModule_, path, 1, host_);
    const QString date = f.required.isEmpty() ? header.names.value(0) : f.required.first();
    const LoadOutcome out = loadOriginalData(
        dataModule_, path, header.names, date, 1, host_, OriginalSettings{},
        f.required.isEmpty() ? LoadSettings::Guess : LoadSettings::Keep, f.required);
    EXPECT_EQ(out.status, f.status) << out.message.toStdString();
    EXPECT_TRUE(out.message.contains(QString::fromUtf8(f.message))) << out.message.toStdString();
    EXPECT_FALSE(askedTexts().contains("データベースにデータを読み込みました。"));
    EXPECT_TRUE(askedTexts().contains(out.message));
    EXPECT_EQ(nnorg("Time"), before);
    EXPECT_EQ(rows("select * from NNORGSET order by ProjectID"), settings);
    EXPECT_FALSE(scalar("select name from sys.tables where name = 'NNORGLOAD'").isValid());
  }
}

// A file that is no text is refused at its first bytes, before a line of it is read; a header
// line longer than any record is not read whole.
TEST_P(OriginalLoadTest, AFileThatIsNoTextIsRefusedAtOnce) {
  const struct {
    const char* name;
    QByteArray bytes;
    HeaderOutcome::Status status;
    const char* message;
  } files[] = {
      {"zip archive", QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "Time,T1\r\n",
       HeaderOutcome::Status::NotText, "テキストファイル（CSV）ではありません"},
      {"endless first line", QByteArray(5 << 20, 'x'), HeaderOutcome::Status::NotText,
       "1行目が長すぎます"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    dialogs_.asked.clear();
    const QString path = writeFile(QString(f.name) + ".csv", f.bytes);
    const HeaderOutcome header = readOriginalHeader(dataModule_, path, 1, host_);
    EXPECT_EQ(header.status, f.status);
    EXPECT_TRUE(header.names.isEmpty());
    EXPECT_TRUE(askedTexts().join("|").contains(QString::fromUtf8(f.message)))
        << askedTexts().join("|").toStdString();
    // Loaded with names from elsewhere, it is refused just the same.
    const LoadOutcome out =
        loadOriginalData(dataModule_, path, {"Time", "T1"}, "Time", 1, host_, OriginalSettings{});
    EXPECT_EQ(out.status, LoadOutcome::Status::NotText) << out.message.toStdString();
    EXPECT_FALSE(scalar("select name from sys.tables where name = 'NNORG'").isValid());
  }
}

// The window loads with the names of its preview: a file whose header changed since then is
// refused, not loaded with its values under the old names.
TEST_P(OriginalLoadTest, AHeaderChangedSincePreviewIsRefused) {
  const QString path = writeFile("a.csv", "Time,Demand,Temp\r\n2020/01/01,500,7\r\n");
  ASSERT_EQ(load(path).status, LoadOutcome::Status::Loaded);
  const auto before = nnorg("Time");
  const HeaderOutcome header = readOriginalHeader(dataModule_, path, 1, host_);
  writeFile("a.csv", "Time,Temp,Demand\r\n2020/01/02,8,510\r\n");
  const LoadOutcome out =
      loadOriginalData(dataModule_, path, header.names, "Time", 1, host_, OriginalSettings{});
  EXPECT_EQ(out.status, LoadOutcome::Status::BadHeader);
  EXPECT_TRUE(out.message.contains("Time,Temp,Demand")) << out.message.toStdString();
  EXPECT_EQ(nnorg("Time"), before);
}

// The command line keeps what the user set: a file with one more item changes the item list and
// the range, never the interval, the cycle or the date item.
TEST_P(OriginalLoadTest, KeptSettingsOnlyTakeTheFileAndItsRange) {
  OriginalSettings stored;
  stored.dateItem = "Time";
  stored.items = {"Time", "Demand"};
  stored.dataCycle = 30;
  stored.dataCycleUnit = kUnitMinute;
  stored.forecastCycle = 1;
  stored.forecastCycleUnit = kUnitDay;
  const QString path = writeFile("more.csv",
                                 "Time,Demand,Load2\r\n2020/01/02 00:00,1,2\r\n"
                                 "2020/01/02 00:30,1,2\r\n2020/01/01 23:00,1,2\r\n");
  const HeaderOutcome header = readOriginalHeader(dataModule_, path, 1, host_);
  const LoadOutcome out = loadOriginalData(dataModule_, path, header.names, "Time", 1, host_,
                                           stored, LoadSettings::Keep, {"Time", "Demand"});
  ASSERT_EQ(out.status, LoadOutcome::Status::Loaded) << out.message.toStdString();
  const auto set = rows(
      "select datafile, NumfieldList, datacycle, datacycleunit, forecastcycle, forecastcycleunit, "
      "Starttime, Endtime from NNORGSET where ProjectID = 1");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0][0].toString(), path);
  EXPECT_EQ(set[0][1].toString(), "Time Demand Load2");
  EXPECT_EQ(set[0][2].toInt(), 30);
  EXPECT_EQ(set[0][3].toInt(), kUnitMinute);
  EXPECT_EQ(set[0][4].toInt(), 1);
  EXPECT_EQ(set[0][5].toInt(), kUnitDay);
  EXPECT_EQ(set[0][6].toDateTime(), QDateTime(QDate(2020, 1, 1), QTime(23, 0)));
  EXPECT_EQ(set[0][7].toDateTime(), QDateTime(QDate(2020, 1, 2), QTime(0, 30)));
}

// The server goes away (PostgreSQL: the connection is ended) or the disk is full (SQLite: the
// files may grow no more) just after the load began writing: the first error ends it with one
// coded line, and the data and settings of the last good load stay.
TEST_P(OriginalLoadTest, StorageErrorEndsTheLoadAtOnce) {
  ASSERT_EQ(load(writeFile("good.csv", "Time,T1\r\n2020/01/01,1\r\n2020/01/02,2\r\n")).status,
            LoadOutcome::Status::Loaded);
  const auto before = nnorg("Time");
  const auto settings = rows("select * from NNORGSET order by ProjectID");
  QByteArray big = "Time,T1\r\n";
  const QDateTime t0(QDate(2021, 1, 1), QTime(0, 0));
  for (int i = 0; i < 20000; ++i)
    big += t0.addSecs(600 * i).toString("yyyy/MM/dd HH:mm").toLatin1() + "," +
           QByteArray::number(i) + "\r\n";
  const QString path = writeFile("big.csv", big);

  struct BreakingHost : HeadlessHost {
    std::function<void()> onWrite;
    void show(HostText where, const QString& text) override {
      HeadlessHost::show(where, text);
      if (text.endsWith("読み込み中") && onWrite) std::exchange(onWrite, nullptr)();
    }
  } host;
  // Log entries begin with their time stamp (a provider's text may run over several lines).
  const QRegularExpression entry("^\\d{4}/\\d\\d/\\d\\d ", QRegularExpression::MultilineOption);
  const qsizetype logEntries = logText().count(entry);
  dataModule_.cmdmode = true;
  dataModule_.cmderror.clear();
  const HeaderOutcome header = readOriginalHeader(dataModule_, path, 1, host);
  rlimit fileSize{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
  const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
  if (isPostgres()) {
    host.onWrite = [this] {
      exec("select pg_terminate_backend(pid) from pg_stat_activity where datname = '" +
           db_->settings().database + "' and pid <> pg_backend_pid()");
    };
  } else {
    // A write past 256 KiB fails as on a full disk: the journal of the load's rows needs more.
    host.onWrite = [fileSize] {
      rlimit full = fileSize;
      full.rlim_cur = 256 * 1024;
      setrlimit(RLIMIT_FSIZE, &full);
    };
  }
  const LoadOutcome out =
      loadOriginalData(dataModule_, path, header.names, "Time", 1, host, OriginalSettings{});
  setrlimit(RLIMIT_FSIZE, &fileSize);
  std::signal(SIGXFSZ, previousSignal);
  // SQLite keeps the rows in its cache until the commit writes them: the full disk may show there.
  EXPECT_TRUE(out.status == LoadOutcome::Status::WriteFailed ||
              out.status == LoadOutcome::Status::SwapFailed)
      << out.message.toStdString();
  EXPECT_TRUE(out.message.contains(isPostgres() ? "connection" : "disk"))
      << out.message.toUtf8().constData();
  EXPECT_TRUE(dataModule_.cmderror.startsWith("E507 ")) << dataModule_.cmderror.toStdString();
  const QString cause = out.message.section("：", 1).trimmed();
  EXPECT_FALSE(cause.startsWith(kUnchangedStart))
      << "the cause is named: " << out.message.toStdString();
  const QString log = logText();
  EXPECT_LE(log.count(entry) - logEntries, 3) << log.toStdString();
  EXPECT_EQ(log.count("E507 "), 1) << log.toStdString();
  EXPECT_FALSE(log.contains("pipeline mode")) << log.toStdString();

  if (isPostgres()) {
    ASSERT_TRUE(dataModule_.openConnection());
  }
  EXPECT_EQ(nnorg("Time"), before);
  EXPECT_EQ(rows("select * from NNORGSET order by ProjectID"), settings);
  // The next load clears what the broken one left aside.
  dataModule_.cmdmode = false;
  ASSERT_EQ(load(path).status, LoadOutcome::Status::Loaded);
  EXPECT_EQ(scalar("select count(*) from NNORG").toInt(), 20000);
}

// Projects whose learning data came from the loaded table, and the message and notice of one
// whose data another file replaced.
TEST_P(OriginalLoadTest, ProjectsOnTheLoadedTable) {
  EXPECT_TRUE(projectsOnOriginal(dataModule_, 1).isEmpty());
  ASSERT_EQ(load(writeFile("one.csv", "Time,T1,T2\r\n2020/01/01,1,2\r\n"), 2).status,
            LoadOutcome::Status::Loaded);
  // Loaded but never converted: no learning data of project 2 comes from the table.
  EXPECT_TRUE(projectsOnOriginal(dataModule_, 1).isEmpty());
  run("insert into NNI (ProjectID,GroupID,DataID,Range,X1) values (2,0,1,0,1)");
  EXPECT_EQ(projectsOnOriginal(dataModule_, 1), QStringList({"2"}));
  EXPECT_TRUE(projectsOnOriginal(dataModule_, 2).isEmpty());
  EXPECT_FALSE(replacedOriginalNotice(dataModule_, 2).has_value());
  EXPECT_FALSE(replacedOriginalMessage(dataModule_, "Time", {"Time", "T1"}).has_value());

  // Another file with the same date item: project 2's data is gone from the table, so it is not
  // named again, and the case tells it when chosen.
  ASSERT_EQ(load(writeFile("two.csv", "Time,A\r\n2020/01/01,1\r\n"), 1).status,
            LoadOutcome::Status::Loaded);
  EXPECT_TRUE(projectsOnOriginal(dataModule_, 3).isEmpty());
  const std::optional<QString> notice = replacedOriginalNotice(dataModule_, 2);
  ASSERT_TRUE(notice.has_value());
  EXPECT_TRUE(notice->contains("置き換えられています")) << notice->toStdString();
  EXPECT_TRUE(notice->contains("T1, T2")) << notice->toStdString();
  EXPECT_FALSE(replacedOriginalNotice(dataModule_, 1).has_value());
  EXPECT_FALSE(replacedOriginalNotice(dataModule_, 3).has_value());  // no settings at all
  const std::optional<QString> message =
      replacedOriginalMessage(dataModule_, "Time", {"Time", "T1"});
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->contains("別のオリジナルデータファイルに置き換えられています"));
  EXPECT_TRUE(message->contains("T1"));
}

// The date item of the time settings must be the loaded table's date column and hold dates; the
// items shown must be the table's.
TEST_P(OriginalLoadTest, DateItemMustHoldDates) {
  ASSERT_TRUE(dateItemProblem(dataModule_, "Time").has_value());
  EXPECT_TRUE(dateItemProblem(dataModule_, "Time")->contains("読み込まれていません"));
  ASSERT_EQ(
      load(writeFile("a.csv", "Time,Power\r\n2020/01/01 00:00,1\r\n2020/01/01 01:00,2\r\n")).status,
      LoadOutcome::Status::Loaded);
  const struct {
    const char* name;
    QString dateItem;
    QString problem;  // a part of the text; empty: accepted
  } rows[] = {
      {"the date column", "Time", ""},
      {"a number column", "Power", "日付の項目ではありません"},
      {"no such column", "Nope", "読込データにありません"},
      {"nothing chosen", "", "選択されていません"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<QString> problem = dateItemProblem(dataModule_, row.dateItem);
    if (row.problem.isEmpty()) {
      EXPECT_FALSE(problem.has_value()) << problem->toStdString();
    } else {
      ASSERT_TRUE(problem.has_value());
      EXPECT_TRUE(problem->contains(row.problem)) << problem->toStdString();
      EXPECT_TRUE(problem->contains("Time")) << problem->toStdString();  // names the right one
    }
  }
  OriginalSettings s;
  s.dateItem = "Time";
  s.items = {"Time", "Power"};
  EXPECT_FALSE(timeSettingsProblem(dataModule_, s).has_value());
  s.items = {"Time", "Power", "Temp"};  // a file chosen but not loaded
  ASSERT_TRUE(timeSettingsProblem(dataModule_, s).has_value());
  EXPECT_TRUE(timeSettingsProblem(dataModule_, s)->contains("「CSV読込」"));
}

TEST_P(OriginalLoadTest, EncodingsOfTheFile) {
  const QByteArray utf8 = QString("時刻,気温\r\n2020/01/01 00:00:00,3.5\r\n").toUtf8();
  const QByteArray cp932 = QByteArray::fromHex("8e9e8d8f2c8b4389b7") +
                           "\r\n2020/01/01 00:00:00,3.5\r\n";  // the same text in CP932
  const struct {
    const char* name;
    QByteArray bytes;
  } files[] = {
      {"utf8", utf8}, {"utf8 with BOM", QByteArray("\xEF\xBB\xBF") + utf8}, {"cp932", cp932}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const LoadOutcome out = load(writeFile(QString(f.name) + ".csv", f.bytes));
    ASSERT_EQ(out.status, LoadOutcome::Status::Loaded) << out.message.toStdString();
    EXPECT_EQ(nnorgColumns(dataModule_), QStringList({"時刻", "気温"}));
    EXPECT_EQ(scalar("select 気温 from NNORG").toDouble(), 3.5);
  }
}

TEST_P(OriginalLoadTest, FileStartingWithABlankLineIsRefused) {
  run(schema::nnorgCreateStatement({"Dt", "T1"}, "Dt"));
  run("insert into NNORG (Dt, T1) values ('2019/01/01', 7)");
  const QString path = writeFile("blank.csv", "\r\nTime,T1\r\n2020/01/01,1\r\n");
  const HeaderOutcome header = readOriginalHeader(dataModule_, path, 1, host_);
  EXPECT_TRUE(header.names.isEmpty());
  const LoadOutcome out = load(path);
  EXPECT_EQ(out.status, LoadOutcome::Status::NoItems);
  EXPECT_TRUE(askedTexts().contains("CSVファイルが正しくありません。"));
  EXPECT_EQ(scalar("select T1 from NNORG").toDouble(), 7);
}

TEST_P(OriginalLoadTest, CraftedHeaderIsRefusedBeforeAnythingIsDropped) {
  run(schema::nnorgCreateStatement({"Dt", "T1"}, "Dt"));
  run("insert into NNORG (Dt, T1) values ('2019/01/01', 7)");
  const QString path =
      writeFile("bad.csv", "Time,\"x decimal(15,4)); drop table Proj --\"\r\n2020/01/01,1\r\n");
  const LoadOutcome out = load(path);
  EXPECT_EQ(out.status, LoadOutcome::Status::BadHeader);
  EXPECT_TRUE(out.message.contains("x decimal(15,4)); drop table Proj --"));
  EXPECT_EQ(scalar("select count(*) from Proj").toInt(), 2);
  EXPECT_EQ(scalar("select T1 from NNORG").toDouble(), 7);
  ASSERT_FALSE(dialogs_.asked.isEmpty());
  EXPECT_EQ(dialogs_.asked.last().text, out.message);
}

TEST_P(OriginalLoadTest, SecondLoadReplacesTheTableAndOnlyTheLoadingProjectsSettings) {
  ASSERT_EQ(load(writeFile("one.csv", "Time,T1\r\n2020/01/01,1\r\n2020/01/02,2\r\n"), 1).status,
            LoadOutcome::Status::Loaded);
  ASSERT_EQ(load(writeFile("two.csv", "Time,T1\r\n2020/01/01,1\r\n2020/01/02,2\r\n"), 2).status,
            LoadOutcome::Status::Loaded);
  const QString third = writeFile("three.csv",
                                  "Dt,A,B\r\n2021/01/01 00:00,5,6\r\n"
                                  "2021/01/01 00:10,7,8\r\n");
  ASSERT_EQ(load(third, 1).status, LoadOutcome::Status::Loaded);
  EXPECT_EQ(nnorgColumns(dataModule_), QStringList({"Dt", "A", "B"}));
  EXPECT_EQ(scalar("select count(*) from NNORG").toInt(), 2);
  const auto set = rows(
      "select ProjectID, datafile, Datefield, datacycle, datacycleunit from "
      "NNORGSET order by ProjectID");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0][1].toString(), third);
  EXPECT_EQ(set[0][2].toString(), "Dt");
  EXPECT_EQ(set[0][3].toInt(), 10);
  EXPECT_EQ(set[0][4].toInt(), kUnitMinute);
  EXPECT_TRUE(set[1][1].toString().endsWith("two.csv"));
  EXPECT_EQ(set[1][2].toString(), "Time");
  EXPECT_EQ(set[1][4].toInt(), kUnitDay);
}

TEST_P(OriginalLoadTest, SetinidateOnTheTable) {
  const struct {
    const char* name;
    QStringList stamps;
    double interval;
    int unit;
    double cycle;
    int cycleUnit;
  } cases[] = {
      {"10 minutes",
       {"2020/01/01 00:00:00", "2020/01/01 00:10:00", "2020/01/01 00:20:00"},
       10,
       kUnitMinute,
       1,
       kUnitDay},
      {"hourly", {"2020/01/01 01:00:00", "2020/01/01 00:00:00"}, 1, kUnitHour, 1, kUnitDay},
      {"daily", {"2020/01/01", "2020/01/02"}, 1, kUnitDay, 1, kUnitMonth},
      {"monthly", {"2020/01/01", "2020/02/01"}, 31 / 30.4375, kUnitMonth, 1, kUnitYear},
      {"yearly", {"2020/01/01", "2021/01/01"}, 366 / 365.25, kUnitYear, 100, kUnitYear},
      {"one row", {"2020/01/01"}, 0, kUnitMillisecond, 1, kUnitMinute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("drop table if exists NNORG");
    run(schema::nnorgCreateStatement({"Dt", "T1"}, "Dt"));
    for (const QString& s : c.stamps) run("insert into NNORG (Dt, T1) values ('" + s + "', 1)");
    OriginalSettings s;
    setinidate(dataModule_, "Dt", s);
    EXPECT_DOUBLE_EQ(s.dataCycle, c.interval);
    EXPECT_EQ(s.dataCycleUnit, c.unit);
    EXPECT_EQ(s.forecastCycle, c.cycle);
    EXPECT_EQ(s.forecastCycleUnit, c.cycleUnit);
    EXPECT_EQ(formatDateTime("yyyy/mm/dd", s.start), c.stamps.first().left(10));
  }
}

TEST_P(OriginalLoadTest, WritennorgsetQuotesItsTexts) {
  OriginalSettings s;
  s.dataFile = "C:/data/o'brien.csv";
  s.dateItem = "Time";
  s.items = {"Time", "T1"};
  s.start = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
  s.end = s.start.addDays(1);
  ASSERT_TRUE(writennorgset(dataModule_, 1, s));
  s.dataCycle = 2;
  ASSERT_TRUE(writennorgset(dataModule_, 1, s));
  const auto set = rows("select datafile, datacycle, Starttime from NNORGSET");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0][0].toString(), s.dataFile);
  EXPECT_EQ(set[0][1].toInt(), 2);
}

TALVO_INSTANTIATE_BACKENDS(OriginalLoadTest);

}  // namespace
}  // namespace talvo
