/*
 * Checks the SQL lexer and the shape scanner against each other. A table of named cases runs
 * through tokenize and compares each token's kind and text in order. Error tests expect DbError
 * for an unclosed string, block comment or bracket. The shape tests require scanShape to give the
 * same key as planKey and the same literals as literalsOf over tokenize's list. They also require
 * a StatementShape reused across many statements to agree with a fresh scan of each one.
 */
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/sql_lexer.h"
#include "db/sql_rewriter.h"
#include "tests/support/row_name.h"

namespace talvo::db {
namespace {

using K = Token::Kind;

// One table row: name labels the case in gtest output, sql is the input, and expected lists each
// token's kind and text in order.
struct LexCase {
  const char* name;
  const char* sql;
  std::vector<std::pair<K, QString>> expected;
};
// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexerTest : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerTest, Tokens) {
  const LexCase& c = GetParam();
  const auto tokens = tokenize(QString::fromUtf8(c.sql));
  // The sizes are asserted first, so the loop below can index c.expected[i] without running past
  // its end; the SQL is printed on a mismatch.
  ASSERT_EQ(tokens.size(), c.expected.size()) << c.sql;
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, c.expected[i].first) << "token " << i;
    EXPECT_EQ(tokens[i].text, c.expected[i].second) << "token " << i;
  }
}

// Worked cases: "5and" splits into Number "5" and Word "and"; quotes are stripped and doubled
// quotes collapsed ("'it''s'" gives it's); the N prefix is not part of the text; nested block
// comments are dropped whole. A sign joins its number after "(", ",", an operator or "where", but
// stays an Op after a name, a number or ")", and also when a space follows it ("> - 3").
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

// tokenize rejects an unclosed string and an unclosed block comment, and scanShape rejects an
// unclosed bracket name.
TEST(LexerErrors, UnclosedStringIsAnError) {
  EXPECT_THROW(tokenize(QStringLiteral("select 'abc")), DbError);
  EXPECT_THROW(tokenize(QStringLiteral("select /* abc")), DbError);
  EXPECT_THROW(scanShape(QStringLiteral("select [abc")), DbError);
}

// The shape found without a token list is the one the planner keys its plans by, with the same
// literals: a difference would run a statement with another statement's values.
TEST(StatementShapeTest, SameKeyAndLiteralsAsTheTokenList) {
  // Covers signs, exponents, bracket and doubled-quote names, N strings, comments holding quotes
  // and numbers, two statements joined by ';', a ';' inside a string, and the empty statement.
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
    // The cheap scan's key must equal the key the planner derives from the full token list.
    EXPECT_EQ(shape.key, planKey(tokens));
    const std::vector<const Token*> literals = literalsOf(tokens);
    // Asserted so the loop below can index shape.literals safely.
    ASSERT_EQ(shape.literals.size(), literals.size());
    for (size_t i = 0; i < literals.size(); ++i) {
      EXPECT_EQ(shape.literals[i].kind, literals[i]->kind);
      EXPECT_EQ(shape.literals[i].text, literals[i]->text);
      EXPECT_EQ(shape.literals[i].nPrefix, literals[i]->nPrefix);
    }
    // several is expected exactly when a ';' appears outside a string; in this list only "x;y"
    // holds one inside a string, so that statement expects false.
    EXPECT_EQ(shape.several, sql.contains(u';') && !sql.contains(QLatin1String("x;y")));
  }
  // Statements differing only in their values' signs share a shape.
  EXPECT_EQ(scanShape("values (1,-2)").key, scanShape("values (1,2)").key);
  // In "x-1" the '-' after a name stays an operator, so it is part of the key, while "x 1" has no
  // operator; the two keys must therefore differ.
  EXPECT_NE(scanShape("x-1").key, scanShape("x 1").key);
}

