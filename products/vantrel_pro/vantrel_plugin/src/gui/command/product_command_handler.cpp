/*
 * Turns a JSON command from the page into a typed device request, runs it and turns the response
 * back into JSON. ProductDeviceCommandHandler::call wraps a HandlerTask, which takes its place in
 * the command order when it is built, in a PageCommandTask that sees it through if the page drops
 * it. Once polled and in turn, the HandlerTask offers the command to the standard commands and
 * otherwise passes it to a DispatchTask. That one finds the name in kPageCommands, whose entries
 * hold the functions that read the arguments and encode the reply.
 */
#include "vantrel_plugin/gui/command/product_command_handler.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "jelt_core_device/standard_commands.hpp"
#include "run_loop/run_loop.hpp"
#include "vantrel_plugin/gui/command/command_arguments.hpp"
#include "vantrel_plugin/gui/command/reply_records.hpp"
#include "vantrel_plugin/gui/device_request/typed_requests.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_pro_plugin::gui::command {

namespace {

namespace async = foundation::async;
namespace cmd = commands::command;
using vantrel_pro_core_device::device_error;
using vantrel_pro_core_device::ErrorKind;
using vantrel_pro_core_device::vantrel_device::CommandOrder;
using vantrel_pro_core_device::vantrel_device::DeviceCommandFuture;
using Output = CoreDeviceResult<Json>;

// ---- Arguments, per command -----------------------------------------------------------------
// Read in the order the command lists them; the first failing rule ends the command.

template <typename Command>
CoreDeviceResult<typename Command::Request> read_arguments(Command, const Json&) {
  // This template catches commands that have no overload of their own. If a request type gains a
  // field, the build stops here until a reader exists; the reader must stand above build_request
  // to be found by it.
  static_assert(std::is_empty_v<typename Command::Request>, "a command with arguments needs its reader");
  return typename Command::Request{};
}

CoreDeviceResult<commands::SetOversamplingRequest> read_arguments(cmd::SetOversampling, const Json& c) {
  commands::SetOversamplingRequest r;
  auto mode = required_string_arg(c, "mode", "Oversampling mode is required");
  if (!mode) return std::unexpected(std::move(mode).error());
  r.mode = std::move(*mode);
  auto custom_factor = optional_u32_arg(c, "custom_factor");
  if (!custom_factor) return std::unexpected(std::move(custom_factor).error());
  // The outer result was checked above; the inner optional may still be empty, which means the
  // page left the member out.
  r.custom_factor = *custom_factor;
  auto filter_order = optional_u32_arg(c, "filter_order");
  if (!filter_order) return std::unexpected(std::move(filter_order).error());
  r.filter_order = *filter_order;
  // Unlike its neighbours this flag is read leniently: a value that is not a boolean counts as
  // absent and does not fail the command.
  r.adaa_enabled = lenient_bool_arg(c, "adaa_enabled");
  auto strict_ceiling = optional_string_arg(c, "strict_ceiling");
  if (!strict_ceiling) return std::unexpected(std::move(strict_ceiling).error());
  r.strict_ceiling = std::move(*strict_ceiling);
  return r;
}

// Commands whose one argument is a required string or flag.
template <typename Request, typename Read>
CoreDeviceResult<Request> one_argument(Read read) {
  // The value read becomes the first field of the request; further fields, such as a catalog
  // window, keep their defaults.
  auto value = std::move(read)();
  if (!value) return std::unexpected(std::move(value).error());
  return Request{std::move(*value)};
}

CoreDeviceResult<commands::SetPhaseModeRequest> read_arguments(cmd::SetPhaseMode, const Json& c) {
  return one_argument<commands::SetPhaseModeRequest>(
      [&] { return required_string_arg(c, "phase_mode", "Phase mode is required"); });
}
CoreDeviceResult<commands::SetClipBoundsLinkRequest> read_arguments(cmd::SetClipBoundsLink, const Json& c) {
  return one_argument<commands::SetClipBoundsLinkRequest>(
      [&] { return required_bool_arg(c, "linked", "Clip bounds link flag is required"); });
}
CoreDeviceResult<commands::SetMonitorModeRequest> read_arguments(cmd::SetMonitorMode, const Json& c) {
  return one_argument<commands::SetMonitorModeRequest>(
      [&] { return required_string_arg(c, "mode", "Monitor mode is required"); });
}
CoreDeviceResult<commands::SetMonitorLoudnessMatchRequest> read_arguments(cmd::SetMonitorLoudnessMatch, const Json& c) {
  return one_argument<commands::SetMonitorLoudnessMatchRequest>(
      [&] { return required_bool_arg(c, "enabled", "Monitor loudness match is required"); });
}
CoreDeviceResult<commands::GetTelemetryRequest> read_arguments(cmd::GetTelemetry, const Json& c) {
  // A missing after_seq reaches the cursor reader as JSON null, so that reader decides what
  // absence means.
  return one_argument<commands::GetTelemetryRequest>(
      [&] { return typed_arg(read_telemetry_cursor(member_or_null(c, "after_seq")), "Invalid telemetry cursor: "); });
}

// "offset" and "limit" (unsigned integers, each optional) ask for a window of the catalog the
// command answers; with only one of them, the other is 0 and as many as there are.
CoreDeviceResult<std::optional<commands::CatalogWindow>> catalog_window_args(const Json& c) {
  auto offset = optional_u32_arg(c, "offset");
  if (!offset) return std::unexpected(std::move(offset).error());
  auto limit = optional_u32_arg(c, "limit");
  if (!limit) return std::unexpected(std::move(limit).error());
  // This tests presence, not value: a limit of 0 still makes a window, {0, 0}.
  if (!*offset && !*limit) return std::nullopt;
  // An offset of 10 alone gives {10, 4294967295}, and a limit of 20 alone gives {0, 20}.
  return commands::CatalogWindow{offset->value_or(0), limit->value_or(std::numeric_limits<std::uint32_t>::max())};
}

// A catalog-answering command's request: its own arguments first, then the window.
template <typename Request, typename Read>
CoreDeviceResult<Request> with_catalog_window(const Json& c, Read read) {
  auto request = std::move(read)();
  // When both the command's own argument and the window are bad, the error names the argument.
  if (!request) return request;
  auto window = catalog_window_args(c);
  if (!window) return std::unexpected(std::move(window).error());
  request->window = *window;
  return request;
}

CoreDeviceResult<commands::ListPresetsRequest> read_arguments(cmd::ListPresets, const Json& c) {
  // The command has no argument besides the window, so the reader just supplies a default request
  // to put it in.
  return with_catalog_window<commands::ListPresetsRequest>(
      c, [] { return CoreDeviceResult<commands::ListPresetsRequest>{}; });
}

CoreDeviceResult<commands::ApplyPresetRequest> read_arguments(cmd::ApplyPreset, const Json& c) {
  return one_argument<commands::ApplyPresetRequest>(
      [&] { return required_string_arg(c, "preset_id", "Preset id must be a string"); });
}
CoreDeviceResult<commands::StepActivePresetRequest> read_arguments(cmd::StepActivePreset, const Json& c) {
  auto step = required_string_arg(c, "step", "Preset step is required");
  if (!step) return std::unexpected(std::move(step).error());
  // The match is exact and case-sensitive: "Next" falls through to the error, which quotes the
  // text received.
  if (*step == "next") return commands::StepActivePresetRequest{commands::PresetStep::Next};
  if (*step == "previous") return commands::StepActivePresetRequest{commands::PresetStep::Previous};
  return std::unexpected(invalid_argument(fmt::format("Unknown preset step: {}", *step)));
}
CoreDeviceResult<commands::SaveUserPresetRequest> read_arguments(cmd::SaveUserPreset, const Json& c) {
  return with_catalog_window<commands::SaveUserPresetRequest>(c, [&] {
    return one_argument<commands::SaveUserPresetRequest>(
        [&] { return required_string_arg(c, "name", "Preset name must be a string"); });
  });
}
CoreDeviceResult<commands::OverwriteUserPresetRequest> read_arguments(cmd::OverwriteUserPreset, const Json& c) {
  return with_catalog_window<commands::OverwriteUserPresetRequest>(c, [&] {
    return one_argument<commands::OverwriteUserPresetRequest>(
        [&] { return required_string_arg(c, "preset_id", "Preset id must be a string"); });
  });
}
CoreDeviceResult<commands::RenameUserPresetRequest> read_arguments(cmd::RenameUserPreset, const Json& c) {
  return with_catalog_window<commands::RenameUserPresetRequest>(
      c, [&]() -> CoreDeviceResult<commands::RenameUserPresetRequest> {
        // The id is read first, so a command lacking both members is told about the id.
        auto preset_id = required_string_arg(c, "preset_id", "Preset id must be a string");
        if (!preset_id) return std::unexpected(std::move(preset_id).error());
        auto name = required_string_arg(c, "name", "Preset name must be a string");
        if (!name) return std::unexpected(std::move(name).error());
        return commands::RenameUserPresetRequest{std::move(*preset_id), std::move(*name)};
      });
}
CoreDeviceResult<commands::DeleteUserPresetRequest> read_arguments(cmd::DeleteUserPreset, const Json& c) {
  return with_catalog_window<commands::DeleteUserPresetRequest>(c, [&] {
    return one_argument<commands::DeleteUserPresetRequest>(
        [&] { return required_string_arg(c, "preset_id", "Preset id must be a string"); });
  });
}

CoreDeviceResult<commands::OpenHelpDocumentRequest> read_arguments(cmd::OpenHelpDocument, const Json& c) {
  // Reading never fails here: a locale that is missing or not a string becomes "en", and such a
  // section becomes none.
  return commands::OpenHelpDocumentRequest{string_arg_or(c, "locale", "en"), lenient_string_arg(c, "section")};
}

CoreDeviceResult<commands::SetMeterScaleRequest> read_arguments(cmd::SetMeterScale, const Json& c) {
  return one_argument<commands::SetMeterScaleRequest>(
      [&] { return typed_arg(read_meter_scale(member_or_null(c, "meter_scale")), "Invalid meter scale: "); });
}
CoreDeviceResult<commands::SetFrameRateRequest> read_arguments(cmd::SetFrameRate, const Json& c) {
  return one_argument<commands::SetFrameRateRequest>(
      [&] { return typed_arg(read_frame_rate(member_or_null(c, "frame_rate")), "Invalid frame rate: "); });
}
CoreDeviceResult<commands::SetHoverHelpRequest> read_arguments(cmd::SetHoverHelp, const Json& c) {
  return one_argument<commands::SetHoverHelpRequest>(
      [&] { return typed_arg(read_hover_help(member_or_null(c, "hover_help")), "Invalid hover help: "); });
}
CoreDeviceResult<commands::SetLanguageSettingsRequest> read_arguments(cmd::SetLanguageSettings, const Json& c) {
  return one_argument<commands::SetLanguageSettingsRequest>(
      [&] { return required_string_arg(c, "language", "Language must be a string"); });
}
CoreDeviceResult<commands::SetLoudnessReferenceRequest> read_arguments(cmd::SetLoudnessReference, const Json& c) {
  // Separates absence from null, which member_or_null would merge: an absent member is reported as
  // required, while an explicit null goes on to the reference reader.
  if (!c.contains("loudness_reference")) return std::unexpected(invalid_argument("Loudness reference is required"));
  return one_argument<commands::SetLoudnessReferenceRequest>([&] {
    return typed_arg(read_loudness_reference(member_or_null(c, "loudness_reference")), "Invalid loudness reference: ");
  });
}
CoreDeviceResult<commands::SetDiagnosticSettingsRequest> read_arguments(cmd::SetDiagnosticSettings, const Json& c) {
  auto consent = required_bool_arg(c, "crash_reporting_consent", "Diagnostic crash reporting consent flag is required");
  if (!consent) return std::unexpected(std::move(consent).error());
  // The flag has two outcomes, so this command always records a decision: true is Granted and
  // false is Refused.
  return commands::SetDiagnosticSettingsRequest{*consent ? commands::CrashReportingConsent::Granted
                                                         : commands::CrashReportingConsent::Refused};
}
CoreDeviceResult<commands::SetPresetChangeSnapAdjustSettingsRequest> read_arguments(
    cmd::SetPresetChangeSnapAdjustSettings, const Json& c) {
  return one_argument<commands::SetPresetChangeSnapAdjustSettingsRequest>([&] {
    return required_bool_arg(c, "preset_change_snap_adjust_enabled",
                             "Preset Change Snap Adjust enabled flag is required");
  });
}

// ---- The command table ----------------------------------------------------------------------

template <typename Command>
CoreDeviceResult<commands::DeviceRequest> build_request(const Json& command) {
  // The empty Command object exists only to select the matching read_arguments overload by its
  // type.
  auto arguments = read_arguments(Command{}, command);
  if (!arguments) return std::unexpected(std::move(arguments).error());
  return commands::make_request<Command>(std::move(*arguments));
}

template <typename Command>
Output reply(commands::DeviceResponse response) {
  auto record = commands::decode_response<Command>(std::move(response));
  if (!record) return std::unexpected(std::move(record).error());
  // Building the JSON can throw, for example from a library conversion. The exception becomes an
  // Internal error naming the command, so it does not escape through the task's poll.
  try {
    return reply_json(*record);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(device_error(
        ErrorKind::Internal, fmt::format("Failed to serialize response for {}: {}", Command::name, e.what())));
  }
}

// One row of the command table. The two function pointers hide the request and response types of
// each command, so the dispatcher can treat all rows alike. A row with an empty name marks a
// command the page may not send.
struct PageCommand {
  std::string_view name;
  CoreDeviceResult<commands::DeviceRequest> (*request)(const Json& command) = nullptr;
  Output (*reply)(commands::DeviceResponse response) = nullptr;
};

// Every device command but the telemetry visibility, which only the editor sends.
template <typename Command>
constexpr PageCommand page_entry() {
  // Leaving the row empty, instead of dropping it, keeps one entry per device command;
  // kPageCommands filters it out.
  if constexpr (std::is_same_v<Command, cmd::SetTelemetryVisible>) {
    return {};
  } else {
    return {Command::name, &build_request<Command>, &reply<Command>};
  }
}

// The command list expands this macro once per command, and only the tag is used. The comma it
// leaves after the last entry is allowed in an initializer list.
#define VANTREL_PAGE_COMMAND(snake, Tag, RequestType, ResponseType) page_entry<cmd::Tag>(),
constexpr std::array kDeviceCommands{VANTREL_DEVICE_COMMANDS(VANTREL_PAGE_COMMAND)};
#undef VANTREL_PAGE_COMMAND

constexpr auto kPageCommands = [] {
  // The 1 must equal the number of commands page_entry leaves empty. With none left out, the loop
  // would write past the array and the constant evaluation would fail to compile. With two, an
  // empty row would remain, and an empty type text would match it and reach its null functions.
  std::array<PageCommand, kDeviceCommands.size() - 1> page{};
  std::size_t n = 0;
  for (const PageCommand& c : kDeviceCommands)
    if (!c.name.empty()) page[n++] = c;
  return page;
}();
// Adding or removing a page command means changing this number too.
static_assert(kPageCommands.size() == 37);

// Whole-text, case-sensitive; the length is compared first. Allocates nothing.
const PageCommand* find_page_command(std::string_view type) noexcept {
  const auto* found = std::ranges::find(kPageCommands, type, &PageCommand::name);
  // The pointer leads into a constant table with static lifetime, so a task can keep it across
  // polls.
  return found == kPageCommands.end() ? nullptr : found;
}

const std::string* type_text(const Json& command) noexcept {
  // Checked first because find with a key is meant for objects; null, arrays and plain values have
  // no type text.
  if (!command.is_object()) return nullptr;
  const auto type = command.find("type");
  if (type == command.end() || !type->is_string()) return nullptr;
  // Points into the command itself, so it is valid only until the command is changed, moved or
  // destroyed.
  return &type->get_ref<const std::string&>();
}

// ---- The dispatcher's task -----------------------------------------------------------------

class DispatchTask {
 public:
  // Nothing is matched or sent here; the work begins with the first poll.
  DispatchTask(std::shared_ptr<VantrelEditControl> edit_control, Json command)
      : edit_control_(std::move(edit_control)), command_(std::move(command)) {}

