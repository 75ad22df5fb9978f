#include "foundation/folder_entries.hpp"

#include <windows.h>

#include <cstddef>
#include <new>
#include <string>

#include "foundation/unique_fd.hpp"
#include "foundation/windows_files.hpp"

namespace foundation {

namespace {

// The listing behind a walk: a handle of the folder's own (a folder handle
// keeps where its listing stands, so the caller's is left alone), the
// entries the last call brought, and the current entry's UTF-8 name.
struct Listing {
  UniqueFd folder;
  bool started = false;
  std::size_t at = 0;     // offset of the next entry in `entries`
  bool has_more = false;  // `entries` holds entries not yet given
  alignas(8) std::byte entries[16 * 1024];
  std::string name;
};

}  // namespace

FolderWalk::FolderWalk(FileHandle folder) noexcept {
  entry_.folder_ = folder;
  auto* listing = new (std::nothrow) Listing;
  if (listing == nullptr) {
    error_ = std::make_error_code(std::errc::not_enough_memory);
    return;
  }
  listing->folder =
      UniqueFd(ReOpenFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, windows::kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!listing->folder) {
    error_ = windows::last_error();
    delete listing;
    return;
  }
  listing_ = listing;
}

void FolderWalk::close() noexcept { delete static_cast<Listing*>(std::exchange(listing_, nullptr)); }

const FolderEntry* FolderWalk::next() noexcept {
  while (listing_ != nullptr) {
    auto& listing = *static_cast<Listing*>(listing_);
    if (!listing.has_more) {
      const auto kind = listing.started ? FileFullDirectoryInfo : FileFullDirectoryRestartInfo;
      listing.started = true;
      if (!GetFileInformationByHandleEx(listing.folder.get(), kind, listing.entries, sizeof listing.entries)) {
        if (GetLastError() != ERROR_NO_MORE_FILES) error_ = windows::last_error();
        close();
        break;
      }
      listing.at = 0;
      listing.has_more = true;
    }
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(listing.entries + listing.at);
    if (entry->NextEntryOffset == 0) {
      listing.has_more = false;
    } else {
      listing.at += entry->NextEntryOffset;
    }
    const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    if (name == L"." || name == L"..") continue;
    // A name that is no valid UTF-16 was given by no one of ours (the walk's
    // users match names they made), nor is one there is no memory for.
    bool valid = true;
    try {
      listing.name = windows::narrow(name, &valid);
    } catch (...) {
      valid = false;
    }
    if (!valid) continue;
    entry_.name_ = listing.name;
    entry_.info_.reset();
    return &entry_;
  }
  return nullptr;
}

}  // namespace foundation
