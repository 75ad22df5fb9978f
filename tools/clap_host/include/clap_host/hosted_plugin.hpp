// One plug-in instance driven from this thread, as a simple offline host
// would: parameters, state, activation, processing of planar 32-bit blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clap_abi/clap.hpp"
#include "clap_host/plugin_library.hpp"

namespace clap_host_tool {

struct HostedParamInfo {
  clap_id id = 0;
  std::string name;
  std::uint32_t flags = 0;
  double min_value = 0.0;
  double max_value = 0.0;
  double default_value = 0.0;
};

// What the plug-in asked of the host, counted from whichever thread asked.
struct HostRequests {
  std::atomic<int> restart = 0;
  std::atomic<int> process = 0;
  std::atomic<int> callback = 0;
  std::atomic<int> latency_changed = 0;
  std::atomic<int> state_dirty = 0;
  std::atomic<int> params_flush = 0;
  std::atomic<int> params_rescan = 0;
};

// The parameter gestures the plug-in reported through its output events (from
// process or a parameter flush), counted from whichever thread delivered them.
struct GestureCounts {
  std::atomic<int> begun = 0;
  std::atomic<int> ended = 0;
};

// Hands `bytes` to any plug-in's state extension; false when it has none or refuses them.
bool load_plugin_state(const clap_plugin_t& plugin, std::span<const std::uint8_t> bytes);

// A host extension the caller offers besides the host's own: its id and its
// table, both static.
struct OfferedExtension {
  const char* id = nullptr;
  const void* table = nullptr;
};

class HostedPlugin {
 public:
  // Creates and initialises the plug-in with `plugin_id`, or the library's
  // first plug-in when the id is empty. With `gui`, the host offers its GUI
  // extension (whose callbacks find this object through from_host); it
  // offers the `offered` extensions too.
  static std::expected<std::unique_ptr<HostedPlugin>, std::string> create(
      const PluginLibrary& library, std::string_view plugin_id = {}, const clap_host_gui_t* gui = nullptr,
      std::span<const OfferedExtension> offered = {});
  static HostedPlugin& from_host(const clap_host_t* host) { return self(host); }
  ~HostedPlugin();
  HostedPlugin(const HostedPlugin&) = delete;
  HostedPlugin& operator=(const HostedPlugin&) = delete;

  const clap_plugin_t& plugin() const noexcept { return *plugin_; }
  const HostRequests& requests() const noexcept { return requests_; }
  const GestureCounts& gestures() const noexcept { return gestures_; }
  // Main thread: runs the plug-in's on_main_thread when it asked for a
  // callback since the last call (request_callback may come from any thread).
  void run_requested_callback();
  // The caller's own pointer, for its host extension callbacks.
  void set_user_data(void* data) noexcept { user_data_ = data; }
  void* user_data() const noexcept { return user_data_; }

  std::vector<HostedParamInfo> params() const;
  std::optional<double> param_value(clap_id id) const;
  std::optional<std::string> value_to_text(clap_id id, double value) const;
  std::optional<double> text_to_value(clap_id id, const std::string& text) const;
  // Hands the values (host units) to the plug-in through a parameter flush.
  bool set_params(std::span<const std::pair<clap_id, double>> values);

  std::expected<std::vector<std::uint8_t>, std::string> save_state() const;
  bool load_state(std::span<const std::uint8_t> bytes);
  // The latency extension's answer; none without the extension.
  std::optional<std::uint32_t> latency() const;

  bool activate(double sample_rate, std::uint32_t max_frames);
  void deactivate();
  bool active() const noexcept { return active_; }

  // Asks for `channels` on the main input and output port (configurable audio
  // ports); false when the plug-in has no such extension or refuses.
  bool configure_main_ports(std::uint32_t channels);
  // The render extension's answer to realtime or offline; false without it.
  bool set_render_mode(bool offline);

  // One block: `inputs` and `outputs` hold one pointer per channel of the
  // plug-in's main ports; `events` are parameter values at their offsets;
  // `transport` (optional) is the block's transport.
  clap_process_status process(std::span<const float* const> inputs, std::span<float* const> outputs,
                              std::uint32_t frames, std::span<const clap_event_param_value_t> events = {},
                              const clap_event_transport_t* transport = nullptr);
  // The same with 64-bit samples.
  clap_process_status process(std::span<const double* const> inputs, std::span<double* const> outputs,
                              std::uint32_t frames, std::span<const clap_event_param_value_t> events = {},
                              const clap_event_transport_t* transport = nullptr);
  // Both again with events of any type (in time order).
  clap_process_status process(std::span<const float* const> inputs, std::span<float* const> outputs,
                              std::uint32_t frames, std::span<const clap_event_header_t* const> events,
                              const clap_event_transport_t* transport = nullptr);
  clap_process_status process(std::span<const double* const> inputs, std::span<double* const> outputs,
                              std::uint32_t frames, std::span<const clap_event_header_t* const> events,
                              const clap_event_transport_t* transport = nullptr);

 private:
  HostedPlugin();
  const void* extension(const char* id) const { return plugin_->get_extension(plugin_, id); }
  static const void* host_extension(const clap_host_t* host, const char* id);
  static HostedPlugin& self(const clap_host_t* host) { return *static_cast<HostedPlugin*>(host->host_data); }
  struct Events {
    std::span<const clap_event_param_value_t> params;
    std::span<const clap_event_header_t* const> any;
  };
  clap_process_status process_buffers(clap_audio_buffer_t& in, clap_audio_buffer_t& out, std::uint32_t frames,
                                      Events events, const clap_event_transport_t* transport);

  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  HostRequests requests_;
  GestureCounts gestures_;
  std::atomic<bool> callback_requested_ = false;
  const clap_host_gui_t* gui_ = nullptr;
  std::span<const OfferedExtension> offered_;
  void* user_data_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
  std::int64_t steady_time_ = 0;
};

}  // namespace clap_host_tool
