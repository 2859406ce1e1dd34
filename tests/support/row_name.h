// Names of the instances of parameterised tests, so that a failure names its row:
//
//   INSTANTIATE_TEST_SUITE_P(Rows, MyTest, ::testing::ValuesIn(kRows), testsupport::RowName());
//
// A table row is named by its `name` field; a backend by nameOf(kind) of db_test_support.h
// ("Sqlite", "Postgres", so a case reads MyTest.Something/Postgres); a tuple of these by its
// parts joined with "_" (a row on a backend: MyTest.Something/RateZero_Postgres).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

namespace talvo::testsupport {

template <class Row>
auto nameOf(const Row& row) -> decltype(std::string(row.name)) {
  return std::string(row.name);
}

template <class... Parts>
std::string nameOf(const std::tuple<Parts...>& parts) {
  std::string joined;
  std::apply(
      [&joined](const auto&... part) {
        // Unqualified, so that a part's own namespace supplies its nameOf (a backend's). Appended
        // piece by piece: "_" + a temporary string trips GCC 12's -Wrestrict at -O2.
        ((joined += joined.empty() ? "" : "_", joined += nameOf(part)), ...);
      },
      parts);
  return joined;
}

struct RowName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return nameOf(info.param);
  }
};

}  // namespace talvo::testsupport
