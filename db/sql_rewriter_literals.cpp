// Literals: a literal's value converted for its slot as SQL Server would store or compare it,
// and the plan's target text with the values bound or written in.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "db/sql_rewriter_internal.h"

namespace talvo::db {

using Kind = Token::Kind;

namespace rewriter {

QString quoteString(const QString& s) {
  QString out = s;
  out.replace(u'\'', QLatin1String("''"));
  return u'\'' + out + u'\'';
}

}  // namespace rewriter

namespace {

using rewriter::fail;
using rewriter::quoteString;

bool parseInteger(QStringView text, qint64* v) {
  const qsizetype sign = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
  if (text.size() - sign > 18 || text.size() == sign) return false;
  // At most 18 ASCII digits always fit: read them from a stack copy.
  char buf[20];
  size_t len = 0;
  if (text[0] == u'-') buf[len++] = '-';
  bool ascii = true;
  for (qsizetype k = sign; k < text.size(); ++k) {
    const char16_t c = text[k].unicode();
    if (c >= u'0' && c <= u'9') {
      buf[len++] = static_cast<char>(c);
      continue;
    }
    if (!text[k].isDigit()) return false;
    ascii = false;
  }
  if (!ascii) {
    bool ok = false;
    *v = text.toLongLong(&ok);
    return ok;
  }
  const auto [end, ec] = std::from_chars(buf, buf + len, *v);
  return ec == std::errc() && end == buf + len;
}

// A number's text to keep in a value: the literal's may refer to its statement's text.
QString ownedText(const QString& text) { return QString(text.constData(), text.size()); }

// A number written with no more decimals than the scale and few enough integer digits needs no
// rounding: its value is read straight from the text in the same pass (the common case, worth
// the shortcut).
bool plainDecimal(const Token& lit, int precision, int scale, bool withText, BoundValue* v) {
  PlainNumber own;
  if (!lit.hasPlain && !readPlainNumber(lit.text, own)) return false;
  const PlainNumber& p = lit.hasPlain ? lit.plain : own;
  if (p.fracDigits > scale || p.intDigits > precision - scale || p.intDigits > 15) return false;
  if (scale == 0) {
    // Longer digit runs go the general way, which writes the value's own text.
    if (p.fracDigits > 0 || p.intChars > 18) return false;
    v->type = BoundValue::Type::Int;
    v->i = p.negative ? -static_cast<qint64>(p.m) : static_cast<qint64>(p.m);
  } else {
    std::optional<double> d;
    if (p.significant <= 15) d = exactDecimal(p.m, p.fracDigits);
    if (d) {
      if (p.negative) *d = -*d;
    } else {
      d = numberTextToDouble(lit.text);
      if (!d) return false;
    }
    v->type = BoundValue::Type::Double;
    v->d = *d == 0 ? 0.0 : *d;  // no negative zero
  }
  if (withText) v->s = ownedText(lit.text);
  return true;
}

}  // namespace

BoundValue convertLiteral(const Token& lit, const Slot& slot, bool withText) {
  BoundValue v;
  const bool isString = lit.kind == Kind::String;
  switch (slot.conv) {
    case Slot::Conv::DateTime: {
      if (isString) {
        std::optional<QString> stored = storedDateTimeText(lit.text);
        if (!stored) fail(QString::fromLatin1(kConversionFailed));
        v.type = BoundValue::Type::Text;
        v.s = std::move(*stored);
        return v;
      }
      // A number is days since 1900-01-01, as SQL Server reads it.
      const double days = numberTextToDouble(lit.text).value_or(0.0);
      const QDateTime base(QDate(1900, 1, 1), QTime(0, 0));
      v.type = BoundValue::Type::Text;
      v.s = canonicalDateTime(base.addMSecs(static_cast<qint64>(std::llround(days * 86400000.0))));
      return v;
    }
    case Slot::Conv::Decimal: {
      if (!isString && plainDecimal(lit, slot.precision, slot.scale, withText, &v)) return v;
      bool overflow = false;
      // Kept between calls: a long result would otherwise allocate for every value.
      static thread_local std::string r;
      if (!roundDecimalChars(lit.text, slot.precision, slot.scale, &overflow, &r))
        fail(QString::fromLatin1(isString ? kVarcharToNumeric : kArithmeticOverflow));
      if (overflow) fail(QString::fromLatin1(kArithmeticOverflow));
      if (withText) v.s = QString::fromLatin1(r.data(), static_cast<qsizetype>(r.size()));
      if (slot.scale == 0 && r.size() <= 18) {
        qint64 i = 0;
        const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), i);
        if (ec == std::errc() && end == r.data() + r.size()) {
          v.type = BoundValue::Type::Int;
          v.i = i;
          return v;
        }
      }
      v.type = BoundValue::Type::Double;
      double d = 0;
      std::from_chars(r.data(), r.data() + r.size(), d);
      v.d = d;
      return v;
    }
    case Slot::Conv::Text:
      if (slot.length > 0 && lit.text.size() > slot.length)
        fail(QStringLiteral("String or binary data would be truncated."));
      v.type = BoundValue::Type::Text;
      v.s = isString ? lit.text : ownedText(lit.text);
      return v;
    case Slot::Conv::Float:
    case Slot::Conv::Integer:
    case Slot::Conv::None:
      break;
  }
  if (isString) {
    v.type = BoundValue::Type::Text;
    v.s = lit.text;
    return v;
  }
  if (withText) v.s = ownedText(lit.text);
  qint64 i = 0;
  if (slot.conv != Slot::Conv::Float && parseInteger(lit.text, &i)) {
    v.type = BoundValue::Type::Int;
    v.i = i;
  } else {
    v.type = BoundValue::Type::Double;
    v.d = numberTextToDouble(lit.text).value_or(0.0);
  }
  return v;
}

void appendParameterText(const BoundValue& v, QByteArray& out) {
  switch (v.type) {
    case BoundValue::Type::Null:
      return;
    case BoundValue::Type::Int: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, v.i).ptr - digits);
      return;
    }
    case BoundValue::Type::Double:
      if (v.s.isEmpty())
        out += QByteArray::number(v.d, 'g', 17);
      else
        out += v.s.toLatin1();
      return;
    case BoundValue::Type::Text:
      out += v.s.toUtf8();
      return;
  }
}

QString renderPlan(const Plan& plan, const std::vector<const Token*>& literals, int tranCount,
                   bool bindParams, std::vector<BoundValue>* params, bool numbered) {
  QString sql;
  for (const Piece& p : plan.pieces) {
    switch (p.kind) {
      case Piece::Kind::Text:
        sql += p.text;
        break;
      case Piece::Kind::TranCount:
        sql += QString::number(tranCount);
        break;
      case Piece::Kind::Slot: {
        const Slot& s = plan.slotList[static_cast<size_t>(p.slot)];
        const Token& lit = *literals[static_cast<size_t>(s.literal)];
        BoundValue v = convertLiteral(lit, s);
        if (s.param && bindParams) {
          params->push_back(std::move(v));
          if (numbered)
            sql += u'$' + QString::number(params->size());
          else
            sql += u'?';
        } else if (v.type == BoundValue::Type::Text) {
          sql += quoteString(v.s);
        } else if (!v.s.isEmpty()) {
          sql += v.s;
        } else {
          sql += v.type == BoundValue::Type::Int ? QString::number(v.i)
                                                 : QString::number(v.d, 'g', 17);
        }
        break;
      }
    }
  }
  return sql;
}

}  // namespace talvo::db
