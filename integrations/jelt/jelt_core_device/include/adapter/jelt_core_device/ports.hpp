// Parameter and port extensions of a core device: device units (0..1) on
// the device side, device value x scale on the host side.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/device_mutex.hpp"
#include "jelt_core_device/param_scale.hpp"

namespace jelt_core_device::ports {

// Presents a core device to a plug-in host as parameter, audio port, note port and port
// configuration extensions. Each object shares ownership of two views of the device: the sync
// device for descriptions, texts and parameter writes, and the realtime info for non-blocking
// counts, channel numbers and values. Only the port configuration also holds the device mutex,
// because checking or changing a layout is a call on the CoreDevice behind it.
inline constexpr std::string_view kLogTarget = "jelt_core_device::ports";

namespace iface = jelt_clap_adapter::plugin_interface;

// 1 channel: mono, 2: stereo, otherwise unspecified.
iface::AudioPortType port_type_for(std::uint32_t channel_count) noexcept;

class CoreDeviceParams final : public iface::ParamsExtension {
 public:
  CoreDeviceParams(std::vector<iface::ParamInfo> infos, std::shared_ptr<sync_device::Device> device,
                   std::shared_ptr<DeviceRealtimeInfo> realtime, std::shared_ptr<const ParamScaleMap> scales)
      : infos_(std::move(infos)),
        device_(std::move(device)),
        realtime_(std::move(realtime)),
        scales_(std::move(scales)) {}

  // The size of the list given at construction, not the realtime param_count().
  std::uint32_t count() override { return static_cast<std::uint32_t>(infos_.size()); }
  std::optional<iface::ParamInfo> get_info(std::uint32_t index) override;
  iface::PluginResult<double> get_value(std::uint32_t param_id) override;
  // `value` is in host units: with a scale of 4, a host value of 2.0 stands for 0.5 on the device
  // side.
  iface::PluginResult<std::string> value_to_text(std::uint32_t param_id, double value) override;
  iface::PluginResult<double> text_to_value(std::uint32_t param_id, std::string_view text) override;

 private:
  // An index is a position in this list and is separate from the parameter id, so the entry at
  // index 0 may have id 7.
  std::vector<iface::ParamInfo> infos_;
  std::shared_ptr<sync_device::Device> device_;
  std::shared_ptr<DeviceRealtimeInfo> realtime_;
  std::shared_ptr<const ParamScaleMap> scales_;
};

class CoreDeviceAudioPorts final : public iface::AudioPortsExtension {
 public:
  CoreDeviceAudioPorts(std::shared_ptr<sync_device::Device> device, std::shared_ptr<DeviceRealtimeInfo> realtime,
                       bool dummy_input, bool dummy_output)
      : device_(std::move(device)),
        realtime_(std::move(realtime)),
        dummy_input_(dummy_input),
        dummy_output_(dummy_output) {}

  std::uint32_t count(bool is_input) override;
  std::optional<iface::AudioPortInfo> get(std::uint32_t index, bool is_input) override;

  bool dummy_input() const noexcept { return dummy_input_; }
  bool dummy_output() const noexcept { return dummy_output_; }

 private:
  std::shared_ptr<sync_device::Device> device_;
  std::shared_ptr<DeviceRealtimeInfo> realtime_;
  // Set per direction, so one side can be a dummy while the other is not.
  bool dummy_input_;
  bool dummy_output_;
};

class CoreDeviceNotePorts final : public iface::NotePortsExtension {
 public:
  CoreDeviceNotePorts(std::shared_ptr<sync_device::Device> device, std::shared_ptr<DeviceRealtimeInfo> realtime)
      : device_(std::move(device)), realtime_(std::move(realtime)) {}

  std::uint32_t count(bool is_input) override;
  std::optional<iface::NotePortInfo> get(std::uint32_t index, bool is_input) override;

 private:
  // Needed for the port names: the realtime info offers only a note port count.
  std::shared_ptr<sync_device::Device> device_;
  std::shared_ptr<DeviceRealtimeInfo> realtime_;
};

class CoreDeviceConfigurableAudioPorts final : public iface::ConfigurableAudioPortsExtension {
 public:
  CoreDeviceConfigurableAudioPorts(std::shared_ptr<DeviceMutex> device_mutex,
                                   std::shared_ptr<sync_device::Device> device,
                                   std::shared_ptr<DeviceRealtimeInfo> realtime)
      : device_mutex_(std::move(device_mutex)), device_(std::move(device)), realtime_(std::move(realtime)) {}

  // Requests are laid over the current layout, so a port that no request names keeps its channels:
  // on a stereo in, stereo out device, a single request for a mono input asks about mono in,
  // stereo out.
  bool can_apply_configuration(std::span<const iface::AudioPortConfigurationRequest> requests) override;
  iface::PluginStatus apply_configuration(std::span<const iface::AudioPortConfigurationRequest> requests) override;

 private:
  // The current layout with the requests applied; none when a request names a missing port.
  std::optional<AudioPortLayout> requested_layout(std::span<const iface::AudioPortConfigurationRequest> requests);

  // Taken without the render-mode lock; acquiring that one while holding this would reverse the
  // order of activate and deactivate and could deadlock.
  std::shared_ptr<DeviceMutex> device_mutex_;
  std::shared_ptr<sync_device::Device> device_;
  std::shared_ptr<DeviceRealtimeInfo> realtime_;
};

}  // namespace jelt_core_device::ports
