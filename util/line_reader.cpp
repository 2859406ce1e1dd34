#include "util/line_reader.h"

#include <QFile>
#include <QFileDevice>
#include <algorithm>

#include "util/text_codec.h"

namespace talvo {

LineReader::LineReader(QFileDevice& file) : file_(file) {
  const QByteArray head = file_.peek(3);
  if (file_.error() != QFileDevice::NoError) {
    failed_ = true;
    return;
  }
  if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
    const QByteArray all = file_.readAll();
    if (file_.error() != QFileDevice::NoError) {
      failed_ = true;
      return;
    }
    encoding_ = Encoding::Whole;
    lines_ = decodeText(all).split(u'\n');
    if (lines_.last().isEmpty()) lines_.removeLast();
  } else if (head.startsWith("\xEF\xBB\xBF")) {
    encoding_ = Encoding::Utf8;
  }
}

bool LineReader::next(QString& line) {
  if (failed_) return false;
  if (encoding_ == Encoding::Whole) {
    if (index_ >= lines_.size()) return false;
    line = lines_[index_++];
    if (line.endsWith(u'\r')) line.chop(1);
    ++lineNumber_;
    return true;
  }
  // Every line but a last one without a line end holds its LF, so nothing read means the end.
  QByteArray bytes = file_.readLine();
  if (file_.error() != QFileDevice::NoError) {
    failed_ = true;
    return false;
  }
  if (bytes.isEmpty()) return false;
  if (first_) {
    first_ = false;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  }
  if (bytes.endsWith('\n')) bytes.chop(1);
  if (bytes.endsWith('\r')) bytes.chop(1);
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

QString LineReader::errorText() const { return file_.errorString(); }

std::optional<QString> readTextFile(const QString& path, qint64 maxBytes, QString* error) {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly) && (maxBytes < 0 || file.size() <= maxBytes)) {
    const QByteArray bytes = file.readAll();
    if (file.error() == QFileDevice::NoError) return decodeText(bytes);
  }
  if (error) *error = file.errorString();
  return std::nullopt;
}

bool TextLines::next(QStringView& line) {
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