  async::Poll<Output> poll(async::Context& context) {
    // An empty device_task_ means the command has not been started. A task that has answered must
    // not be polled again, since it would start over with its command cleared.
    if (!device_task_) {
      if (auto failed = start(); !failed) return finish(std::unexpected(std::move(failed).error()));
    }
    // Polled in the same call that started it, so that the future sees the context and can wake
    // the task later.
    auto answered = device_task_->poll(context);
    if (answered.is_pending()) return async::pending;
    device_task_.reset();
    auto response = std::move(answered).value();
    if (!response) return finish(std::unexpected(std::move(response).error()));
    // matched_ was set by start, so the response is decoded by the same table row that built the
    // request.
    return finish(matched_->reply(std::move(*response)));
  }

 private:
  // Matches the name, reads the arguments and hands the request to the device.
  CoreDeviceResult<void> start() {
    // The name is settled before the arguments are read, and the device is called only when both
    // succeed, so a rejected command never reaches it.
    const std::string* type = type_text(command_);
    if (!type) return std::unexpected(unsupported_command_error(command_));
    matched_ = find_page_command(*type);
    if (!matched_) return std::unexpected(unsupported_command_error(command_));
    auto request = matched_->request(command_);
    if (!request) return std::unexpected(std::move(request).error());
    device_task_.emplace(edit_control_->execute(std::move(*request)));
    return {};
  }

