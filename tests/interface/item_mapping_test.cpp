// The item mapping on real databases: packing of saved pages, automatic names, names of the
// packed items, paging limits, and the opening checks of the interface.
#include "intake/item_mapping.h"

#include "db/database.h"
#include "tests/support/data_module_fixture.h"

namespace talvo {
namespace {

// A zero offset gives the bare item. Any other offset adds the offset and its unit label in
// parentheses, and a fractional offset such as 2.5 is kept as written.
TEST(MappingNames, AutomaticName) {
  EXPECT_EQ(automaticName("T1", -1, kUnitHour), "T1(-1時)");
  EXPECT_EQ(automaticName("T1", 0, kUnitHour), "T1");
  EXPECT_EQ(automaticName("T1", 2.5, kUnitMillisecond), "T1(2.5ミリ秒)");
}

// pageAfter moves one page in the given direction but stays inside pages 0 to 99, so stepping past
// either end returns the same page.
TEST(MappingPaging, StaysWithinThePages) {
  EXPECT_EQ(pageAfter(99, 1), 99);
  EXPECT_EQ(pageAfter(0, -1), 0);
  EXPECT_EQ(pageAfter(4, 1), 5);
  EXPECT_EQ(pageAfter(4, -1), 3);
}

class MappingTest : public testsupport::WindowDataModuleTest {
 protected:
  // The base setup can leave db_ null when a backend is not available, and the early return skips
  // the rest. Project 1 case 1 and its settings row are needed because setvalue refuses to save
  // without settings.
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    run("insert into Proj (ProjectID,CaseID,ProjectName) values (1,1,'p1')");
    OriginalSettings s;
    s.dataFile = "a.csv";
    s.dateItem = "Time";
    s.items = {"Time", "T1", "T2"};
    s.start = s.end = QDateTime(QDate(2020, 1, 1), QTime(0, 0));
    ASSERT_TRUE(writennorgset(dataModule_, 1, s));
  }

  // A page with the items of the given rows (1-based); the item is "I" + row.
  static MappingPage page(std::initializer_list<int> filled) {
    MappingPage p;
    // The rows are numbered from 1, so row r fills slot r - 1 of the page.
    for (int r : filled) p[r - 1].item = "I" + QString::number(r);
    return p;
  }

  // The stored items of a kind in item order: "item/offset/unit", empty slots as "".
  QStringList stored(bool inputs) {
    const QString t = inputs ? "NNORGIN" : "NNORGOUT", r = inputs ? "InRange" : "OutRange",
                  l = inputs ? "X" : "Z";
    QStringList items;
    // Each block row holds ProjectID and the range, then ten item/offset/unit triples starting at
    // column 2. Slot i reads columns 2+3i, 3+3i and 4+3i, so slot 9 reads columns 29 to 31.
    for (const auto& row : rows("select * from " + t + " where ProjectID = 1 order by " + r)) {
      for (int i = 0; i < 10; ++i) {
        const QString a = row[2 + i * 3].toString();
        items << (a.isEmpty()
                      ? QString()
                      : a + "/" + row[3 + i * 3].toString() + "/" + row[4 + i * 3].toString());
      }
    }
    while (!items.isEmpty() && items.last().isEmpty()) items.removeLast();
    return items;
  }

  // Returns the ten names of one block of case 1 in the normalize table, with trailing empty names
  // dropped. It returns an empty list when the block has no row.
  QStringList names(int block) {
    QStringList n;
    const auto r = rows(
        "select X1name,X2name,X3name,X4name,X5name,X6name,X7name,X8name,X9name,"
        "X10name from InNormalize where ProjectID = 1 and CaseID = 1 and "
        "InRange = " +
        QString::number(block));
    if (r.empty()) return n;
    for (const QVariant& v : r[0]) n << v.toString();
    while (!n.isEmpty() && n.last().isEmpty()) n.removeLast();
    return n;
  }
};

// Rows 1, 2 and 4 are saved, and the gap at row 3 closes up, so I4 becomes the third stored item.
// Its hour unit is stored as 3, and every filled slot without a unit is stored as 4.
TEST_P(MappingTest, SavedRowsArePacked) {
  MappingPage p = page({1, 2, 4});
  p[3].offset = -2;
  p[3].unit = kUnitHour;
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, p, false));
  EXPECT_EQ(stored(true), QStringList({"I1/0/4", "I2/0/4", "I4/-2/3"}));
  // The empty slots of the block: empty item, offset 0, unit 4.
  EXPECT_EQ(scalar("select X10b from NNORGIN where ProjectID = 1").toInt(), 4);
  // Reading the page back shows the packed order, not the page as it was edited.
  const PageRead read = readvalue(dataModule_, 1, true, 0, false);
  EXPECT_EQ(read.rows[2].item, "I4");
  EXPECT_TRUE(read.rows[3].item.isEmpty());
}

