#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/sql_lexer.h"

namespace talvo::db {
namespace {

using K = Token::Kind;

struct LexCase {
  const char* name;
  const char* sql;
  std::vector<std::pair<K, QString>> expected;
};
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexerTest : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerTest, Tokens) {
  const LexCase& c = GetParam();
  const auto tokens = tokenize(QString::fromUtf8(c.sql));
  ASSERT_EQ(tokens.size(), c.expected.size()) << c.sql;
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, c.expected[i].first) << "token " << i;
    EXPECT_EQ(tokens[i].text, c.expected[i].second) << "token " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LexerTest,
    ::testing::Values(
        LexCase{
            "NumberThenKeyword",
            "id=5and x",
            {{K::Word, "id"}, {K::Op, "="}, {K::Number, "5"}, {K::Word, "and"}, {K::Word, "x"}}},
        LexCase{"DecimalAndExponent",
                "1.5 .5 1e-5 2E+3",
                {{K::Number, "1.5"}, {K::Number, ".5"}, {K::Number, "1e-5"}, {K::Number, "2E+3"}}},
        LexCase{"StringWithDoubledQuote", "'it''s'", {{K::String, "it's"}}},
        LexCase{"UnicodePrefix", "N'名前'", {{K::String, QString::fromUtf8("名前")}}},
        LexCase{"CommentsInsideStringsStay", "'a -- b /* c */'", {{K::String, "a -- b /* c */"}}},
        LexCase{"CommentsDropped",
                "a -- rest\n/* x /* nested */ y */ b",
                {{K::Word, "a"}, {K::Word, "b"}}},
        LexCase{"BracketAndQuotedNames",
                "[My Col] \"x\"\"y\"",
                {{K::QuotedIdent, "My Col"}, {K::QuotedIdent, "x\"y"}}},
        LexCase{"TempAndVariable",
                "#AUTOTEMP @@trancount",
                {{K::TempName, "#AUTOTEMP"}, {K::Variable, "@@trancount"}}},
        LexCase{
            "QualifiedName", "sys.tables", {{K::Word, "sys"}, {K::Op, "."}, {K::Word, "tables"}}},
        LexCase{"TwoCharOperators",
                "a<>b>=c!=d",
                {{K::Word, "a"},
                 {K::Op, "<>"},
                 {K::Word, "b"},
                 {K::Op, ">="},
                 {K::Word, "c"},
                 {K::Op, "!="},
                 {K::Word, "d"}}}),
    [](const ::testing::TestParamInfo<LexCase>& i) { return std::string(i.param.name); });

TEST(LexerErrors, UnclosedStringIsAnError) {
  EXPECT_THROW(tokenize(QStringLiteral("select 'abc")), DbError);
  EXPECT_THROW(tokenize(QStringLiteral("select /* abc")), DbError);
}

}  // namespace
}  // namespace talvo::db
