// What a training run takes of each learning setting on its own: the window's fields refuse the
// rest as it is typed, so a value the run would refuse never gets that far. The bounds are the
// engine's capacities that the run checks against; checks between two settings (the data ID
// range, updates per run) stay with the run.
#pragma once

#include "engine/talvo_engine.h"
#include "store/case_record.h"

namespace talvo {

struct SettingRange {
  double lowest = 0;
  double highest = 0;
  bool endsExcluded = false;  // the open interval: both ends refused

  constexpr bool contains(double v) const {
    return endsExcluded ? v > lowest && v < highest : v >= lowest && v <= highest;
  }
};

namespace settingLimits {

// A run without a pass stores nothing learned; every loop makes one update at least, and the
// error history holds kErrorPoints of them.
inline constexpr SettingRange kLoops{1, limits::kErrorPoints};
inline constexpr SettingRange kInputs{1, limits::kInputs};
// Above the capacity the run does not refuse but cuts the count to it.
inline constexpr SettingRange kHiddenLayers{1, limits::kHiddenLayers};
// 0 is a layer not in use; the run refuses it only for the layers in use.
inline constexpr SettingRange kHiddenNodes{0, limits::kNodes};
inline constexpr SettingRange kOutputs{1, limits::kDataOutputs};
// A mini-batch holds at most the samples of the range, and a range at most kSamples.
inline constexpr SettingRange kBatch{1, limits::kSamples};
inline constexpr SettingRange kLearnRatio{0, 1, true};
inline constexpr SettingRange kWini{0, 1, true};
// A step below 1 would not move the walk on (the run makes it 1); the case's column holds five
// digits.
inline constexpr SettingRange kGroupStep{1, 99999};
// Data IDs held out at the end of the learning range (0: none); networks per group.
inline constexpr SettingRange kHoldOut{0, kMaxHoldOut};
inline constexpr SettingRange kMembers{1, kMaxMembers};

}  // namespace settingLimits

}  // namespace talvo
