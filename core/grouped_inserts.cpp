#include "core/grouped_inserts.h"

#include <algorithm>

#include "core/procf.h"

namespace talvo {

namespace {
// Statements on their own this long without a refusal go back to groups.
constexpr int kRunToRegroup = 64;
}  // namespace

GroupedInserts::GroupedInserts(TPROCF& procf, db::Query& query, QString label, int maxGroup)
    : procf_(procf), query_(query), label_(std::move(label)), maxGroup_(maxGroup) {}

GroupedInserts::~GroupedInserts() {
  try {
    flush();
  } catch (...) {
    // Already on an error path; what could not be written is in the log.
  }
}

bool GroupedInserts::run(const QString& sql) {
  query_.close();
  query_.setSql(sql);
  return procf_.Zsql(query_, label_, "EXEC");
}

bool GroupedInserts::exec(const QString& sql) {
  if (!open_ && limit_ > 1) {
    open_ = procf_.Zsql(query_, label_, "BEGIN");
    base_ = procf_.zrkdb.transactionCount();
  }
  if (!run(sql)) {
    if (open_) {
      open_ = false;
      replay();
      limit_ = std::max(1, limit_ / 2);
    }
    plainRun_ = 0;
    return false;
  }
  if (open_) {
    pending_.push_back(sql);
    if (static_cast<int>(pending_.size()) >= limit_) flush();
  } else if (limit_ == 1 && ++plainRun_ >= kRunToRegroup) {
    plainRun_ = 0;
    limit_ = 2;
  }
  return true;
}

void GroupedInserts::flush() {
  if (!open_) return;
  open_ = false;
  // Something else may have ended the group (a failing statement elsewhere on the connection
  // rolls back every level); then its statements are run again.
  if (procf_.zrkdb.transactionCount() == base_ && base_ > 0 &&
      procf_.Zsql(query_, label_, "COMMIT")) {
    pending_.clear();
    limit_ = std::min(maxGroup_, limit_ * 2);
    return;
  }
  procf_.ZSQL_All_Rollback();
  replay();
  limit_ = std::max(1, limit_ / 2);
}

void GroupedInserts::recover() {
  if (!open_) return;
  open_ = false;
  procf_.ZSQL_All_Rollback();
  replay();
}

void GroupedInserts::replay() {
  std::vector<QString> again;
  again.swap(pending_);
  for (const QString& sql : again)
    if (!run(sql)) ++lateRefusals;
}

}  // namespace talvo
