// The lock-free real-time record ring.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "foundation/text.hpp"
#include "internal.hpp"

namespace jelt_log::detail {
namespace {

// Slot fields are plain integers in calloc memory, so shared access goes through atomic_ref; a
// drain racing a push may then read mixed values, but without a data race.
template <class T>
std::atomic_ref<T> atomic(T& field) noexcept {
  return std::atomic_ref<T>(field);
}

// 13 bytes fill words[0] and five bytes of words[1], whose rest is zeroed. Later words keep older
// bytes, so the stored length decides what is valid.
void store_words(std::uint64_t* words, std::string_view bytes) noexcept {
  const std::size_t whole = bytes.size() / 8;
  for (std::size_t i = 0; i < whole; ++i) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + 8 * i, 8);
    atomic(words[i]).store(word, std::memory_order_relaxed);
  }
  if (const std::size_t rest = bytes.size() % 8; rest != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + 8 * whole, rest);
    atomic(words[whole]).store(word, std::memory_order_relaxed);
  }
}

void load_words(const std::uint64_t* words, std::size_t length, char* out) noexcept {
  for (std::size_t i = 0; i * 8 < length; ++i) {
    const std::uint64_t word = atomic(const_cast<std::uint64_t&>(words[i])).load(std::memory_order_relaxed);
    std::memcpy(out + 8 * i, &word, std::min<std::size_t>(8, length - 8 * i));
  }
}

constexpr std::size_t kSlotAlignment = alignof(RtLogSlot);

}  // namespace

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) noexcept {
  return foundation::text::cut_at_char_boundary(text, max_bytes).size();
}

// The extra kSlotAlignment bytes leave room to round up: with alignment 64, address 100 becomes
// 128. storage_ keeps the unrounded pointer for free. Zeroed seq fields mark slots as unwritten.
RtLogRing::RtLogRing() : storage_(std::calloc(1, kRtRingSlots * sizeof(RtLogSlot) + kSlotAlignment)) {
  if (storage_ == nullptr) throw std::bad_alloc();
  const auto address = reinterpret_cast<std::uintptr_t>(storage_);
  slots_ = reinterpret_cast<RtLogSlot*>((address + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment);
}

RtLogRing::~RtLogRing() { std::free(storage_); }

void RtLogRing::touch_pages() noexcept {
  // Adding 0 is a write that brings the page in, yet leaves seq intact even beside a running push.
  for (std::size_t i = 0; i < kRtRingSlots; ++i) atomic(slots_[i].seq).fetch_add(0, std::memory_order_relaxed);
}

void RtLogRing::push(Level level, std::string_view target, std::string_view message) noexcept {
  const std::uint64_t n = next_seq_.fetch_add(1, std::memory_order_seq_cst);
  const std::uint64_t drained = drain_seq_.load(std::memory_order_relaxed);
  // reset_for_start may move drain_seq_ past n; without the first test the unsigned difference
  // would wrap and count a false loss.
  if (n >= drained && n - drained >= kRtRingSlots) overwritten_.fetch_add(1, std::memory_order_relaxed);

  RtLogSlot& slot = slots_[n % kRtRingSlots];
  // Zero marks the slot as being rewritten. The fence orders it before the payload, so a drain
  // that read any new payload fails its second seq check.
  atomic(slot.seq).store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);

  atomic(slot.level).store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
  target = target.substr(0, kRtTargetBytes);
  store_words(slot.target.data(), target);
  atomic(slot.target_len).store(target.size(), std::memory_order_relaxed);
  message = message.substr(0, utf8_prefix_length(message, kRtMessageBytes));
  store_words(slot.message.data(), message);
  atomic(slot.message_len).store(message.size(), std::memory_order_relaxed);

  // Publishes the payload. Storing n + 1 keeps ticket 0 distinct from the unwritten mark.
  atomic(slot.seq).store(n + 1, std::memory_order_release);
}

// The sink runs under drain_mutex_, so it must not call drain or reset_for_start, and must copy
// text it keeps: the views point into local buffers.
void RtLogRing::drain(const std::function<void(const RtRecord&)>& sink) {
  std::unique_lock lock(drain_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another drain is running

  const std::uint64_t end = next_seq_.load(std::memory_order_acquire);
  const std::uint64_t drained = drain_seq_.load(std::memory_order_relaxed);
  // With 8 slots, end 20 and drained 5, start is 12 and skipped is 7.
  const std::uint64_t start = std::max(end >= kRtRingSlots ? end - kRtRingSlots : 0, drained);
  const std::uint64_t skipped = start - drained;
  const std::uint64_t lost = overwritten_.exchange(0, std::memory_order_relaxed);
  if (lost != 0 || skipped != 0) {
    // Two 20-digit counts and 17 fixed characters make 57 at most, so the text fits.
    char text[64];
    const auto result = fmt::format_to_n(text, sizeof text, "dropped={} skipped={}", lost, skipped);
    sink({Level::Warn, start, kRtSummaryTarget, std::string_view(text, result.size)});
  }

  char target[kRtTargetBytes];
  char message[kRtMessageBytes];
  std::uint64_t k = start;
  for (; k < end; ++k) {
    RtLogSlot& slot = slots_[k % kRtRingSlots];
    // An unfinished record stops the drain to keep order; the next drain resumes at k.
    if (atomic(slot.seq).load(std::memory_order_acquire) != k + 1) break;
    std::uint8_t level = atomic(slot.level).load(std::memory_order_relaxed);
    // Lengths are clamped before the second seq check, since a torn value could overrun the local
    // buffers.
    const auto target_len =
        std::min<std::uint64_t>(atomic(slot.target_len).load(std::memory_order_relaxed), kRtTargetBytes);
    const auto message_len =
        std::min<std::uint64_t>(atomic(slot.message_len).load(std::memory_order_relaxed), kRtMessageBytes);
    load_words(slot.target.data(), target_len, target);
    load_words(slot.message.data(), message_len, message);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (atomic(slot.seq).load(std::memory_order_relaxed) != k + 1) break;  // torn by a newer writer
    if (level < 1 || level > 5) level = 4;
    sink({static_cast<Level>(level), k, std::string_view(target, target_len), std::string_view(message, message_len)});
  }
  drain_seq_.store(k, std::memory_order_release);
}

void RtLogRing::reset_for_start() noexcept {
  std::lock_guard lock(drain_mutex_);
  // Records pushed before this point are never delivered.
  drain_seq_.store(next_seq_.load(std::memory_order_acquire), std::memory_order_release);
  overwritten_.store(0, std::memory_order_relaxed);
}

RtLogRing& process_ring() {
  // Never deleted, so a push during process exit still finds it.
  static RtLogRing* const ring = new RtLogRing();
  return *ring;
}

std::atomic<bool>& ring_enabled() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

}  // namespace jelt_log::detail

namespace jelt_log {

void rt_log_push(Level level, std::string_view target, std::string_view message) noexcept {
  if (!detail::ring_enabled().load(std::memory_order_acquire)) return;
  detail::process_ring().push(level, target, message);
}

void rt_log_vpushf(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) noexcept {
  // The spare 4 bytes let push see an overlong message and cut it at a character boundary.
  char buffer[kRtMessageBytes + 4];
  std::size_t length = 0;
  try {
    auto result = fmt::vformat_to_n(buffer, sizeof buffer, format, args);
    // result.size is the untruncated length, hence the clamp.
    length = result.size < sizeof buffer ? result.size : sizeof buffer;
  } catch (...) {
    return;
  }
  rt_log_push(level, target, std::string_view(buffer, length));
}

}  // namespace jelt_log
