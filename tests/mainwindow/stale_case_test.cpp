// Two users on one case: the main window of user 1 reads a case, user 2 saves, deletes or first
// creates it on a connection of its own, and user 1's save, export or learning run asks before it
// stores the window's settings over the row. The window's own saves never ask.
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>

#include "store/case_record.h"
#include "store/case_store.h"
#include "tests/support/app_fixture.h"
#include "tests/support/learning_rows.h"
#include "util/format.h"

namespace talvo::test {
namespace {

const QString kSavedCase51 = QStringLiteral("プロジェクトID=5 ケースID=1を保存しました。");

class StaleCaseTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (!db_ || HasFatalFailure()) return;
    insertOperator(2, "111", "2", "Suzuki");
    insertCase(5, 1);
    loginThroughWindow(1, "507193");
  }

  // Saved by operator 1 at a time long past: learning rate 0.001, 1000 loops.
  void insertCase(int project, int caseId) {
    run(QString("insert into Proj (ProjectID,ProjectName,CaseID,CaseName,InputNode,HLayer,H1node,"
                "OutputNode,LearnRatio,LearnLoop,Wini,Updatedate,Regidate,UpdateOpe,RegiOpe) "
                "values (%1,'需要',%2,'基本',2,1,2,1,0.001,1000,0.5,'2024/05/06 07:08:09',"
                "'2024/05/06 07:08:09',1,1)")
            .arg(project)
            .arg(caseId));
  }

  void openCase(int project, int caseId) {
    main().nvproject->setValue(project);
    main().nvcase->setValue(caseId);
    main().readproj();
  }

  // User 2 on a connection of its own, as another program on another machine.
  void asOtherUser(const std::function<void(TPROCF&)>& work) {
    TPROCF other;
    testsupport::connectDataModule(other, *db_);
    work(other);
    other.zrkdb.close();
  }

  // User 2 reads the case (a new one: a small network) and saves it with its learning rate.
  void otherUserSaves(int project, int caseId, double rate) {
    asOtherUser([&](TPROCF& other) {
      // A new case's settings are a small network.
      CaseSettings s = loadCase(other, project, caseId).value_or(CaseSettings{});
      s.learnRatio = rate;
      s.projectName = "需要";
      s.caseName = "基本";
      qint64 p = project, c = caseId;
      QString error;
      talvosave(other, s, p, c, error, 2);
      ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    });
  }

  double stored(const char* column, int project = 5, int caseId = 1) {
    return number(QString("select %1 from Proj where ProjectID = %2 and CaseID = %3")
                      .arg(column)
                      .arg(project)
                      .arg(caseId));
  }

  QString storedTime(int project, int caseId) {
    const std::optional<StoredStamp> s = readCaseStamp(procf_, project, caseId);
    return s ? formatDateTime("yyyy/mm/dd hh:nn:ss", s->stamp.updated) : QString();
  }

  // The questions about another user's change among what the window asked.
  QStringList staleQuestions() const {
    QStringList found;
    for (const ScriptedDialogs::Asked& a : dialogs_.asked)
      if (a.buttons == MessageButtons::OverwriteReloadCancel) found << a.text;
    return found;
  }

  void save() { QTest::mouseClick(main().btsave, Qt::LeftButton); }
};

// Each answer to the question, after user 2 changed the rate of the case user 1 shows and user 1
// changed the loops: only overwrite stores the window's settings, reload shows user 2's, and
// cancel keeps both the row and the edits, so the next save asks again.
struct AnswerRow {
  const char* name;
  MessageAnswer answer;
  double storedRate, storedLoops;
  double shownRate, shownLoops;
  bool asksAgain;
};

const AnswerRow kAnswers[] = {
    {"overwrite", MessageAnswer::Yes, 0.001, 5000, 0.001, 5000, false},
    {"reload", MessageAnswer::No, 0.4, 1000, 0.4, 1000, false},
    {"cancel", MessageAnswer::Cancel, 0.4, 1000, 0.001, 5000, true},
};

