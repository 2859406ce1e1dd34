// A Windows profile (ini) file: sections and keys matched without regard to case.
#pragma once

#include <QString>
#include <QStringList>

namespace talvo {

class IniFile {
 public:
  // Reads the file at once (see load()).
  explicit IniFile(QString path);

  // Reads the file again; a missing file reads as empty. False when it exists but cannot be read
  // (it then reads as empty too). Text by its BOM, else UTF-8, else Shift_JIS.
  bool load();
  bool exists() const;

  // The value after the first "=", trimmed; ";" starts a comment only at the start of a line.
  QString readString(const QString& section, const QString& key, const QString& fallback) const;
  bool hasKey(const QString& section, const QString& key) const;

  // Sets the value in memory (the key keeps its place and spelling when it exists; a new key
  // goes after the section's last line, a new section at the end). Line breaks become blanks.
  void writeString(const QString& section, const QString& key, const QString& value);
  // Writes the whole file back, atomically (a crash never leaves half a file), UTF-8 without BOM,
  // lines ended by CR LF. False on failure.
  bool save();

  const QString& path() const { return path_; }

 private:
  QString path_;
  QStringList lines_;
};

}  // namespace talvo
