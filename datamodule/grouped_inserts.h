// Inserts that each keep their own success or failure, committed in groups: a commit per row
// costs more than the row, and a group goes to the server in one series (on PostgreSQL without
// waiting for each row's answer). A refused statement is logged and the group rolled back; the
// statements before it are sent again with the rest, so only the refused row is missing. The
// group shrinks after a refusal and grows back after clean commits, so a file full of refused
// rows costs no more than plain statements.
//
// Inside a transaction the caller holds nothing is committed. On SQLite, where a refused
// statement undoes only itself, each statement runs at once and a refusal leaves the
// transaction and everything before it. On PostgreSQL the statements go in series; a refusal
// ends the whole transaction (it is rolled back, not logged, not counted) and `ended` tells
// the caller to start over.
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace talvo {

class TPROCF;
namespace db {
class Query;
}

class GroupedInserts {
 public:
  GroupedInserts(TPROCF& procf, db::Query& query, QString label, int maxGroup = 16384);
  struct InOpenTransaction {};
  GroupedInserts(TPROCF& procf, db::Query& query, QString label, InOpenTransaction);
  // Runs what is queued; errors there are already logged.
  ~GroupedInserts();
  GroupedInserts(const GroupedInserts&) = delete;
  GroupedInserts& operator=(const GroupedInserts&) = delete;

  // Queues a statement; it runs with its group. `tag` comes back through onRefused when the
  // statement is refused.
  void exec(const QString& sql, qint64 tag = 0);
  // Everything queued is run and committed: call it before the window handles events, and
  // before anything reads what was queued.
  void flush();

  // Statements refused so far.
  int refusals = 0;
  // In an open transaction on PostgreSQL: a statement was refused and the transaction is gone;
  // what comes after is dropped. onRefused may set it too (an error that is no row's fault):
  // nothing more is sent, in or out of a transaction.
  bool ended = false;
  std::function<void(qint64 tag)> onRefused;

 private:
  void refuse(qint64 tag);

  TPROCF& procf_;
  db::Query& query_;
  QString label_;
  int maxGroup_;
  std::vector<QString> pending_;
  std::vector<qint64> tags_;
  bool inTransaction_ = false;
  bool oneByOne_ = false;  // in a transaction where a refusal undoes only the statement
  int limit_ = 64;
  int plainRun_ = 0;
};

}  // namespace talvo