// A shape reused from statement to statement finds a repeated statement with other numbers
// without scanning it; whatever came before, each statement must get the key and literals a
// fresh scan gives it.
TEST(StatementShapeTest, ReusedShapeAgreesWithAFreshScan) {
  // Neighbouring statements differ in one detail: a sign, a value's length, spacing, a trailing
  // character, a comment, a string's contents or kind, an extra value, a second statement. COMMIT
  // is repeated, and the list ends with the empty statement.
  const char* const statements[] = {
      "insert into T (a,b) values (1,2)",
      "insert into T (a,b) values (-1.5,+2e-3)",
      "insert into T (a,b) values (.5,5.)",
      "insert into T (a,b) values (1,2,3)",
      "insert into T (a,b) values (1,2) ",
      "insert into T (a,b) values (1,2)x",
      "insert into T (a,b) values ('1',2)",
      "insert into T (a,b) values (1 ,2)",
      "insert into T (a,b) values (1,--2\n)",
      "insert into T (a,b) values (1e5,2E-5)",
      "insert into T (a,b) values (1e,2)",
      "insert into T (a,b) values (3e,4)",
      "insert into T (a,b) values (3e4,4)",
      "insert into T (a,b) values (1,2); select 3",
      "insert into T (a,b) values (4,5); select 6",
      "select x from T where a = 1",
      "select x from T where a = -1",
      "select x from T where a =1",
      "select x from T where a =--1",
      "select x from T where a>=1",
      "select x from T where a>=-1",
      "update T set a = b - 1",
      "update T set a = b - -1",
      "update T set a = b-1",
      "update T set a = b-2",
      "update T set a = b+-2",
      "select (b) 1 from T",
      "select (b) -1 from T",
      "select top 5 * from T",
      "select top -5 * from T",
      "select x.5",
      "select x5",
      "select x 5",
      "select x -5",
      "select 1 -- 2\n, 3",
      "select 4 -- 2\n, 5",
      "select 4 /* 2 */, 5",
      "select 'a', 1",
      "select 'b', 2",
      "select \u0661, 1",
      "select \u0662\u0663, 4",
      "insert into T (a,b) values (7,8)",
      "select x from T where a = 9",
      "insert into T (a,b) values (-0,0.000)",
      "insert into T (a,b) values ('2024/01/01 00:05:00',2)",
      "insert into T (a,b) values ('2024/01/01 00:10:00',3)",
      "insert into T (a,b) values ('',4)",
      "insert into T (a,b) values ('it''s',5)",
      "insert into T (a,b) values ('a''',6)",
      "insert into T (a,b) values ('a'',b',7)",
      "insert into T (a,b) values ('a'x,8)",
      "insert into T (a,b) values ('a' ,8)",
      "insert into T (a,b) values ('a',-9)",
      "insert into T (a,b) values (N'ab',9)",
      "insert into T (a,b) values (N'cd',9)",
      "insert into T (a,b) values ('x','y')",
      "insert into T (a,b) values ('x',1)",
      "insert into T (a,b) values (1,'x')",
      "COMMIT",
      "COMMIT",
      "",
  };
  // Carried from one statement to the next on purpose, so each scan starts from the previous
  // statement's shape.
  StatementShape reused;
  for (const char* text : statements) {
    SCOPED_TRACE(text);
    const QString sql = QString::fromUtf8(text);
    const StatementShape fresh = scanShape(sql);
    // Overwrites reused in place; the result must match the fresh scan field by field.
    scanShape(sql, reused);
    EXPECT_EQ(reused.key, fresh.key);
    EXPECT_EQ(reused.several, fresh.several);
    ASSERT_EQ(reused.literals.size(), fresh.literals.size());
    for (size_t i = 0; i < fresh.literals.size(); ++i) {
      EXPECT_EQ(reused.literals[i].kind, fresh.literals[i].kind);
      EXPECT_EQ(reused.literals[i].text, fresh.literals[i].text);
      // Positions are compared here too, so a reused key must still come with each literal's
      // offset in the new text.
      EXPECT_EQ(reused.literals[i].pos, fresh.literals[i].pos);
      EXPECT_EQ(reused.literals[i].nPrefix, fresh.literals[i].nPrefix);
    }
  }
  // A string left open is the scanner's error, whatever it resembles.
  scanShape(QStringLiteral("insert into T (a,b) values ('a',1)"), reused);
  EXPECT_THROW(scanShape(QStringLiteral("insert into T (a,b) values ('a,1)"), reused), DbError);
}

}  // namespace
}  // namespace talvo::db
