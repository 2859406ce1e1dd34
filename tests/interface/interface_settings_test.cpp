// The interface settings file on real databases: a file written and read into another project
// writes the same file again; blocks are cut at ten items; bad files change nothing.
#include "intake/interface_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include "db/database.h"
#include "intake/item_mapping.h"
#include "tests/support/data_module_fixture.h"

namespace talvo {
namespace {

// settingsField quotes a field only as far as splitSettingsLine needs to read it back as one
// field: a quoted "a,b" keeps its comma, a text with both quotes and a comma survives the round
// trip, and "T1(-1時)", with neither, comes out unchanged.
TEST(SettingsLine, QuotedFieldsKeepTheirCommas) {
  EXPECT_EQ(splitSettingsLine("x1,\"a,b\",T1,-1,3"), QStringList({"x1", "a,b", "T1", "-1", "3"}));
  EXPECT_EQ(splitSettingsLine(settingsField("say \"hi\", then")),
            QStringList({"say \"hi\", then"}));
  EXPECT_EQ(settingsField("T1(-1時)"), "T1(-1時)");
}

// Each test starts with projects 5 and 7, case 1, in Proj; files go into a temporary directory
// that lives as long as the fixture.
class SettingsFileTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    // Every path below is built inside dir_, so nothing can be written unless it was created.
    ASSERT_TRUE(dir_.isValid());
    for (int p : {5, 7})
      run("insert into Proj (ProjectID,CaseID,ProjectName) values (" + QString::number(p) +
          ",1,'p')");
  }

  // Stores one project's original settings and its mapping, cut into pages of ten: 15 inputs make
  // page 0 with ten rows and page 1 with five, and 3 outputs make a single page.
  void configure(qint64 project, int inputs, int outputs) {
    OriginalSettings s;
    s.dataFile = "/data/orig file.csv";
    s.dateItem = "Time";
    s.items = {"Time", "T1", "T2"};
    s.start = QDateTime(QDate(2024, 3, 1), QTime(6, 30, 15));
    s.end = QDateTime(QDate(2024, 12, 31), QTime(23, 50));
    s.dataCycle = 10;
    s.dataCycleUnit = kUnitMinute;
    s.forecastCycle = 1;
    s.forecastCycleUnit = kUnitDay;
    ASSERT_TRUE(writennorgset(dataModule_, project, s));
    for (bool in : {true, false}) {
      const int n = in ? inputs : outputs;
      for (int page = 0; page * 10 < n; ++page) {
        MappingPage rows;
        for (int j = 0; j < 10 && page * 10 + j < n; ++j)
          rows[j] = {"N" + QString::number(page * 10 + j + 1) + (in ? "in" : "out"),
                     j % 2 ? "T2" : "T1", static_cast<double>(-j), j % 2 ? kUnitHour : kUnitDay};
        ASSERT_TRUE(setvalue(dataModule_, project, in, page, rows, true));
      }
    }
  }

  // files_ numbers every file, so no write or given file reuses a path within one test.
  QString write(qint64 project) {
    const QString path = dir_.filePath("settings" + QString::number(++files_) + ".csv");
    QString error;
    EXPECT_TRUE(writeInterfaceSettings(interfaceSettingsLines(dataModule_, project), path,
                                       TextEncoding::Ansi, error))
        << error.toStdString();
    return path;
  }

  QString text(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
  }

  // Writes the test's own content as UTF-8 under a fresh name, for the reader to take as a given
  // file.
  QString file(const QString& content) {
    const QString path = dir_.filePath("given" + QString::number(++files_) + ".csv");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content.toUtf8());
    return path;
  }

  // Everything the file holds of a project, as the database has it.
  QString stored(int project) {
    // Every row of the five tables, in range order, without its first column, joined with "|" so
    // two states compare as one string.
    QStringList out;
    const QString p = QString::number(project);
    for (const QString& sql :
         {"select * from NNORGSET where ProjectID = " + p,
          "select * from NNORGIN where ProjectID = " + p + " order by InRange",
          "select * from NNORGOUT where ProjectID = " + p + " order by OutRange",
          "select * from InNormalize where ProjectID = " + p + " order by InRange",
          "select * from OutNormalize where ProjectID = " + p + " order by OutRange"})
      for (const auto& row : rows(sql)) {
        QStringList v;
        for (size_t i = 1; i < row.size(); ++i) v << row[i].toString();
        out << v.join("|");
      }
    return out.join("\n");
  }

  // Reads the file into the given project through host_, which shows the reader's texts and asks
  // no question.
  SettingsRead read(qint64 project, const QString& path) {
    return readInterfaceSettings(dataModule_, project, path, host_);
  }

  QTemporaryDir dir_;
  int files_ = 0;
  HeadlessHost host_;
};

