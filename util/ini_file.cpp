#include "util/ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>
#include <utility>

#include "util/text_codec.h"
#include "util/text_file.h"

namespace talvo {

namespace {

// "[name]" (anything after the closing bracket is ignored, as Windows does).
std::optional<QString> sectionName(const QString& line) {
  const QString t = line.trimmed();
  if (!t.startsWith(u'[')) return std::nullopt;
  const qsizetype close = t.indexOf(u']');
  if (close < 0) return std::nullopt;
  return t.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line; comments and lines without "=" have none. Only the first "="
// separates, so a value may hold "=" and ";" of its own.
std::optional<QString> keyName(const QString& line) {
  const QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'[')) return std::nullopt;
  const qsizetype eq = t.indexOf(u'=');
  if (eq <= 0) return std::nullopt;
  const QString key = t.left(eq).trimmed();
  if (key.isEmpty()) return std::nullopt;
  return key;
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A line break inside a name or value would start a new line of the file: it could add keys or
// sections nobody wrote. It becomes a blank.
QString oneLine(const QString& text) {
  QString t = text;
  t.replace(u'\r', u' ').replace(u'\n', u' ');
  return t;
}

}  // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) { load(); }

bool IniFile::exists() const { return QFileInfo::exists(path_); }

bool IniFile::load() {
  lines_.clear();
  QFile file(path_);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
  lines_ = decodeText(bytes).split(lineBreak);
  if (!lines_.isEmpty() && lines_.last().isEmpty()) lines_.removeLast();
  return true;
}

namespace {

qsizetype findSection(const QStringList& lines, const QString& section) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const std::optional<QString> name = sectionName(lines[i]);
    if (name && sameName(*name, section)) return i;
  }
  return -1;
}

// The line after the section's last line: the next section's header or the end.
qsizetype sectionEnd(const QStringList& lines, qsizetype header) {
  qsizetype i = header + 1;
  while (i < lines.size() && !sectionName(lines[i])) ++i;
  return i;
}

qsizetype findKey(const QStringList& lines, const QString& section, const QString& key) {
  const qsizetype header = findSection(lines, section);
  if (header < 0) return -1;
  const qsizetype end = sectionEnd(lines, header);
  for (qsizetype i = header + 1; i < end; ++i) {
    const std::optional<QString> name = keyName(lines[i]);
    if (name && sameName(*name, key)) return i;
  }
  return -1;
}

}  // namespace

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const {
  const qsizetype line = findKey(lines_, section, key);
  if (line < 0) return fallback;
  const QString& text = lines_[line];
  return text.mid(text.indexOf(u'=') + 1).trimmed();
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
  return findKey(lines_, section, key) >= 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
  const QString cleanSection = oneLine(section).trimmed();
  const QString cleanKey = oneLine(key).trimmed();
  const QString cleanValue = oneLine(value);
  const qsizetype existing = findKey(lines_, cleanSection, cleanKey);
  if (existing >= 0) {
    lines_[existing] = *keyName(lines_[existing]) + u'=' + cleanValue;
    return;
  }
  const QString line = cleanKey + u'=' + cleanValue;
  const qsizetype header = findSection(lines_, cleanSection);
  if (header < 0) {
    lines_.append(u'[' + cleanSection + u']');
    lines_.append(line);
    return;
  }
  // After the section's last non-blank line, so a blank line before the next section stays.
  qsizetype at = sectionEnd(lines_, header);
  while (at > header + 1 && lines_[at - 1].trimmed().isEmpty()) --at;
  lines_.insert(at, line);
}

bool IniFile::save() {
  QString text;
  for (const QString& line : std::as_const(lines_)) text += line + QStringLiteral("\r\n");
  return !writeTextFile(path_, text, TextEncoding::Ansi);
}

}  // namespace talvo
