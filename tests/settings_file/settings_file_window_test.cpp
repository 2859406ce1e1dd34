// The settings panel's export and import commands in the main window, offscreen, with scripted
// dialogs: the dialogs and questions in order, the file, the case read back into the window.
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "tests/settings_file/settings_case.h"
#include "tests/support/app_fixture.h"

namespace talvo::test {
namespace {

class SettingsFileWindowTest : public AppTest {
 protected:
  // The settings panel and its menu work for a logged-in operator with learning rights.
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    loginThroughWindow(1, "507193");
    dialogs_.asked.clear();
  }
  void openCase(int project, int caseId) {
    main().nvproject->setValue(project);
    main().nvcase->setValue(caseId);
    main().readproj();
  }
  static QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void startOver() {
    dialogs_.asked.clear();
    dialogs_.answers.clear();
    dialogs_.fileRequests.clear();
  }
  QTemporaryDir dir_;
};

TEST_P(SettingsFileWindowTest, ExportedCaseImportedIntoAnotherIsShown) {
  makeCase(procf_, 1);
  makeCase(procf_, 2, {"other", "second", 0, 0, 2.5, true});
  const QString path = dir_.filePath("case1.csv");
  TTalvoAI1F& w = main();
  openCase(1, 1);

  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Utf8}};
  w.actExport->trigger();
  ASSERT_EQ(dialogs_.fileRequests.size(), 1);
  const FileDialogOptions& save = dialogs_.fileRequests[0];
  EXPECT_EQ(save.fileName, "Project=1Case=1SetWeight");
  EXPECT_EQ(save.defaultExtension, "CSV");
  EXPECT_EQ(save.filter, "CSV(カンマ区切り)(*.CSV)|*.CSV");
  EXPECT_EQ(askedTexts(), QStringList{"エクスポートが完了しました。"});
  const QByteArray written = contents(path);
  EXPECT_TRUE(written.startsWith("\xEF\xBB\xBFprojectid,1,caseid,1\r\nProj\r\nProjectName,"));
  EXPECT_EQ(w.statusText(1), "");

  // The same file again: asked first, and No leaves it as it was.
  startOver();
  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Ansi}};
  dialogs_.answers = {MessageAnswer::No};
  w.actExport->trigger();
  EXPECT_EQ(askedTexts(), QStringList{"上書きしますか。"});
  EXPECT_EQ(contents(path), written);

  startOver();
  openCase(1, 2);
  EXPECT_EQ(w.EdProject->text(), "other");
  dialogs_.files = {path};
  dialogs_.answers = {MessageAnswer::Yes};
  w.actImport->trigger();
  ASSERT_EQ(dialogs_.fileRequests.size(), 1);
  EXPECT_EQ(dialogs_.fileRequests[0].title, "CSV file");
  EXPECT_EQ(dialogs_.fileRequests[0].filter, "CSVファイル(*.csv)|*.csv|全ファイル(*.*)|*.*");
  // The stored case's names are named in the question: the file's replace them.
  EXPECT_EQ(
      askedTexts(),
      QStringList({"プロジェクトID=1ケースID=2に設定と係数データをインポートします。\n"
                   "このケースのプロジェクト名「other」、ケース名「second」と入出力の項目名は、"
                   "ファイルの名称に置き換わります。",
                   "インポートが完了しました。"}));
  EXPECT_EQ(w.EdProject->text(), "A B");
  EXPECT_EQ(w.Edcase->text(), "first");
  EXPECT_EQ(w.nvL[0]->value(), 11);
  EXPECT_EQ(w.statusText(1), "");
  expectSameRows("NNW", caseRows(procf_, "NNW", 1), caseRows(procf_, "NNW", 2));
  expectSameRows("InNormalize", caseRows(procf_, "InNormalize", 1),
                 caseRows(procf_, "InNormalize", 2));
}

