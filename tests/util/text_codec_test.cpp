/*
 * Tests decodeText, which turns file bytes into a QString, and encodeText, which writes a QString
 * in a chosen TextEncoding. Decode rows show the order of choice: a BOM decides first, then bytes
 * valid as UTF-8 are read as UTF-8, and anything else is read as Shift_JIS, with bytes that fit
 * nowhere replaced by U+FFFD. Encode rows fix the exact bytes per encoding, including UTF-7 cases,
 * compared as hex. A last test checks that text with Japanese and a surrogate pair survives a
 * round trip through the Unicode encodings.
 */
#include "util/text_codec.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/row_name.h"

namespace talvo {
namespace {

// Lets rows give raw bytes as hex text, so no row depends on the source file's own encoding.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// ---------------------------------------------------------------------------------------------
// decodeText

struct DecodeRow {
  const char* name;
  QByteArray bytes;
  const char* expected;  // UTF-8
};

void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

class DecodeText : public testing::TestWithParam<DecodeRow> {};

// utf8_bom_then_invalid_byte shows that a BOM fixes the encoding. The bad byte becomes U+FFFD
// rather than sending the line to Shift_JIS. Without a BOM, overlong_utf8_read_as_shift_jis shows
// that invalid UTF-8 falls through to Shift_JIS.
TEST_P(DecodeText, ReadsByBomThenUtf8ThenShiftJis) {
  EXPECT_EQ(decodeText(GetParam().bytes), QString::fromUtf8(GetParam().expected));
}

// A UTF-16 file with an odd trailing byte, a byte undefined in Shift_JIS, and a lead byte cut off
// by the end each give one U+FFFD in place of the bad bytes. The text around them is kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeText,
    testing::Values(
        DecodeRow{"empty", QByteArray(), ""},
        DecodeRow{"ascii", QByteArray("a,b\r\n1,2"), "a,b\r\n1,2"},
        DecodeRow{"utf8_japanese", QByteArray("日本語テキスト"), "日本語テキスト"},
        DecodeRow{"utf8_bom_dropped", hex("efbbbf") + QByteArray("日本"), "日本"},
        DecodeRow{"utf8_bom_then_invalid_byte", hex("efbbbf61ff62"),
                  "a\xEF\xBF\xBD"
                  "b"},
        DecodeRow{"utf16le_bom", hex("fffe4100e565"), "A日"},
        DecodeRow{"utf16be_bom", hex("feff004165e5"), "A日"},
        DecodeRow{"utf16le_surrogate_pair", hex("fffe3dd800de"), "😀"},
        DecodeRow{"utf16le_odd_byte", hex("fffe410042"), "A\xEF\xBF\xBD"},
        DecodeRow{"shift_jis_japanese", hex("93fa967b8cea8365834c83588367"), "日本語テキスト"},
        // The second byte of 表 is 0x5C, the backslash: it must not split the character.
        DecodeRow{"shift_jis_trail_byte_backslash", hex("955c8ea62c43") + QByteArray(":\\x"),
                  "表示,C:\\x"},
        DecodeRow{"cp932_extensions", hex("87408160815b815c815f"), "①～ー―＼"},
        DecodeRow{"half_width_katakana", hex("b1b2b3"), "ｱｲｳ"},
        DecodeRow{"shift_jis_csv_line", hex("8ac7979d8ed22c3132332e35"), "管理者,123.5"},
        DecodeRow{"overlong_utf8_read_as_shift_jis", hex("c0af"), "ﾀｯ"},
        DecodeRow{"undefined_byte_replaced", hex("61806263"),
                  "a\xEF\xBF\xBD"
                  "bc"},
        DecodeRow{"cut_off_character_replaced", hex("61626393"), "abc\xEF\xBF\xBD"}),
    testsupport::RowName());

// ---------------------------------------------------------------------------------------------
// encodeText

struct EncodeRow {
  const char* name;
  const char* text;  // UTF-8
  TextEncoding encoding;
  QByteArray expected;
};

void PrintTo(const EncodeRow& row, std::ostream* os) { *os << row.name; }

class EncodeText : public testing::TestWithParam<EncodeRow> {};

// Both sides are compared as hex strings, so a failure prints readable bytes instead of raw
// binary.
TEST_P(EncodeText, WritesBytes) {
  const EncodeRow& row = GetParam();
  EXPECT_EQ(encodeText(QString::fromUtf8(row.text), row.encoding).toHex().toStdString(),
            row.expected.toHex().toStdString());
}

// Ansi writes UTF-8 without a BOM, while Utf8 writes one even for empty text. Ascii writes '?' for
// each non-ASCII character, and a surrogate pair counts as one character, so "a😀b" gives "a?b".
INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodeText,
    testing::Values(
        EncodeRow{"ansi_is_utf8_without_bom", "日本,1", TextEncoding::Ansi, QByteArray("日本,1")},
        EncodeRow{"ascii_keeps_ascii", "a,b\r\n", TextEncoding::Ascii, QByteArray("a,b\r\n")},
        EncodeRow{"ascii_question_marks", "aé日", TextEncoding::Ascii, QByteArray("a??")},
        EncodeRow{"ascii_pair_is_one_character", "a😀b", TextEncoding::Ascii, QByteArray("a?b")},
        EncodeRow{"utf16le_with_bom", "A日", TextEncoding::Utf16Le, hex("fffe4100e565")},
        EncodeRow{"utf16be_with_bom", "A日", TextEncoding::Utf16Be, hex("feff004165e5")},
        EncodeRow{"utf16le_surrogate_pair", "😀", TextEncoding::Utf16Le, hex("fffe3dd800de")},
        EncodeRow{"utf8_with_bom", "日", TextEncoding::Utf8, hex("efbbbfe697a5")},
        EncodeRow{"empty_utf8_is_bom", "", TextEncoding::Utf8, hex("efbbbf")},
        EncodeRow{"empty_ansi", "", TextEncoding::Ansi, QByteArray()}),
    testsupport::RowName());

