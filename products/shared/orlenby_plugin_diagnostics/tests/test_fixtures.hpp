// Shared pieces of the diagnostics tests: identities, hosts, controllable
// environment and clock, and envelope parsing.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/seams.hpp"
#include "orlenby_plugin_diagnostics/client.hpp"

namespace orlenby_plugin_diagnostics::testing {

namespace hi = jelt_quor_gui::host_identity;

inline HostIdentity reaper_host() {
  HostIdentity identity;
  identity.host = hi::HostEntry{.name = "REAPER",
                                .process_name = "reaper.exe",
                                .process_path = "C:\\Program Files\\REAPER\\reaper.exe",
                                .version = hi::HostVersion::MajorMinor(7, 1),
                                .kind = hi::HostKind::reaper};
  identity.os_version = "10.0.22631";
  identity.format = hi::PluginFormat::vst3;
  return identity;
}

inline HostIdentity validation_host() {
  // Only the host's fields are replaced below; the OS version and the plugin format stay those of
  // reaper_host().
  HostIdentity identity = reaper_host();
  identity.host.name = "pluginval";
  identity.host.process_name = "pluginval.exe";
  identity.host.process_path.clear();
  identity.host.version = hi::HostVersion::Unknown();
  identity.host.kind = hi::HostKind::pluginval;
  return identity;
}

// An identity whose DSN the test chooses; everything else is the product's.
struct TestIdentity {
  std::string dsn;
  DiagnosticsIdentity identity;
  explicit TestIdentity(std::string dsn_text = "https://0123456789abcdef0123456789abcdef@reports.invalid/42")
      : dsn(std::move(dsn_text)), identity(vantrel_identity()) {
    // Reads the member, as `dsn_text` has already been moved from.
    identity.dsn = dsn;
  }
};

// The environment and the clocks of a test.
struct TestWorld {
  // The transparent comparator lets `find` take the string_view below without building a
  // std::string.
  std::map<std::string, std::string, std::less<>> env;
  foundation::MonotonicTime now{};
  // Declared last, so `env` and `now` exist before the seams are installed and outlive them. The
  // lambdas hold `this`, so a TestWorld must stay where it was built.
  foundation::ScopedSeams seams{
      foundation::Seams{.monotonic_now = [this] { return now; },
                        .wall_now = {},
                        .env_var = [this](std::string_view name) -> std::optional<std::string> {
                          const auto it = env.find(name);
                          // An unset variable gives nullopt, while one set to an empty string
                          // gives that empty string.
                          if (it == env.end()) return std::nullopt;
                          return it->second;
                        },
                        .temp_folder = {}}};
};

// The event of an envelope.
inline nlohmann::json event_of(const std::string& envelope) {
  // Expects a header line, an item header line and then the payload, whose size is the item's
  // `length`. For a first line of 2 characters and an item header of 12, `first` is 2, `second` is
  // 15, and the payload starts at 16. Taking it by length allows line breaks inside it and ignores
  // whatever follows.
  const auto first = envelope.find('\n');
  const auto second = envelope.find('\n', first + 1);
  const auto item = nlohmann::json::parse(envelope.substr(first + 1, second - first - 1));
  return nlohmann::json::parse(envelope.substr(second + 1, item["length"].get<std::size_t>()));
}

}  // namespace orlenby_plugin_diagnostics::testing
