/*
 * Works out which application loaded the plug-in by matching the executable's path and file name
 * against an ordered table of text patterns, then lets the name reported by the CLAP host refine
 * that result. detect() runs the steps in turn: wrapper format, process match, reported name,
 * system version. Afterwards current() can resolve the entry again from a bundle identifier put
 * into a slot that copies of the identity share, guarded by the slot's own lock. A step that
 * recognises nothing keeps the earlier entry or yields "Unknown"; it does not report an error.
 */
#include "jelt_quor_gui/host_identity/host_identity.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "foundation/text.hpp"
#include "process_facts_internal.hpp"

namespace jelt_quor_gui::host_identity {
namespace {

// Indexed by the numeric value of HostKind, so the order must follow the enum: ableton_live is 0
// and unknown is 41. A missing string would still compile and leave an empty slug at the end.
constexpr std::array<std::string_view, kHostKindCount> kSlugs = {
    "ableton-live",
    "adobe-audition",
    "adobe-premiere",
    "apple-au-lab",
    "apple-auval",
    "apple-final-cut",
    "apple-garage-band",
    "apple-info-helper",
    "apple-logic",
    "apple-mainstage",
    "ardour",
    "bitwig-studio",
    "cakewalk-by-bandlab",
    "cakewalk-sonar",
    "davinci-resolve",
    "digital-performer",
    "fl-studio",
    "juce-audio-plugin-host",
    "luna",
    "magix-samplitude",
    "magix-sequoia",
    "muse-receptor",
    "ni-maschine",
    "pluginval",
    "pro-tools",
    "pyramix",
    "reason",
    "renoise",
    "reaper",
    "sadie",
    "steinberg-cubase",
    "steinberg-cubase-bridged",
    "steinberg-nuendo",
    "steinberg-test-host",
    "steinberg-wavelab",
    "studio-one",
    "tracktion",
    "tracktion-waveform",
    "vb-vst-scanner",
    "vienna-ensemble-pro",
    "waveburner",
    "unknown",
};
// Stops the build when a kind is added or removed, as a reminder to update the slugs. It checks
// the count, not the order.
static_assert(kHostKindCount == 42);

using foundation::text::equals_ignore_ascii_case;

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) noexcept {
  // The size test comes first, so a text shorter than the prefix is rejected without a comparison.
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

enum class Source : std::uint8_t { path, file };
enum class Test : std::uint8_t { contains, starts_with };

// One row of the table: if `pattern` is found in the chosen text, `match` is the answer. Patterns
// are compared without regard to ASCII case, so their mixed spelling ("cubase9.exe",
// "Cubase10.exe") makes no difference.
struct Rule {
  Source source;
  Test test;
  std::string_view pattern;
  HostMatch match;
};

using V = HostVersion;
using K = HostKind;
constexpr auto in_path = Source::path;
constexpr auto in_file = Source::file;
constexpr auto contains = Test::contains;
constexpr auto starts = Test::starts_with;

// Tried in order; the first rule that holds decides. The Cubase group must
// stay after the general rules and before the remaining hosts.
constexpr std::array kRules = {
    Rule{in_file, contains, "live 6", {"Ableton Live 6", V::Major(6), K::ableton_live}},
    Rule{in_file, contains, "live 7", {"Ableton Live 7", V::Major(7), K::ableton_live}},
    Rule{in_file, contains, "live 8", {"Ableton Live 8", V::Major(8), K::ableton_live}},
    Rule{in_file, contains, "live 9", {"Ableton Live 9", V::Major(9), K::ableton_live}},
    Rule{in_file, contains, "live 10", {"Ableton Live 10", V::Major(10), K::ableton_live}},
    Rule{in_file, contains, "live 11", {"Ableton Live 11", V::Major(11), K::ableton_live}},
    Rule{in_file, contains, "live ", {"Ableton Live", V::Unknown(), K::ableton_live}},
    Rule{in_file, contains, "audition", {"Adobe Audition", V::Unknown(), K::adobe_audition}},
    Rule{in_file, contains, "adobe premiere", {"Adobe Premiere", V::Unknown(), K::adobe_premiere}},
    Rule{in_file, contains, "protools", {"ProTools", V::Unknown(), K::pro_tools}},
    Rule{in_path, contains, "sonar 8", {"Cakewalk Sonar 8", V::Major(8), K::cakewalk_sonar}},
    Rule{in_file, contains, "sonar", {"Cakewalk Sonar", V::Unknown(), K::cakewalk_sonar}},
    Rule{in_file, contains, "cakewalk.exe", {"Cakewalk by Bandlab", V::Unknown(), K::cakewalk_by_bandlab}},
    Rule{in_file, contains, "garageband", {"Apple GarageBand", V::Unknown(), K::apple_garage_band}},
    Rule{in_file, contains, "logic", {"Apple Logic", V::Unknown(), K::apple_logic}},
    Rule{in_file, contains, "mainstage", {"Apple MainStage", V::Unknown(), K::apple_mainstage}},
    Rule{in_file, starts, "waveform", {"Tracktion Waveform", V::Unknown(), K::tracktion_waveform}},
    Rule{in_path, contains, "tracktion 3", {"Tracktion 3", V::Major(3), K::tracktion}},
    Rule{in_file, contains, "tracktion", {"Tracktion", V::Unknown(), K::tracktion}},
    Rule{in_file, contains, "reaper", {"Reaper", V::Unknown(), K::reaper}},
    // Cubase
    Rule{in_file, contains, "cubase4", {"Steinberg Cubase 4", V::Major(4), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase5", {"Steinberg Cubase 5", V::Major(5), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase6", {"Steinberg Cubase 6", V::Major(6), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase7", {"Steinberg Cubase 7", V::Major(7), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase8.5.exe", {"Steinberg Cubase 8.5", V::MajorMinor(8, 5), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase8.exe", {"Steinberg Cubase 8", V::Major(8), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase9.5.exe", {"Steinberg Cubase 9.5", V::MajorMinor(9, 5), K::steinberg_cubase}},
    Rule{in_path, contains, "cubase 9.5", {"Steinberg Cubase 9.5", V::MajorMinor(9, 5), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase9.exe", {"Steinberg Cubase 9", V::Major(9), K::steinberg_cubase}},
    Rule{in_path, contains, "cubase 9", {"Steinberg Cubase 9", V::Major(9), K::steinberg_cubase}},
    Rule{in_file, contains, "cubase10.5.exe", {"Steinberg Cubase 10.5", V::MajorMinor(10, 5), K::steinberg_cubase}},
    Rule{in_path, contains, "cubase 10.5", {"Steinberg Cubase 10.5", V::MajorMinor(10, 5), K::steinberg_cubase}},
    Rule{in_file, contains, "Cubase10.exe", {"Steinberg Cubase 10", V::Major(10), K::steinberg_cubase}},
    Rule{in_path, contains, "Cubase 10", {"Steinberg Cubase 10", V::Major(10), K::steinberg_cubase}},
    Rule{in_file, contains, "Cubase", {"Steinberg Cubase", V::Unknown(), K::steinberg_cubase}},
    // Other hosts
    Rule{in_file, contains, "vstbridgeapp", {"Steinberg Cubase 5 Bridged", V::Major(5), K::steinberg_cubase_bridged}},
    Rule{in_path, contains, "wavelab 5", {"Steinberg Wavelab 5", V::Major(5), K::steinberg_wavelab}},
    Rule{in_path, contains, "wavelab 6", {"Steinberg Wavelab 6", V::Major(6), K::steinberg_wavelab}},
    Rule{in_path, contains, "wavelab 7", {"Steinberg Wavelab 7", V::Major(7), K::steinberg_wavelab}},
    Rule{in_path, contains, "wavelab 8", {"Steinberg Wavelab 8", V::Major(8), K::steinberg_wavelab}},
    Rule{in_path, contains, "nuendo", {"Steinberg Nuendo", V::Unknown(), K::steinberg_nuendo}},
    Rule{in_file, contains, "wavelab", {"Steinberg Wavelab", V::Unknown(), K::steinberg_wavelab}},
    Rule{in_file, contains, "testhost", {"Steinberg TestHost", V::Unknown(), K::steinberg_test_host}},
    Rule{in_file, contains, "rm-host", {"Muse Receptor", V::Unknown(), K::muse_receptor}},
    Rule{in_file, contains, "maschine", {"NI Maschine", V::Unknown(), K::ni_maschine}},
    Rule{in_file, starts, "fl", {"FL Studio", V::Unknown(), K::fl_studio}},
    Rule{in_file, contains, "ilbridge.", {"FL Studio", V::Unknown(), K::fl_studio}},
    Rule{in_path, contains, "studio one", {"Studio One", V::Unknown(), K::studio_one}},
    Rule{in_path, contains, "digital performer", {"DigitalPerformer", V::Unknown(), K::digital_performer}},
    Rule{in_file, contains, "vst_scanner", {"VBVSTScanner", V::Unknown(), K::vb_vst_scanner}},
    Rule{in_path, contains, "merging technologies", {"Pyramix", V::Unknown(), K::pyramix}},
    Rule{in_file, starts, "sam", {"Magix Samplitude", V::Unknown(), K::magix_samplitude}},
    Rule{in_file, starts, "sequoia", {"Magix Sequoia", V::Unknown(), K::magix_sequoia}},
    Rule{in_file, contains, "reason", {"Reason", V::Unknown(), K::reason}},
    Rule{in_file, contains, "Renoise", {"Renoise", V::Unknown(), K::renoise}},
    Rule{in_file, contains, "Resolve", {"DaVinci Resolve", V::Unknown(), K::davinci_resolve}},
    Rule{in_path, contains, "Bitwig Studio", {"Bitwig Studio", V::Unknown(), K::bitwig_studio}},
    Rule{in_file, contains, "Sadie", {"SADiE", V::Unknown(), K::sadie}},
    Rule{in_file, contains, "pluginval", {"pluginval", V::Unknown(), K::pluginval}},
    Rule{in_file, contains, "AudioPluginHost", {"JUCE AudioPluginHost", V::Unknown(), K::juce_audio_plugin_host}},
    Rule{in_file, contains, "Vienna Ensemble Pro", {"Vienna Ensemble Pro", V::Unknown(), K::vienna_ensemble_pro}},
};
// The array's size is deduced from its rows, so this catches a row dropped or added by accident.
// Update it together with the table.
static_assert(kRules.size() == 61);

constexpr std::string_view kUnknownHostName = "Unknown";

// The last component of a Windows or POSIX path; empty when there is none.
std::string_view file_name_of(std::string_view path) noexcept {
  // Both separators count on every system, so a Windows path is split correctly on POSIX too.
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  const auto last = path.find_last_of("/\\");
  const auto name = last == std::string_view::npos ? path : path.substr(last + 1);
  // ".." and a bare drive name no file. "C:\" has lost its backslash by now and ends here as "C:",
  // while "/opt/reaper/" gives "reaper". The result is a view into `path` and must not outlive it.
  if (name == ".." || (last == std::string_view::npos && name.size() == 2 && name[1] == ':')) return {};
  return name;
}

// The exact ending a wrapped host name must carry, leading space included. An empty result means
// that there is nothing to strip.
std::string_view wrapper_suffix(PluginFormat format) noexcept {
  switch (format) {
    case PluginFormat::vst3:
      return " (CLAP-as-VST3)";
    case PluginFormat::au:
      return " (CLAP-as-AUv2)";
    case PluginFormat::aax:
      return " (CLAP-as-AAX)";
    case PluginFormat::unknown:
      break;
  }
  return {};
}

// "Logic Pro" alone or followed by a space and a digit; likewise "GarageBand".
bool has_apple_host_name_form(std::string_view name, std::string_view product) noexcept {
  if (!starts_with_ignore_ascii_case(name, product)) return false;
  const auto rest = name.substr(product.size());
  // "Logic Pro" and "Logic Pro 11" pass; "Logic Pro X" and "Logic Pro11" do not. What follows the
  // first digit is not looked at.
  return rest.empty() || (rest.size() >= 2 && rest[0] == ' ' && rest[1] >= '0' && rest[1] <= '9');
}

// Name and kind come from the match, the executable's name and path from `from`. The version is
// passed separately because callers may know a better one than the match holds.
HostEntry entry_from_match(const HostMatch& match, const HostEntry& from, HostVersion version) {
  return HostEntry{std::string(match.display_name), from.process_name, from.process_path, version, match.kind};
}

}  // namespace

std::string_view format_name(PluginFormat format) noexcept {
  switch (format) {
    case PluginFormat::vst3:
      return "vst3";
    case PluginFormat::au:
      return "au";
    case PluginFormat::aax:
      return "aax";
    case PluginFormat::unknown:
      break;
  }
  return "unknown";
}

std::string_view slug(HostKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  // A value outside the enum gets the last slug, "unknown", instead of reading past the array.
  return index < kSlugs.size() ? kSlugs[index] : kSlugs.back();
}

std::string HostVersion::text() const {
  // The form decides which numbers count: Major(10) prints "10", not "10.0", and MajorMinor(9, 5)
  // prints "9.5".
  switch (form) {
    case Form::Major:
      return fmt::format("{}", major_number);
    case Form::MajorMinor:
      return fmt::format("{}.{}", major_number, minor_number);
    case Form::Unknown:
      break;
  }
  return "unknown";
}

bool HostEntry::is_validation_host() const noexcept {
  switch (kind) {
    case HostKind::apple_auval:
    case HostKind::pluginval:
    case HostKind::steinberg_test_host:
    case HostKind::vb_vst_scanner:
      return true;
    default:
      break;
  }
  // Checking tools without a kind of their own are known by their executable's name. An empty
  // process name matches none of these.
  return contains_ignore_ascii_case(process_name, "xtask") || contains_ignore_ascii_case(process_name, "validator") ||
         starts_with_ignore_ascii_case(process_name, "aaxval_");
}

void HostBundleIdSlot::store(std::string bundle_id) {
  // Writers take the lock exclusively; a later identifier replaces the earlier one.
  std::unique_lock lock(mutex_);
  value_ = std::move(bundle_id);
}

std::optional<std::string> HostBundleIdSlot::load() const {
  // Readers may share the lock. The value is returned as a copy, so nothing refers to the slot
  // once the lock is released.
  std::shared_lock lock(mutex_);
  return value_;
}

bool contains_ignore_ascii_case(std::string_view text, std::string_view pattern) noexcept {
  if (pattern.size() > text.size()) return false;
  // Tries each start at which the whole pattern still fits: a 6-character pattern in a
  // 10-character text is tried at 0 to 4. An empty pattern matches at once, even in an empty text.
  for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at)
    if (equals_ignore_ascii_case(text.substr(at, pattern.size()), pattern)) return true;
  return false;
}

PluginFormat detect_wrapper_format(std::string_view host_name) {
  if (contains_ignore_ascii_case(host_name, "clap-as-vst3")) return PluginFormat::vst3;
  // Also covers "CLAP-as-AUv2". It cannot catch "CLAP-as-AAX", which differs in the letter after
  // the "A".
  if (contains_ignore_ascii_case(host_name, "clap-as-au")) return PluginFormat::au;
  if (contains_ignore_ascii_case(host_name, "clap-as-aax")) return PluginFormat::aax;
  return PluginFormat::unknown;
}

std::optional<HostMatch> match_host_tables(std::string_view path, std::string_view file_name) noexcept {
  // The first hit wins, so narrow patterns must stand before broad ones. "Ableton Live 10
  // Suite.exe" stops at "live 10", while "Ableton Live 12 Suite.exe" falls through to "live " and
  // gets an unknown version.
  for (const Rule& rule : kRules) {
    const auto text = rule.source == Source::path ? path : file_name;
    const bool holds = rule.test == Test::contains ? contains_ignore_ascii_case(text, rule.pattern)
                                                   : starts_with_ignore_ascii_case(text, rule.pattern);
    if (holds) return rule.match;
  }
  return std::nullopt;
}

HostEntry detect_host_from_process() {
  // An unreadable path becomes an empty string. No pattern in the table is empty, so that case
  // ends as "Unknown".
  const auto raw = detail::executable_path();
  std::string path = raw ? foundation::text::to_utf8_lossy(*raw) : std::string();
  // Copied into a string of its own, because file_name_of returns a view into `path`, which is
  // moved from below.
  std::string file_name(file_name_of(path));
  if (const auto match = match_host_tables(path, file_name))
    return HostEntry{std::string(match->display_name), std::move(file_name), std::move(path), match->version,
                     match->kind};
  // The file name and path are kept even without a match; is_validation_host() still needs the
  // process name.
  return HostEntry{std::string(kUnknownHostName), std::move(file_name), std::move(path), HostVersion::Unknown(),
                   HostKind::unknown};
}

HostEntry resolve_host_name(const HostEntry& from_process, PluginFormat format,
                            std::optional<std::string_view> clap_host_name) {
  // A checking tool stays what its executable says, whatever name it reports.
  if (from_process.is_validation_host() || !clap_host_name) return from_process;

  std::string_view name = *clap_host_name;
  if (const auto suffix = wrapper_suffix(format); !suffix.empty()) {
    // The wrapper was recognised from a looser, case-insensitive search, so the exact ending may
    // be absent. The reported name is then ignored.
    if (!name.ends_with(suffix)) return from_process;
    name.remove_suffix(suffix.size());
  }

  // The reported name serves as both path and file name, so rules of either source can match it.
  const auto match = match_host_tables(name, name);
  if (!match) return from_process;
  // The table accepts "logic" anywhere in a name, too loose for a reported one. Names not of the
  // expected form leave the process result in place.
  if (match->kind == HostKind::apple_logic && !has_apple_host_name_form(name, "Logic Pro")) return from_process;
  if (match->kind == HostKind::apple_garage_band && !has_apple_host_name_form(name, "GarageBand")) return from_process;

  HostVersion version = match->version;
  // A reported "Cubase" has no version, but if the executable was "Cubase9.5.exe" the kinds agree
  // and 9.5 is kept. With a different kind the executable's version would describe another
  // product, so it stays unknown.
  if (version.form == HostVersion::Form::Unknown && from_process.kind == match->kind) version = from_process.version;
  return entry_from_match(*match, from_process, version);
}

HostEntry detect_apple_host_by_bundle_id(const HostIdentity& identity, const std::optional<std::string>& bundle_id) {
  if (!bundle_id) return identity.host;
  HostMatch match;
  // Identifiers are compared exactly, case included. An unlisted one leaves the detected host
  // unchanged.
  if (*bundle_id == "com.apple.logic.pro")
    match = {"Apple Logic", HostVersion::Unknown(), HostKind::apple_logic};
  else if (*bundle_id == "com.apple.mainstage")
    match = {"Apple MainStage", HostVersion::Unknown(), HostKind::apple_mainstage};
  else if (*bundle_id == "com.apple.garageband")
    match = {"Apple GarageBand", HostVersion::Unknown(), HostKind::apple_garage_band};
  else
    return identity.host;
  const auto& host = identity.host;
  // The detected version carries over just when the identifier confirms the same kind.
  return entry_from_match(match, host, host.kind == match.kind ? host.version : HostVersion::Unknown());
}

HostDetection HostIdentity::detect(std::optional<std::string_view> clap_host_name) {
  HostIdentity identity;
  // An absent name counts as empty here and gives the unknown format. The next step gets the
  // optional itself, so it can tell absent from empty.
  identity.format = detect_wrapper_format(clap_host_name.value_or(std::string_view()));
  identity.host = resolve_host_name(detect_host_from_process(), identity.format, clap_host_name);
  identity.os_version = query_os_version();
  // Taken before `identity` is moved from, so that both members of the result hold the same slot.
  auto slot = identity.host_bundle_id;
  return HostDetection{std::move(identity), std::move(slot)};
}

HostEntry HostIdentity::current() const {
  if (format != PluginFormat::au || host.is_validation_host()) return host;
  // Worked out anew on each call and never written back to `host`, so an identifier stored later
  // shows up in the next call. A null slot counts as no identifier and gives the detected host.
  return detect_apple_host_by_bundle_id(*this, host_bundle_id ? host_bundle_id->load() : std::nullopt);
}

}  // namespace jelt_quor_gui::host_identity
