// Tokens of the SQL Server dialect the programs write.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace talvo::db {

// A number written as optional sign, ASCII digits, optional point and digits, nothing else:
// what a decimal conversion needs to know of it.
struct PlainNumber {
  bool negative = false;
  std::uint64_t m = 0;  // the digits from the first non-zero one, exact while significant <= 18
  int significant = 0;  // digits from the first non-zero one
  int intDigits = 0;    // integer digits from the first non-zero one
  int intChars = 0;     // integer digits as written
  int fracDigits = 0;   // digits after the point
};

// Reads `text` as a plain number; false when it is not one (an exponent, no digit, other
// characters).
bool readPlainNumber(QStringView text, PlainNumber& out);

struct Token {
  enum class Kind {
    Word,         // bare identifier or keyword; `upper` holds it in upper case
    QuotedIdent,  // [name] or "name"; `text` holds the name without delimiters
    TempName,     // #name or ##name; `text` includes the leading #
    Variable,     // @name or @@name; `upper` in upper case
    Number,       // 12, 1.5, .5, 1e-5, -3 where the sign is unary ("5and": a number, a word)
    String,       // 'text' with '' unescaped in `text`; nPrefix for N'...'
    Op,           // operators and punctuation: ( ) , . ; = <> != < > <= >= + - * / %
  };
  Kind kind = Kind::Op;
  QString text;
  QString upper;  // Word and Variable only
  bool nPrefix = false;
  int pos = 0;  // offset in the source text
  // A number of a repeated statement (see StatementShape) is read while it is found; `plain`
  // then holds what readPlainNumber(text) would give. Otherwise false.
  bool hasPlain = false;
  PlainNumber plain;

  bool isWord(const char* w) const { return kind == Kind::Word && upper == QLatin1String(w); }
  bool isOp(const char* o) const { return kind == Kind::Op && text == QLatin1String(o); }
  bool isLiteral() const { return kind == Kind::Number || kind == Kind::String; }
};

// Splits text into tokens; comments (-- and /* */) and white space are dropped.
// Throws DbError on an unterminated string, quoted name or comment.
std::vector<Token> tokenize(const QString& sql);

// What a statement's plan is found by, without building its token list: the key equals
// planKey(tokenize(sql)), the literals are those of literalsOf(tokenize(sql)) in order.
// A number's text refers to `sql` without a copy: the shape must not outlive it.
struct StatementShape {
  QString key;
  std::vector<Token> literals;
  bool several = false;  // a ";" somewhere: more than one statement may follow

  // Recent statements whose literals are numbers and plain strings. A statement that repeats one
  // of them with other literals has its key without a scan: the text between the literals is
  // compared, the numbers are read as the scanner reads them, a string runs to its closing quote
  // (one with a doubled quote inside takes the scan).
  struct Pattern {
    QString text;  // own copy of the statement the pattern was taken from
    QString key;
    struct Literal {
      qsizetype start = 0;
      qsizetype end = 0;
      bool signJoins = false;  // a sign in front would be part of the number here
      bool string = false;     // a quoted string, quotes included
    };
    std::vector<Literal> literals;
  };
  std::vector<Pattern> patterns;          // most recently used first
  std::vector<Pattern::Literal> scratch;  // a scan's numbers, kept for their storage
};
StatementShape scanShape(const QString& sql);
// The same into `shape`, reusing its storage (a statement path that runs often allocates
// nothing once its buffers have grown).
void scanShape(const QString& sql, StatementShape& shape);

}  // namespace talvo::db
