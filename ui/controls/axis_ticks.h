// Round ticks for the chart's numeric axes: steps of 1, 2 or 5 times a power of ten, so that
// the labels read 0 / 200 / 400, never 195.9 / 391.8. No widget: the chart and its tests call it.
#pragma once

namespace talvo {

struct AxisTicks {
  double min = 0, max = 1;  // whole steps: min and max are multiples of step
  double step = 0.2;
  int decimals = 1;  // places a label needs to show the step
  int intervals() const;
};

// The range [lo, hi] widened to whole steps, with the smallest round step that needs at most
// maxIntervals of them. A range without width gets one above its value.
AxisTicks roundAxis(double lo, double hi, int maxIntervals = 8);

// IDs and counts: the smallest round step, never below 1, that cuts span into at most ten.
double wholeTickStep(double span);

}  // namespace talvo
