// The Proj columns of a case's settings, each with the member it holds: the one table that both
// reading a case and the save statements go through. A new setting is a member of CaseSettings
// and a row here.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "store/case_record.h"

namespace talvo::db {
class Query;
}

namespace talvo::store {

struct CaseColumn {
  enum class Part {
    Key,       // ProjectID or CaseID: the statement's own numbers, never read into the settings
    Setting,   // read and written
    ReadOnly,  // read only: others write it (the conversion's column counts)
    RunOnly,   // written only when it says something (see projValues); NULL reads the default
  };
  QString name;
  Part part = Part::Setting;
  // The row's value into the settings; the query is on the row.
  std::function<void(CaseSettings&, db::Query&)> read;
  // The statement's text of the value, quoted where `quoted`.
  std::function<QString(const CaseSettings&)> text;
  bool quoted = false;
};

// In the order of the save statements' columns.
const std::vector<CaseColumn>& caseColumns();

}  // namespace talvo::store
