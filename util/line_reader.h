// Lines of a user's text file (learning data, original data), in the file's own encoding.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

class QFileDevice;

namespace talvo {

// A file is read a line at a time, so a file of millions of lines never sits in memory. After a
// UTF-16 BOM the lines are UTF-16 (LE or BE); after a UTF-8 BOM every line is UTF-8; without a
// BOM each line is UTF-8 when its bytes are valid UTF-8, else Shift_JIS (CP932). A line ends
// with LF or CR LF, neither of which is part of it; a last line without a line end is still a
// line, and a line end at the very end of the file starts no further line.
class LineReader {
 public:
  // `maxLineBytes` (when given) bounds what one line may take: a longer line is not read, the
  // reading ends there and tooLong() tells why.
  explicit LineReader(QFileDevice& file, qint64 maxLineBytes = -1);

  // The next line into `line`: false at the end of the file, on a read error (see failed()) or
  // at a line that is too long (see tooLong()).
  bool next(QString& line);

  // A read failed, or a line was too long; `next` gives no more lines.
  bool failed() const { return failed_ || tooLong_; }
  bool tooLong() const { return tooLong_; }
  QString errorText() const;
  // Lines handed out so far: the 1-based number of the last one.
  int lineNumber() const { return lineNumber_; }
  // The last line handed out held a NUL character: no text file does.
  bool lineHasNul() const { return lineHasNul_; }

 private:
  enum class Encoding { ByLine, Utf8, Utf16Le, Utf16Be };

  bool nextUtf16(QString& line);

  QFileDevice& file_;
  qint64 maxLineBytes_ = -1;
  Encoding encoding_ = Encoding::ByLine;
  bool first_ = true;
  bool failed_ = false;
  bool tooLong_ = false;
  bool lineHasNul_ = false;
  int lineNumber_ = 0;
  // UTF-16: decoded text not yet handed out, from `pos_`, and an odd byte of the last read.
  QString buffer_;
  qsizetype pos_ = 0;
  QByteArray carry_;
  bool atEnd_ = false;
};

// Whether the file's first bytes can be text: a UTF-16 BOM, or no NUL byte in the first 64 KiB
// (archives, spreadsheets, databases and pictures all have one there). The file's position is
// not moved.
bool startsAsText(QFileDevice& file);

// A small text file read at once and decoded as a whole (decodeText): the settings files, whose
// encoding is the file's, not each line's. Nothing when it cannot be opened or read, or is larger
// than `maxBytes` (when that is given); `error` then gets the system's reason.
std::optional<QString> readTextFile(const QString& path, qint64 maxBytes = -1,
                                    QString* error = nullptr);

// The lines of a text read at once, with the line ends of LineReader: LF, or CR LF.
class TextLines {
 public:
  explicit TextLines(QStringView text) : text_(text) {}

  // The next line into `line`, a view into the text: false at its end.
  bool next(QStringView& line);
  // The 1-based number of the last line handed out.
  int lineNumber() const { return lineNumber_; }

 private:
  QStringView text_;
  qsizetype pos_ = 0;
  int lineNumber_ = 0;
};

}  // namespace talvo
