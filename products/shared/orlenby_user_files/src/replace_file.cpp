#include "orlenby_user_files/replace_file.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/path_text.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/seams.hpp"
#include "replace_file_room.hpp"

namespace orlenby_user_files {

namespace fs = std::filesystem;

namespace detail {

std::string temporary_prefix(const fs::path& path) { return "." + foundation::utf8_of(path.filename()) + ".tmp-"; }

namespace {

bool is_decimal(std::string_view text) noexcept {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_temporary_suffix(std::string_view suffix) noexcept {
  if (suffix.size() == kTemporarySuffixLength &&
      std::ranges::all_of(suffix, [](char c) { return kTemporaryLetters.find(c) != std::string_view::npos; }))
    return true;
  const std::size_t dash = suffix.find('-');
  return dash != std::string_view::npos && is_decimal(suffix.substr(0, dash)) && is_decimal(suffix.substr(dash + 1));
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

}  // namespace detail

namespace {

using namespace detail;

std::mutex& mutex_for(const fs::path& path) {
  // Never destroyed: a pool job may still hold one of them while the
  // process exits (a dropped pool lets its running jobs finish on their own).
  static auto& registry_mutex = *new std::mutex;
  static auto& registry = *new std::map<fs::path::string_type, std::unique_ptr<std::mutex>>;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  fs::path::string_type key = (ec ? path : absolute).lexically_normal().native();
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The path as a message shows it: a name UTF-8 cannot carry (a lone
// surrogate in a Windows name) is shown with U+FFFD for each unit that is
// no part of a pair, never thrown for.
std::string shown(const fs::path& path) {
  try {
    return foundation::utf8_of(path);
  } catch (const fs::filesystem_error&) {
  }
  fs::path::string_type units = path.native();
  if constexpr (sizeof(fs::path::value_type) == 2) {
    const auto high = [&](std::size_t i) { return i < units.size() && (units[i] & 0xFC00) == 0xD800; };
    const auto low = [&](std::size_t i) { return i < units.size() && (units[i] & 0xFC00) == 0xDC00; };
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (high(i) && low(i + 1)) {
        ++i;
      } else if (high(i) || low(i)) {
        units[i] = static_cast<fs::path::value_type>(0xFFFD);
      }
    }
  }
  try {
    return foundation::utf8_of(fs::path(units));
  } catch (const fs::filesystem_error&) {
    return "(a path UTF-8 cannot carry)";
  }
}

// The companion file that carries the advisory lock for the file at `path`
// (a link or not): "." + its name + ".lock", beside it.
fs::path lock_file_beside(const fs::path& path) {
  fs::path name(".");
  name += path.filename();
  name += ".lock";
  return folder_of(path) / name;
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path, std::size_t max_bytes) {
  auto text = foundation::read_regular_file(path, {.max_bytes = max_bytes, .own_only = true});
  // A link whose target is gone is no missing file: the file it names cannot
  // be read, and a writer must not put a new one in the link's place.
  if (!text && is_not_found(text.error()) && is_link(path))
    return std::unexpected(make_error_code(foundation::RegularFileError::DanglingLink));
  return text;
}

bool is_not_found(std::error_code error) noexcept {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

fs::path replacement_target(const fs::path& path) {
  // As many links as the system itself follows before it gives up (ELOOP).
  constexpr int kMaxLinks = 40;
  fs::path target = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    if (!is_link(target)) break;
    const fs::path next = link_target(target);
    if (next.empty()) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::uint64_t next_file_access_order() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::expected<FileUpdateLock, std::string> FileUpdateLock::acquire(const fs::path& path) {
  const fs::path lock_path = lock_file_beside(path);
  std::unique_lock in_process(mutex_for(replacement_target(path)));
  auto file = open_lock_file(lock_path);
  if (!file) return std::unexpected(fmt::format("{}: {}", shown(lock_path), file.error().message()));
  const auto deadline = foundation::monotonic_now() + kWaitLimit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto taken = try_lock_exclusive(file->get());
    if (!taken) return std::unexpected(fmt::format("{}: {}", shown(lock_path), taken.error().message()));
    if (*taken) {
      try {
        sweep_temporaries(path);
      } catch (const fs::filesystem_error&) {
        // A name UTF-8 cannot carry (a lone surrogate on Windows): no write
        // makes a temporary for it, so none is left to sweep.
      }
      return FileUpdateLock(std::move(in_process), std::move(*file));
    }
    if (foundation::monotonic_now() >= deadline) {
      return std::unexpected(fmt::format("{}: another process kept it locked for more than {} s", shown(lock_path),
                                         kWaitLimit.count() / 1000));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace orlenby_user_files
