// The shared original data table knows which file it holds: every load records the file, the
// project, the operator and the time with the data, and a conversion from another project's file
// is refused, by the library and by the runner's C, leaving the learning data and the mapping
// exactly as they were. Two users are two data modules on one database.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "cli/runner_steps.h"
#include "intake/conversion.h"
#include "intake/item_mapping.h"
#include "intake/loaded_file.h"
#include "intake/original_load.h"
#include "store/case_record.h"
#include "tests/support/data_module_fixture.h"

namespace talvo {
namespace {

// Two sites, one header: six hours each, the second site's demand two thirds of the first's.
const QByteArray kSiteA =
    "Time,Demand,Temp\r\n2024/01/01 00:00:00,512.5,7.2\r\n2024/01/01 01:00:00,493.6,5.3\r\n"
    "2024/01/01 02:00:00,482.1,5.3\r\n2024/01/01 03:00:00,470.4,4.9\r\n"
    "2024/01/01 04:00:00,468.0,4.1\r\n2024/01/01 05:00:00,480.2,3.8\r\n";
const QByteArray kSiteB =
    "Time,Demand,Temp\r\n2024/01/01 00:00:00,341.7,9.2\r\n2024/01/01 01:00:00,329.1,8.3\r\n"
    "2024/01/01 02:00:00,321.4,8.0\r\n2024/01/01 03:00:00,313.6,7.9\r\n"
    "2024/01/01 04:00:00,312.0,7.1\r\n2024/01/01 05:00:00,320.1,6.8\r\n";

using Rows = std::vector<std::vector<QVariant>>;

class LoadedOriginTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    const QString op =
        "insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) values ";
    run(op + "(1,'111','one','一郎','Ichiro','d',1,'2024/01/01 00:00:00',0)");
    run(op + "(2,'111','two','二郎','Jiro','d',1,'2024/01/01 00:00:00',0)");
    for (const int p : {5, 6})
      run(QString("insert into Proj (ProjectID,CaseID,ProjectName) values (%1,1,'p%1')").arg(p));
    dataModule_.login.loginid = 1;
    testsupport::connectDataModule(other_, *db_);
    other_.login.loginid = 2;
    siteA_ = writeFile("siteA.csv", kSiteA);
    siteB_ = writeFile("siteB.csv", kSiteB);
  }
  void TearDown() override {
    other_.connection.close();
    dataModule_.cmdmode = false;
    WindowDataModuleTest::TearDown();
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    return testsupport::writeFileIn(dir_, name, bytes);
  }

  // A load as the window makes it, by `user` for `project`.
  LoadOutcome load(DataModule& user, const QString& path, qint64 project) {
    const HeaderOutcome h = readOriginalHeader(user, path, project, host_);
    const std::optional<OriginalSettings> stored = readnnorgset(user, project);
    return loadOriginalData(user, path, h.names, "Time", project, host_,
                            stored ? *stored : OriginalSettings{});
  }

  // Demand and Temp in, Demand an hour ahead out.
  void map(DataModule& user, qint64 project) {
    MappingPage in;
    in[0] = {"", "Demand", 0, kUnitHour};
    in[1] = {"", "Temp", 0, kUnitHour};
    ASSERT_TRUE(setvalue(user, project, true, 0, in, true));
    MappingPage out;
    out[0] = {"", "Demand", 1, kUnitHour};
    ASSERT_TRUE(setvalue(user, project, false, 0, out, true));
  }

  ConversionOutcome convert(DataModule& user, qint64 project) {
    ConversionRequest rq;
    rq.project = project;
    rq.settings = *readnnorgset(user, project);
    return convertOriginalData(user, rq, host_);
  }

