// One loudness reading.
#pragma once

#include <cstdint>

namespace vantrel_pro_core_device {

// Tags a number with a state code, so `state` has to be checked before `value` is used; a
// default-constructed reading is unmeasured.
struct LoudnessValue {
  static constexpr std::uint32_t kUnmeasured = 0;
  static constexpr std::uint32_t kSilent = 1;
  static constexpr std::uint32_t kNoGatedAudio = 2;
  static constexpr std::uint32_t kLufs = 3;

  std::uint32_t state = kUnmeasured;
  float value = 0.0f;  // meaningful only for kLufs

  // Compares `value` whatever the state, so two kSilent readings holding different values are
  // unequal.
  friend bool operator==(const LoudnessValue&, const LoudnessValue&) = default;
};

}  // namespace vantrel_pro_core_device
