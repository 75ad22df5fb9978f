// The working buffers the oversampling engines of one sample type share, and
// the memory the engines of both sample types share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "orlenby_oversampling/cascade.hpp"

namespace vantrel_pro_core_device {

// The memory of the two cascades of an EngineScratch, sized for doubles, so
// that the scratches of both sample types of a processor can work in it: the
// processor runs one sample type per block, never both at once, and no call
// leaves anything in a cascade for a later one. The memory is bytes; the
// values of one sample type live in it at a time, and hold<T>() makes them
// those of T (the processor calls it at each block, before a cascade of that
// type runs). Built on the thread that builds the engines; the scratches
// share its ownership; hold runs on the audio thread.
class EngineMemory {
 public:
  static constexpr std::size_t kMaxFactor = 64;

  explicit EngineMemory(std::size_t max_block)
      : max_block_(max_block),
        cascade_values_(orlenby_oversampling::OversamplingCascade<double>::storage_size(max_block, kMaxFactor)),
        bytes_(std::make_unique<std::byte[]>(2 * cascade_values_ * sizeof(double))) {}

  std::size_t max_block() const noexcept { return max_block_; }

  // Begins the lifetime of values of T over the whole memory, ending that of
  // the other type's: no code runs for it (both are trivial types) and the
  // values are left indeterminate, as nothing is kept from one call to the
  // next. Pointers a scratch of T took before refer to the new values again.
  template <class T>
  void hold() noexcept {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
    constexpr Held kThis = sizeof(T) == sizeof(double) ? Held::kDouble : Held::kFloat;
    if (held_ == kThis) return;
    std::uninitialized_default_construct_n(reinterpret_cast<T*>(bytes_.get()),
                                           2 * cascade_values_ * sizeof(double) / sizeof(T));
    held_ = kThis;
  }

  // The storage of cascade `index` (0 or 1) as values of T, which it then holds.
  template <class T>
  std::span<T> cascade_storage(std::size_t index) noexcept {
    static_assert(sizeof(T) <= sizeof(double) && alignof(T) <= alignof(double));
    hold<T>();
    T* const values = std::launder(reinterpret_cast<T*>(bytes_.get()));
    return std::span<T>(values + index * cascade_values_, cascade_values_);
  }

 private:
  enum class Held : std::uint8_t { kNone, kFloat, kDouble };

  std::size_t max_block_;
  std::size_t cascade_values_;
  std::unique_ptr<std::byte[]> bytes_;  // as aligned as new makes it: enough for doubles
  Held held_ = Held::kNone;
};

// The up-and-down cascade of an engine and the one its residual path brings
// the delta down in (or, off the residual route, the one a second engine
// runs in beside the first: process_channel_beside), for blocks up to
// `max_block` at up to 64x. A call that
// processes a channel fills what it reads of them before reading it and
// leaves nothing in them for a later call, so every engine that runs on the
// same thread, for every channel, can take the same scratch. Built on the
// thread that builds the engines; the engines share its ownership.
template <class T>
struct EngineScratch {
  static constexpr std::size_t kMaxFactor = EngineMemory::kMaxFactor;

  explicit EngineScratch(std::size_t max_block) : cascade(max_block, kMaxFactor), residual(max_block, kMaxFactor) {}
  // Working in `shared` memory, which the other sample type's scratch may use too.
  explicit EngineScratch(std::shared_ptr<EngineMemory> shared)
      : memory(std::move(shared)),
        cascade(memory->max_block(), kMaxFactor, memory->cascade_storage<T>(0)),
        residual(memory->max_block(), kMaxFactor, memory->cascade_storage<T>(1)) {}

  std::shared_ptr<EngineMemory> memory;  // null where the cascades own their buffers
  orlenby_oversampling::OversamplingCascade<T> cascade;
  orlenby_oversampling::OversamplingCascade<T> residual;
};

}  // namespace vantrel_pro_core_device
