// Whole text files the program writes (CSV lists, the settings files, the ini file).
#pragma once

#include <QString>
#include <optional>

#include "util/text_codec.h"

namespace talvo {

// Why a file could not be written: its name and the system's reason.
struct WriteFailure {
  QString path;
  QString reason;
};

// Writes `text` in `encoding` (as encodeText) to a file beside `path` and renames it into place,
// so a crash, a full disk or any other failure leaves the old file as it was and no stray file.
// A symbolic link is followed: the file it names is replaced and the link stays. A name that is
// no regular file (a device such as /dev/null, a FIFO) is written to as it is, never replaced by
// a file. Nothing on success.
std::optional<WriteFailure> writeTextFile(const QString& path, const QString& text,
                                          TextEncoding encoding);

}  // namespace talvo
