/*
 * Serves the commands that read and change the global settings file, plus the monitor commands. A
 * getter spawns a load job and replies from the loaded record; a setter spawns one update job that
 * edits a single field, and replies once that update has succeeded. Commands that take the shared
 * device also carry the value into the running instance from their reply: the meter scale, the
 * diagnostic event and the loudness match flag. Setting the monitor mode is the exception, since
 * it changes the parameter store directly and returns without a job.
 */
#include "vantrel_core_device/commands/settings_commands.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "vantrel_core_device/device/device_jobs.hpp"
#include "vantrel_core_device/state_keys/records.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_pro_core_device::vantrel_device {

namespace {

using jelt_core_device::notification_sink::DeviceNotification;
using params::ParameterStore;
using vantrel_settings::VantrelGlobalSettings;

using SettingsResult = CoreDeviceResult<VantrelGlobalSettings>;

// Load step: the file's record (defaults for a missing file), then `reply` on it.
template <typename T, typename Reply>
CommandTask<T> after_settings_load(const FileJobs& jobs, Reply reply) {
  return after_job(spawn_load_settings_job(jobs),
                   [reply = std::move(reply)](SettingsResult loaded) mutable -> CoreDeviceResult<T> {
                     // A failed load returns here without calling `reply`, so replies that also
                     // change the device or notify its sink run only with a record in hand.
                     if (!loaded) return std::unexpected(std::move(loaded).error());
                     // `reply` may return a plain T or a CoreDeviceResult<T>; both convert to the
                     // declared return type.
                     return reply(*loaded);
                   });
}

// The edit is moved into the job, since the job may run after the caller has returned. It must
// therefore own whatever it needs, which is why the setters capture their values by copy or move.
drovik_worker_pool::JobHandle<SettingsResult> spawn_update_settings_job(const FileJobs& jobs,
                                                                        vantrel_settings::SettingsEdit edit) {
  return drovik_worker_pool::spawn_in(
      jobs, [edit = std::move(edit)] { return vantrel_settings::update_global_settings(edit); });
}

// One serialised read-change-write of the file in which `change` sets one
// field, taking effect after the instance's earlier file work, then `reply`
// on the record written.
template <typename T, typename Change, typename Reply>
CommandTask<T> after_settings_update(const FileJobs& jobs, Change change, Reply reply) {
  vantrel_settings::SettingsEdit edit =
      [change = std::move(change)](VantrelGlobalSettings& record) -> CoreDeviceResult<void> {
    // A `change` that cannot fail returns nothing and is reported as success here; one that can
    // fail, such as the language parse, returns its own result. The branch has to be `if
    // constexpr` because a void call cannot be returned as a CoreDeviceResult<void>.
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, VantrelGlobalSettings&>>) {
      change(record);
      return {};
    } else {
      return change(record);
    }
  };
  return after_job(spawn_update_settings_job(jobs, std::move(edit)),
                   [reply = std::move(reply)](SettingsResult written) mutable -> CoreDeviceResult<T> {
                     // After a failed update `reply` is skipped, so the instance keeps the state
                     // it had before the command.
                     if (!written) return std::unexpected(std::move(written).error());
                     return reply(*written);
                   });
}

// Pairs the current language with every value of kLanguageNames in table order, so the get and the
// set reply both carry the complete list of choices.
LanguageSettingsState language_state(vantrel_settings::VantrelLanguage language) {
  LanguageSettingsState state{language, {}};
  for (const auto& entry : vantrel_settings::kLanguageNames) state.supported_languages.push_back(entry.value);
  return state;
}

void publish_diagnostic_settings(VantrelDeviceShared& device, DiagnosticSettingsState state) {
  // Without a sink the event is dropped; the caller still gets the state as the command's result.
  if (const auto& sink = device.sink())
    sink->notify({DeviceNotification::CustomEvent{std::make_shared<const DiagnosticSettingsEvent>(state)}});
}

}  // namespace

// ---- Settings ----------------------------------------------------------------------

CommandTask<FrameRate> get_frame_rate(const FileJobs& jobs) {
  return after_settings_load<FrameRate>(jobs, [](const VantrelGlobalSettings& s) { return s.frame_rate; });
}

CommandTask<FrameRate> set_frame_rate(const FileJobs& jobs, FrameRate value) {
  // The reply hands back the captured argument instead of reading the record; it runs only after a
  // successful update, so the value has been applied by then.
  return after_settings_update<FrameRate>(
      jobs, [value](VantrelGlobalSettings& s) { s.frame_rate = value; },
      [value](const VantrelGlobalSettings&) { return value; });
}

CommandTask<VantrelHoverHelp> get_hover_help(const FileJobs& jobs) {
  return after_settings_load<VantrelHoverHelp>(jobs, [](const VantrelGlobalSettings& s) { return s.hover_help; });
}