  // Everything of a project a conversion or its page save could change.
  Rows state(int project) {
    Rows all;
    const QString p = QString::number(project);
    for (const QString& sql :
         {"select * from NNI where ProjectID = " + p + " order by DataID, GroupID, Range",
          "select * from NNO where ProjectID = " + p + " order by DataID, GroupID, Range",
          "select * from InNormalize where ProjectID = " + p + " order by CaseID, InRange",
          "select * from OutNormalize where ProjectID = " + p + " order by CaseID, OutRange",
          "select * from NNORGIN where ProjectID = " + p + " order by InRange",
          "select * from NNORGOUT where ProjectID = " + p + " order by OutRange",
          "select * from NNORGSET where ProjectID = " + p,
          "select CaseID, InputNo, OutputNo, InputNode, OutputNode, Dataiddate from Proj where "
          "ProjectID = " +
              p}) {
      const Rows part = rows(sql);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  QStringList askedTexts() const {
    QStringList texts;
    for (const ScriptedDialogs::Asked& a : dialogs_.asked) texts << a.text;
    return texts;
  }

  // Project 5 on site A, loaded, mapped and converted by user 1.
  void prepareProject5() {
    ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded);
    map(dataModule_, 5);
    ASSERT_EQ(convert(dataModule_, 5).status, ConversionOutcome::Status::Converted);
    ASSERT_EQ(scalar("select count(*) from NNI where ProjectID = 5").toInt(), 5);
  }

  QTemporaryDir dir_;
  HeadlessHost host_;
  DataModule other_;  // user 2, on a connection of its own
  QString siteA_, siteB_;
};

// Each load records its file, project, operator and time with the data; a load that is refused
// leaves the record and the data of the last good one.
TEST_P(LoadedOriginTest, ALoadRecordsWhatItLoadedAndARefusedLoadKeepsTheRecord) {
  EXPECT_FALSE(loadedFile(dataModule_));
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  ASSERT_EQ(load(other_, siteB_, 6).status, LoadOutcome::Status::Loaded);
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  std::optional<LoadedFile> f = loadedFile(dataModule_);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->dataFile, siteB_);
  EXPECT_EQ(static_cast<double>(f->project), 6.0);
  EXPECT_EQ(f->loadOpe, 2.0);
  EXPECT_EQ(f->operatorName, "二郎");
  EXPECT_TRUE(f->loaded >= before && f->loaded <= after) << f->loaded.toString().toStdString();
  const QString shown = loadedFileText(f);
  for (const QString& part : {siteB_, QString("プロジェクト 6"), QString("二郎")})
    EXPECT_TRUE(shown.contains(part)) << shown.toStdString();

  const Rows data = rows("select * from NNORG order by Time");
  const Rows record = rows("select * from NNORGFILE");
  const struct {
    const char* name;
    QByteArray bytes;
  } refused[] = {
      {"no record with a date", "Time,Demand,Temp\r\n,1,2\r\n,3,4\r\n"},
      {"no text", QByteArray("Time,Demand,Temp\r\n1,\0\0\0", 22)},
      {"a value the table cannot take", "Time,Demand,Temp\r\nnot a date,1,2\r\n"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const QString path = writeFile("refused.csv", r.bytes);
    const LoadOutcome out =
        loadOriginalData(dataModule_, path, {"Time", "Demand", "Temp"}, "Time", 5, host_, {});
    EXPECT_NE(out.status, LoadOutcome::Status::Loaded);
    EXPECT_EQ(rows("select * from NNORGFILE"), record);
    EXPECT_EQ(rows("select * from NNORG order by Time"), data);
  }

  // The next good load replaces the record, whoever makes it.
  ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded);
  f = loadedFile(other_);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->dataFile, siteA_);
  EXPECT_EQ(static_cast<double>(f->project), 5.0);
  EXPECT_EQ(f->operatorName, "一郎");
  EXPECT_EQ(scalar("select count(*) from NNORGFILE").toInt(), 1);
}

