// A walk over the entries of an open folder, through its handle: what an
// entry is comes from the folder itself (no link followed), so a path swapped
// for a link meanwhile leads nowhere else. Names are UTF-8 (on Windows
// converted from the system's UTF-16). Thread: the owner's.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/file_handle.hpp"
#include "foundation/file_info.hpp"

namespace foundation {

// One entry of a walk; valid until the walk's next step.
class FolderEntry {
 public:
  std::string_view name() const noexcept { return name_; }
  // The entry's own metadata (a link's, not its target's), read when first
  // asked; an error when it cannot be read (the entry went meanwhile). Such
  // an entry is odd: skip it, and say so where the walk is reported.
  const std::expected<FileInfo, std::error_code>& info() const;

 private:
  friend class FolderWalk;
  FileHandle folder_ = kNoFile;
  std::string_view name_;
  mutable std::optional<std::expected<FileInfo, std::error_code>> info_;
};

// The entries of an open folder but "." and "..", read one at a time (a
// caller may spread the walk over many steps). The folder's handle stays the
// caller's and must outlive the walk; the walk lists a copy of it.
class FolderWalk {
 public:
  // An empty walk, done at once.
  FolderWalk() noexcept = default;
  explicit FolderWalk(FileHandle folder) noexcept;
  FolderWalk(FolderWalk&& other) noexcept
      : listing_(std::exchange(other.listing_, nullptr)), entry_(std::move(other.entry_)), error_(other.error_) {}
  FolderWalk& operator=(FolderWalk&& other) noexcept;
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  ~FolderWalk();

  // The next entry; null at the end of the folder, or when it could not be
  // listed or read on (error() then says why). Done for good after that.
  const FolderEntry* next() noexcept;
  bool done() const noexcept { return listing_ == nullptr; }
  // Why the folder could not be listed, or read to its end; empty otherwise.
  std::error_code error() const noexcept { return error_; }

 private:
  void close() noexcept;
  void* listing_ = nullptr;  // the system's listing (a DIR* on POSIX)
  FolderEntry entry_;
  std::error_code error_;
};

// Calls `visit(const FolderEntry&)` for each entry of the open folder
// `folder`; answers why the folder could not be listed or read to its end.
template <typename Visit>
std::error_code for_each_entry(FileHandle folder, Visit&& visit) {
  FolderWalk walk(folder);
  while (const FolderEntry* entry = walk.next()) visit(*entry);
  return walk.error();
}

}  // namespace foundation
