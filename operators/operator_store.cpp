/*
 * Builds and runs the SQL that reads and saves operator rows, and converts between the six rights
 * boxes and the OpLev text. loadOperator and saveOperator both use the data module's workQuery and
 * leave it closed on their normal paths. saveOperator looks the number up to choose the update or
 * the insert text, then runs that text between Begin and Commit through runSql. saveOperator does
 * not call operatorSaveCheck itself.
 */
#include "operators/operator_store.h"

#include "datamodule/data_module.h"
#include "db/database.h"
#include "operators/login_state.h"
#include "util/format.h"
#include "util/sql_text.h"

namespace talvo {

namespace {

QString quoted(const QString& text) { return "'" + kSQLFILTER(text) + "'"; }

}  // namespace

std::array<bool, 6> rightsFromText(const QString& opLev) {
  std::array<bool, 6> rights{};
  // Box n (from 0) is ticked only for a '1' at that index, and a short text leaves the rest
  // unticked: "101" gives true, false, true, false, false, false.
  for (int n = 0; n < 6; ++n) rights[n] = opLev.size() > n && opLev.at(n) == u'1';
  return rights;
}

QString rightsText(const std::array<bool, 6>& rights) {
  // The first character is "1" whatever rights[0] holds, so {false, true, false, false, false,
  // false} and {true, true, false, false, false, false} both give "110000".
  QString text = QStringLiteral("1");
  for (int n = 1; n < 6; ++n) text += rights[n] ? u'1' : u'0';
  return text;
}

QString operatorSaveCheck(const OperatorFields& fields, const LoginState& login) {
  // The order decides which single warning is shown when several apply: not logged in, then a
  // level above 1, then the fields. The password is checked for length before its characters.
  if (login.loginid == 0) return QStringLiteral("ログイン後登録してください。");
  if (login.loginlevel > 1) return QStringLiteral("データベース登録権限がありません。");
  if (fields.opid == 0) return QStringLiteral("操作員コードが0です。");
  if (fields.name.isEmpty()) return QStringLiteral("名前が空白です。");
  if (fields.name.contains(u'\'')) return QStringLiteral("名前に'は使用できません。");
  if (fields.name.contains(u',')) return QStringLiteral("名前に,は使用できません。");
  if (fields.password.size() < 4) return QStringLiteral("パスワードを4文字以上入力してください。");
  if (fields.password.contains(u'\'')) return QStringLiteral("パスワードに'は使用できません。");
  if (fields.password.contains(u',')) return QStringLiteral("パスワードに,は使用できません。");
  return QString();
}

// Numbers are written unquoted through formatGeneral, and Dflag is written as 1 or 0 from deleted.
QString operatorUpdateStatement(const OperatorFields& f, double savedBy, const QString& time) {
  return "update operator set OpLev = '" + rightsText(f.rights) + "'" +
         ", OpName= " + quoted(f.name) + ", OpEName= " + quoted(f.ename) +
         ", OpDiv= " + quoted(f.division) + ", OpeBy= " + formatGeneral(savedBy) + ", opetime = '" +
         time + "'" + ", Dflag = " + (f.deleted ? "1" : "0") + ", OpPass = " + quoted(f.password) +
         " where opid = " + formatGeneral(f.opid);
}

QString operatorInsertStatement(const OperatorFields& f, double savedBy, const QString& time) {
  return "insert into operator (opid,OpLev,OpName,OpEName,OpDiv,OpeBy,opetime,Dflag,OpPass) "
         "values (" +
         formatGeneral(f.opid) + ",'" + rightsText(f.rights) + "'" + "," + quoted(f.name) + "," +
         quoted(f.ename) + "," + quoted(f.division) + "," + formatGeneral(savedBy) + ", '" + time +
         "'" + "," + (f.deleted ? "1" : "0") + "," + quoted(f.password) + " ) ";
}

std::optional<OperatorRecord> loadOperator(DataModule& dataModule, double opid) {
  db::Query& q = dataModule.workQuery;
  q.close();
  q.setSql(
      "select a.*, b.opname as regope from operator a left outer join operator b on a.opeby = "
      "b.opid where a.opid = " +
      formatGeneral(opid));
  q.open();
  // With no row the query is still closed, so workQuery is left closed whether a row is found or
  // not.
  if (q.eof()) {
    q.close();
    return std::nullopt;
  }
  OperatorRecord r;
  r.fields.opid = opid;
  r.fields.rights = rightsFromText(q.asString("oplev"));
  r.fields.name = q.asString("opname");
  r.fields.ename = q.asString("opename");
  r.fields.division = q.asString("opdiv");
  // Any dflag value other than exactly 1 reads as not deleted.
  r.fields.deleted = q.asFloat("dflag") == 1;
  r.fields.password = q.asString("oppass");
  r.regope = q.asString("regope");
  r.regdate = formatDateTime("yyyy-mm-dd hh:nn:ss", q.asDateTime("opetime"));
  q.close();
  return r;
}

QString saveOperator(DataModule& dataModule, const OperatorFields& fields, double savedBy) {
  const QString time = timeStamp();
  db::Query& q = dataModule.workQuery;
  QString statement;
  try {
    q.close();
    q.setSql("select * from operator where opid = " + formatGeneral(fields.opid));
    q.open();
    // This lookup ignores dflag, unlike findOperator, so saving a deleted operator's number
    // updates its row instead of inserting a second one.
    const bool exists = !q.eof();
    q.close();
    statement = exists ? operatorUpdateStatement(fields, savedBy, time)
                       : operatorInsertStatement(fields, savedBy, time);
    // runSql has rolled back and logged a refused step; the caller must still hear of it.
    dataModule.lasterror.clear();
    // step turns every refusal into a non-empty error text, so an empty return means the Commit
    // went through.
    auto step = [&](SqlMode mode) {
      if (dataModule.runSql(q, "Operator", mode)) return true;
      if (dataModule.lasterror.isEmpty())
        dataModule.lasterror = QStringLiteral("Unknown database error");
      return false;
    };
    if (!step(SqlMode::Begin)) return dataModule.lasterror;
    q.close();
    q.setSql(statement);
    // A failed Exec stops before Commit is attempted.
    if (!step(SqlMode::Exec) || !step(SqlMode::Commit)) return dataModule.lasterror;
    return {};
  } catch (const db::DbError& e) {
    // When the lookup throws, the statement has not been built yet, so the error text is logged
    // instead.
    dataModule.Errlog(timeStamp() + (statement.isEmpty() ? e.text() : statement));
    return e.text().isEmpty() ? QStringLiteral("Unknown database error") : e.text();
  }
}

QString operatorListStatement() { return QStringLiteral("select * from operator order by opid"); }

}  // namespace talvo
