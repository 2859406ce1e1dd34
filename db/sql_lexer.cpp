#include "db/sql_lexer.h"

#include <algorithm>
#include <cstring>

#include "db/database.h"

namespace talvo::db {

namespace {

bool isIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isIdentPart(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@';
}

[[noreturn]] void fail(const QString& what) { throw DbError({what}); }

// One token as the scanner finds it: its span in the source, and for strings and quoted names
// the text with the delimiters and doubled quotes taken out.
struct RawToken {
  Token::Kind kind = Token::Kind::Op;
  qsizetype start = 0;
  qsizetype end = 0;
  QString decoded;  // String, QuotedIdent, bracketed TempName
  bool hasDecoded = false;
  bool nPrefix = false;
};

bool spanIs(const QChar* s, const RawToken& t, const char* w) {
  qsizetype k = t.start;
  for (; *w; ++w, ++k) {
    if (k >= t.end) return false;
    char16_t c = s[k].unicode();
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
    if (c != static_cast<char16_t>(*w)) return false;
  }
  return k == t.end;
}

// Whether a sign after token `before` is unary: then it is part of the literal it precedes
// ("-1.5"), so that statements differing only in their values' signs are one shape.
bool unarySign(const QChar* s, const RawToken* before) {
  if (!before) return true;
  if (before->kind == Token::Kind::Op)
    return !(before->end - before->start == 1 && s[before->start] == u')');
  if (before->kind != Token::Kind::Word) return false;
  static const char* const starts[] = {"SELECT", "WHERE", "AND",   "OR",      "NOT",    "WHEN",
                                       "THEN",   "ELSE",  "ON",    "BY",      "IN",     "LIKE",
                                       "IS",     "CASE",  "SET",   "BETWEEN", "VALUES", "DEFAULT",
                                       "HAVING", "TOP",   "RETURN"};
  for (const char* w : starts)
    if (spanIs(s, *before, w)) return true;
  return false;
}

// QChar::isDigit with the ASCII digits decided inline.
bool isDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || (u > 0x7f && c.isDigit());
}

// End of the number the scanner reads at s[i] (after any sign), or -1 when none starts there.
qsizetype numberEnd(const QChar* s, qsizetype n, qsizetype i) {
  if (!(i < n && (isDigit(s[i]) || (s[i] == u'.' && i + 1 < n && isDigit(s[i + 1]))))) return -1;
  qsizetype j = i;
  while (j < n && isDigit(s[j])) ++j;
  if (j < n && s[j] == u'.') {
    ++j;
    while (j < n && isDigit(s[j])) ++j;
  }
  if (j < n && (s[j] == u'e' || s[j] == u'E')) {
    qsizetype k = j + 1;
    if (k < n && (s[k] == u'+' || s[k] == u'-')) ++k;
    if (k < n && isDigit(s[k])) {
      while (k < n && isDigit(s[k])) ++k;
      j = k;
    }
  }
  return j;
}

// End of the block comment that starts at s[i]. SQL Server nests block comments.
qsizetype blockCommentEnd(const QChar* s, qsizetype n, qsizetype i) {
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
  return j;
}

// End of the quoted text that opens at sql[i] ('...', [...] or "..."); its text, with doubled
// closing marks made single, into v.
qsizetype quotedEnd(const QString& sql, qsizetype i, QString& v) {
  const qsizetype n = sql.size();
  const QChar* s = sql.constData();
  const QChar close = s[i] == u'[' ? u']' : s[i];
  qsizetype j = i + 1;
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
      return j + 1;
    }
    // Runs without a doubled quote are copied at once.
    qsizetype k = j;
    while (k < n && s[k] != close) ++k;
    v.append(s + j, k - j);
    j = k;
  }
}

// End of the operator at s[i]: one character, or two for the pairs SQL spells so.
qsizetype operatorEnd(const QChar* s, qsizetype n, qsizetype i) {
  static const char* const twoChar[] = {"<>", "!=", "<=", ">=", "!<", "!>", "||"};
  if (i + 1 < n)
    for (const char* op : twoChar)
      if (s[i] == QLatin1Char(op[0]) && s[i + 1] == QLatin1Char(op[1])) return i + 2;
  return i + 1;
}

