// Text file encodings: reading the users' files and writing in the save dialogs' encodings.
#pragma once

#include <QByteArray>
#include <QString>

namespace talvo {

// Text-file encodings of the save dialog's list, in the order it shows them.
enum class TextEncoding { Ansi, Ascii, Utf16Le, Utf16Be, Utf8, Utf7 };

// By the BOM when there is one (UTF-8, UTF-16 LE/BE); otherwise UTF-8 when the bytes are valid
// UTF-8, else Shift_JIS (CP932), the code page the users' existing files come in.
QString decodeText(const QByteArray& bytes);

// "ANSI" is written as UTF-8 without BOM; ASCII replaces what it cannot hold by "?";
// UTF-16 with its BOM; UTF-8 with its BOM; UTF-7 as RFC 2152.
QByteArray encodeText(const QString& text, TextEncoding encoding);

}  // namespace talvo
