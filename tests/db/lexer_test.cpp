#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/sql_lexer.h"
#include "core/db/sql_rewriter.h"
#include "tests/support/row_name.h"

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
        LexCase{"SignOfAValueJoinsItsNumber",
                "(-1.5,+2,x-1,3 - -4,5-6)",
                {{K::Op, "("},
                 {K::Number, "-1.5"},
                 {K::Op, ","},
                 {K::Number, "+2"},
                 {K::Op, ","},
                 {K::Word, "x"},
                 {K::Op, "-"},
                 {K::Number, "1"},
                 {K::Op, ","},
                 {K::Number, "3"},
                 {K::Op, "-"},
                 {K::Number, "-4"},
                 {K::Op, ","},
                 {K::Number, "5"},
                 {K::Op, "-"},
                 {K::Number, "6"},
                 {K::Op, ")"}}},
        LexCase{"SignAfterKeywordOrParenthesis",
                "where -1<a and (b)-2 > - 3",
                {{K::Word, "where"},
                 {K::Number, "-1"},
                 {K::Op, "<"},
                 {K::Word, "a"},
                 {K::Word, "and"},
                 {K::Op, "("},
                 {K::Word, "b"},
                 {K::Op, ")"},
                 {K::Op, "-"},
                 {K::Number, "2"},
                 {K::Op, ">"},
                 {K::Op, "-"},
                 {K::Number, "3"}}},
        LexCase{"TwoCharOperators",
                "a<>b>=c!=d",
                {{K::Word, "a"},
                 {K::Op, "<>"},
                 {K::Word, "b"},
                 {K::Op, ">="},
                 {K::Word, "c"},
                 {K::Op, "!="},
                 {K::Word, "d"}}}),
    testsupport::RowName());

TEST(LexerErrors, UnclosedStringIsAnError) {
  EXPECT_THROW(tokenize(QStringLiteral("select 'abc")), DbError);
  EXPECT_THROW(tokenize(QStringLiteral("select /* abc")), DbError);
  EXPECT_THROW(scanShape(QStringLiteral("select [abc")), DbError);
}

// The shape found without a token list is the one the planner keys its plans by, with the same
// literals: a difference would run a statement with another statement's values.
TEST(StatementShapeTest, SameKeyAndLiteralsAsTheTokenList) {
  const char* const statements[] = {
      "insert into NNI (ProjectID,X1,X2) values (1,-0.5,+3e-2)",
      "select top 5 * from [My Table] t where t.\"x\"\"y\" = N'a''b' and d >= '2024/01/01'",
      "delete #AUTOTEMP where id=5and x<>-1 -- comment 7\n/* 'not' 8 */",
      "select @@trancount as ntran; select 1",
      "update [#t] set a = a-1, b = - 2, c = 'x;y'",
      "",
  };
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    const QString sql = QString::fromUtf8(text);
    const std::vector<Token> tokens = tokenize(sql);
    const StatementShape shape = scanShape(sql);
    EXPECT_EQ(shape.key, planKey(tokens));
    const std::vector<const Token*> literals = literalsOf(tokens);
    ASSERT_EQ(shape.literals.size(), literals.size());
    for (size_t i = 0; i < literals.size(); ++i) {
      EXPECT_EQ(shape.literals[i].kind, literals[i]->kind);
      EXPECT_EQ(shape.literals[i].text, literals[i]->text);
      EXPECT_EQ(shape.literals[i].nPrefix, literals[i]->nPrefix);
    }
    EXPECT_EQ(shape.several, sql.contains(u';') && !sql.contains(QLatin1String("x;y")));
  }
  // Statements differing only in their values' signs share a shape.
  EXPECT_EQ(scanShape("values (1,-2)").key, scanShape("values (1,2)").key);
  EXPECT_NE(scanShape("x-1").key, scanShape("x 1").key);
}

}  // namespace
}  // namespace talvo::db
