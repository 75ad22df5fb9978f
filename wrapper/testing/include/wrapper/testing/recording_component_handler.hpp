// A VST3 component handler that keeps every restartComponent it receives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "wrapper/vst3.hpp"

namespace wrapper::testing {

class RecordingComponentHandler final : public vst3::IComponentHandler {
 public:
  vst3::tresult restartComponent(std::int32_t flags) override {
    restarts.push_back(flags);
    return vst3::kResultOk;
  }
  std::size_t count(std::int32_t flags) const { return static_cast<std::size_t>(std::ranges::count(restarts, flags)); }

  std::vector<std::int32_t> restarts;
};

}  // namespace wrapper::testing
