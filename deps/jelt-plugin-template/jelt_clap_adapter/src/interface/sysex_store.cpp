#include "jelt_clap_adapter/interface/sysex_store.hpp"

#include <cstring>

namespace jelt_clap_adapter::plugin_interface {

SysexStore::SysexStore(std::size_t capacity)
    : storage_(std::make_unique<std::uint8_t[]>(capacity)), capacity_(capacity) {}

SysexStore::~SysexStore() = default;

SysexStore::CopyResult SysexStore::copy(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return {SysexBytes(), true};
  // Payloads still held elsewhere pin the space they use; with none alive the
  // store starts over from its beginning.
  if (live_.load(std::memory_order_acquire) == 0) used_ = 0;
  if (bytes.size() > capacity_ - used_ || bytes.size() > UINT32_MAX) return {SysexBytes(), false};
  std::uint8_t* destination = storage_.get() + used_;
  std::memcpy(destination, bytes.data(), bytes.size());
  used_ += bytes.size();
  live_.fetch_add(1, std::memory_order_acq_rel);
  return {SysexBytes(this, destination, static_cast<std::uint32_t>(bytes.size())), true};
}

}  // namespace jelt_clap_adapter::plugin_interface
