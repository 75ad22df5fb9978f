// The interfaces a product implements to plug into the adapter: the entry
// hooks, the product factory, the per-instance plug-in core with its
// processors and extensions.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jelt_clap_adapter/descriptor/plugin_descriptor.hpp"
#include "jelt_clap_adapter/interface/gui.hpp"
#include "jelt_clap_adapter/interface/plugin_error.hpp"
#include "jelt_log/file_logger.hpp"

namespace jelt_quor_gui::host_identity {
struct HostIdentity;
}

struct clap_host;

namespace jelt_clap_adapter::host_proxy {
class HostParams;
class HostState;
class HostAudioPorts;
class HostNotePorts;
class HostLifecycle;
class HostGui;
class HostTail;
}  // namespace jelt_clap_adapter::host_proxy

namespace jelt_clap_adapter::plugin_interface {

class InputEvents;
class OutputEvents;
struct ProcessContext;

using descriptor::PluginDescriptor;

// Host-facing processing status; the CLAP value is the enumerator plus 1.
enum class ProcessStatus : std::uint8_t { Continue = 0, ContinueIfNotQuiet = 1, Tail = 2, Sleep = 3 };

constexpr std::int32_t to_clap_status(ProcessStatus status) noexcept { return static_cast<std::int32_t>(status) + 1; }

enum class RenderMode : std::uint8_t { Realtime = 0, Offline = 1 };

enum class AudioPortType : std::uint8_t { Unspecified = 0, Mono = 1, Stereo = 2 };

struct AudioPortInfo {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t channel_count = 0;
  bool is_main = false;
  bool supports_64bits = false;
  bool prefers_64bits = false;
  bool requires_common_sample_size = false;
  AudioPortType port_type = AudioPortType::Unspecified;
  std::optional<std::uint32_t> in_place_pair;
};

struct NotePortInfo {
  std::uint32_t id = 0;
  std::uint32_t supported_dialects = 0;
  std::uint32_t preferred_dialect = 0;
  std::string name;
};

// Parameter flags in bit order, bit 0 first.
struct ParamFlags {
  bool is_stepped = false;
  bool is_periodic = false;
  bool is_hidden = false;
  bool is_readonly = false;
  bool is_bypass = false;
  bool is_automatable = false;
  bool is_automatable_per_note_id = false;
  bool is_automatable_per_key = false;
  bool is_automatable_per_channel = false;
  bool is_automatable_per_port = false;
  bool is_modulatable = false;
  bool is_modulatable_per_note_id = false;
  bool is_modulatable_per_key = false;
  bool is_modulatable_per_channel = false;
  bool is_modulatable_per_port = false;
  bool requires_process = false;
  bool is_enum = false;

