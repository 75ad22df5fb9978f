// Where a render's output goes: the file, device or descriptor a name the
// user gave stands for, checked before anything is rendered.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/unique_fd.hpp"

namespace clap_host_tool {

// Where an output goes. A regular file (or none yet) is written under a
// temporary name in its folder and renamed over; a character device or a
// FIFO is opened by the name the user gave and written into, and an open
// descriptor (standard output named as /dev/stdout) is written into as it
// is: nothing there can be replaced atomically. The name is opened as given,
// so the kernel follows its links with its own protections
// (fs.protected_symlinks); a regular file reached through a link is replaced
// where the kernel found it.
struct OutputTarget {
  enum class Kind { File, Device, Descriptor };
  Kind kind = Kind::File;
  std::filesystem::path path;           // Device: the name to open
  foundation::UniqueFd descriptor;      // Descriptor: a copy of the caller's
  foundation::UniqueFd folder;          // File: the folder the file is replaced in (O_PATH)
  std::string name;                     // File: its name there
  std::optional<struct stat> replaced;  // File: the regular file replaced
  bool created = false;                 // File: made empty through a link to nothing, removed unless replaced
  bool stream() const { return kind != Kind::File; }
};

// What `named` (the value of `option`) stands for, or why it cannot be
// written. `standard_error`: the descriptor that /dev/stderr stands for.
std::expected<OutputTarget, std::string> resolve_output(const std::filesystem::path& named, std::string_view option,
                                                        int standard_error);

// Whether the output is written into the file standard output is.
bool is_standard_output(const OutputTarget& target);

}  // namespace clap_host_tool
