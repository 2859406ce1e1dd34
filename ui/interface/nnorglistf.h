// The read-only data list: the loaded original data ("NNORG") or the current project's
// learning data, inputs and outputs side by side ("NNIO"), in a grid that fetches its rows as it
// scrolls, with a CSV export. The caller writes the mode word into edname and shows it modally.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "db/database.h"

class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace talvo {

class FetchingQueryModel;

class TNNORGListF : public QDialog {
  Q_OBJECT

 public:
  explicit TNNORGListF(QWidget* parent = nullptr);
  ~TNNORGListF() override;

  // Caption and suggested CSV file name of a mode word; empty for an unknown word.
  static QString caption(const QString& mode);
  static QString csvFileName(const QString& mode);

  // Writes the mode word into edname and shows the list modally.
  int execMode(const QString& mode);

  // "NNIO": the main window's project number, read when the list is built.
  qint64 project = 0;
  // "NNORG": the data interface window's date item, read when the list is built (unset or
  // empty: the rows in the database's order).
  std::function<QString()> dateItem;

  // ---- Handlers.
  void FormShow();
  void Timer1Timer();
  void nlist();
  void btcsvClick();
  // Ctrl+End: reads the rest of the rows so that the grid can go to the last one. The window
  // keeps painting while it reads; Esc or closing the window stops it where it is. True when
  // every row is held.
  bool fetchToEnd();
  bool fetching() const { return fetching_; }

  // The statement the list runs (empty before the first nlist).
  QString statement() const { return statement_; }
  FetchingQueryModel* model() const { return model_; }

  QLineEdit* edname = nullptr;  // hidden: the mode word
  QPushButton* btcsv = nullptr;
  QTableView* Dbglist = nullptr;
  QTimer* Timer1 = nullptr;
  std::unique_ptr<db::Query> Qry1;

 public Q_SLOTS:
  // FormCloseQuery: the query is closed whenever the window closes.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The counts of the first data ID's blocks in a learning table: (max(range) + 1) x 10.
  int countFromData(const QString& table, const QString& projectText);
  void closeQuery();
  QString statement_;
  FetchingQueryModel* model_ = nullptr;
  bool fetching_ = false;
  bool stopFetching_ = false;
};

}  // namespace talvo
