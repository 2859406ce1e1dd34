// Who is logged in. The data module holds the one instance of the running program.
#pragma once

#include <QString>

namespace talvo {

struct LoginState {
  double loginid = 0;  // 0: nobody logged in
  QString loginname;
  long double loginlevel = 3;  // 1 registration and all, 2 learning, 3 forecasting only
};

}  // namespace talvo