TEST_P(StaleCaseTest, EachAnswerToAChangedCaseDoesWhatItSays) {
  for (const AnswerRow& row : kAnswers) {
    SCOPED_TRACE(row.name);
    run("delete from Proj");
    insertCase(5, 1);
    TTalvoAI1F& w = main();
    openCase(5, 1);
    w.nvclp->setValue(5000);
    otherUserSaves(5, 1, 0.4);
    const QString when = storedTime(5, 1);
    dialogs_.asked.clear();
    dialogs_.answers = {row.answer};
    save();

    ASSERT_EQ(staleQuestions(), QStringList{"ケース 5/1 は " + when +
                                            " に 2 (Suzuki) が変更しました。この画面の設定で上書き"
                                            "しますか"});
    EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Confirmation);
    EXPECT_EQ(stored("LearnRatio"), row.storedRate);
    EXPECT_EQ(stored("LearnLoop"), row.storedLoops);
    EXPECT_EQ(stored("UpdateOpe"), row.answer == MessageAnswer::Yes ? 1 : 2);
    EXPECT_EQ(w.nveata->value(), row.shownRate);
    EXPECT_EQ(w.nvclp->value(), row.shownLoops);

    // The next save: asked again only when nothing was settled.
    dialogs_.asked.clear();
    save();
    if (row.asksAgain) {
      EXPECT_EQ(staleQuestions().size(), 1);
      EXPECT_EQ(stored("LearnLoop"), 1000);
    } else {
      EXPECT_EQ(askedTexts(), QStringList{kSavedCase51});
    }
  }
}

// Every way the row can differ from what was read, each overwritten with the window's settings.
struct ChangeRow {
  const char* name;
  int caseId;
  // Done by user 2 after user 1 read the case.
  std::function<void()> change;
  QString question;  // %T: the row's time stamp before the save
};

TEST_P(StaleCaseTest, EveryChangeSinceTheReadIsNamedAndCanBeOverwritten) {
  const ChangeRow rows[] = {
      // The stamp keeps whole seconds: a save within the same second differs in its operator.
      {"saved_in_the_same_second", 1,
       [this] {
         run("update Proj set LearnRatio = 0.4, UpdateOpe = 2 where ProjectID = 5 and CaseID = 1");
       },
       "ケース 5/1 は 2024/05/06 07:08:09 に 2 (Suzuki) が変更しました。この画面の設定で上書きしま"
       "すか"},
      {"saved_by_an_operator_since_removed", 1,
       [this] {
         run("update Proj set Updatedate = '2024/05/06 07:08:10', UpdateOpe = 7 where ProjectID "
             "= 5 and CaseID = 1");
       },
       "ケース 5/1 は 2024/05/06 07:08:10 に 7 が変更しました。この画面の設定で上書きしますか"},
      {"deleted", 1, [this] { asOtherUser([](TPROCF& other) { talvodel(other, 5, 1); }); },
       "ケース 5/1 は他のユーザーが削除しました。この画面の設定で保存し直しますか"},
      // A new case shown, then created by user 2 first: its row names its creator.
      {"created_first", 2, [this] { otherUserSaves(5, 2, 0.4); },
       "ケース 5/2 は %T に 2 (Suzuki) が作成しました。この画面の設定で上書きしますか"},
  };
  for (const ChangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    run("delete from Proj");
    insertCase(5, 1);
    TTalvoAI1F& w = main();
    openCase(5, row.caseId);
    w.nvclp->setValue(5000);
    w.nveata->setValue(0.02);
    row.change();
    const QString question = QString(row.question).replace("%T", storedTime(5, row.caseId));
    dialogs_.asked.clear();
    dialogs_.answers = {MessageAnswer::Yes};
    save();
    EXPECT_EQ(staleQuestions(), QStringList{question});
    EXPECT_EQ(stored("LearnLoop", 5, row.caseId), 5000);
    EXPECT_EQ(stored("LearnRatio", 5, row.caseId), 0.02);
    EXPECT_EQ(w.nvclp->value(), 5000);
  }
}

// A case deleted by user 2 and read again: a new case's defaults, nothing saved.
TEST_P(StaleCaseTest, ReloadingADeletedCaseShowsANewCase) {
  TTalvoAI1F& w = main();
  openCase(5, 1);
  w.nvclp->setValue(5000);
  asOtherUser([](TPROCF& other) { talvodel(other, 5, 1); });
  dialogs_.answers = {MessageAnswer::No};
  save();
  EXPECT_EQ(staleQuestions().size(), 1);
  EXPECT_EQ(number("select count(*) from Proj"), 0);
  EXPECT_EQ(w.nvclp->value(), CaseSettings{}.loops);
  EXPECT_EQ(w.Edcase->text(), "");
}

