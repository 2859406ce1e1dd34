// Inserts that each keep their own success or failure, committed in groups: a commit per row
// costs more than the row. A refused statement makes Zsql log it and roll the open group back;
// the group's statements that had gone through are then run again one by one, so only the
// refused row is missing. The group shrinks after a refusal and grows back after clean commits,
// so a file full of refused rows costs no more than plain statements.
#pragma once

#include <QString>
#include <vector>

namespace talvo {

class TPROCF;
namespace db {
class Query;
}

class GroupedInserts {
 public:
  GroupedInserts(TPROCF& procf, db::Query& query, QString label, int maxGroup = 16384);
  // Commits what is open; an error there is already logged.
  ~GroupedInserts();
  GroupedInserts(const GroupedInserts&) = delete;
  GroupedInserts& operator=(const GroupedInserts&) = delete;

  // False when the statement itself was refused.
  bool exec(const QString& sql);
  // Everything run so far is committed: call it before the window handles events, so that
  // nothing another command does runs inside the group.
  void flush();
  // On an error that ends the command: the open group may be unusable (a server aborts a
  // transaction on an error), so it is rolled back and its statements run again.
  void recover();

  // Statements that went through in a group but were refused when it was run again.
  int lateRefusals = 0;

 private:
  bool run(const QString& sql);
  void replay();

  TPROCF& procf_;
  db::Query& query_;
  QString label_;
  int maxGroup_;
  std::vector<QString> pending_;
  bool open_ = false;
  int base_ = 0;
  int limit_ = 64;
  int plainRun_ = 0;
};

}  // namespace talvo