  // Lets go of the command and the edit control as soon as the result is known, rather than when
  // the owner destroys the task.
  Output finish(Output result) {
    command_ = nullptr;
    edit_control_.reset();
    return result;
  }

  std::shared_ptr<VantrelEditControl> edit_control_;
  Json command_;
  const PageCommand* matched_ = nullptr;
  std::optional<DeviceCommandFuture> device_task_;
};

// The handler's task: the standard commands first, then the dispatcher, run in
// place once the instance's earlier commands have finished (CommandOrder).
class HandlerTask {
 public:
  // The turn is taken on construction, not on the first poll, so commands keep the order in which
  // their tasks were built even if they are polled in another.
  HandlerTask(std::shared_ptr<jelt_core_device::DeviceRealtimeInfo> realtime,
              std::shared_ptr<jelt_core_device::sync_device::Device> device,
              std::shared_ptr<VantrelEditControl> edit_control, Json command)
      : realtime_(std::move(realtime)),
        device_(std::move(device)),
        edit_control_(std::move(edit_control)),
        command_(std::move(command)),
        turn_(edit_control_->device()->command_order()->take()) {}

  async::Poll<Output> poll(async::Context& context) {
    // While earlier commands are unfinished the command is not even inspected, so its errors are
    // also reported in turn.
    if (!turn_.poll(context)) return async::pending;
    if (!dispatch_) {
      // Three outcomes: an error ends the command, a filled value is the finished reply, and an
      // empty one means it is not a standard command. In the last case command_ is still needed,
      // as it is moved into the dispatcher next.
      auto standard = jelt_core_device::standard_commands::handle_standard_gui_command(command_, *device_, *realtime_,
                                                                                       *edit_control_);
      if (!standard) return release(std::unexpected(std::move(standard).error()));
      if (*standard) return release(std::move(**standard));
      dispatch_.emplace(dispatch_gui_command(edit_control_, std::move(command_)));
      // The dispatcher holds its own reference to the edit control, so these are no longer needed
      // while it waits.
      realtime_.reset();
      device_.reset();
      edit_control_.reset();
    }
    auto answered = dispatch_->poll(context);
    if (answered.is_ready()) {
      // The dispatcher is destroyed before the turn is given up, so the next command starts after
      // this one's state is gone.
      dispatch_.reset();
      turn_.release();
    }
    return answered;
  }