// The window's own saves: the save the settings export makes first (the row read was saved
// long ago, or is not there yet), then saves one right after another. None is taken for
// another user's.
TEST_P(StaleCaseTest, OwnSavesDoNotAsk) {
  TTalvoAI1F& w = main();
  QTemporaryDir dir;
  for (int caseId : {1, 3}) {
    SCOPED_TRACE(caseId);
    openCase(5, caseId);
    TextSaveChoice file;
    file.path = dir.filePath(QString("case%1.txt").arg(caseId));
    dialogs_.textFiles = {file};
    w.nvclp->setValue(4000);
    w.N1Click();
    EXPECT_EQ(stored("LearnLoop", 5, caseId), 4000);
    for (int loops : {2000, 3000}) {
      w.nvclp->setValue(loops);
      save();
      EXPECT_EQ(stored("LearnLoop", 5, caseId), loops);
    }
  }
  EXPECT_EQ(staleQuestions(), QStringList{});
}

// The export saves the case first: from a stale window it asks like the save, and a cancel
// stores nothing and writes no file.
TEST_P(StaleCaseTest, ExportFromAStaleWindowAsks) {
  TTalvoAI1F& w = main();
  QTemporaryDir dir;
  openCase(5, 1);
  w.nvclp->setValue(5000);
  otherUserSaves(5, 1, 0.4);
  TextSaveChoice file;
  file.path = dir.filePath("case.txt");
  dialogs_.textFiles = {file};
  dialogs_.answers = {MessageAnswer::Cancel};
  w.N1Click();
  EXPECT_EQ(staleQuestions().size(), 1);
  EXPECT_EQ(stored("LearnLoop"), 1000);
  EXPECT_EQ(stored("LearnRatio"), 0.4);
  EXPECT_FALSE(QFile::exists(file.path));
}

// A learning run from a stale window asks before it starts: cancel and reload learn nothing;
// overwrite learns with the window's settings and stores them, asking once.
struct LearnRow {
  const char* name;
  const char* button;  // "btCalc" or "bt24h"
  MessageAnswer answer;
  bool learns;
  double storedRate;
  double shownRate;
};

TEST_P(StaleCaseTest, LearningFromAStaleWindowAsksFirst) {
  const LearnRow rows[] = {
      {"one_group_cancel", "btCalc", MessageAnswer::Cancel, false, 0.4, 0.1},
      {"one_group_overwrite", "btCalc", MessageAnswer::Yes, true, 0.1, 0.1},
      {"all_groups_cancel", "bt24h", MessageAnswer::Cancel, false, 0.4, 0.1},
      {"all_groups_reload", "bt24h", MessageAnswer::No, false, 0.4, 0.4},
  };
  insertSamples(procf_, 1, 7, 30);
  TTalvoAI1F& w = main();
  for (const LearnRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* table : {"Proj", "NNW", "NNC", "NNV", "NND"})
      run(QString("delete from %1").arg(table));
    setLearningFields(7, 30, 20);
    save();  // case 1/1 as user 1 stores it
    otherUserSaves(1, 1, 0.4);
    dialogs_.asked.clear();
    dialogs_.answers = {row.answer};
    QPushButton* button = QString(row.button) == "btCalc" ? w.btCalc : w.bt24h;
    QTest::mouseClick(button, Qt::LeftButton);

    const QStringList questions = staleQuestions();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith("ケース 1/1 は ")) << questions[0].toStdString();
    EXPECT_TRUE(
        questions[0].endsWith(" に 2 (Suzuki) が変更しました。この画面の設定で学習し、"
                              "上書きしますか"))
        << questions[0].toStdString();
    EXPECT_EQ(!storedGroups(procf_).empty(), row.learns);
    EXPECT_EQ(stored("LearnRatio", 1, 1), row.storedRate);
    EXPECT_EQ(w.nveata->value(), row.shownRate);
  }
}

TALVO_INSTANTIATE_BACKENDS(StaleCaseTest);

}  // namespace
}  // namespace talvo::test
