// The handler tasks of the settings commands and the monitor commands. Every
// task but the monitor-mode setter reads "settings.json" in a worker-pool
// job of the instance's file work, in the order the commands started; every
// setter changes its one field in a serialised read-change-write
// of the file, so two setters never undo each other's change. A file that is
// present but cannot be read, or belongs to a newer version, is never
// replaced: the setter reports the error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "jelt_core_device/notification.hpp"
#include "vantrel_core_device/commands/command_task.hpp"
#include "vantrel_core_device/commands/device_messages.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"

namespace vantrel_pro_core_device::vantrel_device {

using commands::DiagnosticSettingsState;
using commands::FrameRate;
using commands::LanguageSettingsState;
using commands::LoudnessReferenceValue;
using commands::MonitorState;
using commands::PresetChangeSnapAdjustState;
using vantrel_settings::CrashReportingConsent;
using vantrel_settings::VantrelHoverHelp;

// Custom device event sent on every read and successful write of the
// diagnostic settings; the editor forwards it to the page and crash reporting.
struct DiagnosticSettingsEvent final : jelt_core_device::notification_sink::DeviceCustomEvent {
  explicit DiagnosticSettingsEvent(DiagnosticSettingsState state) : settings(state) {}
  const DiagnosticSettingsState settings;
};

// The instance's file work (VantrelDeviceShared::file_jobs): every read and
// change of the file below runs there, in the order the commands started.
using FileJobs = std::shared_ptr<drovik_worker_pool::JobSequence>;

// ---- Settings ----
CommandTask<FrameRate> get_frame_rate(const FileJobs& jobs);
CommandTask<FrameRate> set_frame_rate(const FileJobs& jobs, FrameRate value);
CommandTask<VantrelHoverHelp> get_hover_help(const FileJobs& jobs);
CommandTask<VantrelHoverHelp> set_hover_help(const FileJobs& jobs, VantrelHoverHelp value);
CommandTask<LanguageSettingsState> get_language_settings(const FileJobs& jobs);
// Unknown text: ErrorKind::InvalidArgument "Unsupported Vantrel language: <text>", nothing written.
CommandTask<LanguageSettingsState> set_language_settings(const FileJobs& jobs, std::string language);
CommandTask<LoudnessReferenceValue> get_loudness_reference(const FileJobs& jobs);
CommandTask<LoudnessReferenceValue> set_loudness_reference(const FileJobs& jobs, std::optional<float> value);
CommandTask<PresetChangeSnapAdjustState> get_preset_change_snap_adjust(const FileJobs& jobs);
CommandTask<PresetChangeSnapAdjustState> set_preset_change_snap_adjust_settings(const FileJobs& jobs, bool enabled);
// The device's own scale, after reading the file: when the file's scale is
// not the one this instance last read or wrote there (another instance set
// it since), the device takes it ("vantrel.meter-scale" when that changed).
CommandTask<VantrelMeterScale> get_meter_scale(std::shared_ptr<VantrelDeviceShared> device);
// Writes the file, then the device's scale; "vantrel.meter-scale" when that changed.
CommandTask<VantrelMeterScale> set_meter_scale(std::shared_ptr<VantrelDeviceShared> device, VantrelMeterScale value);
CommandTask<DiagnosticSettingsState> get_diagnostic_settings(std::shared_ptr<VantrelDeviceShared> device);
CommandTask<DiagnosticSettingsState> set_diagnostic_settings(std::shared_ptr<VantrelDeviceShared> device,
                                                             CrashReportingConsent consent);

// ---- Monitoring ----
// "off", "bypass" or "delta" (exact); else ErrorKind::InvalidArgument "Unknown monitor mode: <text>".
CoreDeviceResult<MonitorState> set_monitor_mode(VantrelDeviceShared& device, std::string_view mode);
// Applies the file's loudness-match switch to the instance, then reports.
CommandTask<MonitorState> get_monitor(std::shared_ptr<VantrelDeviceShared> device);
CommandTask<MonitorState> set_monitor_loudness_match(std::shared_ptr<VantrelDeviceShared> device, bool enabled);
MonitorState monitor_state(const params::ParameterStore& store);

}  // namespace vantrel_pro_core_device::vantrel_device