// Lines are written with CRLF, so the expected text below includes them.
TEST_P(SettingsFileTest, WrittenReadIntoAnotherProjectWrittenAgain) {
  configure(5, 15, 3);
  const QString first = write(5);
  const QString content = text(first);
  EXPECT_TRUE(
      content.startsWith("dataname,data1,data2,data3,data4\r\nProjectID,5\r\n"
                         "datafile,/data/orig file.csv\r\nDatefield,Time\r\n"
                         "NumfieldList,Time&T1&T2\r\nStarttime,2024/03/01 06:30:15:000\r\n"))
      << content.toStdString();
  // Input 12 is page 1, slot 1: T2, offset -1, and the hour unit written as 3.
  EXPECT_TRUE(content.contains("\r\nx12,N12in,T2,-1,3\r\n"));
  // Output lines come last; z3 is slot 2, so T1, offset -2, and the day unit written as 2.
  EXPECT_TRUE(content.endsWith("z3,N3out,T1,-2,2\r\n"));

  const QString before5 = stored(5);
  const SettingsRead r = read(7, first);
  ASSERT_EQ(r.status, SettingsRead::Status::Stored) << r.message.toStdString();
  EXPECT_EQ(r.inputs, 15);
  EXPECT_EQ(r.outputs, 3);
  QString again = text(write(7));
  // Only the ProjectID line may differ between the two projects' files.
  again.replace("ProjectID,7", "ProjectID,5");
  EXPECT_EQ(again, content);
  EXPECT_EQ(stored(5), before5);
}

// Ten inputs then three outputs: one block of each; the output block's other slots are empty.
TEST_P(SettingsFileTest, BlocksOfTen) {
  // This file uses LF line endings, unlike the CRLF the writer produces, and the reader must take
  // both.
  QString content =
      "dataname,data1,data2,data3,data4\nProjectID,1\ndatafile,a.csv\n"
      "Datefield,Time\nNumfieldList,Time&T1\nStarttime,2024/01/01 00:00:00:000\n"
      "Endtime,2024/02/01 00:00:00:000\ndatacycle,1\ndatacycleunit,3\n"
      "forecastcycle,1\nforecastcycleunit,2\n";
  for (int i = 1; i <= 10; ++i)
    content += "x" + QString::number(i) + ",in " + QString::number(i) + ",T1,0,3\n";
  // The y1 line adds no block: after reading, each table holds one row.
  content += "y1,ignored,T1,0,3\n";
  for (int i = 1; i <= 3; ++i) content += "z" + QString::number(i) + ",,T1,1,3\n";
  ASSERT_EQ(read(7, file(content)).status, SettingsRead::Status::Stored);
  EXPECT_EQ(scalar("select count(*) from NNORGIN where ProjectID = 7").toInt(), 1);
  EXPECT_EQ(scalar("select count(*) from NNORGOUT where ProjectID = 7").toInt(), 1);
  // Only three of the output block's ten slots are filled, so slot 4 reads back as an empty item
  // with zero offset and unit.
  const auto out = rows("select Z3a,Z4a,Z4n,Z4b from NNORGOUT where ProjectID = 7");
  EXPECT_EQ(out[0][0].toString(), "T1");
  EXPECT_EQ(out[0][1].toString(), "");
  EXPECT_EQ(out[0][2].toInt(), 0);
  EXPECT_EQ(out[0][3].toInt(), 0);
  // Blanks of names come back as "_".
  EXPECT_EQ(scalar("select X10name from InNormalize where ProjectID = 7 and CaseID = 1").toString(),
            "in_10");
  // The unit 3 of the file is stored as given.
  EXPECT_EQ(scalar("select datacycleunit from NNORGSET where ProjectID = 7").toInt(), 3);
}

