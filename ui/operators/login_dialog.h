// The login dialog: operator number and password, checked against the operator table.
#pragma once

#include <QDialog>
#include <memory>

#include "db/database.h"

class QLineEdit;

namespace talvo {

class NumEdit;
class CaptionButton;
class DataModule;

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LoginDialog(QWidget* parent = nullptr);

  NumEdit* nvOpid = nullptr;
  QLineEdit* edoppass = nullptr;
  CaptionButton* btopesave = nullptr;

  void btopesaveClick();

  // The dialog's own query on the data module's connection.
  std::unique_ptr<db::Query> Qrylogin;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  // The Enter key moves the focus on; true when it was Enter.
  bool FormKeyDown(QKeyEvent* event);
};

}  // namespace talvo
