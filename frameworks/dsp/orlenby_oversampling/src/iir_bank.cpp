/*
 * Builds the stage lists for each entry of orders up front, kMaxStages stages to a list, and finds
 * an order's index by linear search.
 */
#include "orlenby_oversampling/iir_bank.hpp"

#include "foundation/fatal.hpp"
#include "orlenby_oversampling/iir.hpp"

namespace orlenby_oversampling {

template <class T>
IirStageBank<T>::IirStageBank(Kernels kernels) {
  for (std::size_t p = 0; p < orders.size(); ++p) {
    for (auto& list : lists[p]) {
      // Yields nullopt for an order other than 6, 8, 10 or 12, which ends in fatal here.
      auto built = iir_stages<T>(orders[p], kMaxStages, kernels);
      if (!built) foundation::fatal("supported IIR order");
      list = std::move(*built);
    }
  }
}

template <class T>
std::optional<std::size_t> IirStageBank<T>::position(std::uint32_t order) {
  for (std::size_t p = 0; p < kIirOrders.size(); ++p) {
    if (kIirOrders[p] == order) return p;
  }
  return std::nullopt;
}

template struct IirStageBank<float>;
template struct IirStageBank<double>;

}  // namespace orlenby_oversampling
