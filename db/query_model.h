// Read-only rows of an open query for grids: headers are the field labels.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "db/database.h"

namespace talvo::db {

// What a grid shows of a stored value in `role`: numbers to 15 digits, date-times as
// "yyyy/MM/dd hh:mm:ss", nulls empty, numeric columns right-aligned.
QVariant cellData(const QVariant& value, FieldType type, int role);

class QueryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit QueryModel(QObject* parent = nullptr);

  // Copies all rows of `query` from its first row; the query ends on its first row again, so
  // that the grid's selected row and the query's current row start together.
  void fill(Query& query);
  void clear();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  const std::vector<FieldInfo>& fields() const { return fields_; }
  QVariant rawValue(int row, int column) const;

 private:
  std::vector<FieldInfo> fields_;
  std::vector<std::vector<QVariant>> rows_;
};

}  // namespace talvo::db