// Vectors of RFC 2152 and of other encoders.
INSTANTIATE_TEST_SUITE_P(
    Utf7, EncodeText,
    testing::Values(
        EncodeRow{"rfc_smiley", "Hi Mom -☺-!", TextEncoding::Utf7, QByteArray("Hi Mom -+Jjo--!")},
        EncodeRow{"rfc_math", "A≢Α.", TextEncoding::Utf7, QByteArray("A+ImIDkQ.")},
        EncodeRow{"rfc_japanese", "日本語", TextEncoding::Utf7, QByteArray("+ZeVnLIqe-")},
        EncodeRow{"japanese_sentence", "日本語テキスト、です。", TextEncoding::Utf7,
                  QByteArray("+ZeVnLIqeMMYwrTC5MMgwATBnMFkwAg-")},
        EncodeRow{"plus_outside_shift", "a+b", TextEncoding::Utf7, QByteArray("a+-b")},
        EncodeRow{"plus_inside_shift", "価格+税=100円", TextEncoding::Utf7,
                  QByteArray("+T6FoPAAreg4=100+UYY-")},
        EncodeRow{"tilde_and_backslash_encoded", "~\\\\", TextEncoding::Utf7,
                  QByteArray("+AH4AXABc-")},
        EncodeRow{"surrogate_pair", "😀", TextEncoding::Utf7, QByteArray("+2D3eAA-")},
        EncodeRow{"shift_closed_before_base64_letter", "éa", TextEncoding::Utf7,
                  QByteArray("+AOk-a")},
        EncodeRow{"shift_closed_before_hyphen", "é-", TextEncoding::Utf7, QByteArray("+AOk--")},
        EncodeRow{"shift_ended_by_point", "é.", TextEncoding::Utf7, QByteArray("+AOk.")},
        EncodeRow{"optional_direct_characters", "x!\"#$%&*;<=>@[]^_`{|}", TextEncoding::Utf7,
                  QByteArray("x!\"#$%&*;<=>@[]^_`{|}")},
        EncodeRow{"line_breaks_and_tabs_direct", "a\r\nb\t c", TextEncoding::Utf7,
                  QByteArray("a\r\nb\t c")}),
    testsupport::RowName());

// Ascii is left out because it writes '?' for this text's non-ASCII characters.
TEST(TextCodec, WhatEachUnicodeEncodingWritesReadsBack) {
  const QString text = QString::fromUtf8("項目名,X1,Z1\r\n2024/03/05 14:07:09,1.5,-0.25 😀\r\n");
  for (const TextEncoding encoding :
       {TextEncoding::Ansi, TextEncoding::Utf16Le, TextEncoding::Utf16Be, TextEncoding::Utf8}) {
    // The encoding's number is streamed into the failure message, so a failed loop pass names
    // which encoding broke.
    EXPECT_EQ(decodeText(encodeText(text, encoding)), text) << static_cast<int>(encoding);
  }
}

}  // namespace
}  // namespace talvo
