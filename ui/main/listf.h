// The two pick lists: projects and cases (TListF) and the groups of a project's learning data
// (TgrListF). A search field above a read-only grid over the dialog's own query.
#pragma once

#include <QDialog>
#include <QVariant>
#include <memory>
#include <optional>

#include "db/database.h"

class QLineEdit;
class QTableView;

namespace talvo {

namespace db {
class QueryModel;
}

// " like '%...%' escape '\'" for a search text: the text is found as it is written, its quotes,
// "%", "_", "[" and "\" included.
QString likeContains(const QString& text);
// The search text as a number when it begins with a digit and reads as one.
std::optional<long double> searchNumber(const QString& text);

QString projectListStatement(const QString& search);
QString groupListStatement(const QString& search, qint64 project, qint64 caseId);

class SelectListF : public QDialog {
  Q_OBJECT

 public:
  explicit SelectListF(QWidget* parent = nullptr);
  ~SelectListF() override;

  QLineEdit* EdKeyName = nullptr;
  QTableView* Dbglist = nullptr;
  std::unique_ptr<db::Query> Qry1;

  // Re-queries with the search text.
  void nlist(const QString& text);
  // A click on a cell (column 0 is "sel") and a double click on a row.
  void DbglistCellClick(int row, int column);
  void DbglistDblClick(int row);

  int rowCount() const;
  // Value of a field of a row, by name; invalid when missing.
  QVariant rowValue(int row, const QString& name) const;
  // The row chosen last (-1 before any choice).
  int chosenRow() const { return chosen_; }

 protected:
  virtual QString statement(const QString& search) const = 0;
  virtual QList<int> columnWidths() const = 0;
  // Whether choosing this row closes with OK.
  virtual bool acceptable(int row) const = 0;
  void showEvent(QShowEvent* event) override;
  // The group list chooses on a click into any cell, the project list only on "sel".
  bool anyCellChooses_ = false;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void choose(int row);
  db::QueryModel* model_ = nullptr;
  int chosen_ = -1;
};

class TListF : public SelectListF {
  Q_OBJECT
 public:
  explicit TListF(QWidget* parent = nullptr);
  qint64 projectid() const;
  qint64 caseid() const;

 protected:
  QString statement(const QString& search) const override;
  QList<int> columnWidths() const override { return {30, 50, 250, 50, 600}; }
  bool acceptable(int row) const override;
};

class TgrListF : public SelectListF {
  Q_OBJECT
 public:
  explicit TgrListF(QWidget* parent = nullptr);
  // The main window's project and case, read when the list queries.
  qint64 project = 0;
  qint64 caseId = 0;
  double groupid() const;

 protected:
  QString statement(const QString& search) const override;
  QList<int> columnWidths() const override { return {30, 50}; }
  bool acceptable(int row) const override;
};

}  // namespace talvo