// Scans the text and hands every token to `sink(const RawToken&)`. One scanner serves the token
// list and the statement shape, so that both always see the same literals.
template <typename Sink>
void scan(const QString& sql, Sink&& sink) {
  const qsizetype n = sql.size();
  const QChar* s = sql.constData();
  // Only the kind and span of the previous token are kept: they decide whether a sign is unary.
  RawToken prev;
  bool hasPrev = false;
  const auto emit = [&](RawToken&& t) {
    sink(t);
    prev.kind = t.kind;
    prev.start = t.start;
    prev.end = t.end;
    hasPrev = true;
  };
  qsizetype i = 0;
  while (i < n) {
    const QChar c = s[i];
    if (c.isSpace()) {
      ++i;
      continue;
    }
    if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
      while (i < n && s[i] != u'\n') ++i;
      continue;
    }
    if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
      i = blockCommentEnd(s, n, i);
      continue;
    }
    RawToken t;
    t.start = i;
    if ((c == u'N' || c == u'n') && i + 1 < n && s[i + 1] == u'\'') {
      t.nPrefix = true;
      ++i;
    }
    if (s[i] == u'\'' || s[i] == u'[' || s[i] == u'"') {
      const QChar open = s[i];
      QString v;
      const qsizetype j = quotedEnd(sql, i, v);
      if (open == u'\'')
        t.kind = Token::Kind::String;
      else
        t.kind = v.startsWith(u'#') ? Token::Kind::TempName : Token::Kind::QuotedIdent;
      t.decoded = std::move(v);
      t.hasDecoded = true;
      t.end = j;
      i = j;
      emit(std::move(t));
      continue;
    }
    if (c == u'#' || c == u'@') {
      qsizetype j = i + 1;
      while (j < n && (s[j] == c)) ++j;
      while (j < n && isIdentPart(s[j])) ++j;
      t.kind = c == u'#' ? Token::Kind::TempName : Token::Kind::Variable;
      t.end = i = j;
      emit(std::move(t));
      continue;
    }
    // A sign directly before a number where no operand ends belongs to the number.
    const bool sign = c == u'-' || c == u'+';
    const qsizetype numberStop = numberEnd(s, n, sign ? i + 1 : i);
    if (numberStop >= 0 && (!sign || unarySign(s, hasPrev ? &prev : nullptr))) {
      t.kind = Token::Kind::Number;
      t.end = i = numberStop;
      emit(std::move(t));
      continue;
    }
    if (isIdentStart(c)) {
      qsizetype j = i + 1;
      while (j < n && isIdentPart(s[j])) ++j;
      t.kind = Token::Kind::Word;
      t.end = i = j;
      emit(std::move(t));
      continue;
    }
    t.kind = Token::Kind::Op;
    t.end = i = operatorEnd(s, n, i);
    emit(std::move(t));
  }
}

// The digits of a plain number from s[i] on (integral part, point, fraction) into p, whose
// sign is already set; returns where they end.
qsizetype scanPlainDigits(const QChar* s, qsizetype n, qsizetype i, PlainNumber& p) {
  auto digit = [&p](char16_t c) {
    if (p.m == 0 && c == u'0') return;
    if (++p.significant <= 18) p.m = p.m * 10 + (c - u'0');
  };
  qsizetype j = i;
  bool leading = true;
  for (; j < n && s[j].unicode() >= u'0' && s[j].unicode() <= u'9'; ++j) {
    digit(s[j].unicode());
    if (leading && s[j] == u'0') continue;
    leading = false;
    ++p.intDigits;
  }
  p.intChars = static_cast<int>(j - i);
  if (j < n && s[j] == u'.') {
    for (++j; j < n && s[j].unicode() >= u'0' && s[j].unicode() <= u'9'; ++j) {
      digit(s[j].unicode());
      ++p.fracDigits;
    }
  }
  return j;
}

