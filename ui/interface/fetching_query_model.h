// Read-only rows of an open query for a grid that fetches them as it scrolls: the model holds
// the rows read so far and reads the next batch when the view reaches the last one. With a
// server-side cursor the query streams, so a table of a million rows opens at once.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "db/database.h"

namespace talvo {

class FetchingQueryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit FetchingQueryModel(QObject* parent = nullptr);

  // Shows an open query from its current (first) row and reads the first batch. The query is
  // not owned and must stay open while attached.
  void attach(db::Query& query);
  // Forgets the query and its rows.
  void clear();
  // Someone else walked the query (a CSV export): before the next batch the model puts it back
  // behind the last row it holds.
  void queryMoved() { moved_ = true; }

  int batchSize() const { return batch_; }
  void setBatchSize(int rows) { batch_ = rows > 0 ? rows : 1; }

  bool canFetchMore(const QModelIndex& parent = QModelIndex()) const override;
  void fetchMore(const QModelIndex& parent = QModelIndex()) override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  QVariant rawValue(int row, int column) const;

 Q_SIGNALS:
  // Reading the next batch failed; the model keeps its rows and fetches no more.
  void fetchFailed(const QString& error);

 private:
  db::Query* query_ = nullptr;
  std::vector<db::FieldInfo> fields_;
  std::vector<std::vector<QVariant>> rows_;
  int batch_ = 256;
  bool moved_ = false;
  bool failed_ = false;
};

}  // namespace talvo
