// The dot-matrix picture of normalized inputs: values in, image out, no widget.
#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace talvo {

// "BW" (and an empty scheme) draws one value per pixel in grey; "RGB", "BGR", "RBG", "BRG",
// "GRB" and "GBR" draw three consecutive values per pixel, the first into the channel of the
// first letter. Any other text draws as "BW".
int dotPlanes(const QString& scheme);
// Cell edge in pixels: 10 for up to 10 columns, else 4.
int dotCellSize(int columns);
// 255 - trunc(255 x value): 0 is white (255), 1 black (0). Below 0 stays white and above 1
// black, where the low eight bits of the unclipped figure would give an unrelated shade.
int dotChannel(double value);

// The values of one data ID and group, drawn at a slot from the left (0 for the first data ID).
struct DotPicture {
  int slot = 0;
  std::vector<double> values;
};

// Every picture in order, each over what stands at its slot already; slots stand side by side
// with one white pixel between them, the rest is white. Pixel p (from 0) is the cell at column
// p mod columns, row p / columns. A last pixel short of values takes 0 (255) in the channels it
// lacks. columns is taken within 1 ... 1000 (more columns than pixels only add white).
QImage dotMatrixImage(const std::vector<DotPicture>& pictures, int columns, const QString& scheme);

}  // namespace talvo
