// Login checks, rights levels and the registration window on a real database.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "operators/operator_store.h"
#include "tests/support/app_fixture.h"
#include "ui/controls/caption_button.h"

namespace talvo::test {
namespace {

class LoginTest : public AppTest {
 protected:
  // Presses the dialog's login button and returns the warning shown, empty when it closed.
  QString tryLogin(double opid, const QString& password) {
    // Table-driven tests compare this single string, so a silent refusal gives "?" and can never
    // match the empty string of an accepted login.
    LoginDialog& dialog = windows().loginF;
    dialogs_.asked.clear();
    // The result is reset so that Accepted from an earlier attempt in the same test cannot make a
    // refused attempt look as if it closed the dialog.
    dialog.setResult(0);
    dialog.nvOpid->setValue(opid);
    dialog.edoppass->setText(password);
    QTest::mouseClick(dialog.btopesave, Qt::LeftButton);
    if (dialogs_.asked.isEmpty()) return dialog.result() == QDialog::Accepted ? "" : "?";
    // Only the first message is returned; the kind check still fails the test when a box other
    // than a warning appears, while its text is compared by the caller.
    EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Warning);
    return dialogs_.asked[0].text;
  }
};

// Rows run in order on one database. Each row clears the login state first, so nameAfter shows
// what that attempt alone left. Only the last, accepted row leaves operator 5 logged in, which the
// checks after the loop read.
TEST_P(LoginTest, ChecksInOrder) {
  insertOperator(5, "110000", "Secret9", "鈴木");
  insertOperator(6, "111", "gone", "退職者", 1);
  struct Row {
    const char* name;
    double opid;
    QString password;
    QString message;
    QString nameAfter;
  };
  const Row rows[] = {
      {"number 0", 0, "Secret9", "コードが入力されていません。", ""},
      {"three characters", 5, "Sec", "パスワードを入力してください。", ""},
      {"unknown number", 77, "Secret9", "コードが間違っています。", ""},
      {"wrong password keeps the name", 5, "secret9", "パスワードが間違っています。", "鈴木"},
      {"deleted operator", 6, "gone", "コードが間違っています。", ""},
      {"accepted", 5, "Secret9", "", "鈴木"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    loginState() = LoginState{};
    EXPECT_EQ(tryLogin(row.opid, row.password), row.message);
    // The wrong-password row expects the name to be filled, so the operator's row is read and the
    // name set before the password is compared.
    EXPECT_EQ(loginState().loginname, row.nameAfter);
  }
  EXPECT_EQ(loginState().loginid, 5);
  // The rights string "110000" gives level 2, in line with Rights.LevelFromRightsString, where
  // "110" gives 2.
  EXPECT_EQ(loginState().loginlevel, 2);
}

TEST_P(LoginTest, MasterLoginNeedsNoOperatorRow) {
  windows();  // the main window clears the login state when it is created
  // The name is set after the windows exist, because creating the main window clears the login
  // state; the last check shows the master login leaves the name as it was.
  loginState().loginname = "前の人";
  run("delete from operator");
  EXPECT_EQ(tryLogin(731, "kzr_4096"), "");
  EXPECT_EQ(loginState().loginid, 731);
  EXPECT_EQ(loginState().loginlevel, 1);
  EXPECT_EQ(loginState().loginname, "前の人");
  // A master password that differs in its last character gets the unknown-number message, not the
  // wrong-password one.
  EXPECT_EQ(tryLogin(731, "kzr_4097"), "コードが間違っています。");
}

// The login by keyboard alone: Enter moves from the number to the password and logs in from
// there; a refused password keeps the dialog open. Tab reaches the button, Space presses it.
TEST_P(LoginTest, KeyboardAloneLogsIn) {
  LoginDialog& dialog = windows().loginF;
  // Key clicks and focusWidget need an active window; the wait fails the test at once instead of
  // letting the focus checks read a stale widget.
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  dialog.nvOpid->setFocus();
  QTest::keyClicks(dialog.nvOpid, "1");
  QTest::keyClick(dialog.nvOpid, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), dialog.edoppass);
  QTest::keyClicks(dialog.edoppass, "wrong1");
  QTest::keyClick(dialog.edoppass, Qt::Key_Return);
  // The single-element list means exactly one message was shown for the refused password.
  EXPECT_EQ(askedTexts(), QStringList{"パスワードが間違っています。"});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(loginState().loginid, 0);
  EXPECT_EQ(dialog.edoppass->echoMode(), QLineEdit::Password);

  // The field is cleared first because keyClicks appends to the text already typed.
  dialog.edoppass->clear();
  QTest::keyClicks(dialog.edoppass, "507193");
  QTest::keyClick(dialog.edoppass, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.btopesave);
  QTest::keyClick(dialog.btopesave, Qt::Key_Space);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(loginState().loginid, 1);

  // The state and the dialog result are reset, so the Accepted checked below can only come from
  // this Enter in the password field.
  loginState() = LoginState{};
  dialog.setResult(0);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  dialog.nvOpid->setValue(1);
  dialog.edoppass->setText("507193");
  dialog.edoppass->setFocus();
  QTest::keyClick(dialog.edoppass, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(loginState().loginid, 1);
}

// The rows show the rule: a '1' in the third character gives level 1, otherwise a '1' in the
// second gives 2, otherwise 3. For example "1x1000" gives 1 and "11" gives 2; short or empty
// strings are read without failing, and "" gives 3.
TEST(Rights, LevelFromRightsString) {
  struct Row {
    const char* rights;
    int level;
  };
  for (const Row& row : {Row{"111", 1}, Row{"110", 2}, Row{"100", 3}, Row{"000", 3}, Row{"101", 1},
                         Row{"11", 2}, Row{"", 3}, Row{"1x1000", 1}}) {
    SCOPED_TRACE(row.rights);
    EXPECT_EQ(levelFromRights(row.rights), row.level);
  }
}

class RegistrationTest : public AppTest {
 protected:
  OperatorRegistration& form() { return windows().operegiF; }
  // Shows the window as the operator button does and runs `act` while it is up.
  void withWindowOpen(const std::function<void(OperatorRegistration&)>& act) {
    // The callback is registered before the click that opens the window. It closes the window even
    // when the cast fails and act is skipped, so the click can return; in that case none of act's
    // expectations run.
    whenModal([&act](QWidget* dialog) {
      auto* f = qobject_cast<OperatorRegistration*>(dialog);
      if (f) act(*f);
      dialog->close();
    });
    QTest::mouseClick(main().btOpe, Qt::LeftButton);
  }
  // A linear scan that compares opid as a double and returns -1 when the number is absent; callers
  // check the result with ASSERT_GE before they use it.
  int listRowOf(OperatorRegistration& f, double opid) {
    for (int r = 0; r < f.dbgope->model()->rowCount(); ++r)
      if (f.listValue(r, "opid").toDouble() == opid) return r;
    return -1;
  }
};

TEST_P(RegistrationTest, SavingWritesTheRightsStringAndTheOperatorCanLogIn) {
  loginThroughWindow(1, "507193");
  withWindowOpen([this](OperatorRegistration& f) {
    EXPECT_TRUE(f.btopesave->isEnabled());
    f.opeini();
    f.nvOpid->setValue(5);
    QTest::mouseClick(f.cblev[1], Qt::LeftButton);  // learning
    f.edName->setText("佐藤");
    f.edEname->setText("O'Hara");  // not checked: stored as typed
    f.edDIVname->setText("開発");
    f.edoppass->setText("pw55");
    QTest::mouseClick(f.btopesave, Qt::LeftButton);
    const int r = listRowOf(f, 5);
    ASSERT_GE(r, 0);
    // The list shows the rights as the six-character string that was saved, and opeby as operator
    // 1, who is logged in.
    EXPECT_EQ(f.listValue(r, "oplev").toString(), "110000");
    EXPECT_EQ(f.listValue(r, "opeby").toString(), "1");
  });
  EXPECT_TRUE(dialogs_.asked.isEmpty());
  // The row is read back through the test's own connection, so this check does not rely on the
  // window's list.
  db::Query q(dataModule_.connection);
  q.setSql("select * from operator where opid = 5");
  q.open();
  EXPECT_EQ(q.asString("OpEName"), "O'Hara");
  EXPECT_EQ(q.asString("OpLev"), "110000");
  q.close();

  QTest::mouseClick(main().btLogin, Qt::LeftButton);  // logout
  // The new operator logs in with the saved password and gets level 2 from the stored rights
  // string.
  loginThroughWindow(5, "pw55");
  EXPECT_EQ(loginState().loginid, 5);
  EXPECT_EQ(loginState().loginlevel, 2);
}

TEST_P(RegistrationTest, RegistrationRightTicksTheOthers) {
  OperatorRegistration& f = form();
  f.opeini();
  f.show();
  // Ticking the box at index 2 also ticks indexes 1 and 0. The second click shows that unticking
  // it does not untick the others.
  QTest::mouseClick(f.cblev[2], Qt::LeftButton);
  EXPECT_TRUE(f.cblev[1]->isChecked());
  EXPECT_TRUE(f.cblev[0]->isChecked());
  QTest::mouseClick(f.cblev[2], Qt::LeftButton);
  EXPECT_TRUE(f.cblev[1]->isChecked());  // unticking changes no other box
  EXPECT_FALSE(f.cblev[0]->isEnabled());
  EXPECT_FALSE(f.cblev[3]->isVisible());
  f.close();
}

TEST_P(RegistrationTest, DeletedOperatorStaysListedButCannotLogIn) {
  insertOperator(8, "110", "pw88", "田中");
  loginThroughWindow(1, "507193");
  withWindowOpen([this](OperatorRegistration& f) {
    const int r = listRowOf(f, 8);
    ASSERT_GE(r, 0);
    // Selecting a list row loads its fields into the form, including the password and the
    // registering operator's name.
    f.dbgopeCellClick(r);
    EXPECT_EQ(f.edName->text(), "田中");
    EXPECT_EQ(f.edoppass->text(), "pw88");
    EXPECT_EQ(f.lbregope->text(), "管理者");
    EXPECT_EQ(f.lbregdate->text(), "2024-01-01 00:00:00");
    QTest::mouseClick(f.cbopedel, Qt::LeftButton);
    QTest::mouseClick(f.btopesave, Qt::LeftButton);
    // After the save the row is found again by number, and its delete flag is now "1" while it is
    // still listed.
    EXPECT_EQ(f.listValue(listRowOf(f, 8), "dflag").toString(), "1");
  });
  QTest::mouseClick(main().btLogin, Qt::LeftButton);  // logout
  dialogs_.asked.clear();
  loginThroughWindow(8, "pw88");
  // A deleted operator is refused with the same text as an unknown number, and no one is logged
  // in.
  EXPECT_EQ(askedTexts(), QStringList{"コードが間違っています。"});
  EXPECT_EQ(loginState().loginid, 0);
}

TEST_P(RegistrationTest, ViewedOperatorSavedUnderANewNumberIsANewOperator) {
  insertOperator(8, "110", "pw88", "田中");
  loginThroughWindow(1, "507193");
  withWindowOpen([this](OperatorRegistration& f) {
    f.dbgopeCellClick(listRowOf(f, 8));
    f.nvOpid->setFocus();
    f.nvOpid->setValue(9);
    f.nvOpidExit();  // no operator 9: the fields stay
    QTest::mouseClick(f.btopesave, Qt::LeftButton);
  });
  // The save inserts a second row under number 9 instead of renaming operator 8, so two rows now
  // share the name; the new row is not flagged deleted.
  EXPECT_EQ(number("select count(*) from operator where OpName = '田中'"), 2);
  EXPECT_EQ(number("select Dflag from operator where opid = 9"), 0);
}

TEST_P(RegistrationTest, SaveChecksInOrder) {
  struct Row {
    const char* name;
    std::function<void(OperatorRegistration&)> change;
    QString message;
  };
  const Row rows[] = {
      {"number 0", [](OperatorRegistration& f) { f.nvOpid->setValue(0); }, "操作員コードが0です。"},
      {"empty name", [](OperatorRegistration& f) { f.edName->clear(); }, "名前が空白です。"},
      {"quote in name", [](OperatorRegistration& f) { f.edName->setText("a'b"); },
       "名前に'は使用できません。"},
      {"comma in name", [](OperatorRegistration& f) { f.edName->setText("a,b"); },
       "名前に,は使用できません。"},
      {"short password", [](OperatorRegistration& f) { f.edoppass->setText("abc"); },
       "パスワードを4文字以上入力してください。"},
      {"quote in password", [](OperatorRegistration& f) { f.edoppass->setText("ab'cd"); },
       "パスワードに'は使用できません。"},
      {"comma in password", [](OperatorRegistration& f) { f.edoppass->setText("ab,cd"); },
       "パスワードに,は使用できません。"},
  };
  loginThroughWindow(1, "507193");
  withWindowOpen([&](OperatorRegistration& f) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // The valid base values are restored for every row, because the previous row's change would
      // otherwise remain; each save then has only its own row's fault.
      f.nvOpid->setValue(30);
      f.edName->setText("名前");
      f.edoppass->setText("good1");
      row.change(f);
      dialogs_.asked.clear();
      QTest::mouseClick(f.btopesave, Qt::LeftButton);
      // Exactly one message per save: the first check that fails stops the save, and the order is
      // number, then name, then password.
      EXPECT_EQ(askedTexts(), QStringList{row.message});
    }
  });
  // None of the refused saves wrote a row.
  EXPECT_EQ(number("select count(*) from operator where opid = 30"), 0);
}

