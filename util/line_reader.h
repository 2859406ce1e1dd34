// Lines of a user's text file (learning data, original data), in the file's own encoding.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

}  // namespace talvo
