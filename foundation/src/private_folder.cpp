// Private folders: what every system shares (the system's side:
// private_folder_system.hpp).
#include "foundation/private_folder.hpp"

#include <string>

#include "foundation/folder_entries.hpp"
#include "private_folder_system.hpp"

namespace foundation {

namespace {

class PrivateFolderCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "private folder"; }
  std::string message(int value) const override {
    switch (static_cast<PrivateFolderError>(value)) {
      case PrivateFolderError::Link:
        return "a symbolic link, not a folder (links are not followed)";
      case PrivateFolderError::OtherUser:
        return "a folder of another user";
      case PrivateFolderError::OthersMayWrite:
        return "a folder other users may write in";
    }
    return "unknown error";
  }
};

}  // namespace

// One object for the whole process, because error categories are equal only when they are the same
// object.
const std::error_category& private_folder_category() noexcept {
  static const PrivateFolderCategory category;
  return category;
}

std::error_code make_error_code(PrivateFolderError error) noexcept {
  return {static_cast<int>(error), private_folder_category()};
}

std::expected<UniqueFd, std::error_code> open_private_folder(const std::filesystem::path& given) {
  // "a/b/" names the folder b.
  const std::filesystem::path folder = given.has_filename() ? given : given.parent_path();
  // A bare "b" has no parent part, so it is opened in the current folder.
  const std::filesystem::path parent = folder.has_parent_path() ? folder.parent_path() : ".";
  if (std::error_code ec = create_private_folders(parent)) return std::unexpected(ec);
  const std::u8string name = folder.filename().u8string();
  // "/" leaves an empty name, and "a/.." ends in one that is no entry of its own. Missing parents
  // have already been created when this refuses.
  if (name.empty() || name == u8"." || name == u8"..") {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto parent_folder = detail::open_parent_folder(parent);
  if (!parent_folder) return std::unexpected(parent_folder.error());
  return open_private_folder(parent_folder->get(), std::string(name.begin(), name.end()));
}

// `failed` is set before each step, so after an error it names the folder concerned; after success
// it holds `folder`. The parent is checked before the folder, and write access for others is taken
// away rather than refused.
std::error_code create_own_file_folder(const std::filesystem::path& folder, std::filesystem::path& failed) {
  failed = folder;
  if (std::error_code ec = create_private_folders(folder)) return ec;
  for (const auto& checked : {folder.parent_path(), folder}) {
    failed = checked;
    if (std::error_code ec = check_own_folder(checked, true)) return ec;
  }
  return {};
}

// Empties the folder depth first, then removes it. An entry that fails does not stop the rest, and
// the first error is the one returned. Each level keeps its folder open while those below are
// emptied.
std::error_code remove_folder_at(FileHandle parent, const std::string& name) {
  auto folder = detail::open_folder_to_remove(parent, name);
  if (!folder) return folder.error();
  std::error_code first;
  FolderWalk walk(folder->get());
  if (walk.done()) return walk.error();
  while (const FolderEntry* entry = walk.next()) {
    const std::string child(entry->name());
    std::error_code error;
    if (!entry->info()) {
      error = entry->info().error();
    } else if (entry->info()->kind == FileKind::Folder) {
      // Goes down by handle and name, so the path above is not looked up again.
      error = remove_folder_at(folder->get(), child);
    } else {
      // Links come here too and are removed as links, leaving their targets alone.
      error = detail::remove_entry_at(folder->get(), child, entry->info()->kind);
    }
    if (error && !first) first = error;
  }
  // Tried even after a failure; its own error counts only when nothing failed earlier, since a
  // leftover entry would make it fail as a consequence.
  if (std::error_code removed = detail::remove_emptied_folder(parent, name, folder->get()); removed && !first) {
    first = removed;
  }
  return first;
}

}  // namespace foundation
