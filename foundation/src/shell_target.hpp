// What the launcher's Windows side hands the shell, decided before anything
// is run: the shell runs a program, a script or a shortcut it is given, so
// only what is opened to be looked at passes. Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace foundation {

enum class ShellTargetKind {
  WebAddress,  // http:// or https://, printable ASCII only
  Folder,      // an existing folder, by its absolute path
  Page,        // an existing .html or .htm file, by its absolute path (the user guide)
};

struct ShellTarget {
  ShellTargetKind kind;
  std::wstring file;  // what the shell is given, UTF-16
};

// The target as the shell is to open it, or why it is refused: anything
// else, a relative path, a path that names nothing, text that is not UTF-8.
std::expected<ShellTarget, std::string> shell_target(std::string_view target);

}  // namespace foundation
