// Every IIR stage list the oversampling engine may select, built in advance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "orlenby_oversampling/cascade.hpp"

namespace orlenby_oversampling {

inline constexpr std::array<std::uint32_t, 4> kIirOrders{6, 8, 10, 12};
inline constexpr std::size_t kMaxStages = 6;

template <class T>
struct IirStageBank {
  explicit IirStageBank(Kernels kernels = Kernels::Simd);

  // Position of `order` in `orders`, if supported.
  static std::optional<std::size_t> position(std::uint32_t order);

  // lists[position][channel]: six stages of that order for channel 0 or 1.
  std::array<std::array<StageList<T>, 2>, kIirOrders.size()> lists;
  std::array<std::uint32_t, kIirOrders.size()> orders = kIirOrders;
};

extern template struct IirStageBank<float>;
extern template struct IirStageBank<double>;

}  // namespace orlenby_oversampling
