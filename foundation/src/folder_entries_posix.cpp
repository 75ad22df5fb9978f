/*
 * Lists a folder through a readdir stream opened on a duplicate of the caller's descriptor. next()
 * refills and returns the walk's one entry, so a result must be used before the next call. The
 * stream is closed at the end of the listing or on an error, after which next() keeps returning
 * null.
 */
#include "foundation/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace foundation {

FolderWalk::FolderWalk(FileHandle folder) noexcept {
  entry_.folder_ = folder;
  // A copy: readdir moves the descriptor's offset, and closedir closes it.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (listing == nullptr) {
    // Taken before close, which may overwrite errno. A failed fdopendir leaves the copy ours to
    // close.
    error_ = std::error_code(errno, std::generic_category());
    if (copy >= 0) ::close(copy);
    return;
  }
  listing_ = listing;
}

void FolderWalk::close() noexcept {
  if (listing_ != nullptr) ::closedir(static_cast<DIR*>(std::exchange(listing_, nullptr)));
}

const FolderEntry* FolderWalk::next() noexcept {
  while (listing_ != nullptr) {
    // readdir returns null both at the end and on failure; only a changed errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(static_cast<DIR*>(listing_));
    if (entry == nullptr) {
      if (errno != 0) error_ = std::error_code(errno, std::generic_category());
      close();
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entry_.name_ = entry->d_name;
    // The cached info belongs to the previous name.
    entry_.info_.reset();
    return &entry_;
  }
  return nullptr;
}

}  // namespace foundation
