#include "util/text_codec.h"

#include <iconv.h>

#include <QStringDecoder>
#include <cerrno>

namespace talvo {

namespace {

constexpr QChar kReplacement(0xFFFD);

QString decodeUtf16(const QByteArray& bytes, qsizetype from, bool bigEndian) {
  QString out;
  out.reserve((bytes.size() - from) / 2 + 1);
  const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
  qsizetype i = from;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto unit = bigEndian ? static_cast<char16_t>((p[i] << 8) | p[i + 1])
                                : static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    out.append(QChar(unit));
  }
  if (i < bytes.size()) out.append(kReplacement);
  return out;
}

// Strict: an incomplete sequence at the end counts as invalid too.
std::optional<QString> decodeValidUtf8(const QByteArray& bytes, qsizetype from) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
  QString text = decoder(QByteArrayView(bytes).sliced(from));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QString decodeUtf8Lenient(const QByteArray& bytes, qsizetype from) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
  return decoder(QByteArrayView(bytes).sliced(from));
}

// glibc's CP932 (Microsoft's Shift_JIS, with the NEC and IBM extensions and 0x5C as a
// backslash). A byte that starts no valid character becomes U+FFFD and decoding goes on.
QString decodeCp932(const QByteArray& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // (iconv_t)-1 is how iconv_open says it failed.
  if (cd == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    QStringDecoder fallback("Shift_JIS");
    if (fallback.isValid()) return fallback(bytes);
    return QString::fromLatin1(bytes);
  }
  QByteArray utf8;
  // Every CP932 character takes at most three UTF-8 bytes; the replacement character too.
  utf8.resize(bytes.size() * 3 + 4);
  char* in = const_cast<char*>(bytes.constData());
  size_t inLeft = static_cast<size_t>(bytes.size());
  char* out = utf8.data();
  size_t outLeft = static_cast<size_t>(utf8.size());
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // Invalid or cut-off sequence: one replacement character for its first byte.
    const char replacement[] = "\xEF\xBF\xBD";
    for (char c : {replacement[0], replacement[1], replacement[2]}) {
      *out++ = c;
      --outLeft;
    }
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  utf8.resize(out - utf8.data());
  return QString::fromUtf8(utf8);
}

QByteArray utf16Bytes(const QString& text, bool bigEndian) {
  QByteArray out;
  out.reserve(2 + text.size() * 2);
  out.append(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
  for (const QChar c : text) {
    const auto hi = static_cast<char>(c.unicode() >> 8);
    const auto lo = static_cast<char>(c.unicode() & 0xFF);
    if (bigEndian) {
      out.append(hi).append(lo);
    } else {
      out.append(lo).append(hi);
    }
  }
  return out;
}

QByteArray asciiBytes(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.unicode() < 0x80) {
      out.append(static_cast<char>(c.unicode()));
      continue;
    }
    // One "?" per character: a surrogate pair is one character.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    out.append('?');
  }
  return out;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBase64Char(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'+' || c == u'/';
}

// Set D, set O and the four white-space characters; "\" and "~" are in neither set.
bool isDirect(char16_t c) {
  if (c >= 0x80) return false;
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
    return true;
  }
  static constexpr char16_t kOthers[] = u"'(),-./:? \t\r\n!\"#$%&*;<=>@[]^_`{|}";
  for (const char16_t o : kOthers) {
    if (o != 0 && o == c) return true;
  }
  return false;
}

// RFC 2152. A shift sequence ends with "-" where the next character could be read as part of
// it (a base64 character or "-") and at the end of the text; elsewhere the next character
// ends it by itself.
QByteArray utf7Bytes(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 2);
  bool shifted = false;
  quint32 bits = 0;
  int bitCount = 0;
  auto closeShift = [&]() {
    if (bitCount > 0) {
      out.append(kBase64[(bits << (6 - bitCount)) & 0x3F]);
    }
    bits = 0;
    bitCount = 0;
    shifted = false;
  };
  for (const QChar qc : text) {
    const char16_t c = qc.unicode();
    // Inside a shift "+" goes into the base64 run; outside it is written "+-".
    if (isDirect(c) || (c == u'+' && !shifted)) {
      if (shifted) {
        closeShift();
        if (isBase64Char(c) || c == u'-') out.append('-');
      }
      out.append(c == u'+' ? QByteArray("+-") : QByteArray(1, static_cast<char>(c)));
      continue;
    }
    if (!shifted) {
      out.append('+');
      shifted = true;
    }
    bits = (bits << 16) | c;
    bitCount += 16;
    while (bitCount >= 6) {
      bitCount -= 6;
      out.append(kBase64[(bits >> bitCount) & 0x3F]);
    }
    bits &= (1u << bitCount) - 1;
  }
  if (shifted) {
    closeShift();
    out.append('-');
  }
  return out;
}

}  // namespace

QString decodeText(const QByteArray& bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF")) return decodeUtf8Lenient(bytes, 3);
  if (bytes.startsWith("\xFF\xFE")) return decodeUtf16(bytes, 2, false);
  if (bytes.startsWith("\xFE\xFF")) return decodeUtf16(bytes, 2, true);
  if (std::optional<QString> text = decodeValidUtf8(bytes, 0)) return *text;
  return decodeCp932(bytes);
}

QByteArray encodeText(const QString& text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Ansi:
      return text.toUtf8();
    case TextEncoding::Ascii:
      return asciiBytes(text);
    case TextEncoding::Utf16Le:
      return utf16Bytes(text, false);
    case TextEncoding::Utf16Be:
      return utf16Bytes(text, true);
    case TextEncoding::Utf8:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Utf7:
      return utf7Bytes(text);
  }
  return text.toUtf8();
}

}  // namespace talvo