// The number at s[i] (its sign, if any, at s[start]) as numberEnd finds it; a plain one is read
// into the token on the way.
qsizetype readNumber(const QChar* s, qsizetype n, qsizetype start, qsizetype i, Token& token) {
  PlainNumber& p = token.plain;
  p = PlainNumber{};
  p.negative = i > start && s[start] == u'-';
  const qsizetype j = scanPlainDigits(s, n, i, p);
  const bool plain = (p.intChars > 0 || p.fracDigits > 0) &&
                     !(j < n && (s[j] == u'e' || s[j] == u'E' || isDigit(s[j])));
  token.hasPlain = plain;
  return plain ? j : numberEnd(s, n, i);
}

constexpr size_t kPatterns = 4;
constexpr qsizetype kLongestPattern = 4096;

// A token always ends before one of these, so a number written after one starts a token of its
// own whatever it looks like.
bool endsToken(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u',' || c == u'(' || c == u'=';
}

bool sameChars(const QChar* a, const QChar* b, qsizetype n) {
  return std::memcmp(a, b, static_cast<size_t>(n) * sizeof(QChar)) == 0;
}

// Whether `sql` is the pattern's statement with other numbers; its literals then go to
// `literals`. The text between the numbers is the same, and each number starts where a token
// must start and is read as the scanner reads it, so the scanner would find the same tokens.
bool matchPattern(const StatementShape::Pattern& p, const QString& sql,
                  std::vector<Token>& literals) {
  const QChar* s = sql.constData();
  const qsizetype n = sql.size();
  const QChar* t = p.text.constData();
  qsizetype si = 0;
  qsizetype ti = 0;
  literals.resize(p.literals.size());
  for (size_t k = 0; k < p.literals.size(); ++k) {
    const StatementShape::Pattern::Literal& lit = p.literals[k];
    const qsizetype len = lit.start - ti;
    if (n - si < len || !sameChars(s + si, t + ti, len)) return false;
    si += len;
    const qsizetype start = si;
    if (lit.string) {
      if (si >= n || s[si] != u'\'') return false;
      qsizetype close = si + 1;
      while (close < n && s[close] != u'\'') ++close;
      if (close >= n || (close + 1 < n && s[close + 1] == u'\'')) return false;
      Token& token = literals[k];
      token.kind = Token::Kind::String;
      token.pos = static_cast<int>(start);
      token.nPrefix = false;
      token.hasPlain = false;
      token.text = QString::fromRawData(s + start + 1, close - start - 1);
      si = close + 1;
      ti = lit.end;
      continue;
    }
    if (si < n && (s[si] == u'-' || s[si] == u'+')) {
      if (!lit.signJoins) return false;
      ++si;
    }
    Token& token = literals[k];
    const qsizetype end = readNumber(s, n, start, si, token);
    if (end < 0) return false;
    token.kind = Token::Kind::Number;
    token.pos = static_cast<int>(start);
    token.nPrefix = false;
    token.text = QString::fromRawData(s + start, end - start);
    si = end;
    ti = lit.end;
  }
  const qsizetype rest = p.text.size() - ti;
  return n - si == rest && sameChars(s + si, t + ti, rest);
}

bool matchAny(const QString& sql, StatementShape& shape) {
  auto& patterns = shape.patterns;
  for (size_t k = 0; k < patterns.size(); ++k) {
    if (!matchPattern(patterns[k], sql, shape.literals)) continue;
    if (k > 0)
      std::rotate(patterns.begin(), patterns.begin() + static_cast<std::ptrdiff_t>(k),
                  patterns.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    shape.key = patterns.front().key;
    shape.several = false;
    return true;
  }
  return false;
}

}  // namespace

bool readPlainNumber(QStringView text, PlainNumber& out) {
  out = PlainNumber{};
  const qsizetype n = text.size();
  out.negative = n > 0 && text[0] == u'-';
  const qsizetype sign = n > 0 && (out.negative || text[0] == u'+') ? 1 : 0;
  const qsizetype k = scanPlainDigits(text.data(), n, sign, out);
  return k == n && (out.intChars > 0 || out.fracDigits > 0);
}

