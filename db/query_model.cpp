#include "db/query_model.h"

namespace talvo::db {

QueryModel::QueryModel(QObject* parent) : QAbstractTableModel(parent) {}

void QueryModel::fill(Query& query) {
  beginResetModel();
  fields_.clear();
  rows_.clear();
  if (query.active()) {
    for (int c = 0; c < query.fieldCount(); ++c) fields_.push_back(query.fieldInfo(c));
    if (!query.isEmpty()) {
      query.first();
      while (!query.eof()) {
        std::vector<QVariant> row;
        row.reserve(fields_.size());
        for (int c = 0; c < query.fieldCount(); ++c) row.push_back(query.value(c));
        rows_.push_back(std::move(row));
        query.next();
      }
      query.first();
    }
  }
  endResetModel();
}

void QueryModel::clear() {
  beginResetModel();
  fields_.clear();
  rows_.clear();
  endResetModel();
}

int QueryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int QueryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant QueryModel::rawValue(int row, int column) const {
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= rows_.size() ||
      static_cast<size_t>(column) >= fields_.size())
    return QVariant();
  return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

QVariant cellData(const QVariant& v, FieldType type, int role) {
  if (role == Qt::DisplayRole) {
    if (!v.isValid()) return QString();
    if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 15);
    if (v.typeId() == QMetaType::QDateTime)
      return v.toDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    return v;
  }
  if (role == Qt::EditRole) return v;
  if (role == Qt::TextAlignmentRole &&
      (type == FieldType::Integer || type == FieldType::Float || type == FieldType::Bcd))
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return QVariant();
}

QVariant QueryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  return cellData(rawValue(index.row(), index.column()),
                  fields_[static_cast<size_t>(index.column())].type, role);
}

QVariant QueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    if (section < 0 || static_cast<size_t>(section) >= fields_.size()) return QVariant();
    return fields_[static_cast<size_t>(section)].label;
  }
  return section + 1;
}

}  // namespace talvo::db