// A save the database refuses (here a second operator of the same name under a unique index)
// is reported and leaves no transaction open.
TEST_P(RegistrationTest, ARefusedSaveIsReported) {
  // The unique index makes the database, and not the window's own checks, refuse a name that an
  // existing row already holds.
  run("create unique index operator_name on operator (OpName)");
  loginThroughWindow(1, "507193");
  withWindowOpen([&](OperatorRegistration& f) {
    f.nvOpid->setValue(1234);
    f.edName->setText("管理者");
    f.edoppass->setText("good1");
    dialogs_.asked.clear();
    QTest::mouseClick(f.btopesave, Qt::LeftButton);
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_EQ(dialogs_.asked[0].kind, MessageKind::Error);
    EXPECT_TRUE(dialogs_.asked[0].text.startsWith(
        "ユーザーNo.=1,234の保存に失敗しました。データベースに問題があります。\t\n"))
        << dialogs_.asked[0].text.toStdString();
    EXPECT_GT(dialogs_.asked[0].text.size(), 40);

    f.edName->setText("別の名前");  // accepted: nothing shown
    dialogs_.asked.clear();
    QTest::mouseClick(f.btopesave, Qt::LeftButton);
    EXPECT_TRUE(dialogs_.asked.isEmpty());
  });
  // One row for 1234 after both saves, and no transaction left open by the save that was refused.
  EXPECT_EQ(number("select count(*) from operator where opid = 1234"), 1);
  EXPECT_EQ(dataModule_.connection.transactionCount(), 0);
}

TEST_P(RegistrationTest, OnlyLevelOneMaySave) {
  insertOperator(4, "110", "pw44", "二");
  loginThroughWindow(4, "pw44");
  // The operator button is disabled for level 2; the window itself refuses as well.
  EXPECT_FALSE(main().btOpe->isEnabled());
  OperatorRegistration& f = form();
  f.show();
  EXPECT_FALSE(f.btopesave->isEnabled());
  f.nvOpid->setValue(31);
  f.edName->setText("x");
  f.edoppass->setText("good1");
  // The click handler is called directly, since the disabled button cannot be clicked; the handler
  // itself refuses and names the missing right.
  f.btopesaveClick();
  EXPECT_EQ(askedTexts(), QStringList{"データベース登録権限がありません。"});
  f.close();

  QTest::mouseClick(main().btLogin, Qt::LeftButton);  // logout
  dialogs_.asked.clear();
  // After logout, the same handler gives the login-first message instead.
  f.btopesaveClick();
  EXPECT_EQ(askedTexts(), QStringList{"ログイン後登録してください。"});
}

TALVO_INSTANTIATE_BACKENDS(LoginTest);
TALVO_INSTANTIATE_BACKENDS(RegistrationTest);

}  // namespace
}  // namespace talvo::test
