/*
 * Builds the operator registration dialog: a form for one operator above a read-only table of all
 * operators. Each time the dialog is shown, saving is enabled by the login level and the list is
 * reloaded through PROCF->QryWork. Picking a row, or leaving the number field, loads that operator
 * into the form. Save checks the form with operatorSaveCheck, writes it with saveOperator and
 * reloads the list. kColumns drives both the model's headers and the reading of each query row, so
 * its order is the column order everywhere.
 */
#include "ui/operators/operegif.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "datamodule/procf.h"
#include "operators/login_state.h"
#include "operators/operator_store.h"
#include "ui/controls/caption_button.h"
#include "ui/controls/num_edit.h"
#include "util/format.h"

namespace talvo {

namespace {

// Pairs the query field each column is read from with the header title shown for it.
struct ListColumn {
  const char* field;
  const char* title;
};

// The list's columns in the order shown; the password travels with the row, unseen.
const ListColumn kColumns[] = {
    {"opid", "ﾕｰｻﾞNo."},
    {"oplev", "権限"},
    {"opname", "ユーザ名（和文）"},
    {"opename", "ユーザ名（英文）"},
    {"opdiv", "部門名"},
    {"opeby", "登録担当"},
    {"Opetime", "登録編集日"},
    {"dflag", "削除フラグ"},
    {"oppass", "oppass"},
};
// Nine columns; the last one, index 8, is the password, which operatorGrid hides.
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

const QColor kSkyBlue(166, 202, 240);

QLineEdit* textField(QWidget* parent, const char* name, const QString& hint, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setToolTip(hint);
  e->setMaxLength(maxLength);
  return e;
}

// The rights: the first three shown, the last three hidden; "予測" is always granted.
QHBoxLayout* rightsRow(QWidget* top, std::array<QCheckBox*, 6>& cblev, QCheckBox*& cbopedel) {
  auto* row = new QHBoxLayout;
  const char* captions[6] = {"予測", "学習", "操作員登録", "---", "---", "---"};
  const char* hints[3] = {"予測を実行する権限", "学習を実行する権限", "ユーザ登録操作の権限"};
  for (int n = 0; n < 6; ++n) {
    cblev[n] = new QCheckBox(QString::fromUtf8(captions[n]), top);
    cblev[n]->setObjectName(QString("cblev%1").arg(n + 1));
    // Only the three shown rights get hints; boxes 4 to 6 exist so that rights always has six
    // entries.
    if (n < 3) cblev[n]->setToolTip(QString::fromUtf8(hints[n]));
    if (n >= 3) cblev[n]->setVisible(false);
    row->addWidget(cblev[n]);
  }
  // Checked and disabled, so the user cannot clear the first right here; only showFields or opeini
  // can set it.
  cblev[0]->setChecked(true);
  cblev[0]->setEnabled(false);
  cbopedel = new QCheckBox(QStringLiteral("削除（非表示）"), top);
  cbopedel->setObjectName("cbopedel");
  cbopedel->setToolTip(QStringLiteral("指定ユーザを非表示とする"));
  row->addSpacing(16);
  row->addWidget(cbopedel);
  row->addStretch();
  return row;
}

// The list of users, read only, one row chosen at a time.
QTableView* operatorGrid(QWidget* parent, QStandardItemModel* model) {
  auto* grid = new QTableView(parent);
  grid->setObjectName("dbgope");
  grid->setModel(model);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Hides kColumnCount - 1, the oppass column, which the model still holds for dbgopeCellClick.
  grid->setColumnHidden(kColumnCount - 1, true);
  grid->verticalHeader()->setVisible(false);
  return grid;
}

}  // namespace

TOperegiF::TOperegiF(QWidget* parent) : QDialog(parent) {
  setObjectName("OperegiF");
  setWindowTitle(QStringLiteral("ユーザ登録"));
  setModal(true);
  resize(820, 520);

  auto* top = new QWidget(this);
  top->setObjectName("Panel1");
  top->setAutoFillBackground(true);
  QPalette pal = top->palette();
  pal.setColor(QPalette::Window, kSkyBlue);
  top->setPalette(pal);
  auto* grid = new QGridLayout(top);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);

  grid->addWidget(new QLabel(QStringLiteral("ユーザNo."), top), 0, 0);
  nvOpid = new NumEdit(top);
  nvOpid->setObjectName("nvOpid");
  nvOpid->setToolTip(QStringLiteral("ユーザNo（数字）"));
  nvOpid->setDisplayFormat("#,##0");
  nvOpid->setMaxLength(6);
  nvOpid->setFixedWidth(90);
  grid->addWidget(nvOpid, 0, 1);
  // Leaving the number field looks that operator up and fills the form.
  connect(nvOpid, &NumEdit::exited, this, &TOperegiF::nvOpidExit);

