// A host GUI extension for tests: accepts resize requests, refuses them,
// is absent, or calls the plug-in's set_size from inside the request.
// Thread: the test's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"

namespace jelt_quor_gui::testing_support {

class FakeHostGui final : public jelt_clap_adapter::host_proxy::HostGui {
 public:
  using PluginError = jelt_clap_adapter::plugin_interface::PluginError;
  enum class Mode { Accept, Refuse, Absent, SetSizeInside };

  Mode mode = Mode::Accept;
  // Called with the requested size in SetSizeInside mode (the host's set_size).
  std::function<void(std::uint32_t, std::uint32_t)> on_set_size;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;

  void resize_hints_changed() override {}
  std::expected<void, PluginError> request_resize(std::uint32_t width, std::uint32_t height) override {
    if (mode == Mode::Absent)
      return std::unexpected(PluginError::static_message("host does not expose CLAP GUI extension"));
    requests.emplace_back(width, height);
    if (mode == Mode::Refuse) return std::unexpected(PluginError::static_message("host rejected GUI resize request"));
    if (mode == Mode::SetSizeInside && on_set_size) on_set_size(width, height);
    return {};
  }
  bool request_show() override { return true; }
  bool request_hide() override { return true; }
  void closed(bool) override {}
};

}  // namespace jelt_quor_gui::testing_support
