// The few VST3 host-side interfaces the wrapper model meets: result codes,
// the host application, the component handler, the processing set-up.
#pragma once

#include <cstdint>
#include <string_view>

namespace wrapper::vst3 {

using tresult = std::int32_t;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;

// A host's fixed-size UTF-16 text.
using String128 = char16_t[128];

// IComponentHandler::restartComponent flags.
enum RestartFlags : std::int32_t {
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
};

class IHostApplication {
 public:
  virtual ~IHostApplication() = default;
  virtual tresult getName(String128 name) = 0;
};

class IComponentHandler {
 public:
  virtual ~IComponentHandler() = default;
  virtual tresult restartComponent(std::int32_t flags) = 0;
};

enum class SymbolicSampleSize : std::int32_t { Sample32 = 0, Sample64 = 1 };

struct ProcessSetup {
  double sample_rate = 44100.0;
  std::int32_t max_samples_per_block = 1024;
  SymbolicSampleSize sample_size = SymbolicSampleSize::Sample32;
};

}  // namespace wrapper::vst3