// An item the working table cannot hold (longer than its column's 30 characters) fails the whole
// save instead of going missing from the stored mapping.
TEST_P(MappingTest, AnItemTheTablesRefuseFailsTheWholeSave) {
  // The first save is the baseline. The second save puts in an item of 40 characters, "T" plus 39
  // "x", which is longer than the column's 30, so setvalue fails and the baseline items stay
  // stored.
  MappingPage before = page({1, 2});
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, before, false));
  MappingPage p = page({1, 2});
  const QString longItem = "T" + QString(39, u'x');
  p[0].item = longItem;
  EXPECT_FALSE(setvalue(dataModule_, 1, true, 0, p, false));
  EXPECT_EQ(stored(true), QStringList({"I1/0/4", "I2/0/4"}));
}

// Page 1 is stored after every item of page 0, so its three items become items 6 to 8 of the
// inputs.
TEST_P(MappingTest, SecondPageFollowsFiveItems) {
  MappingPage first = page({1, 2, 3, 4, 5});
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, first, false));
  MappingPage second;
  for (int r = 1; r <= 3; ++r) second[r - 1].item = "J" + QString::number(r);
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 1, second, false));
  EXPECT_EQ(stored(true), QStringList({"I1/0/4", "I2/0/4", "I3/0/4", "I4/0/4", "I5/0/4", "J1/0/4",
                                       "J2/0/4", "J3/0/4"}));
  // Outputs are a kind of their own.
  EXPECT_TRUE(stored(false).isEmpty());
}

// A block holds ten slots, so ten items on page 0 and one on page 1 make eleven items and two
// block rows. The eleventh item lands in Z1a of OutRange 1.
TEST_P(MappingTest, ElevenItemsMakeTwoBlocks) {
  MappingPage first = page({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // With the last argument true, names are saved too, which is why OutNormalize gets Z1name.
  ASSERT_TRUE(setvalue(dataModule_, 1, false, 0, first, true));
  MappingPage second = page({1});
  ASSERT_TRUE(setvalue(dataModule_, 1, false, 1, second, true));
  EXPECT_EQ(scalar("select count(*) from NNORGOUT where ProjectID = 1").toInt(), 2);
  EXPECT_EQ(scalar("select Z1a from NNORGOUT where ProjectID = 1 and OutRange = 1").toString(),
            "I1");
  EXPECT_EQ(
      scalar("select Z1name from OutNormalize where ProjectID = 1 and OutRange = 1").toString(),
      "I1");
}

// Saving an empty page deletes its block rows and also clears the names that were saved with them.
TEST_P(MappingTest, EmptiedPageRemovesItsItemsAndClearsNames) {
  MappingPage p = page({1, 2});
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, p, true));
  EXPECT_EQ(names(0), QStringList({"I1", "I2"}));
  MappingPage empty;
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, empty, true));
  EXPECT_EQ(scalar("select count(*) from NNORGIN where ProjectID = 1").toInt(), 0);
  EXPECT_TRUE(names(0).isEmpty());
}

TEST_P(MappingTest, AutomaticNamesAndQuotedNamesSurviveRepacking) {
  MappingPage p;
  // The empty names here are filled with automaticName and written back into p. The apostrophe in
  // "Bob's" has to survive the SQL that stores it.
  p[0] = {"", "T1", -1, kUnitHour};
  p[1] = {"", "T1", 0, kUnitHour};
  p[2] = {"Bob's", "T2", 1, kUnitDay};
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, p, true));
  EXPECT_EQ(p[0].name, "T1(-1時)");
  EXPECT_EQ(names(0), QStringList({"T1(-1時)", "T1", "Bob's"}));
  // Saving another page copies the stored items through the working table again.
  MappingPage next = page({1});
  // Saving page 1 copies page 0's items through the working table again. The offsets, the units
  // (hour 3, day 2) and the names must come through unchanged, followed by I1.
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 1, next, true));
  EXPECT_EQ(stored(true), QStringList({"T1/-1/3", "T1/0/3", "T2/1/2", "I1/0/4"}));
  EXPECT_EQ(names(0), QStringList({"T1(-1時)", "T1", "Bob's", "I1"}));
}

