// The original data file as its load reads it: header names checked, records split, the date
// field and the numbers parsed, the time settings guessed from two time stamps.
#include "intake/original_load.h"
#include "tests/fuzz/fuzz_input.h"
#include "util/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = talvo::fuzz::textOf(data, size);
  const QStringList lines = text.split(u'\n');
  const QStringList names = talvo::splitOriginalHeader(lines.first());
  (void)talvo::headerNameError(names, names.isEmpty() ? QString() : names.first());
  if (!names.isEmpty()) (void)talvo::originalInsertPrefix(names);
  std::optional<QDateTime> previous;
  for (qsizetype i = 1; i < lines.size() && i < 200; ++i) {
    const QStringList fields = talvo::splitOriginalRecord(
        lines[i], static_cast<int>(std::max<qsizetype>(1, names.size())));
    if (fields.isEmpty()) continue;
    const std::optional<QDateTime> t = talvo::parseDateTime(fields.first());
    if (t && previous && t->isValid() && previous->isValid())
      (void)talvo::guessTimeSettings(*previous, *t);
    if (t) previous = t;
    for (qsizetype f = 1; f < fields.size(); ++f) (void)talvo::parseNumber(fields[f]);
  }
  return 0;
}