std::vector<Token> tokenize(const QString& sql) {
  std::vector<Token> out;
  out.reserve(static_cast<size_t>(sql.size() / 3 + 4));
  scan(sql, [&](const RawToken& r) {
    Token t;
    t.kind = r.kind;
    t.pos = static_cast<int>(r.start);
    t.nPrefix = r.nPrefix;
    t.text = r.hasDecoded ? r.decoded : sql.mid(r.start, r.end - r.start);
    if (t.kind == Token::Kind::Word || t.kind == Token::Kind::Variable) t.upper = t.text.toUpper();
    out.push_back(std::move(t));
  });
  return out;
}

StatementShape scanShape(const QString& sql) {
  StatementShape shape;
  scanShape(sql, shape);
  return shape;
}

void scanShape(const QString& sql, StatementShape& shape) {
  if (matchAny(sql, shape)) return;
  shape.literals.clear();
  shape.literals.reserve(16);
  shape.several = false;
  // Written straight into a buffer large enough for any key: a token grows by at most its
  // separator and two marks.
  shape.key.resize(sql.size() * 4 + 16);
  char16_t* const begin = reinterpret_cast<char16_t*>(shape.key.data());
  char16_t* w = begin;
  const char16_t* const src = reinterpret_cast<const char16_t*>(sql.constData());
  const auto put = [&](const char16_t* from, qsizetype n) {
    std::copy(from, from + n, w);
    w += n;
  };
  // What a pattern of this statement needs: where its numbers are and whether a sign joins them.
  std::vector<StatementShape::Pattern::Literal>& spans = shape.scratch;
  spans.clear();
  bool patternable = sql.size() <= kLongestPattern;
  RawToken prev;
  bool hasPrev = false;
  scan(sql, [&](const RawToken& r) {
    if (r.kind == Token::Kind::String && patternable) {
      if (r.nPrefix)
        patternable = false;
      else
        spans.push_back({r.start, r.end, false, true});
    } else if (r.kind == Token::Kind::Number && patternable) {
      if (r.start == 0 || !endsToken(sql[r.start - 1]))
        patternable = false;
      else
        spans.push_back({r.start, r.end, unarySign(sql.constData(), hasPrev ? &prev : nullptr)});
    }
    prev.kind = r.kind;
    prev.start = r.start;
    prev.end = r.end;
    hasPrev = true;
    switch (r.kind) {
      case Token::Kind::Number:
      case Token::Kind::String: {
        *w++ = u'\x01';
        *w++ = r.kind == Token::Kind::Number ? u'#' : u'\'';
        Token& t = shape.literals.emplace_back();
        t.kind = r.kind;
        t.pos = static_cast<int>(r.start);
        t.nPrefix = r.nPrefix;
        // A number is read in place, not copied: its text lives as long as the statement.
        t.text = r.hasDecoded ? r.decoded
                              : QString::fromRawData(sql.constData() + r.start, r.end - r.start);
        break;
      }
      case Token::Kind::QuotedIdent:
        *w++ = u'"';
        put(reinterpret_cast<const char16_t*>(r.decoded.constData()), r.decoded.size());
        *w++ = u'"';
        break;
      default:
        if (r.hasDecoded) {
          put(reinterpret_cast<const char16_t*>(r.decoded.constData()), r.decoded.size());
        } else {
          put(src + r.start, r.end - r.start);
          if (r.kind == Token::Kind::Op && r.end - r.start == 1 && src[r.start] == u';')
            shape.several = true;
        }
    }
    *w++ = u' ';
  });
  shape.key.truncate(w - begin);
  if (!patternable || shape.several) return;
  auto& patterns = shape.patterns;
  if (patterns.size() < kPatterns) patterns.emplace_back();
  std::rotate(patterns.begin(), patterns.end() - 1, patterns.end());
  StatementShape::Pattern& p = patterns.front();
  // A copy of the text: the caller's may change or go.
  p.text.resize(sql.size());
  std::copy(sql.constData(), sql.constData() + sql.size(), p.text.data());
  p.key = shape.key;
  p.literals.swap(spans);
}

}  // namespace talvo::db
