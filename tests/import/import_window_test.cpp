// The import from the main window: the file button fills the path field, the import button
// imports into the project shown and reloads the case.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include "tests/support/app_fixture.h"

namespace talvo::test {
namespace {

// Fixture for the window-level import tests; TALVO_INSTANTIATE_BACKENDS runs every test on each
// backend.
class ImportWindowTest : public AppTest {
 protected:
  // Writes the bytes to learn.csv in the database's data folder and returns the path. The QFile
  // closes at scope end, so the bytes are on disk before the click reads them. A failed open is
  // recorded as a test failure, but the path is still returned.
  QString writeCsv(const QByteArray& bytes) {
    const QString path = QDir(db_->dataDir()).filePath("learn.csv");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
};

TEST_P(ImportWindowTest, FileButtonFillsThePathOnlyWhenConfirmed) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  dialogs_.fileRequests.clear();
  w.EdCSVfolder->setText("before.csv");
  // One scripted answer is used per click, in order: the cancelled first dialog must leave the
  // field's text alone, and the second one replaces it.
  dialogs_.files = {std::nullopt, QString("/data/chosen.csv")};
  QTest::mouseClick(w.BtCSVFolder, Qt::LeftButton);
  EXPECT_EQ(w.EdCSVfolder->text(), "before.csv");
  QTest::mouseClick(w.BtCSVFolder, Qt::LeftButton);
  EXPECT_EQ(w.EdCSVfolder->text(), "/data/chosen.csv");
  ASSERT_EQ(dialogs_.fileRequests.size(), 2);
  EXPECT_EQ(dialogs_.fileRequests[0].title, "CSV file");
  EXPECT_EQ(dialogs_.fileRequests[0].initialDir, dataModule_.datadir);
}

// Pressing save first pins the window to project 1, case 1. A nonzero LoadedKey stands in for
// samples already in the engine, so the all-zero key afterwards shows the case was reloaded.
TEST_P(ImportWindowTest, ImportButtonImportsIntoTheShownProjectAndReloadsTheCase) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  ASSERT_TRUE(w.btCSVread->isEnabled());
  QTest::mouseClick(w.btsave, Qt::LeftButton);  // project 1, case 1
  ASSERT_EQ(w.nvproject->value(), 1);
  dialogs_.asked.clear();
  dataModule_.engine.LoadedKey = {1, 1, 1, 3};

  // Three X columns and one Z column, so Inputno becomes 3 and the engine's InputNo follows after
  // the reload.
  const QString path = writeCsv("DATAID,GROUPID,X1,X2,X3,Z1\n1,1,1,2,3,4\n2,1,5,6,7,8\n");
  w.EdCSVfolder->setText(path);
  QTest::mouseClick(w.btCSVread, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"データベースにデータを読み込みました。"});
  EXPECT_EQ(number("select count(*) from NNI where ProjectID = 1"), 2);
  EXPECT_EQ(number("select Inputno from Proj where ProjectID = 1"), 3);
  EXPECT_EQ(w.statusText(2), path + ":2件挿入");
  // The case was read again: the engine has the new count.
  EXPECT_EQ(dataModule_.engine.InputNo, 3);
  EXPECT_EQ(dataModule_.engine.LoadedKey, (std::array<std::int64_t, 4>{}));
}

// A path that does not exist is reported in a dialog that begins with the path itself, and nothing
// is imported.
TEST_P(ImportWindowTest, MissingFileIsShownWithItsPath) {
  loginThroughWindow(1, "507193");
  MainWindow& w = main();
  dialogs_.asked.clear();
  w.EdCSVfolder->setText("/nowhere/learn.csv");
  QTest::mouseClick(w.btCSVread, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"/nowhere/learn.csvが見つかりません、設定してください。"});
}

TALVO_INSTANTIATE_BACKENDS(ImportWindowTest);

}  // namespace
}  // namespace talvo::test
