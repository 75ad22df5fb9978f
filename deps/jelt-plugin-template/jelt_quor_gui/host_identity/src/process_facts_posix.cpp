/*
 * Reads the executable path from the /proc/self/exe link and the system version from uname's
 * release text, keeping no state between calls. A failed call, or a release that does not start
 * with a digit, gives nothing.
 */
#include <sys/utsname.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "process_facts_system.hpp"

namespace jelt_quor_gui::host_identity::os {

std::optional<std::string> read_executable_path() {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return target.native();
}

// Up to three leading dot-separated numbers of the kernel release ("6.1.0-13-amd64" -> "6.1.0").
std::optional<std::string> read_os_version() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  const std::string_view release = names.release;
  std::size_t end = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t start = end;
    if (part > 0) {
      if (end >= release.size() || release[end] != '.') break;
      ++start;
    }
    std::size_t stop = start;
    while (stop < release.size() && std::isdigit(static_cast<unsigned char>(release[stop]))) ++stop;
    if (stop == start) break;
    // Moves only past digits, so a dot with no number after it is dropped: "6.x" gives "6".
    end = stop;
  }
  if (end == 0) return std::nullopt;
  return std::string(release.substr(0, end));
}

}  // namespace jelt_quor_gui::host_identity::os
