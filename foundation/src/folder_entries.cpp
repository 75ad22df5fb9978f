// A walk over a folder's entries: what every system shares (the system's
// listing: folder_entries_posix.cpp, folder_entries_windows.cpp).
#include "foundation/folder_entries.hpp"

namespace foundation {

const std::expected<FileInfo, std::error_code>& FolderEntry::info() const {
  if (!info_) info_.emplace(file_info_at(folder_, name_.data()));
  return *info_;
}

FolderWalk& FolderWalk::operator=(FolderWalk&& other) noexcept {
  if (this != &other) {
    close();
    listing_ = std::exchange(other.listing_, nullptr);
    entry_ = std::move(other.entry_);
    error_ = other.error_;
  }
  return *this;
}

FolderWalk::~FolderWalk() { close(); }

}  // namespace foundation
