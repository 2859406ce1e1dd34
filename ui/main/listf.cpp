/*
 * Builds SQL for two pick-list dialogs and loads the result into a read-only grid whose first
 * column is painted as a "sel" button. SelectListF owns the query, the model and the widgets. Each
 * subclass supplies the statement, the column widths and the test that decides whether a chosen
 * row closes with OK or cancel. Showing the dialog, typing, the search icon, and clicking or
 * focusing the search field all re-run nlist. A choice stores the row in chosen_ before the dialog
 * closes, so callers read it afterwards through chosenRow and the typed accessors.
 */
#include "ui/main/listf.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "datamodule/procf.h"
#include "db/query_model.h"
#include "util/format.h"
#include "util/sql_text.h"

namespace talvo {

// A backslash goes before each \, %, _ and [ so each matches literally under escape '\'. For
// example, "a_b" becomes " like '%a\_b%' escape '\'". The escaped text still passes through
// kSQLFILTER before it is placed between the quotes.
QString likeContains(const QString& text) {
  QString escaped;
  for (const QChar c : text) {
    if (c == u'\\' || c == u'%' || c == u'_' || c == u'[') escaped += u'\\';
    escaped += c;
  }
  return " like '%" + kSQLFILTER(escaped) + "%' escape '\\'";
}

// Only text whose first character is a digit is tried as a number: "12" gives 12, while "x12",
// "-3" and "" give nullopt. A parse failure or a negative result also gives nullopt.
std::optional<long double> searchNumber(const QString& text) {
  if (text.isEmpty() || text.at(0) < u'0' || text.at(0) > u'9') return std::nullopt;
  const std::optional<long double> x = parseNumber(text);
  if (!x || *x < 0) return std::nullopt;
  return x;
}

// A numeric search matches projectid exactly, and any other search matches the name as a
// substring. The constant 0 "sel" column is the cell the delegate paints as the button.
QString projectListStatement(const QString& search) {
  QString sql = "select 0 as sel ,projectid ,projectname ,caseid ,casename from  proj";
  if (!search.isEmpty()) {
    if (const std::optional<long double> x = searchNumber(search))
      sql += " where projectid = " + formatGeneral(*x);
    else
      sql += " where projectname" + likeContains(search);
  }
  return sql + "  order by projectid,caseid ";
}

// Counts the range-0 NNI rows of each group. The left join to ProjGrp for the given case supplies
// rate and weight, so a group without a ProjGrp row still appears with empty values. The selected
// ProjGrp columns must stay in the group by.
QString groupListStatement(const QString& search, qint64 project, qint64 caseId) {
  QString sql =
      "select 0 as sel, a.groupid, count(a.dataid) as no_of_dataid, c.LearnRatio as rate, "
      "c.wini as weight_ini_value from NNI a left outer join NNO b on a.ProjectID = b.ProjectID "
      "and a.groupid = b.groupid and a.dataid = b.dataid and a.range = b.range left outer join "
      "ProjGrp c on a.projectid = c.ProjectID and a.groupid = c.groupid and c.caseid =" +
      num(caseId) + " where  a.ProjectID = " + num(project) + " and a.range = 0";
  if (!search.isEmpty()) {
    if (const std::optional<long double> x = searchNumber(search))
      sql += " and a.groupid = " + formatGeneral(*x);
    else
      sql += " and a.groupid" + likeContains(search);
  }
  return sql + " group by a.groupid, c.LearnRatio, c.wini" + " order by a.groupid";
}

namespace {

// The "sel" column: a push button in the button-face colour.
class SelButtonDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // Columns other than 0 keep the default painting.
    if (index.column() != 0) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionButton button;
    button.rect = option.rect.adjusted(1, 1, -1, -1);
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.palette = option.palette;
    button.text = QStringLiteral("sel");
    const QWidget* widget = option.widget;
    // Without a view widget in the option, the application style draws the button.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
  }
};

}  // namespace

