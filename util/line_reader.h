// Lines of a user's text file (learning data, original data), in the file's own encoding.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

class QFileDevice;

namespace talvo {

// A file with a UTF-16 BOM is decoded whole; any other file is read a line at a time, so a file
// of millions of lines never sits in memory. After a UTF-8 BOM every line is UTF-8; without a
// BOM each line is UTF-8 when its bytes are valid UTF-8, else Shift_JIS (CP932). A line ends
// with LF or CR LF, neither of which is part of it; a last line without a line end is still a
// line, and a line end at the very end of the file starts no further line.
class LineReader {
 public:
  explicit LineReader(QFileDevice& file);

  // The next line into `line`: false at the end of the file or on a read error (see failed()).
  bool next(QString& line);

  // A read failed; `next` gives no more lines.
  bool failed() const { return failed_; }
  QString errorText() const;
  // Lines handed out so far: the 1-based number of the last one.
  int lineNumber() const { return lineNumber_; }

 private:
  enum class Encoding { ByLine, Utf8, Whole };

  QFileDevice& file_;
  Encoding encoding_ = Encoding::ByLine;
  bool first_ = true;
  bool failed_ = false;
  int lineNumber_ = 0;
  QStringList lines_;  // Encoding::Whole
  qsizetype index_ = 0;
};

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