// User 2 loads another site's file for project 6; user 1's conversion of project 5 is refused,
// in the window's way and by the runner's C, naming both files and project 6, before the
// overwrite question and with every row of project 5 as it was. Loading project 5's file again
// converts it, to the very rows of the first conversion.
TEST_P(LoadedOriginTest, AnotherProjectsFileIsRefusedUntilTheOwnFileIsLoadedAgain) {
  prepareProject5();
  const Rows converted = state(5);
  // The conversion stamps the cases it changed, so a window that read one before asks first.
  const std::optional<StoredStamp> stamped = readCaseStamp(other_, 5, 1);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->stamp.updateOpe, 1);
  EXPECT_TRUE(stamped->stamp.updated.isValid());
  ASSERT_EQ(load(other_, siteB_, 6).status, LoadOutcome::Status::Loaded);

  for (const bool runner : {false, true}) {
    SCOPED_TRACE(runner ? "runner" : "window");
    dialogs_.asked.clear();
    dialogs_.answers = {MessageAnswer::Yes};  // the overwrite question, were it asked
    commandLineMode(runner);
    dataModule_.cmderror.clear();
    QString message;
    if (runner) {
      EXPECT_FALSE(convertStoredSettings(dataModule_, 5, 1, host_));
      message = dataModule_.cmderror;
      EXPECT_TRUE(message.startsWith("E505 ")) << message.toStdString();
      EXPECT_TRUE(message.contains("D= で")) << message.toStdString();
      EXPECT_FALSE(message.contains("「")) << message.toStdString();
    } else {
      const ConversionOutcome out = convert(dataModule_, 5);
      EXPECT_EQ(out.status, ConversionOutcome::Status::OtherFile);
      message = out.message;
      ASSERT_EQ(dialogs_.asked.size(), 1) << askedTexts().join("|").toStdString();
      EXPECT_EQ(dialogs_.asked.last().kind, MessageKind::Error);
      EXPECT_TRUE(message.contains("「CSV読込」で")) << message.toStdString();
    }
    for (const QString& part : {siteA_, siteB_, QString("プロジェクト 6"), QString("二郎")})
      EXPECT_TRUE(message.contains(part)) << message.toStdString();
    EXPECT_EQ(state(5), converted);
    EXPECT_EQ(readCaseStamp(other_, 5, 1)->stamp, stamped->stamp);
  }
  commandLineMode(false);

  // User 2's project converts from its own file.
  map(other_, 6);
  EXPECT_EQ(convert(other_, 6).status, ConversionOutcome::Status::Converted);

  ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded);
  dialogs_.answers = {MessageAnswer::Yes};
  EXPECT_EQ(convert(dataModule_, 5).status, ConversionOutcome::Status::Converted);
  EXPECT_EQ(state(5), converted);
  commandLineMode(true);
  EXPECT_TRUE(convertStoredSettings(dataModule_, 5, 1, host_))
      << dataModule_.cmderror.toStdString();
}

// Data loaded before loads were recorded (no record, or no table at all): a project converts when
// no other project's settings name another file; otherwise it is told to load its file again.
TEST_P(LoadedOriginTest, WithoutARecordOnlyAnotherProjectsFileIsDoubted) {
  const struct {
    const char* name;
    QString forgetting;
    std::function<QString()> project6File;  // empty: no settings
    bool converts;
  } cases[] = {
      {"one project, no record", "delete from NNORGFILE", [] { return QString(); }, true},
      {"one project, no table", "drop table NNORGFILE", [] { return QString(); }, true},
      {"both projects on one file", "delete from NNORGFILE", [this] { return siteA_; }, true},
      {"project 6 on another file", "delete from NNORGFILE", [this] { return siteB_; }, false},
      {"project 6 on another file, no table", "drop table NNORGFILE", [this] { return siteB_; },
       false},
  };
  prepareProject5();
  const Rows converted = state(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded);
    run("delete from NNORGSET where ProjectID = 6");
    if (const QString file = c.project6File(); !file.isEmpty())
      run("insert into NNORGSET (ProjectID,datafile,Datefield,NumfieldList) values (6,'" + file +
          "','Time','Time Demand Temp')");
    run(c.forgetting);
    dialogs_.answers = {MessageAnswer::Yes};
    const ConversionOutcome out = convert(dataModule_, 5);
    if (c.converts) {
      EXPECT_EQ(out.status, ConversionOutcome::Status::Converted) << out.message.toStdString();
    } else {
      EXPECT_EQ(out.status, ConversionOutcome::Status::OtherFile);
      for (const QString& part : {QString("記録がなく"), siteB_, siteA_})
        EXPECT_TRUE(out.message.contains(part)) << out.message.toStdString();
    }
    EXPECT_EQ(state(5), converted);
  }
  // The next load records again, the table made anew where it was gone.
  ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded);
  dialogs_.answers = {MessageAnswer::Yes};
  EXPECT_EQ(convert(dataModule_, 5).status, ConversionOutcome::Status::Converted);
}

