/*
 * Tests two text filters on a shared table of inputs. kSQLFILTER doubles every apostrophe and
 * turns each CR LF pair into LF. ZListFilter only does the line-end change. Each row gives one
 * input and the expected output of each filter, so both tests run over every row.
 */
#include "util/sql_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/row_name.h"

namespace talvo {
namespace {

struct FilterRow {
  const char* name;
  const char* text;
  const char* sqlFiltered;
  const char* listFiltered;
};

void PrintTo(const FilterRow& row, std::ostream* os) { *os << row.name; }

class TextFilters : public testing::TestWithParam<FilterRow> {};

// Every apostrophe is doubled, even ones already doubled: '' becomes ''''.
TEST_P(TextFilters, kSQLFILTER) {
  EXPECT_EQ(kSQLFILTER(QString::fromUtf8(GetParam().text)),
            QString::fromUtf8(GetParam().sqlFiltered));
}

TEST_P(TextFilters, ZListFilter) {
  EXPECT_EQ(ZListFilter(QString::fromUtf8(GetParam().text)),
            QString::fromUtf8(GetParam().listFiltered));
}

// Only an exact CR LF pair is folded: in cr_before_pair, "a\r\r\nb" keeps the first CR and folds
// the pair, giving "a\r\nb". A lone CR, a lone LF, or LF followed by CR stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextFilters,
    testing::Values(FilterRow{"empty", "", "", ""}, FilterRow{"plain", "abc", "abc", "abc"},
                    FilterRow{"apostrophe", "it's", "it''s", "it's"},
                    FilterRow{"doubled_apostrophes_double_again", "''", "''''", "''"},
                    FilterRow{"only_apostrophe", "'", "''", "'"},
                    FilterRow{"crlf_lines", "a\r\nb\r\n", "a\nb\n", "a\nb\n"},
                    FilterRow{"lone_cr_stays", "a\rb", "a\rb", "a\rb"},
                    FilterRow{"lone_lf_stays", "a\nb", "a\nb", "a\nb"},
                    FilterRow{"lf_cr_is_no_pair", "a\n\rb", "a\n\rb", "a\n\rb"},
                    FilterRow{"cr_before_pair", "a\r\r\nb", "a\r\nb", "a\r\nb"},
                    FilterRow{"double_quote_unchanged", "a\"b", "a\"b", "a\"b"},
                    FilterRow{"statement_injection_quoted", "x'); drop table Proj; --",
                              "x''); drop table Proj; --", "x'); drop table Proj; --"},
                    FilterRow{"japanese", "社員's\r\nメモ", "社員''s\nメモ", "社員's\nメモ"}),
    testsupport::RowName());

}  // namespace
}  // namespace talvo
