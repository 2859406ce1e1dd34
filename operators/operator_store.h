// Reading and writing rows of the Operator table for the registration window.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace talvo {

class DataModule;
struct LoginState;

struct OperatorFields {
  double opid = 0;
  std::array<bool, 6> rights{true, false, false, false, false, false};  // cblev1 ... cblev6
  QString name, ename, division, password;
  bool deleted = false;
};

// What loading a row adds to the fields: who saved it last and when.
struct OperatorRecord {
  OperatorFields fields;
  QString regope;   // name of the operator who last saved the row
  QString regdate;  // "yyyy-mm-dd hh:nn:ss"
};

// Rights boxes from an OpLev text: position n ticked exactly when it is "1".
std::array<bool, 6> rightsFromText(const QString& opLev);
// "1" and then "1" or "0" for the boxes 2 ... 6.
QString rightsText(const std::array<bool, 6>& rights);

// The save checks in order; empty when the operator may be saved, else the warning text.
QString operatorSaveCheck(const OperatorFields& fields, const LoginState& login);

// The update or insert statement. Every text value is quoted with its single quotes doubled,
// so the Latin name and department, which are not checked, cannot end the literal.
QString operatorUpdateStatement(const OperatorFields& f, double savedBy, const QString& time);
QString operatorInsertStatement(const OperatorFields& f, double savedBy, const QString& time);

// The row of an operator number with the name of the one who saved it; empty when there is
// none. Runs on dataModule.workQuery; database errors reach the caller.
std::optional<OperatorRecord> loadOperator(DataModule& dataModule, double opid);

// Writes the operator (update when the number exists, else insert) on dataModule.workQuery through
// runSql with the label "Operator"; refused statements are rolled back and logged there. An error
// runSql does not catch is logged as time stamp + statement. Returns the error text of a save
// that failed, empty when the row was written.
QString saveOperator(DataModule& dataModule, const OperatorFields& fields, double savedBy);

// "select * from operator order by opid"
QString operatorListStatement();

}  // namespace talvo
