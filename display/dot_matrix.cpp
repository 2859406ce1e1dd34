/*
 * Turns lists of normalized values into one white RGB32 image of square cells, laid out in slots
 * that stand side by side. dotMatrixImage scans every picture first to size the image: the highest
 * slot sets the width, and the longest picture, counted in pixels of one or three values, sets the
 * row count. It then paints each picture's cells in turn. dotChannel turns each value into a
 * shade, and for a colour scheme channelOf routes three consecutive values to the channels named
 * by the scheme's letters.
 */
#include "display/dot_matrix.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvo {

namespace {

constexpr int kMaxColumns = 1000;

// Index of each letter's channel in (red, green, blue).
int channelOf(QChar letter) {
  switch (letter.unicode()) {
    case u'R':
      return 0;
    case u'G':
      return 1;
    default:
      return 2;
  }
}

bool isColourOrder(const QString& scheme) {
  static const QStringList orders{"RGB", "BGR", "RBG", "BRG", "GRB", "GBR"};
  return orders.contains(scheme);
}

}  // namespace

int dotPlanes(const QString& scheme) { return isColourOrder(scheme) ? 3 : 1; }

int dotCellSize(int columns) { return columns <= 10 ? 10 : 4; }

int dotChannel(double value) {
  // NaN counts as 0 and gives white; a value of 0.5 gives 255 - trunc(127.5) = 128.
  if (std::isnan(value) || value <= 0) return 255;
  if (value >= 1) return 0;
  return 255 - static_cast<int>(std::trunc(255.0 * value));
}

QImage dotMatrixImage(const std::vector<DotPicture>& pictures, int columns, const QString& scheme) {
  const int nx = std::clamp(columns, 1, kMaxColumns);
  const int cell = dotCellSize(nx);
  const int planes = dotPlanes(scheme);

  int slots = 0, rows = 0;
  for (const DotPicture& p : pictures) {
    slots = std::max(slots, p.slot + 1);
    // Pixels round up: 7 values in a three-plane scheme make 3 pixels, the last of them two values
    // short.
    const int pixels = static_cast<int>((p.values.size() + planes - 1) / planes);
    rows = std::max(rows, (pixels + nx - 1) / nx);
  }
  const int slotWidth = nx * cell + 1;
  // The last slot has no separator after it, hence the minus one; the floor of 1 keeps the image
  // valid when the list is empty.
  QImage image(std::max(1, slots * slotWidth - 1), std::max(1, rows * cell), QImage::Format_RGB32);
  image.fill(Qt::white);

  for (const DotPicture& p : pictures) {
    // A negative slot draws nothing, and its slot + 1 of 0 or less adds no width above.
    if (p.slot < 0) continue;
    const int left = p.slot * slotWidth;
    const size_t count = p.values.size();
    for (size_t first = 0, pixel = 0; first < count; first += planes, ++pixel) {
      QRgb colour = 0;
      if (planes == 1) {
        const int grey = dotChannel(p.values[first]);
        colour = qRgb(grey, grey, grey);
      } else {
        std::array<int, 3> rgb{255, 255, 255};
        for (int k = 0; k < 3; ++k) {
          const double v = first + k < count ? p.values[first + k] : 0.0;
          // For "GBR" the first value goes to green, the second to blue and the third to red.
          rgb[channelOf(scheme.at(k))] = dotChannel(v);
        }
        colour = qRgb(rgb[0], rgb[1], rgb[2]);
      }
      const int column = static_cast<int>(pixel % nx);
      const int row = static_cast<int>(pixel / nx);
      const int x0 = left + column * cell;
      for (int y = row * cell; y < (row + 1) * cell; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line + x0, line + x0 + cell, colour);
      }
    }
  }
  return image;
}

}  // namespace talvo
