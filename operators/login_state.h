// Who is logged in, and the rules that turn an operator row into rights.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "base/login.h"

namespace talvo {

class TPROCF;

// The login state of the running program: the data module's (a standalone one without it).
LoginState& loginState();

// Level from the rights string OpLev: position 3 "1" gives 1, else position 2 "1" gives 2,
// else 3. Missing positions count as not granted.
int levelFromRights(const QString& opLev);

// The built-in master login, checked before the operator table is consulted.
bool isMasterLogin(double opid, const QString& password);
double masterOperatorNumber();

enum class LoginCheck {
  Accepted,
  NoCode,         // "コードが入力されていません。"
  ShortPassword,  // "パスワードを入力してください。"
  WrongCode,      // "コードが間違っています。"
  WrongPassword,  // "パスワードが間違っています。"
};

QString loginCheckMessage(LoginCheck check);

// The login dialog's checks in order, against the operator table through `query`. Writes
// loginid, loginname and loginlevel of `state` as the checks get to them: an accepted login
// has all three set; a refused one may have changed loginname only. Database errors reach the
// caller as db::DbError.
namespace db {
class Query;
}
LoginCheck checkLogin(db::Query& query, double opid, const QString& password, LoginState& state);

// An active operator's row, as the login dialog and the command line's U read it.
struct OperatorRow {
  QString name;      // OpName
  QString password;  // OpPass, compared exactly
  QString rights;    // OpLev
};
// The active operator with that number, through `query`; nothing when there is none. Database
// errors reach the caller as db::DbError.
std::optional<OperatorRow> findOperator(db::Query& query, qint64 opid);

}  // namespace talvo