CommandTask<VantrelHoverHelp> set_hover_help(const FileJobs& jobs, VantrelHoverHelp value) {
  return after_settings_update<VantrelHoverHelp>(
      jobs, [value](VantrelGlobalSettings& s) { s.hover_help = value; },
      [value](const VantrelGlobalSettings&) { return value; });
}

CommandTask<LanguageSettingsState> get_language_settings(const FileJobs& jobs) {
  return after_settings_load<LanguageSettingsState>(
      jobs, [](const VantrelGlobalSettings& s) { return language_state(s.language); });
}

CommandTask<LanguageSettingsState> set_language_settings(const FileJobs& jobs, std::string language) {
  // Parsed inside the update, after the folder was resolved: an unresolvable
  // folder is reported before an unknown language.
  auto change = [language = std::move(language)](VantrelGlobalSettings& s) -> CoreDeviceResult<void> {
    // On an unknown language the edit returns before the assignment, so the record's language is
    // left as it was.
    auto parsed = vantrel_settings::parse_language(language);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    s.language = *parsed;
    return {};
  };
  // The parsed language exists only inside the edit, so this reply takes it from the written
  // record, unlike the setters that echo their argument.
  return after_settings_update<LanguageSettingsState>(
      jobs, std::move(change), [](const VantrelGlobalSettings& s) { return language_state(s.language); });
}

CommandTask<LoudnessReferenceValue> get_loudness_reference(const FileJobs& jobs) {
  return after_settings_load<LoudnessReferenceValue>(
      jobs, [](const VantrelGlobalSettings& s) { return LoudnessReferenceValue{s.loudness_reference}; });
}

// An empty `value` is stored as it is, which clears the reference, and the reply is then empty
// too.
CommandTask<LoudnessReferenceValue> set_loudness_reference(const FileJobs& jobs, std::optional<float> value) {
  return after_settings_update<LoudnessReferenceValue>(
      jobs, [value](VantrelGlobalSettings& s) { s.loudness_reference = value; },
      [value](const VantrelGlobalSettings&) { return LoudnessReferenceValue{value}; });
}

CommandTask<PresetChangeSnapAdjustState> get_preset_change_snap_adjust(const FileJobs& jobs) {
  return after_settings_load<PresetChangeSnapAdjustState>(jobs, [](const VantrelGlobalSettings& s) {
    return PresetChangeSnapAdjustState{s.preset_change_snap_adjust_enabled};
  });
}

CommandTask<PresetChangeSnapAdjustState> set_preset_change_snap_adjust_settings(const FileJobs& jobs, bool enabled) {
  return after_settings_update<PresetChangeSnapAdjustState>(
      jobs, [enabled](VantrelGlobalSettings& s) { s.preset_change_snap_adjust_enabled = enabled; },
      [enabled](const VantrelGlobalSettings&) { return PresetChangeSnapAdjustState{enabled}; });
}

namespace {

// Stores the instance's scale; "vantrel.meter-scale" when that changed.
CoreDeviceStatus store_meter_scale(VantrelDeviceShared& device, VantrelMeterScale value) {
  auto changed = device.update_meter_scale(value);
  if (!changed) return std::unexpected(std::move(changed).error());
  // Storing the scale the instance already has gives false here, so a repeated set or get sends no
  // notification.
  if (*changed && device.sink())
    device.sink()->notify({DeviceNotification::CustomPropertyChanged{std::string(state_keys::kMeterScaleKey)}});
  return {};
}

}  // namespace

CommandTask<VantrelMeterScale> get_meter_scale(std::shared_ptr<VantrelDeviceShared> device) {
  // Fetched in its own statement because `device` is moved into the continuation below. Arguments
  // are evaluated in no fixed order, so reading it inside the call could find it already empty.
  // The other commands that take the device do the same.
  const FileJobs jobs = device->file_jobs();
  return after_job(spawn_load_settings_job(jobs),
                   [device = std::move(device)](SettingsResult loaded) -> CoreDeviceResult<VantrelMeterScale> {
                     // A scale set in the file since (by another instance) is
                     // the instance's too; one the project restored stays
                     // until then. A file that is there but cannot be read is
                     // a failure, as for every other setting.
                     if (!loaded) return std::unexpected(std::move(loaded).error());
                     // Compares with the scale last seen in the file, not with the instance's own.
                     // Say the file was last seen with A and the project restored B: while the
                     // file still holds A, nothing is stored and the reply is B. Once another
                     // instance writes C, C differs from A, so C is stored, remembered and
                     // returned.
                     if (loaded->meter_scale != device->file_meter_scale()) {
                       if (auto stored = store_meter_scale(*device, loaded->meter_scale); !stored)
                         return std::unexpected(std::move(stored).error());
                       // Remembered only after the store succeeded, so after a failure the next
                       // get sees the same difference and tries again.
                       device->set_file_meter_scale(loaded->meter_scale);
                     }
                     // Read from the instance, not from `loaded`, because a scale restored by the
                     // project may differ from the file's.
                     return device->read_meter_scale();
                   });
}

