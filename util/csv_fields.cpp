/*
 * Splits one CSV line into fields in a single scan; splitCsvFields copies those views into strings
 * of their own.
 */
#include "util/csv_fields.h"

namespace talvo {

void splitCsvFieldViews(QStringView line, std::vector<QStringView>& fields,
                        std::vector<QString>& quoted) {
  fields.clear();
  quoted.clear();
  // Anything after a NUL is ignored, as if the line ended there.
  const qsizetype nul = line.indexOf(QChar(u'\0'));
  const qsizetype end = nul < 0 ? line.size() : nul;
  const auto blank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
  qsizetype p = 0;
  while (p < end && blank(line[p])) ++p;
  while (p < end) {
    if (line[p] == u'"') {
      QString field;
      ++p;
      while (p < end) {
        if (line[p] == u'"') {
          // A doubled quote inside quotes gives one quote and does not close the field.
          if (p + 1 < end && line[p + 1] == u'"') {
            field += u'"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field += line[p++];
      }
      quoted.push_back(std::move(field));
      // The view points into quoted.back(), whose characters stay in place when the vector grows.
      fields.push_back(quoted.back());
    } else {
      const qsizetype start = p;
      while (p < end && line[p].unicode() > 32 && line[p] != u',') ++p;
      fields.push_back(line.mid(start, p - start));
    }
    while (p < end && blank(line[p])) ++p;
    if (p < end && line[p] == u',') {
      // "a,b," gives a, b and one empty field.
      if (p + 1 == end) fields.push_back(QStringView());
      ++p;
      while (p < end && blank(line[p])) ++p;
    }
  }
}

QStringList splitCsvFields(QStringView line) {
  std::vector<QStringView> views;
  std::vector<QString> quoted;
  splitCsvFieldViews(line, views, quoted);
  QStringList fields;
  fields.reserve(static_cast<qsizetype>(views.size()));
  for (QStringView v : views) fields.append(v.toString());
  return fields;
}

}  // namespace talvo