TEST_P(MappingTest, ReadFillsEmptyNamesWhenAsked) {
  MappingPage p = page({1});
  p[0].offset = 3;
  p[0].unit = kUnitMinute;
  ASSERT_TRUE(setvalue(dataModule_, 1, true, 0, p, false));
  // Without the fill flag, an empty name stays empty and changed stays false. With the flag, the
  // name becomes "I1(3分)" from offset 3 and minutes, and changed reports the fill.
  const PageRead plain = readvalue(dataModule_, 1, true, 0, false);
  EXPECT_TRUE(plain.rows[0].name.isEmpty());
  EXPECT_FALSE(plain.changed);
  const PageRead filled = readvalue(dataModule_, 1, true, 0, true);
  EXPECT_EQ(filled.rows[0].name, "I1(3分)");
  EXPECT_TRUE(filled.changed);
}

TEST_P(MappingTest, NothingSavedWithoutSettings) {
  // Without a settings row, setvalue fails before writing any block.
  run("delete from NNORGSET");
  MappingPage p = page({1});
  EXPECT_FALSE(setvalue(dataModule_, 1, true, 0, p, true));
  EXPECT_EQ(scalar("select count(*) from NNORGIN").toInt(), 0);
}

TEST_P(MappingTest, OpeningChecksTheProject) {
  const struct {
    const char* name;
    qint64 project;
    int caseNumber;
    const char* code;
    const char* text;
  } rows[] = {
      {"no project", 0, 1, "E501", "プロジェクト番号が選択されていません。"},
      {"not registered", 7, 1, "E502", "プロジェクト番号が登録されていません。"},
      {"case 2", 1, 2, "E503", "ケース番号は１を選択してください。"},
      {"opened", 1, 1, "", "プロジェクト番号=1 p1"},
  };
  // Each case runs in both window mode and command-line mode. Only command-line mode with an error
  // code writes cmderror, as the code, " I/F変換エラー " and the text. Neither mode asks a dialog.
  for (bool commandLine : {false, true}) {
    dataModule_.cmdmode = commandLine;
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (commandLine ? " command line" : " window"));
      // cmderror is cleared first so that each case checks only its own message.
      dataModule_.cmderror.clear();
      const InterfaceOpening o = openInterface(dataModule_, row.project, row.caseNumber);
      EXPECT_EQ(o.code, row.code);
      EXPECT_EQ(o.text, row.text);
      const QString expected =
          commandLine && *row.code ? QString(row.code) + " I/F変換エラー " + row.text : QString();
      EXPECT_EQ(dataModule_.cmderror, expected);
    }
  }
  EXPECT_TRUE(dialogs_.asked.isEmpty());
}

TEST_P(MappingTest, OpeningReadsSettingsAndDropsDeletedProjects) {
  // Project 5 has settings and items but no Proj row, so opening deletes its rows and keeps
  // project 1's.
  run("insert into NNORGSET (ProjectID, datafile) values (5, 'gone.csv')");
  run("insert into NNORGIN (ProjectID, InRange, X1a) values (5, 0, 'T1')");
  run("insert into NNORGIN (ProjectID, InRange, X1a) values (1, 0, 'T1')");
  const InterfaceOpening o = openInterface(dataModule_, 1, 1);
  EXPECT_EQ(scalar("select count(*) from NNORGSET where ProjectID = 5").toInt(), 0);
  EXPECT_EQ(scalar("select count(*) from NNORGIN where ProjectID = 5").toInt(), 0);
  EXPECT_EQ(scalar("select count(*) from NNORGIN where ProjectID = 1").toInt(), 1);
  ASSERT_TRUE(o.hasSettings);
  EXPECT_EQ(o.settings.dataFile, "a.csv");
  EXPECT_EQ(o.settings.items, QStringList({"Time", "T1", "T2"}));
  EXPECT_EQ(o.settings.dateItem, "Time");
  // canReuse and ready stay false until an NNORG table with a row exists; after the table and row
  // are made, both become true.
  EXPECT_FALSE(o.canReuse);  // no NNORG yet
  EXPECT_FALSE(o.ready);
  run("create table NNORG (Time datetime, T1 decimal(15,4), primary key (Time))");
  run("insert into NNORG (Time, T1) values ('2020/01/01', 1)");
  const InterfaceOpening again = openInterface(dataModule_, 1, 1);
  EXPECT_TRUE(again.canReuse);
  EXPECT_TRUE(again.ready);
}

TEST_P(MappingTest, OpeningMakesTheInterfaceTables) {
  // Opening makes the dropped NNORGOUT again. The count query can only return 0 if the table
  // exists.
  run("drop table NNORGOUT");
  openInterface(dataModule_, 1, 1);
  EXPECT_EQ(scalar("select count(*) from NNORGOUT").toInt(), 0);
}

// Runs every MappingTest case once for each database backend.
TALVO_INSTANTIATE_BACKENDS(MappingTest);

}  // namespace
}  // namespace talvo