CommandTask<VantrelMeterScale> set_meter_scale(std::shared_ptr<VantrelDeviceShared> device, VantrelMeterScale value) {
  const FileJobs jobs = device->file_jobs();
  return after_settings_update<VantrelMeterScale>(
      jobs, [value](VantrelGlobalSettings& s) { s.meter_scale = value; },
      [device = std::move(device), value](const VantrelGlobalSettings&) -> CoreDeviceResult<VantrelMeterScale> {
        // The file holds `value` by now. Recording that makes the next get compare equal, so a
        // scale the project restores later is not overwritten by this one.
        device->set_file_meter_scale(value);
        if (auto stored = store_meter_scale(*device, value); !stored) return std::unexpected(std::move(stored).error());
        return value;
      });
}

CommandTask<DiagnosticSettingsState> get_diagnostic_settings(std::shared_ptr<VantrelDeviceShared> device) {
  const FileJobs jobs = device->file_jobs();
  return after_settings_load<DiagnosticSettingsState>(
      jobs, [device = std::move(device)](const VantrelGlobalSettings& s) {
        const DiagnosticSettingsState state{s.diagnostics.crash_reporting_consent};
        // Published on every successful read, changed or not, so a get also brings the sink's
        // listeners up to date.
        publish_diagnostic_settings(*device, state);
        return state;
      });
}

CommandTask<DiagnosticSettingsState> set_diagnostic_settings(std::shared_ptr<VantrelDeviceShared> device,
                                                             CrashReportingConsent consent) {
  const FileJobs jobs = device->file_jobs();
  return after_settings_update<DiagnosticSettingsState>(
      jobs, [consent](VantrelGlobalSettings& s) { s.diagnostics.crash_reporting_consent = consent; },
      [device = std::move(device), consent](const VantrelGlobalSettings&) {
        const DiagnosticSettingsState state{consent};
        // Runs after the update, so listeners never hear of a consent that failed to be written.
        publish_diagnostic_settings(*device, state);
        return state;
      });
}

// ---- Monitoring --------------------------------------------------------------------

MonitorState monitor_state(const ParameterStore& store) {
  // The mode's numeric value indexes MONITOR_MODE_NAMES, so the table must keep the order of the
  // enumerators, and known_or_off must yield a mode that has an entry.
  const params::MonitorMode mode = params::known_or_off(store.monitor_mode());
  return {params::MONITOR_MODE_NAMES[static_cast<std::size_t>(mode)], store.loudness_match_enabled()};
}

CoreDeviceResult<MonitorState> set_monitor_mode(VantrelDeviceShared& device, std::string_view mode) {
  const auto code = params::code_named<params::MonitorMode>(params::MONITOR_MODE_NAMES, mode);
  // An unknown name is refused before the store is touched, so the current mode stays.
  if (!code)
    return std::unexpected(device_error(ErrorKind::InvalidArgument, fmt::format("Unknown monitor mode: {}", mode)));
  device.store()->set_monitor_mode(*code);
  // Read back from the store so that the reply also carries the loudness match flag, which this
  // command does not change.
  return monitor_state(*device.store());
}

CommandTask<MonitorState> get_monitor(std::shared_ptr<VantrelDeviceShared> device) {
  const FileJobs jobs = device->file_jobs();
  return after_settings_load<MonitorState>(jobs, [device = std::move(device)](const VantrelGlobalSettings& s) {
    // The file decides the loudness match flag, while the mode comes from the store alone. If the
    // store holds false and the file true, this get turns the store's flag on and replies with
    // true. The copy must come before monitor_state, which reads the store.
    device->store()->set_loudness_match_enabled(s.monitor_loudness_match_enabled);
    return monitor_state(*device->store());
  });
}

CommandTask<MonitorState> set_monitor_loudness_match(std::shared_ptr<VantrelDeviceShared> device, bool enabled) {
  const FileJobs jobs = device->file_jobs();
  return after_settings_update<MonitorState>(
      jobs, [enabled](VantrelGlobalSettings& s) { s.monitor_loudness_match_enabled = enabled; },
      [device = std::move(device), enabled](const VantrelGlobalSettings&) {
        // The store follows only after the file was updated, so a failed write leaves the flag in
        // use unchanged.
        device->store()->set_loudness_match_enabled(enabled);
        return monitor_state(*device->store());
      });
}

}  // namespace vantrel_pro_core_device::vantrel_device
