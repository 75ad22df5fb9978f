// Which application loaded the plug-in, through which wrapper, on which system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace jelt_quor_gui::host_identity {

inline constexpr std::string_view kLogTarget = "jelt_quor_gui::host_identity";

// How the library was loaded: through a CLAP-as-X wrapper, or `unknown` for
// plain CLAP (or a wrapper that is not recognised).
enum class PluginFormat : std::uint8_t { vst3, au, aax, unknown };

// "vst3", "au", "aax" or "unknown".
std::string_view format_name(PluginFormat format) noexcept;

enum class HostKind : std::uint8_t {
  ableton_live,
  adobe_audition,
  adobe_premiere,
  apple_au_lab,
  apple_auval,
  apple_final_cut,
  apple_garage_band,
  apple_info_helper,
  apple_logic,
  apple_mainstage,
  ardour,
  bitwig_studio,
  cakewalk_by_bandlab,
  cakewalk_sonar,
  davinci_resolve,
  digital_performer,
  fl_studio,
  juce_audio_plugin_host,
  luna,
  magix_samplitude,
  magix_sequoia,
  muse_receptor,
  ni_maschine,
  pluginval,
  pro_tools,
  pyramix,
  reason,
  renoise,
  reaper,
  sadie,
  steinberg_cubase,
  steinberg_cubase_bridged,
  steinberg_nuendo,
  steinberg_test_host,
  steinberg_wavelab,
  studio_one,
  tracktion,
  tracktion_waveform,
  vb_vst_scanner,
  vienna_ensemble_pro,
  waveburner,
  unknown,
};
inline constexpr std::size_t kHostKindCount = static_cast<std::size_t>(HostKind::unknown) + 1;

// The kind's fixed slug, e.g. "steinberg-cubase"; the page sees it as the host family.
std::string_view slug(HostKind kind) noexcept;

struct HostVersion {
  enum class Form : std::uint8_t { Unknown, Major, MajorMinor };

  Form form = Form::Unknown;
  std::uint16_t major_number = 0;
  std::uint16_t minor_number = 0;

  static constexpr HostVersion Unknown() noexcept { return {}; }
  static constexpr HostVersion Major(std::uint16_t major) noexcept { return {Form::Major, major, 0}; }
  static constexpr HostVersion MajorMinor(std::uint16_t major, std::uint16_t minor) noexcept {
    return {Form::MajorMinor, major, minor};
  }

  // "unknown", "8" or "8.5".
  std::string text() const;

  friend constexpr bool operator==(const HostVersion&, const HostVersion&) = default;
};

// One successful table lookup.
struct HostMatch {
  std::string_view display_name;
  HostVersion version;
  HostKind kind = HostKind::unknown;

  friend constexpr bool operator==(const HostMatch&, const HostMatch&) = default;
};

struct HostEntry {
  std::string name;          // display name, "Unknown" when nothing matched
  std::string process_name;  // executable file name, extension included; may be empty
  std::string process_path;  // executable full path; empty when unreadable
  HostVersion version;
  HostKind kind = HostKind::unknown;

  // Hosts that only load plug-ins to check them.
  bool is_validation_host() const noexcept;

  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

// A host bundle identifier that becomes known after detection; shared by
// every copy of one identity.
class HostBundleIdSlot {
 public:
  void store(std::string bundle_id);
  std::optional<std::string> load() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> value_;
};

struct HostDetection;

struct HostIdentity {
  HostEntry host;
  std::optional<std::string> os_version;  // "10.0.22631"; absent when the system did not report it
  std::string_view os = "windows";
  std::string_view arch = "x86_64";
  std::shared_ptr<HostBundleIdSlot> host_bundle_id = std::make_shared<HostBundleIdSlot>();
  PluginFormat format = PluginFormat::unknown;

  // Identifies the running host from the executable and the name the CLAP
  // host reports (absent when it reported none). Never fails, logs nothing.
  static HostDetection detect(std::optional<std::string_view> clap_host_name);

  // The entry to use now: the detected one, or for an AUv2-wrapped host one
  // resolved again from a bundle identifier stored since.
  HostEntry current() const;

  bool is_validation_host() const noexcept { return host.is_validation_host(); }

  // A copy sharing the bundle-identifier slot.
  HostIdentity clone() const { return *this; }
};

struct HostDetection {
  HostIdentity identity;
  // A second reference to `identity.host_bundle_id`, for whoever learns the bundle identifier later.
  std::shared_ptr<HostBundleIdSlot> bundle_id_slot;
};

// Lower-level steps of the detection.
PluginFormat detect_wrapper_format(std::string_view host_name);
HostEntry detect_host_from_process();
std::optional<HostMatch> match_host_tables(std::string_view path, std::string_view file_name) noexcept;
HostEntry resolve_host_name(const HostEntry& from_process, PluginFormat format,
                            std::optional<std::string_view> clap_host_name);
HostEntry detect_apple_host_by_bundle_id(const HostIdentity& identity, const std::optional<std::string>& bundle_id);
// The system's version, read once per process.
std::optional<std::string> query_os_version();
bool contains_ignore_ascii_case(std::string_view text, std::string_view pattern) noexcept;

}  // namespace jelt_quor_gui::host_identity
