/*
 * Runs a device request by its name. execute only wraps the request in a future; the first poll
 * looks the name up in a table, decodes the payload and calls the run overload picked by the
 * command's tag. Whatever that overload returns is reduced to a Step: a finished output, returned
 * at once, or a task that this and later polls drive to its result. Errors from decoding, handlers
 * and jobs travel the same way as replies, inside the output.
 */
#include "vantrel_core_device/commands/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "orlenby_help_document/help_document.hpp"
#include "vantrel_core_device/commands/preset_commands.hpp"
#include "vantrel_core_device/commands/request_codec.hpp"
#include "vantrel_core_device/commands/settings_commands.hpp"
#include "vantrel_core_device/commands/support_jobs.hpp"

namespace vantrel_pro_core_device::vantrel_device {

namespace {

namespace async = foundation::async;
namespace cmd = commands::command;
using namespace commands;
using Device = std::shared_ptr<VantrelDeviceShared>;
using Output = DeviceCommandFuture::Output;
using Job = drovik_worker_pool::JobHandle<CoreDeviceStatus>;

// ---- The handlers, one per command ---------------------------------------------------
// Each answers its reply at once (inline), a task, or a worker-pool job.

CoreDeviceResult<TelemetryState> run(cmd::GetTelemetry, const Device& d, GetTelemetryRequest r) {
  return d->telemetry()->snapshot(r.after_seq);
}
CoreDeviceResult<EmptyReply> run(cmd::SetTelemetryVisible, const Device& d, SetTelemetryVisibleRequest r) {
  d->telemetry()->set_visible(r.visible);
  return EmptyReply{};
}
CoreDeviceResult<EmptyReply> run(cmd::ResetTelemetryMaxima, const Device& d, ResetTelemetryMaximaRequest) {
  d->telemetry()->reset_maxima();
  return EmptyReply{};
}
CoreDeviceResult<EmptyReply> run(cmd::ResetIntegratedLoudness, const Device& d, ResetIntegratedLoudnessRequest) {
  d->telemetry()->request_integrated_reset();
  return EmptyReply{};
}

CoreDeviceResult<PhaseModeState> run(cmd::GetPhaseMode, const Device& d, GetPhaseModeRequest) {
  return d->phase_mode_state();
}
CoreDeviceResult<PhaseModeState> run(cmd::SetPhaseMode, const Device& d, SetPhaseModeRequest r) {
  return d->set_phase_mode(r.phase_mode);
}
CoreDeviceResult<OversamplingEditState> run(cmd::GetOversampling, const Device& d, GetOversamplingRequest) {
  return d->oversampling_edit_state();
}
// The reply is read back from the device after the change, so it shows the state as held there and
// not the request's fields.
CoreDeviceResult<OversamplingEditState> run(cmd::SetOversampling, const Device& d, OversamplingSettingsRequest r) {
  if (auto set = d->set_oversampling(r); !set) return std::unexpected(std::move(set).error());
  return d->oversampling_edit_state();
}
CoreDeviceResult<ClipBoundsLinkState> run(cmd::GetClipBoundsLink, const Device& d, GetClipBoundsLinkRequest) {
  return ClipBoundsLinkState{d->clip_bounds_linked()};
}
CoreDeviceResult<ClipBoundsLinkState> run(cmd::SetClipBoundsLink, const Device& d, SetClipBoundsLinkRequest r) {
  return ClipBoundsLinkState{d->set_clip_bounds_link(r.linked)};
}

CommandTask<ActivePresetState> run(cmd::GetActivePreset, const Device& d, GetActivePresetRequest) {
  return read_active_preset(d);
}
// Apply and step answer with the active preset wrapped in a reply type, while GetActivePreset
// returns the bare state. Errors pass through unchanged.
CommandTask<ActivePresetReply> as_reply(CommandTask<ActivePresetState> active) {
  return async::map(std::move(active),
                    [](CoreDeviceResult<ActivePresetState> state) -> CoreDeviceResult<ActivePresetReply> {
                      if (!state) return std::unexpected(std::move(state).error());
                      return ActivePresetReply{std::move(*state)};
                    });
}
// The user preset file is read first, so a preset saved elsewhere can be applied; if the read
// fails, the list already held is used.
CommandTask<ActivePresetReply> run(cmd::ApplyPreset, const Device& d, ApplyPresetRequest r) {
  return as_reply(apply_preset_from_file(d, std::move(r.preset_id)));
}
CommandTask<ActivePresetReply> run(cmd::StepActivePreset, const Device& d, StepActivePresetRequest r) {
  return as_reply(step_active_preset_from_file(d, r.step));
}
// Unlike apply and step, a listing fails when the file cannot be read, because falling back would
// pass an old list off as the file's.
CommandTask<PresetCatalog> run(cmd::ListPresets, const Device& d, ListPresetsRequest r) {
  return list_presets(d, r.window);
}
// The sound to save is captured during this call, before the file job runs, so later parameter
// changes do not get into the preset.
CommandTask<UserPresetsState> run(cmd::SaveUserPreset, const Device& d, SaveUserPresetRequest r) {
  return save_user_preset(d, std::move(r.name), r.window);
}
CommandTask<UserPresetsState> run(cmd::OverwriteUserPreset, const Device& d, OverwriteUserPresetRequest r) {
  return overwrite_user_preset(d, std::move(r.preset_id), r.window);
}
// If the renamed preset is the active one, its name changes there too and its values stay.
CommandTask<UserPresetsState> run(cmd::RenameUserPreset, const Device& d, RenameUserPresetRequest r) {
  return rename_user_preset(d, std::move(r.preset_id), std::move(r.name), r.window);
}
// Deleting the active preset makes the default preset active but leaves the sound as it is.
CommandTask<UserPresetsState> run(cmd::DeleteUserPreset, const Device& d, DeleteUserPresetRequest r) {
  return delete_user_preset(d, std::move(r.preset_id), r.window);
}

// Answered inline from the device, while the other two monitor commands return tasks.
CoreDeviceResult<MonitorState> run(cmd::SetMonitorMode, const Device& d, SetMonitorModeRequest r) {
  return set_monitor_mode(*d, r.mode);
}
CommandTask<MonitorState> run(cmd::GetMonitor, const Device& d, GetMonitorRequest) { return get_monitor(d); }
CommandTask<MonitorState> run(cmd::SetMonitorLoudnessMatch, const Device& d, SetMonitorLoudnessMatchRequest r) {
  return set_monitor_loudness_match(d, r.enabled);
}

// Several settings commands are handed only the file job queue; those for the meter scale and
// diagnostics take the whole device.
CommandTask<FrameRate> run(cmd::GetFrameRate, const Device& d, GetFrameRateRequest) {
  return get_frame_rate(d->file_jobs());
}
CommandTask<FrameRate> run(cmd::SetFrameRate, const Device& d, SetFrameRateRequest r) {
  return set_frame_rate(d->file_jobs(), r.frame_rate);
}
CommandTask<VantrelHoverHelp> run(cmd::GetHoverHelp, const Device& d, GetHoverHelpRequest) {
  return get_hover_help(d->file_jobs());
}
CommandTask<VantrelHoverHelp> run(cmd::SetHoverHelp, const Device& d, SetHoverHelpRequest r) {
  return set_hover_help(d->file_jobs(), r.hover_help);
}
CommandTask<VantrelMeterScale> run(cmd::GetMeterScale, const Device& d, GetMeterScaleRequest) {
  return get_meter_scale(d);
}
CommandTask<VantrelMeterScale> run(cmd::SetMeterScale, const Device& d, SetMeterScaleRequest r) {
  return set_meter_scale(d, r.meter_scale);
}
CommandTask<LanguageSettingsState> run(cmd::GetLanguageSettings, const Device& d, GetLanguageSettingsRequest) {
  return get_language_settings(d->file_jobs());
}
CommandTask<LanguageSettingsState> run(cmd::SetLanguageSettings, const Device& d, SetLanguageSettingsRequest r) {
  return set_language_settings(d->file_jobs(), std::move(r.language));
}
CommandTask<LoudnessReferenceValue> run(cmd::GetLoudnessReference, const Device& d, GetLoudnessReferenceRequest) {
  return get_loudness_reference(d->file_jobs());
}
CommandTask<LoudnessReferenceValue> run(cmd::SetLoudnessReference, const Device& d, SetLoudnessReferenceRequest r) {
  return set_loudness_reference(d->file_jobs(), r.loudness_reference);
}
CommandTask<DiagnosticSettingsState> run(cmd::GetDiagnosticSettings, const Device& d, GetDiagnosticSettingsRequest) {
  return get_diagnostic_settings(d);
}
CommandTask<DiagnosticSettingsState> run(cmd::SetDiagnosticSettings, const Device& d, SetDiagnosticSettingsRequest r) {
  return set_diagnostic_settings(d, r.crash_reporting_consent);
}
CommandTask<PresetChangeSnapAdjustState> run(cmd::GetPresetChangeSnapAdjust, const Device& d,
                                             GetPresetChangeSnapAdjustRequest) {
  return get_preset_change_snap_adjust(d->file_jobs());
}
CommandTask<PresetChangeSnapAdjustState> run(cmd::SetPresetChangeSnapAdjustSettings, const Device& d,
                                             PresetChangeSnapAdjustSettingsRequest r) {
  return set_preset_change_snap_adjust_settings(d->file_jobs(), r.preset_change_snap_adjust_enabled);
}

// A bare job carries only a status; awaiting turns its success into an empty reply.
Job run(cmd::OpenProductPage, const Device&, OpenProductPageRequest) { return spawn_open_product_page_job(); }
Job run(cmd::GenerateSupportFile, const Device& d, GenerateSupportFileRequest) {
  return spawn_generate_support_file_job(d->diagnostics());
}
// The return type is a result around a job because a bad section is refused before any job is
// spawned.
CoreDeviceResult<Job> run(cmd::OpenHelpDocument, const Device&, OpenHelpDocumentRequest r) {
  const std::string_view page = orlenby_help_document::help_page_for_locale(r.locale);
  auto section = orlenby_help_document::validate_help_section(r.section);
  if (!section) return std::unexpected(std::move(section).error());
  // The page is only a view, so it is copied into a string that the job can own.
  return spawn_open_help_document_job(std::move(*section), std::string(page));
}

// ---- From a handler's answer to the command's ----------------------------------------

// What the first poll leaves: the result, or a task to await.
using Step = std::variant<Output, CommandTask<DeviceResponse>>;

// Turns a typed reply into the command's output. Inline answers call it directly, and awaiting
// maps it over a task's result.
template <typename Command>
Output respond(CoreDeviceResult<typename Command::Response> reply) {
  if (!reply) return std::unexpected(std::move(reply).error());
  return commands::build_response<Command>(std::move(*reply));
}

template <typename Command>
Step awaiting(CommandTask<typename Command::Response> task) {
  return async::map(std::move(task), &respond<Command>);
}

// Chosen over the task overload by argument type. It suits only commands whose response can be
// built from an EmptyReply, as the job brings back no data.
template <typename Command>
Step awaiting(Job job) {
  return after_job(std::move(job), [](CoreDeviceStatus done) -> Output {
    if (!done) return std::unexpected(std::move(done).error());
    return commands::build_response<Command>(EmptyReply{});
  });
}

// The handler's return type selects the branch at compile time: a result holding the response is
// finished, a result holding a job may still be an error, and a plain task or job goes to the
// matching awaiting overload. A handler with another return type needs a branch or an overload
// here.
template <typename Command, typename Answer>
Step step_of(Answer answer) {
  if constexpr (std::is_same_v<Answer, CoreDeviceResult<typename Command::Response>>) {
    return respond<Command>(std::move(answer));
  } else if constexpr (std::is_same_v<Answer, CoreDeviceResult<Job>>) {
    if (!answer) return Output(std::unexpected(std::move(answer).error()));
    return awaiting<Command>(std::move(*answer));
  } else {
    return awaiting<Command>(std::move(answer));
  }
}

// Each instantiation has the same signature, which lets one table hold them all. A payload that
// fails to decode returns before run, so handlers see only decoded requests.
template <typename Command>
Step start(const Device& device, DeviceRequest request) {
  auto decoded = commands::decode_request<Command>(std::move(request));
  if (!decoded) return Output(std::unexpected(std::move(decoded).error()));
  return step_of<Command>(run(Command{}, device, std::move(*decoded)));
}

struct CommandEntry {
  std::string_view name;
  Step (*start)(const Device&, DeviceRequest);
};

// Takes the name and handler from the tag alone; the other three arguments are unused here. A new
// command in the list also needs a run overload for its tag, or start will not compile.
#define VANTREL_COMMAND_ENTRY(snake, Tag, RequestType, ResponseType) {cmd::Tag::name, &start<cmd::Tag>},
// Keep 38 equal to the length of the command list. A longer list does not compile, but a shorter
// one leaves trailing entries with an empty name and a null start.
constexpr std::array<CommandEntry, 38> kCommandTable{{VANTREL_DEVICE_COMMANDS(VANTREL_COMMAND_ENTRY)}};
#undef VANTREL_COMMAND_ENTRY

// Exact match: length, then bytes.
const CommandEntry* find_command(std::string_view name) noexcept {
  const auto* found = std::ranges::find(kCommandTable, name, &CommandEntry::name);
  return found == kCommandTable.end() ? nullptr : found;
}

}  // namespace

std::string unsupported_request_message(std::string_view name) {
  return fmt::format("Device request {} is not supported by VantrelEditControl", name);
}

CoreDeviceError device_command_error(std::string message) {
  return device_error(ErrorKind::Unimplemented, std::move(message));
}

// Nothing is looked up, decoded or started here; a future that is never polled has no effect on
// the device.
DeviceCommandFuture::DeviceCommandFuture(std::shared_ptr<VantrelDeviceShared> device, DeviceRequest request)
    : device_(std::move(device)), request_(std::move(request)) {}

async::Poll<Output> DeviceCommandFuture::poll(async::Context& context) {
  if (progress_ == Progress::NotStarted) {
    // The request is moved out and the member cleared, so the payload is not kept for as long as
    // the command waits.
    DeviceRequest request = std::move(*request_);
    request_.reset();
    const CommandEntry* entry = find_command(request.name);
    if (!entry) {
      progress_ = Progress::Finished;
      Output error = std::unexpected(device_command_error(unsupported_request_message(request.name)));
      request.payload.reset();
      return error;
    }
    Step step = entry->start(device_, std::move(request));
    if (auto* done = std::get_if<Output>(&step)) {
      progress_ = Progress::Finished;
      return std::move(*done);
    }
    // There is no return after this step: the new task is polled in the same call. Returning
    // pending without that would leave the task unstarted and this context's waker unknown to it.
    awaited_ = std::move(std::get<CommandTask<DeviceResponse>>(step));
    progress_ = Progress::Awaiting;
  }
  // Once finished, the request is gone and cannot be run again, so a further poll throws.
  if (progress_ != Progress::Awaiting) throw std::logic_error("device command polled after its result");
  auto polled = awaited_.poll(context);
  if (polled.is_pending()) return async::pending;
  progress_ = Progress::Finished;
  // Drops the task along with what its callbacks hold, even if the future itself lives on. The
  // result is already in polled.
  awaited_ = {};
  return std::move(polled).value();
}

DeviceCommandFuture VantrelEditControl::execute(DeviceRequest request) {
  return DeviceCommandFuture(device_, std::move(request));
}

}  // namespace vantrel_pro_core_device::vantrel_device
