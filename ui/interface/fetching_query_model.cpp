/*
 * Serves an open db::Query to a view as a flat table, copying rows into memory in batches as the
 * view asks for them. attach takes a copy of the field list and reads the first batch.
 * canFetchMore and fetchMore then append up to batch_ rows at a time, while data and headerData
 * answer only from rows already held. A database error sets failed_, emits fetchFailed and stops
 * all later fetches.
 */
#include "ui/interface/fetching_query_model.h"

#include "db/query_model.h"

namespace talvo {

FetchingQueryModel::FetchingQueryModel(QObject* parent) : QAbstractTableModel(parent) {}

void FetchingQueryModel::attach(db::Query& query) {
  // The reset brackets the swap of query, fields and rows so that views drop every old index;
  // fetchMore runs after endResetModel, so its rows arrive as ordinary inserts.
  beginResetModel();
  query_ = &query;
  fields_.clear();
  rows_.clear();
  moved_ = false;
  failed_ = false;
  for (int c = 0; c < query.fieldCount(); ++c) fields_.push_back(query.fieldInfo(c));
  endResetModel();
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
  // Only the top level has rows; a failed read or a missing or closed query ends fetching.
  if (parent.isValid() || failed_ || !query_ || !query_->active()) return false;
  // After another reader walked the cursor it may sit at eof while rows past those held remain, so
  // moved_ alone allows a fetch.
  return moved_ || !query_->eof();
}

void FetchingQueryModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  db::Query& q = *query_;
  std::vector<std::vector<QVariant>> batch;
  const int columns = static_cast<int>(fields_.size());
  // The view calls this from its own events: an error must not leave here as an exception.
  try {
    if (moved_) {
      moved_ = false;
      q.first();
      // Skipping rows_.size() rows leaves the cursor on the first row not yet held; with 512 rows
      // held, that is 512 calls to next().
      for (size_t n = 0; n < rows_.size() && !q.eof(); ++n) q.next();
    }
    while (static_cast<int>(batch.size()) < batch_ && !q.eof()) {
      std::vector<QVariant> row;
      row.reserve(fields_.size());
      for (int c = 0; c < columns; ++c) row.push_back(q.value(c));
      batch.push_back(std::move(row));
      q.next();
    }
  } catch (const db::DbError& e) {
    failed_ = true;
    Q_EMIT fetchFailed(e.text());
  }
  // Rows read before an error are still inserted; an empty batch inserts nothing.
  if (batch.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.size()) - 1);
  for (auto& row : batch) rows_.push_back(std::move(row));
  endInsertRows();
}

int FetchingQueryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FetchingQueryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant FetchingQueryModel::rawValue(int row, int column) const {
  if (row < 0 || column < 0 || static_cast<size_t>(row) >= rows_.size() ||
      static_cast<size_t>(column) >= fields_.size())
    return QVariant();
  return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

QVariant FetchingQueryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  return db::cellData(rawValue(index.row(), index.column()),
                      fields_[static_cast<size_t>(index.column())].type, role);
}

QVariant FetchingQueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    if (section < 0 || static_cast<size_t>(section) >= fields_.size()) return QVariant();
    return fields_[static_cast<size_t>(section)].label;
  }
  // Vertical headers number the rows from 1.
  return section + 1;
}

}  // namespace talvo