 private:
  // Ends a command answered without the dispatcher. The result is held by value, so clearing the
  // members does not affect it, and the turn goes last.
  Output release(Output result) {
    realtime_.reset();
    device_.reset();
    edit_control_.reset();
    command_ = nullptr;
    turn_.release();
    return result;
  }

  std::shared_ptr<jelt_core_device::DeviceRealtimeInfo> realtime_;
  std::shared_ptr<jelt_core_device::sync_device::Device> device_;
  std::shared_ptr<VantrelEditControl> edit_control_;
  Json command_;
  std::optional<CommandTask> dispatch_;
  // Must stay declared after edit_control_: members are initialized in declaration order, and the
  // turn is obtained through that pointer.
  CommandOrder::Turn turn_;
};

}  // namespace

CoreDeviceError unsupported_command_error(const Json& command) {
  // A type that is present but not a string also reads as missing: {"type": 5} gives "missing
  // type", while {"type": "foo"} gives the text foo.
  const std::string* type = type_text(command);
  return invalid_argument(type ? fmt::format("Unsupported Vantrel device command: {}", *type)
                               : std::string("Unsupported Vantrel device command: missing type"));
}

CommandTask dispatch_gui_command(std::shared_ptr<VantrelEditControl> edit_control, Json command) {
  return DispatchTask(std::move(edit_control), std::move(command));
}

