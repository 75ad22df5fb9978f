// Byte storage for SysEx payloads, reserved before the audio thread needs it.
//
// The audio thread copies each incoming SysEx payload into the store and hands
// out a `SysexBytes` handle; no copy allocates. The store rewinds to its start
// whenever no handle is alive, so a block's payloads are reclaimed as soon as
// the events that carry them are dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace jelt_clap_adapter::plugin_interface {

class SysexStore;

// Owning view of one SysEx payload: the bytes stay valid while the handle lives
// (and the store it came from, when any). Move-only.
class SysexBytes {
 public:
  SysexBytes() noexcept = default;
  // A view of bytes the caller keeps alive for the handle's lifetime.
  static SysexBytes borrowed(std::span<const std::uint8_t> bytes) noexcept {
    return SysexBytes(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }

  SysexBytes(SysexBytes&& other) noexcept : store_(other.store_), data_(other.data_), size_(other.size_) {
    other.store_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SysexBytes& operator=(SysexBytes&& other) noexcept {
    if (this != &other) {
      release();
      store_ = other.store_;
      data_ = other.data_;
      size_ = other.size_;
      other.store_ = nullptr;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  SysexBytes(const SysexBytes&) = delete;
  SysexBytes& operator=(const SysexBytes&) = delete;
  ~SysexBytes() { release(); }

  const std::uint8_t* data() const noexcept { return data_; }
  std::uint32_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  friend class SysexStore;
  SysexBytes(SysexStore* store, const std::uint8_t* data, std::uint32_t size) noexcept
      : store_(store), data_(data), size_(size) {}
  inline void release() noexcept;

  SysexStore* store_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
};

class SysexStore {
 public:
  static constexpr std::size_t kDefaultCapacity = 64 * 1024;

  explicit SysexStore(std::size_t capacity = kDefaultCapacity);
  SysexStore(const SysexStore&) = delete;
  SysexStore& operator=(const SysexStore&) = delete;
  ~SysexStore();

  // Copies `bytes` into the store. Nothing (an empty optional-like result with
  // `ok` false) when the store has no room left; an empty payload always fits.
  // Called by one thread at a time (the one holding the processor).
  struct CopyResult {
    SysexBytes bytes;
    bool ok = false;
  };
  CopyResult copy(std::span<const std::uint8_t> bytes) noexcept;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t used() const noexcept { return used_; }
  std::uint32_t live() const noexcept { return live_.load(std::memory_order_acquire); }

 private:
  friend class SysexBytes;
  void release_one() noexcept { live_.fetch_sub(1, std::memory_order_acq_rel); }

  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_;
  std::size_t used_ = 0;  // written only by the copying thread
  std::atomic<std::uint32_t> live_{0};
};

inline void SysexBytes::release() noexcept {
  if (store_ != nullptr) store_->release_one();
  store_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace jelt_clap_adapter::plugin_interface
