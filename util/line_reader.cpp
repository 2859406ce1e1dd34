/*
 * Turns a file device into decoded lines. The constructor picks the encoding from the first bytes.
 * next() decodes byte lines itself and leaves UTF-16 to nextUtf16(), which decodes 64 KiB chunks
 * into a buffer and cuts lines from it. Once failed_ or tooLong_ is set, next() keeps returning
 * false. readTextFile() and TextLines serve small files that are read whole.
 */
#include "util/line_reader.h"

#include <QFile>
#include <QFileDevice>
#include <algorithm>

#include "util/database_files.h"
#include "util/text_codec.h"

namespace talvo {

LineReader::LineReader(QFileDevice& file, qint64 maxLineBytes)
    : file_(file), maxLineBytes_(maxLineBytes) {
  // peek() moves nothing, so a UTF-8 BOM stays in the stream for next() to strip from the first
  // line, while a UTF-16 BOM is read past here.
  const QByteArray head = file_.peek(3);
  if (file_.error() != QFileDevice::NoError) {
    failed_ = true;
    return;
  }
  if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
    encoding_ = head.startsWith("\xFF\xFE") ? Encoding::Utf16Le : Encoding::Utf16Be;
    file_.read(2);
    if (file_.error() != QFileDevice::NoError) failed_ = true;
  } else if (head.startsWith("\xEF\xBB\xBF")) {
    encoding_ = Encoding::Utf8;
  }
}

bool LineReader::next(QString& line) {
  if (failed_ || tooLong_) return false;
  if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be) return nextUtf16(line);
  // Every line but a last one without a line end holds its LF, so nothing read means the end.
  // A bound reads a few bytes more than a line may hold: the CR LF of a line just at the bound.
  QByteArray bytes = maxLineBytes_ < 0 ? file_.readLine() : file_.readLine(maxLineBytes_ + 4);
  if (file_.error() != QFileDevice::NoError) {
    failed_ = true;
    return false;
  }
  if (bytes.isEmpty()) return false;
  // A piece without an LF that is larger than the bound is too long, whether readLine cut it or it
  // is the file's last line: with a bound of 100, 101 bytes and no LF stop the reading.
  if (maxLineBytes_ >= 0 && !bytes.endsWith('\n') && bytes.size() > maxLineBytes_) {
    tooLong_ = true;
    return false;
  }
  if (first_) {
    first_ = false;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  }
  if (bytes.endsWith('\n')) bytes.chop(1);
  if (bytes.endsWith('\r')) bytes.chop(1);
  // The bound is checked again without the line end: with a bound of 100, 100 bytes plus CR LF
  // pass, but 101 bytes plus CR LF do not.
  if (maxLineBytes_ >= 0 && bytes.size() > maxLineBytes_) {
    tooLong_ = true;
    return false;
  }
  lineHasNul_ = bytes.contains('\0');
  // Bytes all below 0x80 are valid UTF-8, which decodeText would pick anyway, and they read alike
  // as Latin-1. Otherwise a file without a BOM lets decodeText choose UTF-8 or CP932 for this line
  // alone.
  const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii)
    line = QString::fromLatin1(bytes);
  else if (encoding_ == Encoding::Utf8)
    line = QString::fromUtf8(bytes);
  else
    line = decodeText(bytes);
  ++lineNumber_;
  return true;
}

bool LineReader::nextUtf16(QString& line) {
  constexpr qint64 kChunk = 64 * 1024;
  const bool big = encoding_ == Encoding::Utf16Be;
  qsizetype searched = pos_;
  for (;;) {
    const qsizetype lf = buffer_.indexOf(u'\n', searched);
    if (lf >= 0 || atEnd_) {
      if (lf < 0 && pos_ >= buffer_.size()) return false;
      const qsizetype end = lf < 0 ? buffer_.size() : lf;
      line = buffer_.mid(pos_, end - pos_);
      pos_ = lf < 0 ? buffer_.size() : lf + 1;
      if (line.endsWith(u'\r')) line.chop(1);
      // The bound is in bytes, two per UTF-16 unit: with a bound of 100, 50 units pass and 51 stop
      // the reading.
      if (maxLineBytes_ >= 0 && 2 * line.size() > maxLineBytes_) {
        tooLong_ = true;
        return false;
      }
      lineHasNul_ = line.contains(QChar(u'\0'));
      ++lineNumber_;
      return true;
    }
    // There is still no LF and the pending text already exceeds the bound, so reading stops before
    // more of the line is buffered.
    if (maxLineBytes_ >= 0 && 2 * (buffer_.size() - pos_) > maxLineBytes_ + 4) {
      tooLong_ = true;
      return false;
    }
    // Drop what was handed out before the buffer grows.
    if (pos_ > 0) {
      buffer_.remove(0, pos_);
      pos_ = 0;
    }
    searched = buffer_.size();
    // An odd byte kept from the last chunk joins the first byte of this one to make a whole unit.
    const QByteArray bytes = carry_ + file_.read(kChunk);
    if (file_.error() != QFileDevice::NoError) {
      failed_ = true;
      return false;
    }
    carry_.clear();
    // An empty read sets atEnd_, and the loop goes round again to hand out a last line that has no
    // LF.
    if (bytes.size() == 0) {
      atEnd_ = true;
      continue;
    }
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    qsizetype i = 0;
    buffer_.reserve(buffer_.size() + bytes.size() / 2);
    for (; i + 1 < bytes.size(); i += 2)
      buffer_.append(QChar(big ? static_cast<char16_t>((p[i] << 8) | p[i + 1])
                               : static_cast<char16_t>(p[i] | (p[i + 1] << 8))));
    if (i < bytes.size()) {
      carry_ = bytes.mid(i);
      // An odd byte at the very end of the file stands for a character of its own.
      if (file_.atEnd()) {
        buffer_.append(QChar(0xFFFD));
        carry_.clear();
      }
    }
  }
}

bool startsAsText(QFileDevice& file) {
  const QByteArray head = file.peek(64 * 1024);
  // A UTF-16 BOM passes even though ASCII text in UTF-16 has a NUL in every other byte.
  if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) return true;
  return !head.contains('\0');
}

QString LineReader::errorText() const { return file_.errorString(); }

std::optional<QString> readTextFile(const QString& path, qint64 maxBytes, QString* error) {
  // Closing a descriptor of the open database would drop the program's locks on it.
  if (!openDatabaseFileNamedBy(path).isEmpty()) {
    if (error) *error = QStringLiteral("使用中のデータベースのファイルです");
    return std::nullopt;
  }
  QFile file(path);
  if (file.open(QIODevice::ReadOnly) && (maxBytes < 0 || file.size() <= maxBytes)) {
    const QByteArray bytes = file.readAll();
    if (file.error() == QFileDevice::NoError) return decodeText(bytes);
  }
  if (error) *error = file.errorString();
  return std::nullopt;
}

bool TextLines::next(QStringView& line) {
  // Because pos_ moves past each LF, a text ending in LF gives no empty last line: "a\nb\n" gives
  // a and b, then false.
  if (pos_ >= text_.size()) return false;
  qsizetype end = text_.indexOf(u'\n', pos_);
  if (end < 0) end = text_.size();
  line = text_.mid(pos_, end - pos_);
  pos_ = end + 1;
  if (line.endsWith(u'\r')) line.chop(1);
  ++lineNumber_;
  return true;
}

}  // namespace talvo
