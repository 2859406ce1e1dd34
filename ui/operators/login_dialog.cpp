/*
 * Asks for an operator number and password and accepts the dialog only when checkLogin returns
 * Accepted; a database error or any other check result is shown as a message and leaves the dialog
 * open. Key handling is split between an event filter on the three controls and keyPressEvent:
 * Enter on the password field or the button logs in, and Enter anywhere else moves the focus
 * instead of closing the dialog.
 */
#include "ui/operators/login_dialog.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "datamodule/data_module.h"
#include "operators/login_state.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/num_edit.h"

namespace talvo {

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("loginF");
  setWindowTitle(QStringLiteral("ログイン"));
  setModal(true);
  if (theDataModule) Qrylogin = std::make_unique<db::Query>(theDataModule->connection);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(10);
  grid->addWidget(new QLabel(QStringLiteral("ユーザーNo."), this), 0, 0);
  nvOpid = new NumEdit(this);
  nvOpid->setObjectName("nvOpid");
  nvOpid->setDisplayFormat("#,##0");
  nvOpid->setMaxLength(6);
  nvOpid->setFixedWidth(120);
  grid->addWidget(nvOpid, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("パスワード"), this), 1, 0);
  edoppass = new QLineEdit(this);
  edoppass->setObjectName("edoppass");
  edoppass->setEchoMode(QLineEdit::Password);
  edoppass->setMaxLength(16);
  // With the input method off, the password field takes plain key input rather than composed text.
  edoppass->setAttribute(Qt::WA_InputMethodEnabled, false);
  edoppass->setFixedWidth(160);
  grid->addWidget(edoppass, 1, 1);
  btopesave = new CaptionButton(QStringLiteral("ログイン"), QString(), this);
  btopesave->setObjectName("btopesave");
  btopesave->setColor(QColor(166, 202, 240));
  btopesave->setMinimumSize(100, 30);
  grid->addWidget(btopesave, 2, 1, Qt::AlignRight);
  connect(btopesave, &CaptionButton::clicked, this, &LoginDialog::btopesaveClick);
  // Reached by Tab and pressed by Space or Enter, so that a login needs no mouse.
  btopesave->setFocusPolicy(Qt::StrongFocus);
  setTabOrder(nvOpid, edoppass);
  setTabOrder(edoppass, btopesave);

  // The filter sees each key press on these controls before the control itself handles it.
  nvOpid->installEventFilter(this);
  edoppass->installEventFilter(this);
  btopesave->installEventFilter(this);
  FormCreate();
}

void LoginDialog::FormCreate() {
  nvOpid->setValue(0);
  edoppass->clear();
}

void LoginDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the dialog over its parent each time it is shown, then puts the cursor in the number
  // field.
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  nvOpid->setFocus();
}

void LoginDialog::btopesaveClick() {
  // Takes in a number that was typed but not yet confirmed, so the check reads what is on screen.
  nvOpid->commit();
  LoginCheck check = LoginCheck::NoCode;
  try {
    check = checkLogin(*Qrylogin, nvOpid->value(), edoppass->text(), loginState());
  } catch (const db::DbError& e) {
    dialogs().message(e.text(), MessageKind::Error, MessageButtons::Ok);
    return;
  }
  if (check == LoginCheck::Accepted) {
    accept();
    return;
  }
  dialogs().message(loginCheckMessage(check), MessageKind::Warning, MessageButtons::Ok);
}

bool LoginDialog::FormKeyDown(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  // Plain Enter moves forward and Shift+Enter moves back; returning true consumes the key.
  focusNextPrevChild(!(event->modifiers() & Qt::ShiftModifier));
  return true;
}

bool LoginDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter after the password, or on the button, logs in; elsewhere it moves on.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Shift+Enter on the password or the button does not log in; it falls through to FormKeyDown
    // and moves the focus back.
    if (enter && !(key->modifiers() & Qt::ShiftModifier) &&
        (watched == edoppass || watched == btopesave)) {
      btopesaveClick();
      return true;
    }
    if (FormKeyDown(key)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void LoginDialog::keyPressEvent(QKeyEvent* event) {
  // Enter must never close the dialog as a default button would.
  if (FormKeyDown(event)) return;
  QDialog::keyPressEvent(event);
}

}  // namespace talvo
