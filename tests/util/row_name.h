// Parameterised tests named after their table rows.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace talvo {

template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

}  // namespace talvo
