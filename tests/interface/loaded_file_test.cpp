// The data interface window offscreen with two users on one database: it shows which file the
// shared original data holds and for which project, refuses to convert another project's file
// before it saves the page or asks anything, and converts once the project's file is loaded again
// or the loaded data is taken on deliberately (既存オリジナルデータ使用).
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "intake/conversion.h"
#include "intake/item_mapping.h"
#include "intake/original_load.h"
#include "tests/support/data_module_fixture.h"
#include "ui/controls/elided_label.h"
#include "ui/interface/interface_window.h"

namespace talvo {
namespace {

const QByteArray kSiteA =
    "Time,Demand,Temp\r\n2024/01/01 00:00:00,512.5,7.2\r\n2024/01/01 01:00:00,493.6,5.3\r\n"
    "2024/01/01 02:00:00,482.1,5.3\r\n2024/01/01 03:00:00,470.4,4.9\r\n"
    "2024/01/01 04:00:00,468.0,4.1\r\n2024/01/01 05:00:00,480.2,3.8\r\n";
const QByteArray kSiteB =
    "Time,Demand,Temp\r\n2024/01/01 00:00:00,341.7,9.2\r\n2024/01/01 01:00:00,329.1,8.3\r\n"
    "2024/01/01 02:00:00,321.4,8.0\r\n2024/01/01 03:00:00,313.6,7.9\r\n"
    "2024/01/01 04:00:00,312.0,7.1\r\n2024/01/01 05:00:00,320.1,6.8\r\n";

using Rows = std::vector<std::vector<QVariant>>;

const QString kLearningRows =
    "select * from NNI where ProjectID = 5 order by DataID, GroupID, Range";

class LoadedFileWindowTest : public testsupport::WindowDataModuleTest {
 protected:
  void SetUp() override {
    WindowDataModuleTest::SetUp();
    if (!db_) return;
    run("insert into operator (OpId,OpLev,Oppass,OpName,OpEName,OpDiv,OpeBy,Opetime,Dflag) "
        "values (2,'111','two','二郎','Jiro','d',1,'2024/01/01 00:00:00',0)");
    for (const int p : {5, 6})
      run(QString("insert into Proj (ProjectID,CaseID,ProjectName) values (%1,1,'p%1')").arg(p));
    dataModule_.login.loginid = 1;
    testsupport::connectDataModule(other_, *db_);
    other_.login.loginid = 2;
    siteA_ = writeFile("siteA.csv", kSiteA);
    siteB_ = writeFile("siteB.csv", kSiteB);

    // User 1's project 5 on site A, converted once, as the window leaves it.
    ASSERT_EQ(load(dataModule_, siteA_, 5).status, LoadOutcome::Status::Loaded);
    MappingPage in;
    in[0] = {"", "Demand", 0, kUnitHour};
    in[1] = {"", "Temp", 0, kUnitHour};
    ASSERT_TRUE(setvalue(dataModule_, 5, true, 0, in, true));
    MappingPage out;
    out[0] = {"", "Demand", 1, kUnitHour};
    ASSERT_TRUE(setvalue(dataModule_, 5, false, 0, out, true));
    ConversionRequest rq;
    rq.project = 5;
    rq.settings = *readnnorgset(dataModule_, 5);
    ASSERT_EQ(convertOriginalData(dataModule_, rq, host_).status,
              ConversionOutcome::Status::Converted);
    converted_ = state();
    learningRows_ = rows(kLearningRows);
    dialogs_.asked.clear();

    window_ = std::make_unique<InterfaceWindow>();
    window_->mainProject = 5;
  }
  void TearDown() override {
    window_.reset();
    other_.connection.close();
    WindowDataModuleTest::TearDown();
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    return testsupport::writeFileIn(dir_, name, bytes);
  }

  LoadOutcome load(DataModule& user, const QString& path, qint64 project) {
    const HeaderOutcome h = readOriginalHeader(user, path, project, host_);
    return loadOriginalData(user, path, h.names, "Time", project, host_, OriginalSettings{});
  }

