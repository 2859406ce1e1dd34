// A Windows profile (ini) file: sections and keys matched without regard to case.
#pragma once

#include <QString>
#include <QStringList>

namespace talvo {

class IniFile {
 public:
  explicit IniFile(QString path);

  // Reads the file again; a missing file reads as empty. False when it exists but cannot be read.
  bool load();
  bool exists() const;

  QString readString(const QString& section, const QString& key, const QString& fallback) const;
  bool hasKey(const QString& section, const QString& key) const;

  // Sets the value in memory (the key keeps its place and spelling when it exists).
  void writeString(const QString& section, const QString& key, const QString& value);
  // Writes the whole file back, atomically (a crash never leaves half a file). False on failure.
  bool save();

  const QString& path() const { return path_; }

 private:
  QString path_;
  QStringList lines_;
};

}  // namespace talvo