SelectListF::SelectListF(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select list");
  setModal(true);
  resize(760, 460);
  // Without PROCF no query is created, and nlist then leaves the grid empty.
  if (PROCF) Qry1 = std::make_unique<db::Query>(PROCF->zrkdb);

  EdKeyName = new QLineEdit(this);
  EdKeyName->setObjectName("EdKeyName");
  EdKeyName->setToolTip(QStringLiteral("検索条件"));
  QAction* search = EdKeyName->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                         QLineEdit::TrailingPosition);
  connect(search, &QAction::triggered, this, [this] { nlist(EdKeyName->text()); });
  connect(EdKeyName, &QLineEdit::textChanged, this, [this](const QString& t) { nlist(t); });
  // Through eventFilter, a click into the field or focus onto it re-runs the list.
  EdKeyName->installEventFilter(this);

  model_ = new db::QueryModel(this);
  Dbglist = new QTableView(this);
  Dbglist->setObjectName("Dbglist");
  Dbglist->setModel(model_);
  Dbglist->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Dbglist->setSelectionBehavior(QAbstractItemView::SelectRows);
  Dbglist->setSelectionMode(QAbstractItemView::SingleSelection);
  Dbglist->verticalHeader()->setVisible(false);
  Dbglist->setItemDelegate(new SelButtonDelegate(Dbglist));
  connect(Dbglist, &QTableView::clicked, this,
          [this](const QModelIndex& i) { DbglistCellClick(i.row(), i.column()); });
  connect(Dbglist, &QTableView::doubleClicked, this,
          [this](const QModelIndex& i) { DbglistDblClick(i.row()); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(EdKeyName);
  layout->addWidget(Dbglist, 1);
}

SelectListF::~SelectListF() = default;

// On every show the dialog is centred on its parent, the previous choice is reset to -1 and the
// unfiltered list is loaded.
void SelectListF::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  setWindowTitle("Select list");
  chosen_ = -1;
  nlist(QString());
}

bool SelectListF::eventFilter(QObject* watched, QEvent* event) {
  if (watched == EdKeyName &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn))
    nlist(EdKeyName->text());
  return QDialog::eventFilter(watched, event);
}

// The model is cleared first, so a missing or failed query leaves an empty grid. On failure the
// error is shown and the column widths are not applied.
void SelectListF::nlist(const QString& text) {
  model_->clear();
  if (!Qry1) return;
  try {
    Qry1->close();
    Qry1->setSql(statement(text));
    Qry1->open();
    model_->fill(*Qry1);
  } catch (const db::DbError& e) {
    dialogs().message(e.text(), MessageKind::Error, MessageButtons::Ok);
    return;
  }
  // Widths apply only to columns present both in the list and in the result.
  const QList<int> widths = columnWidths();
  for (int c = 0; c < widths.size() && c < model_->columnCount(); ++c)
    Dbglist->setColumnWidth(c, widths[c]);
}

int SelectListF::rowCount() const { return model_->rowCount(); }

// Labels match without regard to case and the first match wins. A missing name gives an invalid
// QVariant.
QVariant SelectListF::rowValue(int row, const QString& name) const {
  const auto& fields = model_->fields();
  for (size_t c = 0; c < fields.size(); ++c)
    if (fields[c].label.compare(name, Qt::CaseInsensitive) == 0)
      return model_->rawValue(row, static_cast<int>(c));
  return QVariant();
}

void SelectListF::DbglistCellClick(int row, int column) {
  if (column == 0 || anyCellChooses_) choose(row);
}

void SelectListF::DbglistDblClick(int row) { choose(row); }

// Rows outside the model are ignored. chosen_ is set before accept or reject, so chosenRow names
// the row even when the dialog was cancelled.
void SelectListF::choose(int row) {
  if (row < 0 || row >= rowCount()) return;
  chosen_ = row;
  if (acceptable(row))
    accept();
  else
    reject();
}

TListF::TListF(QWidget* parent) : SelectListF(parent) { setObjectName("ListF"); }

QString TListF::statement(const QString& search) const { return projectListStatement(search); }

// Only a projectid above 0 closes with OK. A missing field reads as 0 and cancels.
bool TListF::acceptable(int row) const { return rowValue(row, "projectid").toDouble() > 0; }

qint64 TListF::projectid() const { return rowValue(chosenRow(), "projectid").toLongLong(); }
qint64 TListF::caseid() const { return rowValue(chosenRow(), "caseid").toLongLong(); }

TgrListF::TgrListF(QWidget* parent) : SelectListF(parent) {
  setObjectName("grListF");
  anyCellChooses_ = true;
}

// project and caseId go straight into the statement, so they must be set before the list queries.
QString TgrListF::statement(const QString& search) const {
  return groupListStatement(search, project, caseId);
}

// Group 0 is accepted, and so is a row without a groupid field, whose invalid value reads as 0.
bool TgrListF::acceptable(int row) const { return rowValue(row, "groupid").toDouble() >= 0; }

double TgrListF::groupid() const { return rowValue(chosenRow(), "groupid").toDouble(); }

}  // namespace talvo