  Rows state() {
    Rows all;
    for (const char* sql :
         {"select * from NNI where ProjectID = 5 order by DataID, GroupID, Range",
          "select * from NNO where ProjectID = 5 order by DataID, GroupID, Range",
          "select * from InNormalize where ProjectID = 5 order by CaseID, InRange",
          "select * from OutNormalize where ProjectID = 5 order by CaseID, OutRange",
          "select * from NNORGIN where ProjectID = 5 order by InRange",
          "select * from NNORGOUT where ProjectID = 5 order by OutRange",
          "select * from NNORGSET where ProjectID = 5"}) {
      const Rows part = rows(sql);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  QString status() const { return window_->StatusBar1->text(); }

  QTemporaryDir dir_;
  HeadlessHost host_;
  DataModule other_;
  QString siteA_, siteB_;
  Rows converted_;
  Rows learningRows_;
  std::unique_ptr<InterfaceWindow> window_;
};

// On opening, the status line names the loaded file and the project it was loaded for; when it
// is another project's file it says that converting needs the project's own file again.
TEST_P(LoadedFileWindowTest, OpeningShowsWhichFileIsLoadedAndForWhom) {
  window_->FormShow();
  EXPECT_TRUE(status().contains(siteA_)) << status().toStdString();
  EXPECT_TRUE(status().contains("プロジェクト 5 の読込")) << status().toStdString();

  ASSERT_EQ(load(other_, siteB_, 6).status, LoadOutcome::Status::Loaded);
  window_->FormShow();
  for (const QString& part : {siteB_, QString("プロジェクト 6 の読込"), QString("二郎"), siteA_,
                              QString("「CSV読込」で")})
    EXPECT_TRUE(status().contains(part)) << status().toStdString();
  // The form still shows the project's own settings.
  EXPECT_EQ(window_->EdOrgFile->text(), siteA_);
}

// 変換 on another project's file: one error box naming both files, no overwrite question, the
// edited page not saved and the learning data untouched. After CSV読込 of the project's own file
// the same press converts.
TEST_P(LoadedFileWindowTest, ConvertingAnotherProjectsFileIsRefusedBeforeAnythingIsSaved) {
  ASSERT_EQ(load(other_, siteB_, 6).status, LoadOutcome::Status::Loaded);
  window_->FormShow();
  window_->edname[0]->setText("Kion");  // an edit the conversion would save first
  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::Yes};
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  ASSERT_EQ(dialogs_.asked.size(), 1);
  const ScriptedDialogs::Asked& box = dialogs_.asked.first();
  EXPECT_EQ(box.kind, MessageKind::Error);
  for (const QString& part : {siteA_, siteB_, QString("プロジェクト 6")})
    EXPECT_TRUE(box.text.contains(part)) << box.text.toStdString();
  EXPECT_EQ(status(), box.text);
  EXPECT_EQ(state(), converted_);
  EXPECT_TRUE(window_->btconvert->isEnabled());

  dialogs_.files = {siteA_};
  QTest::mouseClick(window_->BtCSVFolder, Qt::LeftButton);
  QTest::mouseClick(window_->btOrgread, Qt::LeftButton);
  dialogs_.asked.clear();
  dialogs_.answers = {MessageAnswer::Yes, MessageAnswer::Ok};
  window_->edname[0]->setText("Kion");
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  EXPECT_TRUE(status().startsWith("Talvo AI データ変換終了")) << status().toStdString();
  EXPECT_EQ(scalar("select X1name from InNormalize where ProjectID = 5 and CaseID = 1").toString(),
            "Kion");
  // Site A's rows again, as the first conversion wrote them.
  EXPECT_EQ(rows(kLearningRows), learningRows_);
}

// 既存オリジナルデータ使用 takes the loaded data on deliberately: the project's settings then name
// the file it came from, and the conversion goes ahead.
TEST_P(LoadedFileWindowTest, UsingTheLoadedDataNamesItsFile) {
  ASSERT_EQ(load(other_, siteB_, 6).status, LoadOutcome::Status::Loaded);
  window_->FormShow();
  ASSERT_TRUE(window_->cbpredata->isEnabled());
  window_->cbpredata->click();
  EXPECT_EQ(window_->EdOrgFile->text(), siteB_);
  EXPECT_EQ(scalar("select datafile from NNORGSET where ProjectID = 5").toString(), siteB_);
  dialogs_.answers = {MessageAnswer::Yes, MessageAnswer::Ok};
  QTest::mouseClick(window_->btconvert, Qt::LeftButton);
  EXPECT_TRUE(status().startsWith("Talvo AI データ変換終了")) << status().toStdString();
  // Site B's demand is two thirds of site A's: the learning rows are its own now.
  EXPECT_NE(state(), converted_);
}

TALVO_INSTANTIATE_BACKENDS(LoadedFileWindowTest);

}  // namespace
}  // namespace talvo
