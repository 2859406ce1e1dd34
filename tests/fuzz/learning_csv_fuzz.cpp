// The learning-data CSV as the import reads it: the header analysed and checked, every data line
// split and its fields read as numbers.
#include "import/learning_import.h"
#include "tests/fuzz/fuzz_input.h"
#include "util/csv_fields.h"
#include "util/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = talvo::fuzz::textOf(data, size);
  const QStringList lines = text.split(u'\n');
  if (lines.isEmpty()) return 0;
  const talvo::LearningHeader header =
      talvo::analyseLearningHeader(talvo::splitCsvFields(lines.first()));
  (void)talvo::headerError(header);
  for (qsizetype i = 1; i < lines.size() && i < 200; ++i) {
    const QStringList fields = talvo::splitCsvFields(lines[i]);
    for (int c : header.inputColumns)
      if (c >= 0 && c < fields.size()) (void)talvo::parseNumber(fields[c]);
    if (header.dataIdColumn >= 0 && header.dataIdColumn < fields.size())
      (void)talvo::parseNumber(fields[header.dataIdColumn]);
  }
  return 0;
}
