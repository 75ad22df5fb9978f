// The processing modes that are not host parameters, one type each, and the
// oversampling factor a mode stands for.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vantrel_pro_core_device::params {

// Codes are stored and restored as they are; a code outside the list reads
// as the fallback its reader names.
enum class OversamplingMode : std::uint32_t { Off = 0, Balanced = 1, Quality = 2, Custom = 3, Ultra = 4, Maximum = 5 };
enum class StrictCeilingMode : std::uint8_t { Off = 0, HardClip = 1, Limiter = 2 };
enum class MonitorMode : std::uint8_t { Off = 0, Bypass = 1, Delta = 2 };
enum class PhaseMode : std::uint8_t { Linear = 0, Minimum = 1 };

struct OversamplingModeRow {
  std::string_view name;
  std::string_view label;  // empty for "custom", which the editor is not offered
  std::uint32_t factor;    // 0 for "custom": the factor comes from the custom factor
};

// By mode code.
inline constexpr std::array<OversamplingModeRow, 6> OVERSAMPLING_MODES{{
    {"off", "1x (Off)", 1},
    {"balanced", "4x (Eco)", 4},
    {"quality", "16x (Default)", 16},
    {"custom", "", 0},
    {"ultra", "32x (High CPU)", 32},
    {"maximum", "64x (Very High CPU)", 64},
}};
static_assert(OVERSAMPLING_MODES[static_cast<std::size_t>(OversamplingMode::Custom)].factor == 0);

inline constexpr std::array<std::uint32_t, 4> CUSTOM_OVERSAMPLING_FACTORS{2, 8, 32, 64};
inline constexpr std::array<std::uint32_t, 4> IIR_FILTER_ORDERS{6, 8, 10, 12};

// A mode's name (stored, and sent to the editor) and the label the editor shows.
struct ModeRow {
  std::string_view name;
  std::string_view label;
};

// By mode code.
inline constexpr std::array<ModeRow, 2> PHASE_MODES{{
    {"linear_phase", "Linear Phase"},
    {"minimum_phase", "Minimum Phase"},
}};
inline constexpr std::array<ModeRow, 3> STRICT_CEILING_MODES{{
    {"off", "Off"},
    {"hard_clip", "Hard Clip"},
    {"limiter", "Limiter"},
}};
// The editor's names of the monitor modes, by mode code.
inline constexpr std::array<std::string_view, 3> MONITOR_MODE_NAMES{"off", "bypass", "delta"};
static_assert(PHASE_MODES.size() == static_cast<std::size_t>(PhaseMode::Minimum) + 1);
static_assert(STRICT_CEILING_MODES.size() == static_cast<std::size_t>(StrictCeilingMode::Limiter) + 1);
static_assert(MONITOR_MODE_NAMES.size() == static_cast<std::size_t>(MonitorMode::Delta) + 1);

// The code of the row named `name` (exact, case-sensitive) in a table by mode
// code, none when no row is.
template <typename Code, typename Row, std::size_t N>
constexpr std::optional<Code> code_named(const std::array<Row, N>& table, std::string_view name) noexcept {
  for (std::size_t code = 0; code < N; ++code) {
    if constexpr (std::is_convertible_v<const Row&, std::string_view>) {
      if (std::string_view(table[code]) == name) return static_cast<Code>(code);
    } else {
      if (table[code].name == name) return static_cast<Code>(code);
    }
  }
  return std::nullopt;
}

inline constexpr std::uint32_t kDefaultCustomFactor = 8;
inline constexpr std::uint32_t kUnknownModeFactor = 4;

constexpr bool is_custom_factor(std::uint32_t factor) noexcept {
  return std::ranges::find(CUSTOM_OVERSAMPLING_FACTORS, factor) != CUSTOM_OVERSAMPLING_FACTORS.end();
}

// Oversampling factor of a mode: the custom factor when it is one of the
// four offered (else 8); an unknown mode gives 4.
constexpr std::uint32_t factor_for(OversamplingMode mode, std::uint32_t custom_factor) noexcept {
  const auto code = static_cast<std::uint32_t>(mode);
  if (code >= OVERSAMPLING_MODES.size()) return kUnknownModeFactor;
  if (mode == OversamplingMode::Custom) return is_custom_factor(custom_factor) ? custom_factor : kDefaultCustomFactor;
  return OVERSAMPLING_MODES[code].factor;
}

// A stored strict-ceiling code; unknown codes read as off.
constexpr StrictCeilingMode known_or_off(StrictCeilingMode mode) noexcept {
  return mode <= StrictCeilingMode::Limiter ? mode : StrictCeilingMode::Off;
}
// A stored monitor code; unknown codes read as off.
constexpr MonitorMode known_or_off(MonitorMode mode) noexcept {
  return mode <= MonitorMode::Delta ? mode : MonitorMode::Off;
}

}  // namespace vantrel_pro_core_device::params