TEST_P(SettingsFileWindowTest, ChecksAnswersAndRefusalsLeaveTheCase) {
  TTalvoAI1F& w = main();
  openCase(0, 1);
  w.actExport->trigger();
  w.actImport->trigger();
  openCase(1, 0);
  w.actImport->trigger();
  EXPECT_EQ(askedTexts(), QStringList({"プロジェクト番号が選択されていません。",
                                       "プロジェクト番号が選択されていません。",
                                       "ケース番号が選択されていません。"}));
  EXPECT_TRUE(dialogs_.fileRequests.isEmpty());

  makeCase(procf_, 2);
  openCase(1, 2);

  // A name with a comma is written quoted.
  startOver();
  w.EdProject->setText("A,B");
  const QString quotedPath = dir_.filePath("quoted.csv");
  dialogs_.textFiles = {TextSaveChoice{quotedPath, TextEncoding::Ansi}};
  w.actExport->trigger();
  EXPECT_EQ(askedTexts(), QStringList{"エクスポートが完了しました。"});
  EXPECT_TRUE(contents(quotedPath).contains("\r\n\"A,B\",first,"));
  // The export saved the window's case first, as the save command does.
  EXPECT_EQ(scalar("select ProjectName from Proj where CaseID = 2").toString(), "A,B");
  run("update Proj set ProjectName = 'A B' where CaseID = 2");
  openCase(1, 2);
  const QStringList before = caseSnapshot(procf_, 2);

  startOver();
  const QString missing = dir_.filePath("none.csv");
  dialogs_.files = {missing};
  w.actImport->trigger();
  EXPECT_EQ(askedTexts(), QStringList{missing + "が見つかりません、設定してください。"});

  const QString bad = dir_.filePath("bad.csv");
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "projectid,1,caseid,1\r\nProj\r\nProjectName,CaseName\r\nX,Y\r\nInNormalize\r\n"
        "InRange,X1a\r\n0,0.5\r\nOutNormalize\r\nOutRange,Z1a\r\n0,1\r\nNNX\r\n");
  }
  // Answered No: the file is not read.
  startOver();
  dialogs_.files = {bad};
  w.actImport->trigger();
  EXPECT_EQ(askedTexts(),
            QStringList{"プロジェクトID=1ケースID=2に設定と係数データをインポートします。\n"
                        "このケースのプロジェクト名「A B」、ケース名「first」と入出力の項目名は、"
                        "ファイルの名称に置き換わります。"});

  startOver();
  dialogs_.files = {bad};
  dialogs_.answers = {MessageAnswer::Yes};
  w.actImport->trigger();
  ASSERT_EQ(dialogs_.asked.size(), 2);
  EXPECT_EQ(dialogs_.asked[1].kind, MessageKind::Error);
  EXPECT_TRUE(
      dialogs_.asked[1].text.startsWith("ファイルから入力重み係数(W)データが読めません。\n11行目"))
      << dialogs_.asked[1].text.toStdString();
  EXPECT_EQ(caseSnapshot(procf_, 2), before);
  EXPECT_EQ(w.EdProject->text(), "A B");
}

// Imported into a case number that has no row yet: the case is made from the file and shown
// with the file's network, and saving it keeps that network.
TEST_P(SettingsFileWindowTest, ImportIntoANewCaseShowsTheFilesNetwork) {
  makeCase(procf_, 1);
  const QString path = dir_.filePath("case1.csv");
  TTalvoAI1F& w = main();
  openCase(1, 1);
  dialogs_.textFiles = {TextSaveChoice{path, TextEncoding::Ansi}};
  w.actExport->trigger();

  startOver();
  openCase(1, 5);
  EXPECT_EQ(w.nvL[0]->value(), 2);  // the no-row values
  dialogs_.files = {path};
  dialogs_.answers = {MessageAnswer::Yes};
  w.actImport->trigger();
  EXPECT_EQ(askedTexts().value(1), "インポートが完了しました。");
  EXPECT_EQ(w.nvnmax->value(), 12);
  EXPECT_EQ(w.nvHlayer->value(), 2);
  EXPECT_EQ(w.nvL[0]->value(), 11);
  EXPECT_EQ(w.nvL[1]->value(), 3);
  EXPECT_EQ(w.nvZnode->value(), 2);
  EXPECT_EQ(w.EdProject->text(), "A B");
  EXPECT_FALSE(w.caseEdited());

  startOver();
  QTest::mouseClick(w.btsave, Qt::LeftButton);
  EXPECT_EQ(askedTexts(), QStringList{"プロジェクトID=1 ケースID=5を保存しました。"});
  const std::optional<CaseSettings> saved = readCase(procf_, 1, 5);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->inputs, 12);
  EXPECT_EQ(saved->hiddenNodes, (std::array<double, limits::kHiddenLayers>{11, 3, 0}));
  EXPECT_EQ(saved->outputs, 2);
  expectSameRows("NNW", caseRows(procf_, "NNW", 1), caseRows(procf_, "NNW", 5));
}

TALVO_INSTANTIATE_BACKENDS(SettingsFileWindowTest);

}  // namespace
}  // namespace talvo::test
