/*
 * Checks an operator's login and turns the rights text OpLev into a level from 1 to 3. checkLogin
 * runs the login dialog's checks in a fixed order: a missing code, a short password, the built-in
 * master login, and then the row that findOperator reads. It writes its results into the
 * LoginState it is given. loginState() returns the data module's state, or a function-local one
 * when there is no data module.
 */
#include "operators/login_state.h"

#include <cmath>

#include "datamodule/data_module.h"
#include "db/database.h"

namespace talvo {

namespace {

// The reserved number and password of the master login. Not documented for users.
constexpr double kMasterNumber = 731;
constexpr const char* kMasterPassword = "kzr_4096";

// Positions count from 1, and a text shorter than the position counts as not granted, so "01"
// grants position 2 and does not grant position 3.
bool granted(const QString& opLev, int position) {
  return opLev.size() >= position && opLev.at(position - 1) == u'1';
}

}  // namespace

// The standalone state is built on first use and kept for the rest of the run; it is returned only
// while theDataModule is null.
LoginState& loginState() {
  if (theDataModule) return theDataModule->login;
  static LoginState standalone;
  return standalone;
}

int levelFromRights(const QString& opLev) {
  if (granted(opLev, 3)) return 1;
  if (granted(opLev, 2)) return 2;
  return 3;
}

bool isMasterLogin(double opid, const QString& password) {
  return opid == kMasterNumber && password == QLatin1String(kMasterPassword);
}

double masterOperatorNumber() { return kMasterNumber; }

QString loginCheckMessage(LoginCheck check) {
  switch (check) {
    case LoginCheck::Accepted:
      return QString();
    case LoginCheck::NoCode:
      return QStringLiteral("コードが入力されていません。");
    case LoginCheck::ShortPassword:
      return QStringLiteral("パスワードを入力してください。");
    case LoginCheck::WrongCode:
      return QStringLiteral("コードが間違っています。");
    case LoginCheck::WrongPassword:
      return QStringLiteral("パスワードが間違っています。");
  }
  return QString();
}

LoginCheck checkLogin(db::Query& query, double opid, const QString& password, LoginState& state) {
  // A code of 0 counts as nothing typed. Both early refusals leave state untouched and happen
  // before any database access.
  if (opid == 0) return LoginCheck::NoCode;
  if (password.size() < 4) return LoginCheck::ShortPassword;
  // The master login never reaches the operator table and does not write loginname, so any name
  // left by an earlier attempt stays.
  if (isMasterLogin(opid, password)) {
    state.loginlevel = 1;
    state.loginid = kMasterNumber;
    return LoginCheck::Accepted;
  }
  // An operator number that is no whole number names no operator (the column has no decimals).
  const std::optional<OperatorRow> row = opid == std::trunc(opid) && std::fabs(opid) < 1e15
                                             ? findOperator(query, static_cast<qint64>(opid))
                                             : std::nullopt;
  // Clearing the name keeps a name from an earlier attempt from showing for a number that has no
  // row, while a wrong password keeps the name that was found.
  if (!row) {
    state.loginname.clear();
    return LoginCheck::WrongCode;
  }
  state.loginname = row->name;
  if (row->password != password) return LoginCheck::WrongPassword;
  state.loginlevel = levelFromRights(row->rights);
  state.loginid = opid;
  return LoginCheck::Accepted;
}

std::optional<OperatorRow> findOperator(db::Query& query, qint64 opid) {
  query.close();
  query.setSql("select * from operator where opid = " + QString::number(opid) + " and dflag=0");
  query.open();
  std::optional<OperatorRow> row;
  if (!query.eof())
    row = OperatorRow{query.asString("OpName"), query.asString("OpPass"), query.asString("OpLev")};
  query.close();
  return row;
}

}  // namespace talvo
