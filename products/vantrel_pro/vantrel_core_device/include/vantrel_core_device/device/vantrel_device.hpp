// The product device: one per plug-in instance. Its faces towards the core
// device framework (control, realtime queries, model) and the editor (edit
// control) all share one VantrelDeviceShared.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drovik_worker_pool/worker_pool.hpp"
#include "foundation/poisonable_mutex.hpp"
#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/notification.hpp"
#include "orlenby_plugin_diagnostics/context.hpp"
#include "orlenby_user_presets/store.hpp"
#include "vantrel_core_device/commands/command_order.hpp"
#include "vantrel_core_device/commands/device_messages.hpp"
#include "vantrel_core_device/presets/factory_presets.hpp"
#include "vantrel_core_device/state_keys/records.hpp"
#include "vantrel_dsp/telemetry/atomic_telemetry.hpp"
#include "vantrel_parameters/option_tables.hpp"
#include "vantrel_parameters/parameter_set.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::vantrel_device {

inline constexpr std::string_view kLogTarget = "vantrel_pro_core_device::vantrel_device";

using jelt_core_device::CoreDeviceError;
using jelt_core_device::CoreDeviceResult;
using jelt_core_device::CoreDeviceStatus;
using jelt_core_device::PersistentDeviceState;
using jelt_core_device::notification_sink::DeviceCustomEvent;
using jelt_core_device::notification_sink::NotificationSink;
using state_keys::ActivePresetPersistentState;
using vantrel_settings::VantrelMeterScale;

// The instance's identity as reports and the support file give it.
using orlenby_plugin_diagnostics::DiagnosticContext;

// Payload of the custom event sent after a latency change; no data.
struct LatencyChangedEvent final : DeviceCustomEvent {};

using commands::OversamplingEditState;

// Payload of the custom event sent after a restored state.
struct ProjectStateSnapshot final : DeviceCustomEvent {
  params::PhaseModeState phase_mode;
  OversamplingEditState oversampling;
  presets::ActivePresetState active_preset;
  bool clip_bounds_link = false;
  VantrelMeterScale meter_scale = VantrelMeterScale::Dbfs;
};

