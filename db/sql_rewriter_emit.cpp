// Emission: the target text of a statement, token by token, with slots for its literals. The
// functions and catalog names the targets spell differently are tables below.
#include <QLatin1String>

#include "db/sql_rewriter_internal.h"

namespace talvo::db::rewriter {

using Kind = Token::Kind;

namespace {

// How a function call of the dialect reaches each target.
struct FunctionTranslation {
  enum class Form {
    Rename,   // the same arguments under the target's name
    Replace,  // the whole call becomes the target's text
    DateAdd,  // its own emission
  };
  Form form;
  const char* sqlite;
  const char* postgres;
};

const QHash<QString, FunctionTranslation>& functionTranslations() {
  using Form = FunctionTranslation::Form;
  static const QHash<QString, FunctionTranslation> table = {
      {"DATEADD", {Form::DateAdd, nullptr, nullptr}},
      {"GETDATE", {Form::Replace, "talvo_getdate()", "CAST(LOCALTIMESTAMP AS timestamp(3))"}},
      {"CURRENT_TIMESTAMP",
       {Form::Replace, "talvo_getdate()", "CAST(LOCALTIMESTAMP AS timestamp(3))"}},
      {"SYSDATETIME", {Form::Replace, "talvo_getdate()", "CAST(LOCALTIMESTAMP AS timestamp(3))"}},
      {"ISNULL", {Form::Rename, "COALESCE", "COALESCE"}},
      {"LEN", {Form::Rename, "length", "length"}},
  };
  return table;
}

// DATEADD's date parts, by every name SQL Server accepts, as the unit talvo_dateadd takes.
const QHash<QString, QString>& dateAddParts() {
  static const QHash<QString, QString> parts = {{"yy", "year"},
                                                {"yyyy", "year"},
                                                {"year", "year"},
                                                {"mm", "month"},
                                                {"m", "month"},
                                                {"month", "month"},
                                                {"dd", "day"},
                                                {"d", "day"},
                                                {"day", "day"},
                                                {"hh", "hour"},
                                                {"hour", "hour"},
                                                {"mi", "minute"},
                                                {"n", "minute"},
                                                {"minute", "minute"},
                                                {"ss", "second"},
                                                {"s", "second"},
                                                {"second", "second"},
                                                {"ms", "millisecond"},
                                                {"millisecond", "millisecond"},
                                                {"wk", "week"},
                                                {"ww", "week"},
                                                {"week", "week"},
                                                {"qq", "quarter"},
                                                {"q", "quarter"},
                                                {"quarter", "quarter"},
                                                {"dy", "day"},
                                                {"y", "day"},
                                                {"dw", "day"},
                                                {"w", "day"}};
  return parts;
}

// PostgreSQL intervals of the units it has no word for: (unit, multiplier).
const QHash<QString, std::pair<QString, QString>>& postgresIntervals() {
  static const QHash<QString, std::pair<QString, QString>> units = {
      {"week", {"day", "7"}},
      {"quarter", {"month", "3"}},
  };
  return units;
}

// The catalog views the connection creates, by the name the statements write (upper case).
const QHash<QString, QString>& catalogViews() {
  static const QHash<QString, QString> views = {
      {"SYS.TABLES", "talvo_sys_tables"},     {"SYS.COLUMNS", "talvo_sys_columns"},
      {"SYS.TYPES", "talvo_sys_types"},       {"SYS.OBJECTS", "talvo_sys_objects"},
      {"DBO.SYSOBJECTS", "talvo_sysobjects"}, {"SYSOBJECTS", "talvo_sysobjects"},
  };
  return views;
}

}  // namespace

void Builder::out(const QString& s) {
  if (plan_->pieces.empty() || plan_->pieces.back().kind != Piece::Kind::Text)
    plan_->pieces.push_back(Piece{});
  QString& text = plan_->pieces.back().text;
  if (!text.isEmpty() && !s.isEmpty()) {
    const QChar last = text.back();
    const QChar first = s.front();
    const bool glue = last == u'(' || last == u'.' || first == u')' || first == u',' ||
                      first == u'.' || (first == u'(' && last.isLetterOrNumber());
    if (!glue && last != u' ') text += u' ';
  } else if (text.isEmpty() && !s.isEmpty() && plan_->pieces.size() > 1 && s.front() != u')' &&
             s.front() != u',') {
    text += u' ';
  }
  text += s;
}

// Keeps a value written after a word from running into it ("LIMIT" "10").
void Builder::spaceBeforeValue() {
  if (plan_->pieces.empty() || plan_->pieces.back().kind != Piece::Kind::Text) {
    if (!plan_->pieces.empty())
      plan_->pieces.push_back(Piece{Piece::Kind::Text, QStringLiteral(" "), -1});
    return;
  }
  QString& text = plan_->pieces.back().text;
  if (!text.isEmpty() && text.back() != u' ' && text.back() != u'(') text += u' ';
}

void Builder::outSlot(int i) {
  spaceBeforeValue();
  Slot s = spec_.value(i, Slot{});
  s.literal = litOrdinal_[static_cast<size_t>(i)];
  s.param = !inDdl_ && !inline_.contains(i) && (!pg() || pgParams_.contains(i));
  plan_->slotList.push_back(s);
  Piece p;
  p.kind = Piece::Kind::Slot;
  p.slot = static_cast<int>(plan_->slotList.size()) - 1;
  plan_->pieces.push_back(p);
}

void Builder::emitOrderBy(int from, int to) {
  for (auto [a, b] : splitCommas(from, to)) {
    if (a != from) out(QStringLiteral(","));
    if (b - a == 1 && at(a).kind == Kind::Number) inline_.insert(a);
    emitRange(a, b);
    if (pg())
      out(at(b - 1).isWord("DESC") ? QStringLiteral("NULLS LAST") : QStringLiteral("NULLS FIRST"));
  }
}

// SELECT at i with its list; TOP n becomes LIMIT n after the list. Returns the next index.
int Builder::emitSelect(int i, int to) {
  out(at(i).text);
  int j = i + 1;
  if (at(j).isWord("DISTINCT") || at(j).isWord("ALL")) out(at(j++).text);
  int limitFrom = -1, limitTo = -1;
  if (at(j).isWord("TOP")) {
    if (at(j + 1).isOp("(")) {
      const int close = matchParen(j + 1);
      limitFrom = j + 2;
      limitTo = close;
      j = close + 1;
    } else {
      limitFrom = j + 1;
      limitTo = j + 2;
      j += 2;
    }
    if (at(j).isWord("PERCENT")) fail(QStringLiteral("TOP ... PERCENT is not supported."));
  }
  const int end = selectEnd(j, to);
  const bool saved = selectList_;
  selectList_ = true;
  emitRange(j, end);
  selectList_ = saved;
  if (limitFrom >= 0) {
    out(QStringLiteral("LIMIT"));
    emitRange(limitFrom, limitTo);
  }
  return end;
}

// ORDER BY at i with its list, up to the clause that ends it. Returns the next index.
int Builder::emitOrderByClause(int i, int to) {
  out(at(i).text);
  out(at(i + 1).text);
  int end = i + 2;
  int depth = 0;
  for (; end < to; ++end) {
    if (at(end).isOp("(")) ++depth;
    if (at(end).isOp(")")) {
      if (depth == 0) break;
      --depth;
    }
    // LIMIT and OFFSET end the list only as clauses (a number follows), not as names.
    const bool clause =
        (at(end).isWord("LIMIT") || at(end).isWord("OFFSET")) && at(end + 1).kind == Kind::Number;
    if (depth == 0 && (clause || at(end).isWord("FOR") || at(end).isWord("OPTION"))) break;
  }
  emitOrderBy(i + 2, end);
  return end;
}

// Emits token i (a word) and what it governs; returns the next index.
int Builder::emitWord(int i, int to) {
  const Token& t = at(i);
  const QString& u = t.upper;
  if (u == u"SELECT") return emitSelect(i, to);
  if (u == u"FROM" || u == u"WHERE") selectList_ = false;
  if (u == u"ORDER" && at(i + 1).isWord("BY")) return emitOrderByClause(i, to);
  if (u == u"GROUP" && at(i + 1).isWord("BY")) {
    int j = i + 2;
    // Ordinals stay numbers.
    for (auto [a, b] : splitCommas(j, to))
      if (b - a == 1 && at(a).kind == Kind::Number) inline_.insert(a);
  }
  if ((u == u"SYS" || u == u"DBO") && at(i + 1).isOp(".") && at(i + 2).kind == Kind::Word) {
    const auto view = catalogViews().constFind(u + u'.' + at(i + 2).upper);
    if (view != catalogViews().constEnd()) {
      out(*view);
      return i + 3;
    }
    if (u == u"DBO") return i + 2;  // dbo.X is X
  }
  if (u == u"SYSOBJECTS") {
    out(catalogViews().value(u));
    return i + 1;
  }
  if (at(i + 1).isOp("(")) {
    const int close = matchParen(i + 1);
    if (const int next = emitFunction(i, close); next >= 0) return next;
    if (isTypeWord(u)) {
      // Sizes of a type stay in the text.
      for (int k = i + 2; k < close; ++k)
        if (at(k).kind == Kind::Number) inline_.insert(k);
    }
  }
  if (u == u"LIKE" && pg()) {
    out(QStringLiteral("ILIKE"));
    return i + 1;
  }
  if (pg() && selectList_ && u == u"AS" && at(i + 1).kind == Kind::Word && !insideCast(i)) {
    // Folded like every other reference to it (ORDER BY, GROUP BY); quoted so that a keyword
    // can be a label. The written spelling comes back through the plan's labels.
    out(t.text);
    out(quoteIdent(at(i + 1).text, dialect_));
    return i + 2;
  }
  if (pg() && !clauseWords().contains(u)) {
    // A name compared with LIKE: SQL Server converts numbers to text for it.
    int j = i;
    while (at(j + 1).isOp(".") && isNameToken(at(j + 2))) j += 2;
    const int like = at(j + 1).isWord("NOT") ? j + 2 : j + 1;
    if (at(like).isWord("LIKE") && !at(i - 1).isOp(".")) {
      out(QStringLiteral("CAST("));
      for (int k = i; k <= j; ++k)
        out(at(k).kind == Kind::Word ? targetName(at(k), dialect_)
            : at(k).kind == Kind::Op ? at(k).text
                                     : quoteIdent(at(k).text, dialect_));
      out(QStringLiteral("AS text)"));
      return j + 1;
    }
  }
  // A name the target reserves; a function of that name ("ISNULL(") stays as written.
  if (targetReserved(u) && !at(i + 1).isOp("(") && at(i + 1).kind != Kind::Number) {
    out(quoteIdent(t.text, dialect_));
    return i + 1;
  }
  out(t.text);
  return i + 1;
}

void Builder::emitRange(int from, int to) {
  int i = from;
  while (i < to) {
    const auto w = wrap_.constFind(i);
    if (w != wrap_.constEnd()) {
      const auto [end, slot] = *w;
      wrap_.erase(w);
      if (slot.conv == Slot::Conv::Decimal)
        out(QStringLiteral("talvo_dec("));
      else
        out(QStringLiteral("talvo_dt("));
      emitRange(i, end);
      if (slot.conv == Slot::Conv::Decimal)
        out(QStringLiteral(",%1,%2)").arg(slot.precision).arg(slot.scale));
      else
        out(QStringLiteral(")"));
      i = end;
      continue;
    }
    const Token& t = at(i);
    switch (t.kind) {
      case Kind::Word:
        i = emitWord(i, to);
        continue;
      case Kind::Number:
      case Kind::String:
        outSlot(i);
        break;
      case Kind::QuotedIdent:
      case Kind::TempName:
        out(quoteIdent(t.text, dialect_));
        break;
      case Kind::Variable:
        if (t.upper == u"@@TRANCOUNT") {
          spaceBeforeValue();
          Piece p;
          p.kind = Piece::Kind::TranCount;
          plan_->pieces.push_back(p);
          plan_->cacheable = false;
        } else {
          fail(QStringLiteral("Must declare the scalar variable \"%1\".").arg(t.text));
        }
        break;
      case Kind::Op:
        if (t.text == u"(" && at(i + 1).isWord("SELECT")) {
          out(t.text);
          const int close = matchParen(i);
          const bool saved = selectList_;
          emitRange(i + 1, close);
          selectList_ = saved;
          out(QStringLiteral(")"));
          i = close + 1;
          continue;
        }
        out(t.text == u"!=" ? QStringLiteral("<>") : t.text);
        break;
    }
    ++i;
  }
}

// A function call the target spells differently; -1 when the function is not one of them.
int Builder::emitFunction(int i, int close) {
  const auto it = functionTranslations().constFind(at(i).upper);
  if (it == functionTranslations().constEnd()) return -1;
  const QString target = QLatin1String(pg() ? it->postgres : it->sqlite);
  switch (it->form) {
    case FunctionTranslation::Form::Rename:
      out(target + u'(');
      emitRange(i + 2, close);
      out(QStringLiteral(")"));
      break;
    case FunctionTranslation::Form::Replace:
      out(target);
      break;
    case FunctionTranslation::Form::DateAdd:
      emitDateAdd(i, close);
      break;
  }
  return close + 1;
}

// DATEADD(part, n, d): SQLite calls talvo_dateadd, which clamps to the month's end as SQL Server
// does; PostgreSQL adds an interval, which does too.
void Builder::emitDateAdd(int i, int close) {
  const auto args = splitCommas(i + 2, close);
  if (args.size() != 3 || args[0].second - args[0].first != 1)
    fail(QStringLiteral("The dateadd function requires 3 argument(s)."));
  QString part = at(args[0].first).kind == Kind::String ? at(args[0].first).text.toLower()
                                                        : at(args[0].first).upper.toLower();
  const auto it = dateAddParts().constFind(part);
  if (it == dateAddParts().constEnd())
    fail(QStringLiteral("'%1' is not a recognized dateadd option.").arg(part));
  const int d = args[2].first;
  if (args[2].second - d == 1 && at(d).kind == Kind::String)
    spec_.insert(d, Slot{0, Slot::Conv::DateTime});
  if (pg()) {
    const auto [unit, mult] =
        postgresIntervals().value(*it, std::pair<QString, QString>(*it, QStringLiteral("1")));
    out(QStringLiteral("(CAST("));
    emitRange(args[2].first, args[2].second);
    out(QStringLiteral("AS timestamp(3)) + ("));
    emitRange(args[1].first, args[1].second);
    out(QStringLiteral(") * %1 * interval '1 %2')").arg(mult, unit));
  } else {
    out(QStringLiteral("talvo_dateadd('%1',").arg(*it));
    emitRange(args[1].first, args[1].second);
    out(QStringLiteral(","));
    emitRange(args[2].first, args[2].second);
    out(QStringLiteral(")"));
  }
}

}  // namespace talvo::db::rewriter