  grid->addWidget(new QLabel(QStringLiteral("権限"), top), 0, 2);
  grid->addLayout(rightsRow(top, cblev, cbopedel), 0, 3, 1, 3);
  // The rights build on each other: the second forces the first, and the third forces the first
  // two.
  connect(cblev[1], &QCheckBox::clicked, this, &TOperegiF::cblev2Click);
  connect(cblev[2], &QCheckBox::clicked, this, &TOperegiF::cblev3Click);

  grid->addWidget(new QLabel(QStringLiteral("ユーザ名"), top), 1, 0);
  edName = textField(top, "edName", QStringLiteral("ユーザ名称和文"), 40);
  grid->addWidget(edName, 1, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("ローマ字"), top), 1, 3);
  edEname = textField(top, "edEname", QStringLiteral("ユーザ名英文"), 40);
  grid->addWidget(edEname, 1, 4, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("部門名"), top), 2, 0);
  edDIVname = textField(top, "edDIVname", QStringLiteral("ユーザの所属する部門名"), 40);
  grid->addWidget(edDIVname, 2, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("パスワード"), top), 2, 3);
  edoppass = textField(top, "edoppass", QStringLiteral("ユーザのバスワード(4文字以上の英数)"), 16);
  edoppass->setEchoMode(QLineEdit::Password);
  edoppass->setAttribute(Qt::WA_InputMethodEnabled, false);
  grid->addWidget(edoppass, 2, 4, 1, 2);

  grid->addWidget(new QLabel(QStringLiteral("登録担当"), top), 3, 0);
  lbregope = new QLabel(top);
  lbregope->setObjectName("lbregope");
  grid->addWidget(lbregope, 3, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("登録編集日"), top), 3, 3);
  lbregdate = new QLabel(top);
  lbregdate->setObjectName("lbregdate");
  grid->addWidget(lbregdate, 3, 4);
  btopesave = new CaptionButton(QStringLiteral("保存"), QString(), top);
  btopesave->setObjectName("btopesave");
  btopesave->setToolTip(QStringLiteral("ユーザ設定データの保存"));
  btopesave->setColor(QColor(255, 255, 255));
  btopesave->setMinimumSize(90, 30);
  grid->addWidget(btopesave, 3, 5, Qt::AlignRight);
  connect(btopesave, &CaptionButton::clicked, this, &TOperegiF::btopesaveClick);
  grid->setColumnStretch(4, 1);

  // The model starts with no rows; its headers come from the kColumns titles in order.
  model_ = new QStandardItemModel(0, kColumnCount, this);
  for (int c = 0; c < kColumnCount; ++c)
    model_->setHeaderData(c, Qt::Horizontal, QString::fromUtf8(kColumns[c].title));
  dbgope = operatorGrid(this, model_);
  // Click and double-click both load the row into the form.
  connect(dbgope, &QTableView::clicked, this,
          [this](const QModelIndex& index) { dbgopeCellClick(index.row()); });
  connect(dbgope, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { dbgopeCellClick(index.row()); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(top);
  layout->addWidget(dbgope, 1);
}

void TOperegiF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TOperegiF::FormShow() {
  const LoginState& login = loginState();
  // Saving needs a logged-in operator (loginid not 0) at level 0 or 1; for example, level 2 can
  // view but not save.
  btopesave->setEnabled(login.loginid != 0 && login.loginlevel <= 1);
  openList();
}

void TOperegiF::openList() {
  // Clears the rows first, so with no PROCF the list stays empty rather than stale.
  model_->setRowCount(0);
  if (!PROCF) return;
  db::Query& q = PROCF->QryWork;
  try {
    // Closed before new SQL is set because QryWork is shared and may still be open.
    q.close();
    q.setSql(operatorListStatement());
    q.open();
    for (; !q.eof(); q.next()) {
      QList<QStandardItem*> row;
      for (const ListColumn& column : kColumns) {
        const QString field = QString::fromLatin1(column.field);
        QString text;
        // Opetime is formatted as a date, opid, opeby and dflag as numbers (a null one as empty
        // text), and every other field as plain text.
        if (field == "Opetime")
          text = formatDateTime("yyyy/mm/dd hh:nn:ss", q.asDateTime(field));
        else if (field == "opid" || field == "opeby" || field == "dflag")
          text = q.isNull(field) ? QString() : formatGeneral(q.asFloat(field));
        else
          text = q.asString(field);
        row << new QStandardItem(text);
      }
      model_->appendRow(row);
    }
    q.close();
  } catch (const db::DbError& e) {
    // An error partway through leaves the rows appended so far in the list.
    dialogs().message(e.text(), MessageKind::Error, MessageButtons::Ok);
  }
}

int TOperegiF::listColumn(const QString& name) const {
  for (int c = 0; c < kColumnCount; ++c)
    if (name.compare(QString::fromLatin1(kColumns[c].field), Qt::CaseInsensitive) == 0) return c;
  return -1;
}

QVariant TOperegiF::listValue(int row, const QString& name) const {
  const int c = listColumn(name);
  // An unknown name or a row out of range gives a null QVariant, whose toString is empty.
  if (c < 0 || row < 0 || row >= model_->rowCount()) return QVariant();
  return model_->item(row, c)->text();
}

OperatorFields TOperegiF::fieldsOfForm() const {
  OperatorFields f;
  f.opid = nvOpid->value();
  for (int n = 0; n < 6; ++n) f.rights[n] = cblev[n]->isChecked();
  f.name = edName->text();
  f.ename = edEname->text();
  f.division = edDIVname->text();
  f.password = edoppass->text();
  f.deleted = cbopedel->isChecked();
  return f;
}

void TOperegiF::showFields(const OperatorFields& f) {
  for (int n = 0; n < 6; ++n) cblev[n]->setChecked(f.rights[n]);
  edName->setText(f.name);
  edEname->setText(f.ename);
  edDIVname->setText(f.division);
  cbopedel->setChecked(f.deleted);
  edoppass->setText(f.password);
}

void TOperegiF::nvOpidExit() {
  if (!PROCF) return;
  try {
    // An unknown number leaves the form as it was; it is not cleared.
    const std::optional<OperatorRecord> record = loadOperator(*PROCF, nvOpid->value());
    if (!record) return;
    showFields(record->fields);
    lbregope->setText(record->regope);
    lbregdate->setText(record->regdate);
  } catch (const db::DbError& e) {
    dialogs().message(e.text(), MessageKind::Error, MessageButtons::Ok);
  }
}

void TOperegiF::dbgopeCellClick(int row) {
  // An empty list clears the form instead of reading a row.
  if (model_->rowCount() == 0) {
    opeini();
    return;
  }
  // The list holds opid as formatted text; text that does not parse becomes 0.
  const std::optional<long double> opid = parseNumber(listValue(row, "opid").toString());
  nvOpid->setValue(opid ? static_cast<double>(*opid) : 0.0);
  nvOpidExit();
  // Comes after nvOpidExit, so the password from the list replaces the one showFields set.
  edoppass->setText(listValue(row, "oppass").toString());
}

void TOperegiF::opeini() {
  // Leaves the operator number as it is and keeps the first right checked.
  for (QCheckBox* box : cblev) box->setChecked(false);
  cblev[0]->setChecked(true);
  edName->clear();
  edEname->clear();
  edDIVname->clear();
  edoppass->clear();
  lbregope->clear();
  lbregdate->clear();
  cbopedel->setChecked(false);
}

void TOperegiF::cblev2Click() {
  // Unchecking the second right changes no other box.
  if (cblev[1]->isChecked()) cblev[0]->setChecked(true);
}

void TOperegiF::cblev3Click() {
  if (!cblev[2]->isChecked()) return;
  cblev[0]->setChecked(true);
  cblev[1]->setChecked(true);
}

void TOperegiF::btopesaveClick() {
  // Takes in a typed but unconfirmed number before the form is read.
  nvOpid->commit();
  const OperatorFields fields = fieldsOfForm();
  // An empty refusal means the fields may be saved; otherwise nothing is written.
  const QString refusal = operatorSaveCheck(fields, loginState());
  if (!refusal.isEmpty()) {
    dialogs().message(refusal, MessageKind::Warning, MessageButtons::Ok);
    return;
  }
  // With no PROCF the error stays empty, so no message is shown.
  const QString error = PROCF ? saveOperator(*PROCF, fields, loginState().loginid) : QString();
  if (!error.isEmpty())
    dialogs().message("ユーザーNo.=" + formatFloat("#,##0", fields.opid) +
                          "の保存に失敗しました。データベースに問題があります。\t\n" + error,
                      MessageKind::Error, MessageButtons::Ok);
  // Reloads the list even after a failed save, so it shows what the table holds.
  openList();
}

}  // namespace talvo
