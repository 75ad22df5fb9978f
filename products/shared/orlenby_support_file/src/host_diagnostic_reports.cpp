/*
 * Finds the crash dumps that known audio hosts left in one folder and chooses which of them a
 * support file should take. host_diagnostic_reports() settles on the folder, walks it once and
 * keeps the regular files whose names dump_host() can tie to the host table. Those candidates are
 * sorted newest first and taken while the count limit and the byte budget allow. Trouble with the
 * folder or an entry is recorded in the result instead of ending in an error. Dump contents are
 * not read here, just names and metadata.
 */
#include "orlenby_support_file/host_diagnostic_reports.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "foundation/folder_entries.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "foundation/unique_fd.hpp"

namespace orlenby_support_file {
namespace fs = std::filesystem;

namespace {

// Unused executable slots stay empty and must be skipped when matching, since every string starts
// with an empty one.
struct KnownHost {
  std::string_view name;
  std::array<std::string_view, 3> executables;  // lower case, without ".exe"
};

// The 26 known hosts and the executable names they run as.
constexpr std::array<KnownHost, 26> kKnownHosts = {{
    {"Ableton", {"ableton live"}},
    {"AUHostingService", {"auhostingservice"}},
    {"AudioPluginHost", {"audiopluginhost"}},
    {"Bitwig", {"bitwig studio"}},
    {"BitwigPluginHost", {"bitwigpluginhost", "bitwigpluginhost-x64", "bitwigpluginhost64"}},
    {"Cubase", {"cubase"}},
    {"Digital Performer", {"digital performer"}},
    {"FL Studio", {"fl studio", "fl64", "fl"}},
    {"GarageBand", {"garageband"}},
    {"Live", {"live"}},
    {"Logic Pro", {"logic pro", "logic pro x"}},
    {"LUNA", {"luna"}},
    {"MainStage", {"mainstage"}},
    {"Nuendo", {"nuendo"}},
    {"Pro Tools", {"pro tools", "protools"}},
    {"REAPER", {"reaper", "reaper64"}},
    {"Reason", {"reason"}},
    {"SONAR", {"sonar"}},
    {"Studio One", {"studio one"}},
    {"UA Mixer Engine", {"ua mixer engine"}},
    {"Vienna Ensemble Pro", {"vienna ensemble pro"}},
    {"WaveLab", {"wavelab", "wavelab pro", "wavelab elements"}},
    {"auvaltool", {"auvaltool"}},
    {"pluginval", {"pluginval"}},
    {"vstscanner", {"vstscanner"}},
    {"VSTScanner", {"vstscanner"}},
}};

// Compared with the whole remainder of a lower-cased name, so " 12 suite" passes but " 12 suite
// trial" does not.
constexpr std::array<std::string_view, 10> kEditionWords = {"suite", "standard", "intro",    "lite",     "trial",
                                                            "pro",   "artist",   "elements", "producer", "x64"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
  // The length check comes first because the subtraction would otherwise wrap for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() &&
         foundation::text::equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// "", " 13", "13", " 12 suite", "11.5": what may follow an executable name.
bool is_version_suffix(std::string_view rest) {
  if (rest.empty()) return true;
  // Drops one space at most: with two, the second is neither a digit nor part of an edition word,
  // and the name is refused.
  if (rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return false;
  if (is_digit(rest.front())) {
    while (!rest.empty() && (is_digit(rest.front()) || rest.front() == '.')) rest.remove_prefix(1);
    if (rest.empty()) return true;
    // Refuses text glued to the number, such as "13beta".
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
  }
  return std::ranges::find(kEditionWords, rest) != kEditionWords.end();
}

// The text before a date (19xx or 20xx at the start or after '_' or '-'), trailing separators removed.
std::string_view process_part(std::string_view name) {
  if (name.size() <= 3) return name;
  for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
    const bool century = (name[i] == '1' && name[i + 1] == '9') || (name[i] == '2' && name[i + 1] == '0');
    if (!century || !is_digit(name[i + 2]) || !is_digit(name[i + 3])) continue;
    // A year after a space is no date here: "Cubase 2024.dmp" keeps its number as a version, while
    // "Cubase_2024-01-05.dmp" is cut down to "Cubase".
    if (i != 0 && name[i - 1] != '_' && name[i - 1] != '-') continue;
    std::string_view part = name.substr(0, i);
    while (!part.empty() && (part.back() == '-' || part.back() == '_' || part.back() == ' ' || part.back() == '\t')) {
      part.remove_suffix(1);
    }
    return part;
  }
  return name;
}

// "Cubase 13.exe.12345.dmp" -> "cubase 13"; "Ableton Live 12 Suite" stays as it is (lower-cased).
std::string executable_stem(std::string_view part) {
  if (ends_with_ignore_case(part, ".dmp")) part.remove_suffix(4);
  // Takes off a numeric part such as a process id, which has to go before ".exe" can be the
  // ending. A version loses its last part too: "Live 11.5.dmp" becomes "live 11", which still
  // matches. The bounds test keeps a trailing dot, because all_of is true for an empty range.
  if (const auto dot = part.rfind('.');
      dot != std::string_view::npos && dot + 1 < part.size() &&
      std::all_of(part.begin() + static_cast<std::ptrdiff_t>(dot) + 1, part.end(), is_digit)) {
    part = part.substr(0, dot);
  }
  if (ends_with_ignore_case(part, ".exe")) part.remove_suffix(4);
  return foundation::text::lower_ascii(part);
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The override is used as it stands, while LOCALAPPDATA must be an absolute path; without either
// there is no folder and the result stays empty.
std::optional<fs::path> reports_folder(std::string_view override_variable) {
  if (auto value = foundation::env_var(override_variable)) return fs::path(*value);
  auto base = foundation::env_var("LOCALAPPDATA");
  if (!base || base->empty() || !fs::path(*base).is_absolute()) return std::nullopt;
  return fs::path(*base) / "CrashDumps";
}

struct Candidate {
  fs::path path;
  std::chrono::system_clock::time_point modified;
};

}  // namespace

// The first match in table order wins, so "VSTScanner.dmp" gives "vstscanner". A longer executable
// name gets its turn when a shorter one fails: "wavelab pro 12" leaves " pro 12" after "wavelab",
// which is refused, then " 12" after "wavelab pro", which passes.
std::optional<std::string_view> dump_host(std::string_view file_name) {
  if (!ends_with_ignore_case(file_name, ".dmp")) return std::nullopt;
  const std::string stem = executable_stem(process_part(file_name));
  if (stem.empty()) return std::nullopt;
  for (const KnownHost& host : kKnownHosts) {
    for (std::string_view executable : host.executables) {
      if (!executable.empty() && stem.starts_with(executable) &&
          is_version_suffix(std::string_view(stem).substr(executable.size()))) {
        return host.name;
      }
    }
  }
  return std::nullopt;
}

HostDiagnosticReports host_diagnostic_reports(std::string_view override_variable) {
  HostDiagnosticReports result;
  const std::optional<fs::path> folder = reports_folder(override_variable);
  if (!folder) return result;

  std::vector<Candidate> candidates;
  const foundation::UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    // A missing folder just means there are no dumps, so it is not reported.
    if (errno != ENOENT) result.unreadable.push_back({*folder, "read_dir", error_text(errno)});
    return result;
  }
  foundation::FolderWalk walk(dir.get());
  if (walk.done()) {
    result.unreadable.push_back({*folder, "read_dir", error_text(walk.error().value())});
    return result;
  }
  while (const foundation::FolderEntry* entry = walk.next()) {
    const std::string_view name = entry->name();
    const fs::path path = *folder / name;
    const auto& info = entry->info();
    // Comes before the name check, so an unreadable entry is reported even if it is no host's
    // dump.
    if (!info) {
      result.unreadable.push_back({path, "metadata", error_text(info.error().value())});
      continue;
    }
    if (info->kind != foundation::FileKind::Regular) continue;
    if (!foundation::text::is_valid_utf8(name) || !dump_host(name)) continue;
    candidates.push_back({path, info->modified});
  }
  // A walk that breaks off midway still leaves the candidates found so far in play.
  if (walk.error()) result.unreadable.push_back({*folder, "read_dir_entry", error_text(walk.error().value())});

  // Newest first, so the limits below drop older dumps; equal times keep their listing order.
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.modified > b.modified;
  });
  std::uint64_t total = 0;
  for (const Candidate& candidate : candidates) {
    if (result.included.size() >= kMaxHostReports) break;
    struct stat info {};
    // Looks again, as the file may have changed or gone since the walk, and without following a
    // link.
    if (::lstat(candidate.path.c_str(), &info) != 0) {
      result.unreadable.push_back({candidate.path, "metadata", error_text(errno)});
      continue;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A sum that wraps is pinned to the maximum, or it would look small and pass the budget.
    const std::uint64_t sum = total + size < total ? UINT64_MAX : total + size;
    if (sum <= kMaxHostReportBytes) {
      result.included.push_back(candidate.path);
      total = sum;
    } else {
      // Does not end the loop: with a budget of 100, sizes 60, 50 and 30 include the first and
      // third.
      result.skipped_large.push_back({candidate.path, size});
    }
  }
  return result;
}

}  // namespace orlenby_support_file
