#include "orlenby_support_file/host_diagnostic_reports.hpp"

#include <algorithm>
#include <array>

#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "host_report_files.hpp"

namespace orlenby_support_file {
namespace fs = std::filesystem;

namespace {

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

constexpr std::array<std::string_view, 10> kEditionWords = {"suite", "standard", "intro",    "lite",     "trial",
                                                            "pro",   "artist",   "elements", "producer", "x64"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         foundation::text::equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// "", " 13", "13", " 12 suite", "11.5": what may follow an executable name.
bool is_version_suffix(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return false;
  if (is_digit(rest.front())) {
    while (!rest.empty() && (is_digit(rest.front()) || rest.front() == '.')) rest.remove_prefix(1);
    if (rest.empty()) return true;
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
  if (const auto dot = part.rfind('.');
      dot != std::string_view::npos && dot + 1 < part.size() &&
      std::all_of(part.begin() + static_cast<std::ptrdiff_t>(dot) + 1, part.end(), is_digit)) {
    part = part.substr(0, dot);
  }
  if (ends_with_ignore_case(part, ".exe")) part.remove_suffix(4);
  return foundation::text::lower_ascii(part);
}

// A path from UTF-8 text, whatever the system's own encoding of paths.
fs::path path_of_utf8(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::optional<fs::path> reports_folder(std::string_view override_variable) {
  if (auto value = foundation::env_var(override_variable)) return path_of_utf8(*value);
  auto base = foundation::env_var("LOCALAPPDATA");
  if (!base || base->empty() || !path_of_utf8(*base).is_absolute()) return std::nullopt;
  return path_of_utf8(*base) / "CrashDumps";
}

}  // namespace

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

  std::vector<os::ListedFile> candidates = os::list_regular_files(*folder, result.unreadable);
  std::erase_if(candidates, [](const os::ListedFile& file) {
    return !foundation::text::is_valid_utf8(file.name) || !dump_host(file.name);
  });
  std::ranges::stable_sort(candidates, std::ranges::greater(), &os::ListedFile::modified);
  std::uint64_t total = 0;
  for (const os::ListedFile& candidate : candidates) {
    if (result.included.size() >= kMaxHostReports) break;
    const auto file_size = os::file_size(candidate.path);
    if (!file_size) {
      result.unreadable.push_back({candidate.path, "metadata", file_size.error()});
      continue;
    }
    const std::uint64_t size = *file_size;
    const std::uint64_t sum = total + size < total ? UINT64_MAX : total + size;
    if (sum <= kMaxHostReportBytes) {
      result.included.push_back(candidate.path);
      total = sum;
    } else {
      result.skipped_large.push_back({candidate.path, size});
    }
  }
  return result;
}

}  // namespace orlenby_support_file