class VantrelDeviceShared final : public jelt_core_device::DeviceRealtimeInfo,
                                  public jelt_core_device::sync_device::Device,
                                  public std::enable_shared_from_this<VantrelDeviceShared> {
 public:
  // Where construction finds its files; defaults resolve them from the environment.
  struct Files {
    std::optional<std::filesystem::path> user_preset_path;
    std::optional<VantrelMeterScale> initial_meter_scale;
  };

  VantrelDeviceShared(std::shared_ptr<NotificationSink> sink, DiagnosticContext diagnostics, Files files);

  // ---- DeviceRealtimeInfo ----
  std::uint32_t audio_port_count(jelt_core_device::PortDirection direction) override;
  std::optional<std::uint32_t> audio_port_channels(std::uint32_t index,
                                                   jelt_core_device::PortDirection direction) override;
  std::uint32_t note_port_count(jelt_core_device::PortDirection direction) override;
  std::uint32_t param_count() override;
  jelt_core_device::DeviceResult<double> param_value(std::uint32_t param_id) override;
  jelt_core_device::DeviceTail tail() override;

  // ---- sync_device::Device ----
  CoreDeviceResult<std::vector<jelt_core_device::DeviceParamInfo>> param_infos() override;
  CoreDeviceResult<jelt_core_device::DeviceAudioPortInfo> audio_port_info(
      std::uint32_t index, jelt_core_device::PortDirection direction) override;
  CoreDeviceResult<jelt_core_device::DeviceNotePortInfo> note_port_info(
      std::uint32_t index, jelt_core_device::PortDirection direction) override;
  CoreDeviceResult<std::string> value_to_text(std::uint32_t param_id, double value) override;
  CoreDeviceResult<double> text_to_value(std::uint32_t param_id, std::string_view text) override;
  CoreDeviceStatus set_param_normalized(std::uint32_t param_id, double value) override;
  CoreDeviceResult<PersistentDeviceState> save_state() override;
  // Always fails: the device has no parameter-event output port.
  CoreDeviceResult<std::optional<jelt_core_device::DeviceNotePortInfo>> param_event_output_port_info(
      std::uint32_t index) override;

  // ---- Control (the CoreDevice face forwards here) ----
  CoreDeviceResult<jelt_core_device::DeviceActivationResult> activate(jelt_core_device::DeviceActivation activation);
  CoreDeviceStatus deactivate(std::unique_ptr<jelt_core_device::DeviceProcessor> processor);
  // Checks the whole state before anything changes; a refused state changes nothing.
  CoreDeviceStatus load_state(const PersistentDeviceState& state);
  bool supports_audio_ports(const jelt_core_device::AudioPortLayout& layout);
  CoreDeviceStatus configure_audio_ports(const jelt_core_device::AudioPortLayout& layout);

  // ---- Parameter edits of the editor ----
  CoreDeviceStatus begin_param_gesture(std::uint32_t param_id);
  CoreDeviceResult<jelt_core_device::AppliedParamValue> set_param_value_notify(std::uint32_t param_id,
                                                                               jelt_core_device::ParamEditInput input);
  CoreDeviceStatus end_param_gesture(std::uint32_t param_id);

  // ---- Latency ----
  std::uint32_t settings_latency() const;
  void refresh_latency(std::uint32_t previous);

  // ---- Settings kept with the project ----
  CoreDeviceResult<VantrelMeterScale> read_meter_scale();
  CoreDeviceResult<bool> update_meter_scale(VantrelMeterScale value);
  CoreDeviceResult<ActivePresetPersistentState> read_active_preset_state();
  CoreDeviceStatus set_active_preset_state(const ActivePresetPersistentState& state, bool notify);
  CoreDeviceResult<bool> apply_phase_mode(std::string_view name);
  CoreDeviceResult<bool> apply_oversampling(params::OversamplingMode mode, std::uint32_t custom_factor,
                                            std::uint32_t filter_order, params::StrictCeilingMode strict_ceiling,
                                            bool adaa);
  bool set_clip_bounds_link(bool linked);
  bool clip_bounds_linked() const noexcept { return clip_bounds_linked_.load(); }
  params::PhaseModeState phase_mode_state() const;
  OversamplingEditState oversampling_edit_state() const;

  // Editor commands on the same settings.
  CoreDeviceResult<params::PhaseModeState> set_phase_mode(std::string_view name);
  using OversamplingRequest = commands::OversamplingSettingsRequest;
  CoreDeviceStatus set_oversampling(const OversamplingRequest& request);

  // ---- Shared parts ----
  const std::shared_ptr<params::ParameterStore>& store() const noexcept { return store_; }
  const std::shared_ptr<telemetry::AtomicTelemetry>& telemetry() const noexcept { return telemetry_; }
  const std::shared_ptr<NotificationSink>& sink() const noexcept { return sink_; }
  const std::shared_ptr<orlenby_user_presets::UserPresetStore>& user_presets() const noexcept { return user_presets_; }
  const DiagnosticContext& diagnostics() const noexcept { return diagnostics_; }
  // The instance's work on the user's files (settings, user presets): its
  // commands' jobs run one at a time in the order the commands started, so
  // the last change sent is the one the file keeps and a read sees every
  // change sent before it.
  const std::shared_ptr<drovik_worker_pool::JobSequence>& file_jobs() const noexcept { return file_jobs_; }
  // The order of the editor's commands to this instance (CommandOrder).
  const std::shared_ptr<CommandOrder>& command_order() const noexcept { return command_order_; }
  std::uint32_t channel_count() const noexcept { return channel_count_.load(); }
  double sample_rate() const noexcept { return sample_rate_.load(); }
  VantrelMeterScale initial_meter_scale() const noexcept { return initial_meter_scale_; }
  // The settings file's meter scale as this instance last read or wrote it:
  // a file that holds another one was changed since, by another instance.
  VantrelMeterScale file_meter_scale() const noexcept { return file_meter_scale_.load(); }
  void set_file_meter_scale(VantrelMeterScale value) noexcept { file_meter_scale_.store(value); }

  // Test hook: leaves the lock poisoned as a failure on another thread would.
  void poison_meter_scale_for_testing() noexcept { meter_scale_.poison_for_testing(); }

 private:
  struct Port {
    std::string name;
    std::string short_name;
  };

  void notify(jelt_core_device::notification_sink::DeviceNotification notification) const;
  // Clamped the way the store holds it; a NaN for a continuous parameter is refused.
  CoreDeviceResult<double> store_write(std::uint32_t param_id, double value);
  CoreDeviceStatus notify_gesture(std::uint32_t param_id, bool begin);

  std::vector<params::ParamDescriptor> descriptors_;
  Port input_port_{"Input", "In"};
  Port output_port_{"Output", "Out"};
  std::shared_ptr<orlenby_user_presets::UserPresetStore> user_presets_;
  std::shared_ptr<drovik_worker_pool::JobSequence> file_jobs_ = drovik_worker_pool::JobSequence::create();
  std::shared_ptr<CommandOrder> command_order_ = CommandOrder::create();
  DiagnosticContext diagnostics_;
  std::shared_ptr<params::ParameterStore> store_;
  std::shared_ptr<telemetry::AtomicTelemetry> telemetry_;
  std::shared_ptr<NotificationSink> sink_;
  std::atomic<std::uint32_t> channel_count_{2};
  std::atomic<double> sample_rate_{0.0};
  foundation::PoisonableMutex<ActivePresetPersistentState> active_preset_;
  VantrelMeterScale initial_meter_scale_;
  std::atomic<bool> activated_once_{false};
  std::atomic<bool> clip_bounds_linked_{false};
  foundation::PoisonableMutex<VantrelMeterScale> meter_scale_;
  std::atomic<VantrelMeterScale> file_meter_scale_{VantrelMeterScale::Dbfs};
};

