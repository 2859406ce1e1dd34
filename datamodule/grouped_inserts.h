// Inserts that each keep their own success or failure, committed in groups: a commit per row
// costs more than the row, and a group goes to the server in one series (on PostgreSQL without
// waiting for each row's answer). A refused statement is logged and the group rolled back; the
// statements before it are sent again with the rest, so only the refused row is missing. The
// group shrinks after a refusal and grows back after clean commits, so a file full of refused
// rows costs no more than plain statements.
//
// Where the database takes rows by COPY (PostgreSQL), a group goes as one COPY, converted value
// by value as its statements would be, on a thread of its own while the caller makes the next
// group: between exec() and flush() the connection may be that thread's, so the caller uses it
// only after flush(). When the server refuses the COPY, its statements go again as above, so
// only the refused row is missing, logged and counted as before, in the order of the rows.
//
// Inside a transaction the caller holds nothing is committed. On SQLite, where a refused
// statement undoes only itself, each statement runs at once and a refusal leaves the
// transaction and everything before it. On PostgreSQL a refused COPY leaves the transaction as
// it was: its halves go again the same way, and a few statements each on its own, so a refusal
// leaves the transaction and everything before it too. Where there is no COPY the statements go
// in series; a refusal ends the whole transaction (it is rolled back, not logged, not counted)
// and `ended` tells the caller to start over.
#pragma once

#include <QString>
#include <functional>
#include <future>
#include <vector>

namespace talvo {

class DataModule;
namespace db {
class Query;
}

class GroupedInserts {
 public:
  GroupedInserts(DataModule& dataModule, db::Query& query, QString label, int maxGroup = 16384);
  struct InOpenTransaction {};
  GroupedInserts(DataModule& dataModule, db::Query& query, QString label, InOpenTransaction);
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
  // In an open transaction: the transaction is gone (a refusal without COPY, a broken
  // connection); what comes after is dropped. onRefused may set it too (an error that is no
  // row's fault): nothing more is sent, in or out of a transaction.
  bool ended = false;
  std::function<void(qint64 tag)> onRefused;

 private:
  void refuse(qint64 tag);
  void execOne(const QString& sql, qint64 tag);
  void copyInTransaction(std::size_t from, std::size_t to);
  void settle();
  void afterCopy(bool copied);
  void flushGroups();

  DataModule& dataModule_;
  db::Query& query_;
  QString label_;
  int maxGroup_;
  std::vector<QString> pending_;
  std::vector<qint64> tags_;
  bool inTransaction_ = false;
  bool oneByOne_ = false;  // in a transaction where a refusal undoes only the statement
  bool copy_ = false;      // groups go by COPY
  int level_ = 0;          // the caller's transaction level
  int limit_ = 64;
  int copyLimit_ = kCopyGroup;
  int plainRun_ = 0;
  // The group whose COPY is under way on its own thread.
  std::future<bool> inFlight_;
  std::vector<QString> flying_;
  std::vector<qint64> flyingTags_;

  static constexpr int kCopyGroup = 8192;
  // Inside a transaction, rows this few go as statements on their own rather than as a COPY.
  static constexpr std::size_t kAlone = 8;
};

}  // namespace talvo
