// Read-only rows of an open query for grids: headers are the field labels. One model reads all
// rows at once; the other reads them in batches as the grid scrolls.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "db/database.h"

namespace talvo::db {

// What a grid shows of a stored value in `role`: numbers to 15 digits, date-times as
// "yyyy/MM/dd hh:mm:ss", nulls empty, numeric columns right-aligned.
QVariant cellData(const QVariant& value, FieldType type, int role);

// The rows read so far and how a grid shows them; the models below say when rows are read.
class QueryRows : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  const std::vector<FieldInfo>& fields() const { return fields_; }
  QVariant rawValue(int row, int column) const;

 protected:
  // The fields of `query` (none when it is not open) and no rows yet; inside a model reset.
  void takeFields(const Query& query);
  static std::vector<QVariant> currentRow(const Query& query);

  std::vector<FieldInfo> fields_;
  std::vector<std::vector<QVariant>> rows_;
};

class QueryModel : public QueryRows {
  Q_OBJECT
 public:
  explicit QueryModel(QObject* parent = nullptr);

  // Copies all rows of `query` from its first row; the query ends on its first row again, so
  // that the grid's selected row and the query's current row start together.
  void fill(Query& query);
  void clear();
};

// The grid reads the next batch when the view reaches the last row. With a server-side cursor
// the query streams, so a table of a million rows opens at once.
class FetchingQueryModel : public QueryRows {
  Q_OBJECT
 public:
  explicit FetchingQueryModel(QObject* parent = nullptr);

  // Shows an open query from its current (first) row and reads the first batch. The query is
  // not owned and must stay open while attached.
  void attach(Query& query);
  // Forgets the query and its rows.
  void clear();
  // Someone else walked the query (a CSV export): before the next batch the model puts it back
  // behind the last row it holds.
  void queryMoved() { moved_ = true; }

  int batchSize() const { return batch_; }
  void setBatchSize(int rows) { batch_ = rows > 0 ? rows : 1; }

  bool canFetchMore(const QModelIndex& parent = QModelIndex()) const override;
  void fetchMore(const QModelIndex& parent = QModelIndex()) override;

 Q_SIGNALS:
  // Reading the next batch failed; the model keeps its rows and fetches no more.
  void fetchFailed(const QString& error);

 private:
  Query* query_ = nullptr;
  int batch_ = 256;
  bool moved_ = false;
  bool failed_ = false;
};

}  // namespace talvo::db