class DeviceCommandFuture;

// The editor's parameter edits and device commands; holds the device alive.
class VantrelEditControl final : public jelt_core_device::ParamEditControl {
 public:
  explicit VantrelEditControl(std::shared_ptr<VantrelDeviceShared> device) : device_(std::move(device)) {}

  CoreDeviceStatus begin_param_gesture(std::uint32_t param_id) override;
  CoreDeviceResult<jelt_core_device::AppliedParamValue> set_param_value(
      std::uint32_t param_id, jelt_core_device::ParamEditInput input) override;
  CoreDeviceStatus end_param_gesture(std::uint32_t param_id) override;
  // A command for the device's dispatcher; all its work happens when it is polled.
  DeviceCommandFuture execute(commands::DeviceRequest request);

  const std::shared_ptr<VantrelDeviceShared>& device() const noexcept { return device_; }

 private:
  std::shared_ptr<VantrelDeviceShared> device_;
};

// The owned CoreDevice the framework's adapter drives.
class VantrelDevice final : public jelt_core_device::CoreDevice {
 public:
  // Never fails: file problems are logged and replaced by defaults.
  static std::unique_ptr<VantrelDevice> create(std::shared_ptr<NotificationSink> sink, DiagnosticContext diagnostics,
                                               VantrelDeviceShared::Files files = {});

  explicit VantrelDevice(std::shared_ptr<VantrelDeviceShared> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<jelt_core_device::DeviceRealtimeInfo> realtime_info() override { return shared_; }
  std::shared_ptr<jelt_core_device::sync_device::Device> device() override { return shared_; }
  std::shared_ptr<jelt_core_device::ParamEditControl> edit_control() override {
    return std::make_shared<VantrelEditControl>(shared_);
  }
  std::shared_ptr<jelt_core_device::HardRealtimeDeclaration> extension() override { return nullptr; }
  CoreDeviceResult<jelt_core_device::DeviceActivationResult> activate(
      jelt_core_device::DeviceActivation activation) override {
    return shared_->activate(activation);
  }
  CoreDeviceStatus deactivate(std::unique_ptr<jelt_core_device::DeviceProcessor> processor) override {
    return shared_->deactivate(std::move(processor));
  }
  void on_destroy() override {}
  CoreDeviceStatus load_state(PersistentDeviceState state) override { return shared_->load_state(state); }
  bool supports_audio_ports(const jelt_core_device::AudioPortLayout& layout) override {
    return shared_->supports_audio_ports(layout);
  }
  CoreDeviceStatus configure_audio_ports(const jelt_core_device::AudioPortLayout& layout) override {
    return shared_->configure_audio_ports(layout);
  }
  CoreDeviceStatus on_main_thread() override { return {}; }

  const std::shared_ptr<VantrelDeviceShared>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<VantrelDeviceShared> shared_;
};

}  // namespace vantrel_pro_core_device::vantrel_device