// A file that is not right is refused whole: the project keeps its settings.
TEST_P(SettingsFileTest, BadFilesChangeNothing) {
  // The good file is the writer's own output, so each bad case differs from an accepted file only
  // by what the case changes.
  configure(7, 3, 1);
  const QString before = stored(7);
  QString good = text(write(7));
  // Drops every line starting with the letter; u'z' removes all output lines and u'x' all input
  // lines.
  const auto without = [&good](QChar kind) {
    QStringList lines = good.split("\r\n");
    lines.removeIf([kind](const QString& l) { return l.startsWith(kind); });
    return lines.join("\r\n");
  };
  // Finds a settings line by the CRLF before "<name>,", so the dataname header, which has none,
  // can't be picked; only the value after the first comma is replaced.
  const auto setting = [&good](const QString& line, const QString& to) {
    const qsizetype at = good.indexOf("\r\n" + line + ",") + 2;
    return QString(good).replace(at, good.indexOf("\r\n", at) - at, line + "," + to);
  };
  // Fields of the first output line, with its second field emptied, for the case without its item.
  QStringList z = good.section("\r\nz1,", 1).section("\r\n", 0, 0).split(',');
  z[1].clear();
  // An empty detail matches any message, since a QString always contains the empty string.
  struct Case {
    const char* name;
    QString content;
    const char* detail = "";  // part of the refusal
  } cases[] = {
      {"empty", ""},
      {"original data", "Time,T1,T2\n2024/01/01 00:00,1,2\n"},
      {"header only", "dataname,data1,data2,data3,data4\r\n"},
      {"bad start", QString(good).replace("2024/03/01 06:30:15:000", "yesterday")},
      {"bad unit", QString(good).replace("datacycleunit,4", "datacycleunit,9")},
      {"statement as item", good + "x4,n,T1'); delete from Proj; --,0,3\r\n"},
      {"offset no number", good + "z2,n,T1,soon,3\r\n"},
      // Stored, these would let the conversion empty the learning outputs (or inputs).
      {"no output line", without(u'z'), "出力項目（z の行）がありません"},
      {"no input line", without(u'x'), "入力項目（x の行）がありません"},
      {"cut after the settings lines", good.section("\r\n", 0, 10) + "\r\n",
       "入力項目（x の行）がありません"},
      {"interval 0", setting("datacycle", "0"), "データ間隔は1以上"},
      {"interval negative", setting("datacycle", "-10"), "データ間隔は1以上"},
      {"interval below one", setting("datacycle", "0.5"), "データ間隔は1以上"},
      {"forecast cycle 0", setting("forecastcycle", "0"), "予測周期は1以上"},
      {"end before start", setting("Endtime", "2024/03/01 06:30:14:000"),
       "終了日時が開始日時より前"},
      {"output without its item",
       QString(good).replace(good.section("\r\nz1,", 1).section("\r\n", 0, 0), z.join(u',')),
       "元データの項目名がありません"},
  };
  // Each bad file is read into project 7, and stored(7) must equal the state before, so a refusal
  // changes none of the five tables.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsRead r = read(7, file(c.content));
    EXPECT_EQ(r.status, SettingsRead::Status::Refused);
    EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.detail))) << r.message.toStdString();
    EXPECT_EQ(stored(7), before);
  }
  // A missing path gives NoFile before any parsing; project 0 gives NoProject; project 9 was never
  // inserted into Proj, so its refusal asks for the project to be registered first.
  EXPECT_EQ(read(7, dir_.filePath("missing.csv")).status, SettingsRead::Status::NoFile);
  EXPECT_EQ(read(0, file(good)).status, SettingsRead::Status::NoProject);
  EXPECT_EQ(read(9, file(good)).message, "プロジェクトIDを登録してから操作してください。");
}

// Names with a comma or a quote survive the round trip.
TEST_P(SettingsFileTest, NamesWithCommas) {
  // The stored name 'a,b "c"' reads back as a,b_"c": the comma and quotes survive, and only the
  // blank becomes "_".
  configure(5, 1, 1);
  run("update InNormalize set X1name = 'a,b \"c\"' where ProjectID = 5 and CaseID = 1");
  ASSERT_EQ(read(7, write(5)).status, SettingsRead::Status::Stored);
  EXPECT_EQ(scalar("select X1name from InNormalize where ProjectID = 7 and CaseID = 1").toString(),
            "a,b_\"c\"");
}

// Every test of the fixture runs once on each database backend.
TALVO_INSTANTIATE_BACKENDS(SettingsFileTest);

}  // namespace
}  // namespace talvo