// The runner's C that is refused - another file loaded, a range outside the data, no mapped item
// in the data - leaves the stored mapping as the settings file wrote it: the page the window's
// conversion saves first is saved inside the conversion's unit. A C that succeeds saves it.
TEST_P(LoadedOriginTest, ARefusedRunnerConversionLeavesTheMappingAsItWas) {
  ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded);
  // As a settings file stores it: unused slots with b 0, names not filled in.
  QString slots = "'Demand',0,3,'Temp',0,3";
  for (int i = 3; i <= 10; ++i) slots += ",'',0,0";
  QString columns = "ProjectID,InRange";
  for (int i = 1; i <= 10; ++i) columns += QString(",X%1a,X%1n,X%1b").arg(i);
  run("insert into NNORGIN (" + columns + ") values (5,0," + slots + ")");
  run("insert into NNORGOUT (ProjectID,OutRange,Z1a,Z1n,Z1b) values (5,0,'Demand',1,3)");
  const QString storedSettings = "update NNORGSET set Starttime = '" +
                                 scalar("select Starttime from NNORGSET where ProjectID = 5")
                                     .toDateTime()
                                     .toString("yyyy/MM/dd HH:mm:ss") +
                                 "' where ProjectID = 5";
  const Rows mapping = state(5);
  commandLineMode(true);
  const struct {
    const char* name;
    std::function<void()> change, undo;
    QString code;
  } cases[] = {
      {"another file loaded",
       [&] { ASSERT_EQ(load(other_, siteB_, 6).status, LoadOutcome::Status::Loaded); },
       [&] { ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded); },
       "E505"},
      {"a range outside the data",
       [&] { run("update NNORGSET set Starttime = '2030/01/01 00:00:00' where ProjectID = 5"); },
       [&] { run(storedSettings); }, "E504"},
      {"an output item the data lacks",
       [&] { run("update NNORGOUT set Z1a = 'Wind' where ProjectID = 5"); },
       [&] { run("update NNORGOUT set Z1a = 'Demand' where ProjectID = 5"); }, "E504"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const Rows before = state(5);
    dataModule_.cmderror.clear();
    EXPECT_FALSE(convertStoredSettings(dataModule_, 5, 1, host_));
    EXPECT_TRUE(dataModule_.cmderror.startsWith(c.code + " "))
        << dataModule_.cmderror.toStdString();
    EXPECT_EQ(state(5), before);
    c.undo();
    EXPECT_EQ(state(5), mapping);
  }
  dataModule_.cmderror.clear();
  ASSERT_TRUE(convertStoredSettings(dataModule_, 5, 1, host_))
      << dataModule_.cmderror.toStdString();
  EXPECT_EQ(scalar("select X5b from NNORGIN where ProjectID = 5").toInt(), 4);
  EXPECT_EQ(scalar("select X1name from InNormalize where ProjectID = 5 and CaseID = 1").toString(),
            "Demand");
  EXPECT_EQ(scalar("select count(*) from NNI where ProjectID = 5").toInt(), 5);
}

TALVO_INSTANTIATE_BACKENDS(LoadedOriginTest);

// Paths name one file when their text, their canonical path or (for files that are gone) their
// cleaned absolute path agree; case counts.
TEST(SameDataFile, ComparesPathsAsTheSystemStoresThem) {
  QTemporaryDir dir;
  for (const char* name : {"a.csv", "A.csv"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::link(dir.filePath("a.csv"), dir.filePath("link.csv")));
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  const QString a = dir.filePath("a.csv");
  const struct {
    const char* name;
    QString x, y;
    bool same;
  } cases[] = {
      {"one text", a, a, true},
      {"a step through a folder", a, dir.path() + "/sub/../a.csv", true},
      {"a link to the file", a, dir.filePath("link.csv"), true},
      {"another case", a, dir.filePath("A.csv"), false},
      {"another file", a, dir.filePath("b.csv"), false},
      {"gone files, one cleaned path", dir.filePath("gone.csv"), dir.path() + "/./gone.csv", true},
      {"no path", a, QString(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameDataFile(c.x, c.y), c.same);
    EXPECT_EQ(sameDataFile(c.y, c.x), c.same);
  }
}

}  // namespace
}  // namespace talvo
