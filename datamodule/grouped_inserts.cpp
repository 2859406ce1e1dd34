#include "datamodule/grouped_inserts.h"

#include <algorithm>
#include <span>

#include "datamodule/data_module.h"

namespace talvo {

namespace {
// Statements on their own this long without a refusal go back to groups.
constexpr int kRunToRegroup = 64;
}  // namespace

GroupedInserts::GroupedInserts(DataModule& dataModule, db::Query& query, QString label,
                               int maxGroup)
    : dataModule_(dataModule),
      query_(query),
      label_(std::move(label)),
      maxGroup_(maxGroup),
      copy_(dataModule.connection.canCopy()) {}

GroupedInserts::GroupedInserts(DataModule& dataModule, db::Query& query, QString label,
                               InOpenTransaction)
    : dataModule_(dataModule),
      query_(query),
      label_(std::move(label)),
      maxGroup_(4096),
      inTransaction_(true),
      oneByOne_(dataModule.connection.kind() == db::BackendKind::Sqlite),
      copy_(dataModule.connection.canCopy()),
      level_(dataModule.connection.transactionCount()),
      limit_(4096) {}

GroupedInserts::~GroupedInserts() {
  try {
    flush();
  } catch (...) {
    // Already on an error path; what could not be written is in the log.
  }
  // The connection is never left to a thread still copying.
  if (inFlight_.valid()) inFlight_.wait();
}

void GroupedInserts::exec(const QString& sql, qint64 tag) {
  if (ended) return;
  if (oneByOne_) {
    execOne(sql, tag);
    return;
  }
  pending_.push_back(sql);
  tags_.push_back(tag);
  if (static_cast<int>(pending_.size()) < (copy_ ? copyLimit_ : limit_)) return;
  if (!copy_) {
    flush();
    return;
  }
  // The group goes by COPY on a thread of its own while the caller makes the next one; the
  // connection is that thread's until settle() has its answer.
  settle();
  if (ended) {
    pending_.clear();
    tags_.clear();
    return;
  }
  flying_ = std::move(pending_);
  flyingTags_ = std::move(tags_);
  pending_.clear();
  tags_.clear();
  inFlight_ =
      std::async(std::launch::async, [this] { return dataModule_.connection.copySeries(flying_); });
}

// Waits for the group in flight and deals with its refusal, in order, before anything newer.
void GroupedInserts::settle() {
  if (!inFlight_.valid()) return;
  const bool copied = inFlight_.get();
  std::swap(pending_, flying_);
  std::swap(tags_, flyingTags_);
  afterCopy(copied);
  std::swap(pending_, flying_);
  std::swap(tags_, flyingTags_);
}

// After the COPY of the whole group: a refused one is undone alone, and its rows go again -
// as statements in groups outside a transaction, in halves down to statements on their own
// inside one - so only the refused row is missing. The next group is smaller, so a file full of
// refused rows costs little more than statements alone.
void GroupedInserts::afterCopy(bool copied) {
  if (copied) {
    copyLimit_ = std::min(kCopyGroup, copyLimit_ * 2);
  } else {
    copyLimit_ = std::max(64, copyLimit_ / 4);
    if (!inTransaction_) {
      flushGroups();
      return;
    }
    if (dataModule_.connection.transactionCount() < level_) {
      ended = true;
    } else {
      const std::size_t mid = pending_.size() / 2;
      copyInTransaction(0, mid);
      copyInTransaction(mid, pending_.size());
    }
  }
  pending_.clear();
  tags_.clear();
}

// One statement inside the caller's transaction, which its refusal leaves open.
void GroupedInserts::execOne(const QString& sql, qint64 tag) {
  query_.close();
  query_.setSql(sql);
  try {
    query_.execSql();
  } catch (const db::DbError& e) {
    const QString error = e.text();
    dataModule_.logSqlError(label_,
                            error.isEmpty() ? QStringLiteral("Unknown database error") : error);
    refuse(tag);
  }
}

// Statements [from, to) by COPY inside the caller's transaction. A refused COPY is undone alone:
// its halves go again, down to statements on their own, which find the refused row.
void GroupedInserts::copyInTransaction(std::size_t from, std::size_t to) {
  if (ended || from >= to) return;
  if (to - from > kAlone) {
    if (dataModule_.connection.copySeries(
            std::span<const QString>(pending_.data() + from, to - from)))
      return;
    if (dataModule_.connection.transactionCount() < level_) {
      ended = true;
      return;
    }
    const std::size_t mid = from + (to - from) / 2;
    copyInTransaction(from, mid);
    copyInTransaction(mid, to);
    return;
  }
  for (std::size_t i = from; i < to && !ended; ++i) execOne(pending_[i], tags_[i]);
}

void GroupedInserts::refuse(qint64 tag) {
  ++refusals;
  if (onRefused) onRefused(tag);
}

void GroupedInserts::flush() {
  settle();
  if (copy_ && !ended && pending_.size() > (inTransaction_ ? kAlone : 1)) {
    afterCopy(dataModule_.connection.copySeries(pending_));
    return;
  }
  if (inTransaction_) {
    if (copy_)
      copyInTransaction(0, pending_.size());
    else if (!ended && !pending_.empty() && dataModule_.connection.runSeries(pending_) >= 0)
      ended = true;
    pending_.clear();
    tags_.clear();
    return;
  }
  flushGroups();
}

void GroupedInserts::flushGroups() {
  std::size_t next = 0;
  while (next < pending_.size()) {
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(limit_), pending_.size() - next);
    if (n == 1) {
      query_.close();
      query_.setSql(pending_[next]);
      if (dataModule_.runSql(query_, label_, SqlMode::Exec)) {
        if (++plainRun_ >= kRunToRegroup) {
          plainRun_ = 0;
          limit_ = 2;
        }
      } else {
        plainRun_ = 0;
        refuse(tags_[next]);
        if (ended) break;
      }
      ++next;
      continue;
    }
    const std::span<const QString> group(pending_.data() + next, n);
    if (!dataModule_.runSql(query_, label_, SqlMode::Begin)) {
      limit_ = 1;  // without a transaction each statement goes alone
      continue;
    }
    const qsizetype refused = dataModule_.runSqlSeries(query_, label_, group);
    if (refused < 0) {
      if (dataModule_.runSql(query_, label_, SqlMode::Commit)) {
        limit_ = std::min(maxGroup_, limit_ * 2);
        next += n;
        continue;
      }
      // The commit failed and rolled everything back: the group again, smaller.
      limit_ = std::max(1, limit_ / 2);
      continue;
    }
    // Everything before the refused one was rolled back with it and goes again.
    const std::size_t at = next + static_cast<std::size_t>(refused);
    refuse(tags_[at]);
    if (ended) break;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(at));
    tags_.erase(tags_.begin() + static_cast<std::ptrdiff_t>(at));
    limit_ = std::max(1, limit_ / 2);
  }
  pending_.clear();
  tags_.clear();
}

}  // namespace talvo