ProductDeviceCommandHandler::ProductDeviceCommandHandler(std::shared_ptr<jelt_core_device::DeviceRealtimeInfo> realtime,
                                                         std::shared_ptr<jelt_core_device::sync_device::Device> device,
                                                         std::shared_ptr<VantrelEditControl> edit_control)
    : realtime_(std::move(realtime)), device_(std::move(device)), edit_control_(std::move(edit_control)) {}

namespace {

// The page's task of one command: runs the command in place while polled;
// dropped before the command finished (the page went away), it leaves the
// rest to the editor's loop, so the command still takes effect in its turn,
// with all that follows its job. A loop that is gone or shutting down drops
// it with everything else it ran.
class PageCommandTask {
 public:
  // Remembers the loop of the thread that issued the command. Off a loop thread the pointer stays
  // empty, and a dropped command then ends with the task. It is weak so that a waiting command
  // does not keep the loop alive.
  explicit PageCommandTask(HandlerTask task)
      : task_(std::move(task)),
        loop_(run_loop::RunLoop::is_loop_thread() ? run_loop::RunLoop::current().value_or(nullptr) : nullptr) {}
  // A moved-from optional still counts as filled, so the source is emptied explicitly. Otherwise
  // its destructor would hand the hollow task to the loop as well.
  PageCommandTask(PageCommandTask&& other) noexcept
      : task_(std::exchange(other.task_, std::nullopt)), loop_(std::move(other.loop_)) {}
  // A memberwise assignment would overwrite an unfinished command without the hand-over that the
  // destructor performs.
  PageCommandTask& operator=(PageCommandTask&&) = delete;
  ~PageCommandTask() {
    // Empty after an answer or a move. A command that was never polled is still present and is
    // handed over too.
    if (!task_) return;
    const auto loop = loop_.lock();
    // The loop receives the inner HandlerTask, not this wrapper, so if the loop drops it nothing
    // is spawned again. The reply is discarded there, because only completion matters.
    if (!loop || loop->is_shut_down()) return;
    (void)loop->spawn(async::Future<void>(
        async::poll_fn([task = std::move(*task_)](async::Context& context) mutable -> async::Poll<void> {
          if (task.poll(context).is_pending()) return async::pending;
          return async::Poll<void>::ready();
        })));
  }

  async::Poll<Output> poll(async::Context& context) {
    // Must not be called again after an answer, as task_ is empty by then.
    auto answered = task_->poll(context);
    // Emptying it tells the destructor that the command has finished and needs no hand-over.
    if (answered.is_ready()) task_.reset();
    return answered;
  }

 private:
  std::optional<HandlerTask> task_;
  std::weak_ptr<run_loop::RunLoop> loop_;
};

}  // namespace

CommandTask ProductDeviceCommandHandler::call(Json command) const {
  // Each call copies the shared pointers, so the handler stays usable and several commands can be
  // outstanding at once. Their order is the order of these calls, since the turn is taken here.
  return PageCommandTask(HandlerTask(realtime_, device_, edit_control_, std::move(command)));
}

}  // namespace vantrel_pro_plugin::gui::command
