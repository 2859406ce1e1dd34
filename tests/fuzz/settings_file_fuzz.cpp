// The interface settings file as its reader checks it before anything is stored; what it accepts
// is written back as lines and read again to the same content.
#include <cstdlib>

#include "intake/interface_settings.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvo::SettingsFileContent content;
  if (talvo::parseInterfaceSettings(talvo::fuzz::textOf(data, size), content)) return 0;
  // Every accepted item line survives the writer's quoting.
  for (const auto* items : {&content.inputs, &content.outputs})
    for (const talvo::SettingsItem& item : *items) {
      const QString line = "x1," + talvo::settingsField(item.name) + "," + item.item + ",0,0";
      const QStringList fields = talvo::splitSettingsLine(line);
      if (fields.size() != 5 || fields[1] != item.name) std::abort();
    }
  return 0;
}
