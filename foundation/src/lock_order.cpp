/*
 * Keeps, for each thread, the list of named locks it holds, and, for the whole process, the
 * ordered pairs "held, then taken" seen so far. before_lock pairs the name with each lock the
 * caller holds and looks for the reverse pair; acquired and released maintain the caller's list.
 * Lists need no mutex because just their owner touches them, while the pair table is shared and
 * guarded by its own.
 */
#include "foundation/lock_order.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "foundation/fatal.hpp"

namespace foundation::lock_order {
namespace {

constexpr std::size_t kThreads = 64;  // threads holding named locks at once
constexpr std::size_t kHeld = 16;     // named locks one thread holds at once
constexpr std::size_t kPairs = 256;   // ordered pairs seen

// Any non-empty value turns the witness on, so "0" means Fatal as well; unset or empty means Off.
Mode mode_from_environment() noexcept {
  const char* value = std::getenv(kVariable);
  return value != nullptr && *value != '\0' ? Mode::Fatal : Mode::Off;
}

// Zero (Off) until the library's initialisers run.
std::atomic<Mode> g_mode{mode_from_environment()};

bool on() noexcept { return g_mode.load(std::memory_order_relaxed) != Mode::Off; }

// The named locks one thread holds, in the order it took them. Only the owner
// reads or writes `held` and `count`; a slot is free while `owner` is zero.
struct ThreadSlot {
  std::atomic<std::uintptr_t> owner{0};
  std::size_t count = 0;
  std::array<const char*, kHeld> held{};
};
std::array<ThreadSlot, kThreads> g_slots;

std::uintptr_t self() noexcept { return static_cast<std::uintptr_t>(pthread_self()); }

// Only the calling thread stores its own id, so a match cannot be taken away during the scan. Null
// means the thread has no named lock on its list.
ThreadSlot* own_slot() noexcept {
  const std::uintptr_t me = self();
  for (ThreadSlot& slot : g_slots) {
    if (slot.owner.load(std::memory_order_acquire) == me) return &slot;
  }
  return nullptr;
}

ThreadSlot& claim_slot() noexcept {
  if (ThreadSlot* slot = own_slot()) return *slot;
  const std::uintptr_t me = self();
  for (ThreadSlot& slot : g_slots) {
    // Reset for every slot, since a failed exchange overwrites it with the id of the slot's owner.
    std::uintptr_t free = 0;
    if (slot.owner.compare_exchange_strong(free, me, std::memory_order_acq_rel)) return slot;
  }
  fatal("lock order witness: more threads hold named locks than it tracks");
}

// Holds the callers' pointers, not copies: a name must stay valid for as long as the table may be
// read.
struct Pair {
  const char* first;  // held while `second` was taken
  const char* second;
};

struct Pairs {
  std::mutex mutex;
  std::array<Pair, kPairs> seen{};
  std::size_t count = 0;
  std::size_t inversions = 0;
  std::string last;
};
Pairs& pairs() {
  static auto& p = *new Pairs;  // never destroyed: threads may lock while the process exits
  return p;
}

bool same(const char* a, const char* b) noexcept { return std::string_view(a) == std::string_view(b); }

// Scans the whole table, as both orders of a pair can be in it. With {A, B} stored, taking A while
// holding B counts one inversion and then stores {B, A}; from then on either order counts again.
void record(const char* held, const char* taken) {
  Pairs& p = pairs();
  std::lock_guard lock(p.mutex);
  bool known = false;
  for (std::size_t i = 0; i < p.count; ++i) {
    const Pair& pair = p.seen[i];
    if (same(pair.first, taken) && same(pair.second, held)) {
      std::string text = fmt::format(
          "lock order inversion: \"{}\" taken while holding \"{}\", and elsewhere \"{}\" taken while holding \"{}\"",
          taken, held, held, taken);
      if (g_mode.load(std::memory_order_relaxed) == Mode::Fatal) fatal(text);
      ++p.inversions;
      p.last = std::move(text);
    }
    if (same(pair.first, held) && same(pair.second, taken)) known = true;
  }
  if (known) return;
  if (p.count == kPairs) fatal("lock order witness: more ordered pairs of named locks than it tracks");
  p.seen[p.count++] = Pair{held, taken};
}

}  // namespace

void before_lock(const char* name) noexcept {
  if (!on()) return;
  const ThreadSlot* slot = own_slot();
  if (slot == nullptr) return;  // holds nothing
  for (std::size_t i = 0; i < slot->count; ++i) {
    // Names compare by text, so two locks sharing a name make no pair.
    if (!same(slot->held[i], name)) record(slot->held[i], name);
  }
}

void acquired(const char* name) noexcept {
  if (!on()) return;
  ThreadSlot& slot = claim_slot();
  if (slot.count == kHeld) fatal("lock order witness: a thread holds more named locks than it tracks");
  slot.held[slot.count++] = name;
}

// Matches by pointer, newest first, so it needs the very pointer given to acquired. Locks may go
// in any order: releasing B from {A, B, C} leaves {A, C}.
void released(const char* name) noexcept {
  if (!on()) return;
  ThreadSlot* slot = own_slot();
  if (slot == nullptr) return;
  for (std::size_t i = slot->count; i-- > 0;) {
    if (slot->held[i] != name) continue;
    for (std::size_t j = i + 1; j < slot->count; ++j) slot->held[j - 1] = slot->held[j];
    // Count is zero before the slot is given up, so the next owner starts with an empty list.
    if (--slot->count == 0) slot->owner.store(0, std::memory_order_release);
    return;
  }
}

// Clears the pairs but not the slots: locks held now stay listed.
void reset_for_testing(Mode mode) noexcept {
  Pairs& p = pairs();
  std::lock_guard lock(p.mutex);
  g_mode.store(mode, std::memory_order_relaxed);
  p.count = 0;
  p.inversions = 0;
  p.last.clear();
}

std::size_t inversions() noexcept {
  Pairs& p = pairs();
  std::lock_guard lock(p.mutex);
  return p.inversions;
}

std::string last_inversion() {
  Pairs& p = pairs();
  std::lock_guard lock(p.mutex);
  return p.last;
}

}  // namespace foundation::lock_order
