// What every fuzz target shares: the bytes as the readers get them from a file.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "util/text_codec.h"

namespace talvo::fuzz {

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Decoded as a file is: by its BOM, else UTF-8 when valid, else CP932.
inline QString textOf(const uint8_t* data, size_t size) { return decodeText(bytesOf(data, size)); }

}  // namespace talvo::fuzz
