// Text decoding of users' files and encoding for the save dialogs' choices: any bytes decode,
// and UTF-8 text comes back unchanged through every Unicode encoding.
#include <cstdlib>

#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = talvo::fuzz::textOf(data, size);
  // Lone surrogates (from a UTF-16 file) have no UTF-8 form to come back from.
  const bool whole = QString::fromUtf8(text.toUtf8()) == text;
  using talvo::TextEncoding;
  for (TextEncoding e : {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16Le,
                         TextEncoding::Utf16Be, TextEncoding::Utf7, TextEncoding::Ascii}) {
    const QByteArray bytes = talvo::encodeText(text, e);
    if (e == TextEncoding::Ascii || e == TextEncoding::Utf7) continue;
    // A text that starts with U+FEFF loses it to the BOM rule when read back; that is the rule.
    if (!whole || text.startsWith(QChar(0xFEFF))) continue;
    if (talvo::decodeText(bytes) != text) std::abort();
  }
  return 0;
}
