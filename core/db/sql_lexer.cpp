/*
 * Turns statement text into a flat list of tokens, each with its start position, dropping
 * whitespace and comments. Each string, bracketed or double-quoted name, temp name, variable,
 * number, word and operator becomes one Token. Strings and quoted names are unescaped: a doubled
 * closing mark stands for one. Words and variables also carry an upper-case copy, so later
 * matching can ignore case. An unclosed quote or block comment throws DbError.
 */
#include "core/db/sql_lexer.h"

#include "core/db/database.h"

namespace talvo::db {

namespace {

bool isIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isIdentPart(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@';
}

[[noreturn]] void fail(const QString& what) { throw DbError({what}); }

}  // namespace

std::vector<Token> tokenize(const QString& sql) {
  std::vector<Token> out;
  // A guess of about one token per three characters, plus a few; it only saves repeated growth of
  // the vector.
  out.reserve(static_cast<size_t>(sql.size() / 3 + 4));
  const qsizetype n = sql.size();
  const QChar* s = sql.constData();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = s[i];
    if (c.isSpace()) {
      ++i;
      continue;
    }
    // A -- comment runs to the end of the line; the newline itself is skipped as space on the next
    // pass.
    if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
      while (i < n && s[i] != u'\n') ++i;
      continue;
    }
    if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
      // SQL Server nests block comments.
      int depth = 0;
      qsizetype j = i;
      while (j < n) {
        if (s[j] == u'/' && j + 1 < n && s[j + 1] == u'*') {
          ++depth;
          j += 2;
        } else if (s[j] == u'*' && j + 1 < n && s[j + 1] == u'/') {
          --depth;
          j += 2;
          if (depth == 0) break;
        } else {
          ++j;
        }
      }
      if (depth != 0) fail(QStringLiteral("Missing end comment mark '*/'."));
      i = j;
      continue;
    }
    Token t;
    // The position is taken before any N prefix, so it points at the N of N'...'.
    t.pos = static_cast<int>(i);
    // N'...' sets nPrefix and skips the N, so the string branch below starts at the quote.
    if ((c == u'N' || c == u'n') && i + 1 < n && s[i + 1] == u'\'') {
      t.nPrefix = true;
      ++i;
    }
    if (s[i] == u'\'') {
      t.kind = Token::Kind::String;
      qsizetype j = i + 1;
      QString v;
      for (;;) {
        if (j >= n)
          fail(QStringLiteral("Unclosed quotation mark after the character string '%1'.")
                   .arg(sql.mid(i + 1)));
        // A doubled quote inside the string is one quote in the value: 'it''s' gives it's.
        if (s[j] == u'\'') {
          if (j + 1 < n && s[j + 1] == u'\'') {
            v += u'\'';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        v += s[j++];
      }
      t.text = v;
      i = j;
      out.push_back(std::move(t));
      continue;
    }
    // [name] and "name" are quoted identifiers; ]] or "" inside stands for one closing mark.
    if (c == u'[' || c == u'"') {
      const QChar close = c == u'[' ? u']' : u'"';
      qsizetype j = i + 1;
      QString v;
      for (;;) {
        if (j >= n)
          fail(QStringLiteral("Unclosed quotation mark after the character string '%1'.")
                   .arg(sql.mid(i + 1)));
        if (s[j] == close) {
          if (j + 1 < n && s[j + 1] == close) {
            v += close;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        v += s[j++];
      }
      // A quoted name that begins with # is still a temp name, as in [#t].
      t.kind = v.startsWith(u'#') ? Token::Kind::TempName : Token::Kind::QuotedIdent;
      t.text = v;
      i = j;
      out.push_back(std::move(t));
      continue;
    }
    // Covers #t, ##t, @v and @@v. Repeated leading marks stay in the text, so @@TRANCOUNT is one
    // Variable token with the upper-case copy @@TRANCOUNT.
    if (c == u'#' || c == u'@') {
      qsizetype j = i + 1;
      while (j < n && (s[j] == c)) ++j;
      while (j < n && isIdentPart(s[j])) ++j;
      t.kind = c == u'#' ? Token::Kind::TempName : Token::Kind::Variable;
      t.text = sql.mid(i, j - i);
      if (t.kind == Token::Kind::Variable) t.upper = t.text.toUpper();
      i = j;
      out.push_back(std::move(t));
      continue;
    }
    // A number is digits, an optional fraction and an optional exponent; .5 starts a number too.
    if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
      qsizetype j = i;
      while (j < n && s[j].isDigit()) ++j;
      if (j < n && s[j] == u'.') {
        ++j;
        while (j < n && s[j].isDigit()) ++j;
      }
      if (j < n && (s[j] == u'e' || s[j] == u'E')) {
        qsizetype k = j + 1;
        if (k < n && (s[k] == u'+' || s[k] == u'-')) ++k;
        // The exponent is taken only when a digit follows it, so 1e gives the Number 1 and then
        // the Word e.
        if (k < n && s[k].isDigit()) {
          while (k < n && s[k].isDigit()) ++k;
          j = k;
        }
      }
      t.kind = Token::Kind::Number;
      t.text = sql.mid(i, j - i);
      i = j;
      out.push_back(std::move(t));
      continue;
    }
    if (isIdentStart(c)) {
      qsizetype j = i + 1;
      while (j < n && isIdentPart(s[j])) ++j;
      t.kind = Token::Kind::Word;
      t.text = sql.mid(i, j - i);
      t.upper = t.text.toUpper();
      i = j;
      out.push_back(std::move(t));
      continue;
    }
    t.kind = Token::Kind::Op;
    // Two-character operators are tried first, so <= is one token. Every other character,
    // including ;, (, ) and ., becomes a one-character Op.
    static const char* const twoChar[] = {"<>", "!=", "<=", ">=", "!<", "!>", "||"};
    bool done = false;
    if (i + 1 < n) {
      for (const char* op : twoChar) {
        if (s[i] == QLatin1Char(op[0]) && s[i + 1] == QLatin1Char(op[1])) {
          t.text = QString::fromLatin1(op);
          i += 2;
          done = true;
          break;
        }
      }
    }
    if (!done) {
      t.text = QString(c);
      ++i;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace talvo::db