  std::uint32_t bits() const noexcept;
};

struct ParamInfo {
  std::uint32_t id = 0;
  ParamFlags flags;
  std::string name;
  std::string module;
  double min_value = 0.0;
  double max_value = 0.0;
  double default_value = 0.0;
};

struct AudioPortConfigurationRequest {
  std::uint32_t port_index = 0;
  std::uint32_t channel_count = 0;
  AudioPortType port_type = AudioPortType::Unspecified;
  bool is_input = false;
};

class InactiveProcessor {
 public:
  virtual ~InactiveProcessor() = default;
  // The concrete object, for the core that made it: std::any holding a pointer.
  virtual std::any as_any() noexcept = 0;
  virtual PluginStatus flush_params(const InputEvents& input, OutputEvents& output) = 0;
};

class ActiveProcessor {
 public:
  virtual ~ActiveProcessor() = default;
  virtual std::any as_any() noexcept = 0;
  virtual void reset() = 0;
  virtual PluginResult<ProcessStatus> process(ProcessContext& context) = 0;
  virtual PluginStatus flush_params(const InputEvents& input, OutputEvents& output) = 0;
};

struct ActivateConfig {
  std::unique_ptr<host_proxy::HostTail> host_tail;  // only when both sides have a tail extension
  double sample_rate = 0.0;
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
};

struct ActivateResult {
  std::unique_ptr<ActiveProcessor> processor;
  bool latency_changed = false;
};

class AudioPortsExtension {
 public:
  virtual ~AudioPortsExtension() = default;
  virtual std::uint32_t count(bool is_input) = 0;
  virtual std::optional<AudioPortInfo> get(std::uint32_t index, bool is_input) = 0;
};

class NotePortsExtension {
 public:
  virtual ~NotePortsExtension() = default;
  virtual std::uint32_t count(bool is_input) = 0;
  virtual std::optional<NotePortInfo> get(std::uint32_t index, bool is_input) = 0;
};

class ConfigurableAudioPortsExtension {
 public:
  virtual ~ConfigurableAudioPortsExtension() = default;
  virtual bool can_apply_configuration(std::span<const AudioPortConfigurationRequest> requests) = 0;
  virtual PluginStatus apply_configuration(std::span<const AudioPortConfigurationRequest> requests) = 0;
};

class ParamsExtension {
 public:
  virtual ~ParamsExtension() = default;
  virtual std::uint32_t count() = 0;
  virtual std::optional<ParamInfo> get_info(std::uint32_t index) = 0;
  virtual PluginResult<double> get_value(std::uint32_t param_id) = 0;
  virtual PluginResult<std::string> value_to_text(std::uint32_t param_id, double value) = 0;
  virtual PluginResult<double> text_to_value(std::uint32_t param_id, std::string_view text) = 0;
};

// Called exactly once after the host write, with whether every byte was written.
using StateSaveCompletion = std::move_only_function<void(bool all_written)>;

struct StateSaveResult {
  std::vector<std::uint8_t> bytes;
  StateSaveCompletion completion;  // may be empty
};

class StateExtension {
 public:
  virtual ~StateExtension() = default;
  virtual PluginResult<StateSaveResult> save() = 0;
  virtual PluginStatus load(std::vector<std::uint8_t> bytes) = 0;
};

class RenderExtension {
 public:
  virtual ~RenderExtension() = default;
  virtual bool has_hard_realtime_requirement() = 0;
  virtual PluginStatus set(RenderMode mode) = 0;
};

class TailExtension {
 public:
  virtual ~TailExtension() = default;
  // Samples; 0 none, 4294967295 infinite.
  virtual std::uint32_t get() = 0;
};

class LatencyExtension {
 public:
  virtual ~LatencyExtension() = default;
  virtual std::uint32_t get() = 0;
};

class PluginCore {
 public:
  virtual ~PluginCore() = default;
  virtual PluginResult<std::unique_ptr<InactiveProcessor>> create_inactive_processor() = 0;
  // The inactive processor is consumed whatever the outcome.
  virtual PluginResult<ActivateResult> activate(ActivateConfig config, std::unique_ptr<InactiveProcessor> inactive) = 0;
  virtual PluginResult<std::unique_ptr<InactiveProcessor>> deactivate(std::unique_ptr<ActiveProcessor> active) = 0;
  virtual void destroy() = 0;
  virtual void on_main_thread() = 0;
  // Each getter is asked at most once per instance; null means not offered.
  virtual std::shared_ptr<AudioPortsExtension> audio_ports() = 0;
  virtual std::shared_ptr<ConfigurableAudioPortsExtension> configurable_audio_ports() = 0;
  virtual std::shared_ptr<NotePortsExtension> note_ports() = 0;
  virtual std::shared_ptr<ParamsExtension> params() = 0;  // never null
  virtual std::shared_ptr<StateExtension> state() = 0;
  virtual std::shared_ptr<GuiExtension> gui() = 0;
  virtual std::shared_ptr<RenderExtension> render() = 0;
  virtual std::shared_ptr<TailExtension> tail() = 0;
  virtual std::shared_ptr<LatencyExtension> latency() = 0;
};

// What a product gets to build one plug-in core; it owns the whole record.
struct PluginCreateContext {
  std::shared_ptr<const jelt_quor_gui::host_identity::HostIdentity> host;
  std::shared_ptr<host_proxy::HostParams> params;
  std::shared_ptr<host_proxy::HostState> state;
  std::shared_ptr<host_proxy::HostAudioPorts> audio_ports;
  std::shared_ptr<host_proxy::HostNotePorts> note_ports;
  std::shared_ptr<host_proxy::HostLifecycle> lifecycle;
  std::shared_ptr<host_proxy::HostGui> gui;
  // The host itself, for a product's own host extensions: looked up while
  // the core is created (inside plugin.init, where CLAP allows it), never
  // kept. Null where there is no CLAP host.
  const ::clap_host* raw_host = nullptr;
};

class ProductFactory {
 public:
  virtual ~ProductFactory() = default;
  virtual std::uint32_t plugin_count() = 0;
  virtual std::optional<PluginDescriptor> descriptor(std::uint32_t index) = 0;
  // The id is already matched against the descriptors; null means no plug-in.
  virtual std::unique_ptr<PluginCore> create_plugin_core(std::string_view plugin_id, PluginCreateContext context) = 0;
};

// Static configuration of the process-wide file logger.
using EntryInfo = jelt_log::LogFileConfig;

class EntryHooks {
 public:
  virtual ~EntryHooks() = default;
  virtual const EntryInfo* entry_info() = 0;
  // The module path (valid UTF-8), or none when the host passed null.
  virtual PluginStatus on_entry_init(std::optional<std::string_view> plugin_path) = 0;
  virtual void on_entry_deinit() = 0;
  virtual void on_main_thread_attached() = 0;
  virtual void on_main_thread_detached() = 0;
  virtual ProductFactory* plugin_factory() = 0;
};

}  // namespace jelt_clap_adapter::plugin_interface
