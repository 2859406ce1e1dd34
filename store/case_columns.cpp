#include "store/case_columns.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "db/database.h"
#include "util/format.h"
#include "util/sql_text.h"

namespace talvo::store {

namespace {

using S = CaseSettings;
using Part = CaseColumn::Part;

// The date at midnight, as "yyyy/mm/dd 00:00:00"; an empty date writes as day 0 (1899-12-30),
// which is what the statements always wrote for it.
QString dateAtMidnight(const QDate& date) {
  const QDate d = date.isValid() ? date : db::nullDateTime().date();
  return d.toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral(" 00:00:00");
}

CaseColumn key(const char* name) { return {name, Part::Key, {}, {}}; }

// A decimal value, written as it is.
CaseColumn number(const char* name, double S::*m) {
  return {name, Part::Setting, [m, name](S& c, db::Query& q) { c.*m = q.asFloat(name); },
          [m](const S& c) { return num(c.*m); }};
}

// A count the window holds as a number: written as its whole part.
CaseColumn count(const char* name, double S::*m) {
  return {name, Part::Setting, [m, name](S& c, db::Query& q) { c.*m = q.asFloat(name); },
          [m](const S& c) { return num(truncInt(c.*m)); }};
}

// A choice of a list, written as it is.
CaseColumn choice(const char* name, int S::*m) {
  return {name, Part::Setting, [m, name](S& c, db::Query& q) { c.*m = truncInt(q.asFloat(name)); },
          [m](const S& c) { return num(c.*m); }};
}

// A function or error code: none chosen (-1) writes as the first.
CaseColumn code(const char* name, int S::*m) {
  return {name, Part::Setting, [m, name](S& c, db::Query& q) { c.*m = truncInt(q.asFloat(name)); },
          [m](const S& c) { return num(std::max(0, c.*m)); }};
}

CaseColumn hiddenNodes(const char* name, std::size_t i) {
  return {name, Part::Setting,
          [i, name](S& c, db::Query& q) { c.hiddenNodes[i] = q.asFloat(name); },
          [i](const S& c) { return num(truncInt(c.hiddenNodes[i])); }};
}

CaseColumn hiddenAct(std::size_t i) {
  const QString name = QStringLiteral("H%1func").arg(i + 1);
  return {name, Part::Setting,
          [i, name](S& c, db::Query& q) { c.hiddenAct[i] = truncInt(q.asFloat(name)); },
          [i](const S& c) { return num(std::max(0, c.hiddenAct[i])); }};
}

// Free text, quoted so that it can never end the literal.
CaseColumn text(const char* name, QString S::*m) {
  return {name, Part::Setting, [m, name](S& c, db::Query& q) { c.*m = q.asString(name); },
          [m](const S& c) { return kSQLFILTER(c.*m); }, true};
}

// The viewer's picture: a row holding nothing usable reads as the default.
CaseColumn picture(const char* name, long double S::*m) {
  return {name, Part::Setting,
          [m, name](S& c, db::Query& q) {
            const long double v = q.asFloat(name);
            if (v > 0) c.*m = v;
          },
          [m](const S& c) { return num(c.*m); }};
}

CaseColumn readOnly(const char* name, double S::*m) {
  return {name, Part::ReadOnly, [m, name](S& c, db::Query& q) { c.*m = q.asFloat(name); }, {}};
}

// NULL (a row older than the column) reads as the default; so does a database whose upgrade has
// not added it. A stored value past the bounds (written by hand) is brought within them.
CaseColumn runOnly(const char* name, int S::*m, int low, int high) {
  return {name, Part::RunOnly,
          [=](S& c, db::Query& q) {
            if (q.fieldIndex(name) >= 0 && !q.isNull(name))
              c.*m = std::clamp(truncInt(q.asFloat(name)), low, high);
          },
          [m](const S& c) { return num(c.*m); }};
}

std::vector<CaseColumn> makeColumns() {
  // A table of data: one row per column, in the statements' order.
  std::vector<CaseColumn> t{key("ProjectID"),
                            text("ProjectName", &S::projectName),
                            key("CaseID"),
                            text("CaseName", &S::caseName),
                            count("InputNode", &S::inputs),
                            count("HLayer", &S::hiddenLayers)};
  static const char* const kNodeColumns[] = {"H1node", "H2node", "H3Node", "H4node", "H5node",
                                             "H6Node", "H7node", "H8node", "H9Node", "H10Node"};
  for (std::size_t i = 0; i < limits::kHiddenLayers; ++i)
    t.push_back(hiddenNodes(kNodeColumns[i], i));
  t.push_back(count("OutputNode", &S::outputs));
  t.push_back(number("LearnRatio", &S::learnRatio));
  t.push_back(count("LearnLoop", &S::loops));
  t.push_back({"InLoop", Part::Setting,
               [](S& c, db::Query& q) { c.inLoop = q.asFloat("InLoop") == 1; },
               [](const S& c) { return num(c.inLoop ? 1 : 0); }});
  t.push_back(number("Wini", &S::wini));
  for (std::size_t i = 0; i < limits::kHiddenLayers; ++i) t.push_back(hiddenAct(i));
  t.push_back(code("ofunc", &S::outputAct));
  t.push_back(code("errorcalc", &S::errorCalc));
  t.push_back(count("Batchsize", &S::batch));
  t.push_back({"Dataiddate", Part::Setting,
               [](S& c, db::Query& q) { c.dataIdDate = q.asDateTime("Dataiddate").date(); },
               [](const S& c) { return dateAtMidnight(c.dataIdDate); }, true});
  t.push_back(count("Groupidstep", &S::groupStep));
  t.push_back(number("Dataid1", &S::dataid1));
  t.push_back(number("Dataid2", &S::dataid2));
  t.push_back(number("Dataidini", &S::dataidini));
  t.push_back(number("Groupidini", &S::groupidini));
  t.push_back(choice("Grpset", &S::projGrp));
  t.push_back(choice("WeiRandom", &S::weiRandom));
  t.push_back(picture("ImageX", &S::imageX));
  t.push_back(picture("ImageY", &S::imageY));
  t.push_back(text("ImageRGB", &S::imageRGB));
  t.push_back(choice("iniaddfunc", &S::iniAdd));
  t.push_back(runOnly("HoldOut", &S::holdOut, 0, kMaxHoldOut));
  t.push_back(runOnly("Members", &S::members, 1, kMaxMembers));
  t.push_back(readOnly("InputNo", &S::inputNo));
  t.push_back(readOnly("OutputNo", &S::outputNo));
  return t;
}

}  // namespace

const std::vector<CaseColumn>& caseColumns() {
  static const std::vector<CaseColumn> columns = makeColumns();
  return columns;
}

}  // namespace talvo::store
