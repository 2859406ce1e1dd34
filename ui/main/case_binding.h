// The main window's fields bound to the members of a case's settings: one table of rows, each
// with the field, how the setting shows in it and how it is read back.
#pragma once

#include <functional>
#include <vector>

#include "store/case_record.h"

namespace talvo {

class TTalvoAI1F;

struct CaseBinding {
  std::function<void(TTalvoAI1F&, const CaseSettings&)> show;
  std::function<void(const TTalvoAI1F&, CaseSettings&)> read;
};

// In the order the fields are filled.
const std::vector<CaseBinding>& caseBindings();

// Every bound field from the settings; the members without a field are left to the caller.
void showCaseFields(TTalvoAI1F& window, const CaseSettings& settings);
// Every bound member from its field; the others keep their values.
void readCaseFields(const TTalvoAI1F& window, CaseSettings& settings);

}  // namespace talvo
