/*
 * Turns an open Query into rows for Qt item views. QueryRows keeps the field list and the copied
 * rows, and answers the view through rawValue and cellData. QueryModel copies every row inside one
 * model reset. FetchingQueryModel keeps a pointer to the query and appends up to batch_ rows each
 * time the view calls fetchMore. If queryMoved was called, it first puts the cursor back behind
 * its last held row.
 */
#include "db/query_model.h"

namespace talvo::db {

int QueryRows::rowCount(const QModelIndex& parent) const {
  // The table is flat, so any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int QueryRows::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant QueryRows::rawValue(int row, int column) const {
  // Any index outside the held rows or fields gives an invalid QVariant, which cellData shows as
  // an empty string.
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= rows_.size() ||
      static_cast<size_t>(column) >= fields_.size())
    return QVariant();
  return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

QVariant cellData(const QVariant& v, FieldType type, int role) {
  if (role == Qt::DisplayRole) {
    if (!v.isValid()) return QString();
    // Up to 15 significant digits, so a stored 0.1 shows as "0.1" instead of a 17-digit expansion.
    if (v.typeId() == QMetaType::Double) return QString::number(v.toDouble(), 'g', 15);
    if (v.typeId() == QMetaType::QDateTime)
      return v.toDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    return v;
  }
  // Editors get the stored value without display formatting.
  if (role == Qt::EditRole) return v;
  if (role == Qt::TextAlignmentRole &&
      (type == FieldType::Integer || type == FieldType::Float || type == FieldType::Bcd))
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return QVariant();
}

QVariant QueryRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  return cellData(rawValue(index.row(), index.column()),
                  fields_[static_cast<size_t>(index.column())].type, role);
}

QVariant QueryRows::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    if (section < 0 || static_cast<size_t>(section) >= fields_.size()) return QVariant();
    return fields_[static_cast<size_t>(section)].label;
  }
  // Vertical headers number rows from 1: section 0 shows 1.
  return section + 1;
}

void QueryRows::takeFields(const Query& query) {
  fields_.clear();
  rows_.clear();
  for (int c = 0; c < query.fieldCount(); ++c) fields_.push_back(query.fieldInfo(c));
}

std::vector<QVariant> QueryRows::currentRow(const Query& query) {
  std::vector<QVariant> row;
  row.reserve(static_cast<size_t>(query.fieldCount()));
  for (int c = 0; c < query.fieldCount(); ++c) row.push_back(query.value(c));
  return row;
}

QueryModel::QueryModel(QObject* parent) : QueryRows(parent) {}

void QueryModel::fill(Query& query) {
  beginResetModel();
  fields_.clear();
  rows_.clear();
  if (query.active()) {
    takeFields(query);
    // An empty result adds no rows and leaves the query where it stands.
    if (!query.isEmpty()) {
      for (query.first(); !query.eof(); query.next()) rows_.push_back(currentRow(query));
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

FetchingQueryModel::FetchingQueryModel(QObject* parent) : QueryRows(parent) {}

void FetchingQueryModel::attach(Query& query) {
  beginResetModel();
  query_ = &query;
  takeFields(query);
  moved_ = false;
  failed_ = false;
  endResetModel();
  // The first batch arrives as an insertion after the reset has ended.
  fetchMore();
}

void FetchingQueryModel::clear() {
  beginResetModel();
  query_ = nullptr;
  fields_.clear();
  rows_.clear();
  moved_ = false;
  failed_ = false;
  endResetModel();
}

bool FetchingQueryModel::canFetchMore(const QModelIndex& parent) const {
  if (parent.isValid() || failed_ || !query_ || !query_->active()) return false;
  // While moved_ is set, eof describes the other reader's position, so more rows are assumed and
  // fetchMore decides.
  return moved_ || !query_->eof();
}

void FetchingQueryModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  Query& q = *query_;
  std::vector<std::vector<QVariant>> batch;
  // The view calls this from its own events: an error must not leave here as an exception.
  try {
    if (moved_) {
      moved_ = false;
      q.first();
      // With 256 rows held, first() and then 256 next() calls leave the cursor on the 257th row,
      // the next one to read.
      for (size_t n = 0; n < rows_.size() && !q.eof(); ++n) q.next();
    }
    for (; static_cast<int>(batch.size()) < batch_ && !q.eof(); q.next())
      batch.push_back(currentRow(q));
  } catch (const DbError& e) {
    // failed_ keeps canFetchMore false until attach or clear resets it.
    failed_ = true;
    Q_EMIT fetchFailed(e.text());
  }
  // Rows read before an error are still added, because the batch keeps what was read.
  if (batch.empty()) return;
  const int first = static_cast<int>(rows_.size());
  // With 256 rows held and 100 read, rows 256 to 355 are inserted.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.size()) - 1);
  for (auto& row : batch) rows_.push_back(std::move(row));
  endInsertRows();
}

}  // namespace talvo::db
