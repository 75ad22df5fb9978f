/*
 * Holds the state of one device and serves it to the host, the editor and the audio processor. An
 * edit is checked first, written to the parameter store next and reported through the notification
 * sink last, with values read back from the store. The processor made by activate works on the
 * same store and telemetry, so settings reach it without passing through this class again. Changes
 * that can move the latency take the old latency before they write and compare it afterwards.
 * Meter scale and active preset sit behind locks of their own, and a failed lock becomes an
 * Internal error.
 */
#include "vantrel_core_device/device/vantrel_device.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "vantrel_core_device/audio_ports/port_layout.hpp"
#include "vantrel_core_device/presets/user_preset_location.hpp"
#include "vantrel_core_device/state_keys/device_state.hpp"
#include "vantrel_dsp/processor/vantrel_processor.hpp"
#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::vantrel_device {

namespace {

namespace cd = jelt_core_device;
using cd::PortDirection;
using cd::notification_sink::DeviceNotification;
using params::ParameterStore;

constexpr ErrorKind kInvalidArgument = ErrorKind::InvalidArgument;
constexpr ErrorKind kNotFound = ErrorKind::NotFound;
constexpr ErrorKind kInternal = ErrorKind::Internal;

CoreDeviceError error(ErrorKind kind, std::string message) { return device_error(kind, std::move(message)); }

CoreDeviceError unknown_param(std::uint32_t id) {
  return error(kInvalidArgument, fmt::format("Unknown parameter id: {}", id));
}

bool contains(const auto& list, std::uint32_t value) { return std::ranges::find(list, value) != list.end(); }

// A code outside the table reads as "balanced", so the editor gets a valid name even when the
// store holds an unknown mode. The cast to an unsigned size lets one comparison cover the whole
// range.
std::string_view mode_name(params::OversamplingMode mode) {
  const auto code = static_cast<std::size_t>(mode);
  return code < params::OVERSAMPLING_MODES.size() ? params::OVERSAMPLING_MODES[code].name : "balanced";
}

}  // namespace

// ---- Construction -------------------------------------------------------------------

VantrelDeviceShared::VantrelDeviceShared(std::shared_ptr<NotificationSink> sink, DiagnosticContext diagnostics,
                                         Files files)
    : diagnostics_(std::move(diagnostics)),
      store_(ParameterStore::create()),
      telemetry_(std::make_shared<telemetry::AtomicTelemetry>()),
      sink_(std::move(sink)),
      active_preset_(presets::default_preset()),
      initial_meter_scale_(VantrelMeterScale::Dbfs),
      meter_scale_(VantrelMeterScale::Dbfs) {
  // Paths and values given in files win; the default location is asked for only when none is
  // given.
  const auto preset_path = files.user_preset_path ? *files.user_preset_path : presets::user_preset_file_path();
  // Taken once here; param_count, param_infos and the gesture check all read this one list, so
  // they agree on which parameters exist.
  descriptors_ = params::param_descriptors();
  user_presets_ = orlenby_user_presets::UserPresetStore::open(preset_path, presets::vantrel_user_preset_product());
  // The Dbfs set in the initializer list is only a placeholder until this line.
  // initial_meter_scale_ keeps the starting value for good, because load_state passes it to the
  // restore plan, while meter_scale_ holds the current one.
  initial_meter_scale_ = files.initial_meter_scale ? *files.initial_meter_scale : presets::initial_meter_scale();
  meter_scale_.lock_ignoring_poison().get() = initial_meter_scale_;
  file_meter_scale_.store(initial_meter_scale_);
}

std::unique_ptr<VantrelDevice> VantrelDevice::create(std::shared_ptr<NotificationSink> sink,
                                                     DiagnosticContext diagnostics, VantrelDeviceShared::Files files) {
  return std::make_unique<VantrelDevice>(
      std::make_shared<VantrelDeviceShared>(std::move(sink), std::move(diagnostics), std::move(files)));
}

// Without a sink the notification is dropped and the edit itself still counts. Callers in this
// file hold no lock when they get here, so a sink may call back into the device.
void VantrelDeviceShared::notify(DeviceNotification notification) const {
  if (sink_) sink_->notify(notification);
}

// ---- Realtime face -------------------------------------------------------------------

std::uint32_t VantrelDeviceShared::audio_port_count(PortDirection) { return 1; }

// Only index 0 exists. Input and output share one channel count, so a change made by
// configure_audio_ports shows on both sides at once.
std::optional<std::uint32_t> VantrelDeviceShared::audio_port_channels(std::uint32_t index, PortDirection) {
  if (index >= 1) return std::nullopt;
  return channel_count_.load();
}

std::uint32_t VantrelDeviceShared::note_port_count(PortDirection) { return 0; }

std::uint32_t VantrelDeviceShared::param_count() { return static_cast<std::uint32_t>(descriptors_.size()); }

cd::DeviceResult<double> VantrelDeviceShared::param_value(std::uint32_t param_id) {
  // Ids are used directly to address the store, so the range is checked before the read.
  if (param_id >= params::kParamCount)
    return std::unexpected(cd::DeviceError{"Unknown parameter id", kInvalidArgument});
  return store_->value(param_id);
}

cd::DeviceTail VantrelDeviceShared::tail() { return std::monostate{}; }

// ---- Model face ----------------------------------------------------------------------

CoreDeviceResult<std::vector<cd::DeviceParamInfo>> VantrelDeviceShared::param_infos() {
  std::vector<cd::DeviceParamInfo> infos;
  infos.reserve(descriptors_.size());
  for (const auto& d : descriptors_) {
    cd::DeviceParamInfo info;
    info.name = d.name;
    info.value_names = d.value_labels;
    info.step_count = d.step_count;
    info.default_value = d.default_value;
    info.id = d.id;
    // The two automation enums are matched by number, so their enumerators have to keep equal
    // values.
    info.automation = static_cast<cd::AutomationKind>(d.automation);
    infos.push_back(std::move(info));
  }
  return infos;
}

CoreDeviceResult<cd::DeviceAudioPortInfo> VantrelDeviceShared::audio_port_info(std::uint32_t index,
                                                                               PortDirection direction) {
  if (index >= 1) return std::unexpected(error(kNotFound, "Audio port info is not available"));
  // The direction chooses only the names; the channel count is the same for both ports.
  const Port& port = direction == PortDirection::Input ? input_port_ : output_port_;
  return cd::DeviceAudioPortInfo{port.short_name, port.name, channel_count_.load(), 0};
}

// note_port_count is 0 for both directions, so there is no valid index and each request ends in
// NotFound.
CoreDeviceResult<cd::DeviceNotePortInfo> VantrelDeviceShared::note_port_info(std::uint32_t index,
                                                                             PortDirection direction) {
  return std::unexpected(error(kNotFound, fmt::format("Note port {} ({}) is not available", index,
                                                      direction == PortDirection::Input ? "input" : "output")));
}

CoreDeviceResult<std::optional<cd::DeviceNotePortInfo>> VantrelDeviceShared::param_event_output_port_info(
    std::uint32_t index) {
  return std::unexpected(error(kNotFound, fmt::format("ParamEvent output port {} is not available", index)));
}

// The id is turned into a table row first, and an unknown id returns the error of that lookup. The
// value is only formatted, not stored.
CoreDeviceResult<std::string> VantrelDeviceShared::value_to_text(std::uint32_t param_id, double value) {
  auto row = params::param_index(param_id);
  if (!row) return std::unexpected(row.error());
  return params::param_value_to_text(*row, value);
}

// Parses without touching the store, so the result may still differ from what the store would keep
// after a write.
CoreDeviceResult<double> VantrelDeviceShared::text_to_value(std::uint32_t param_id, std::string_view text) {
  auto row = params::param_index(param_id);
  if (!row) return std::unexpected(row.error());
  auto value = params::param_text_to_value(*row, text);
  if (!value) return std::unexpected(value.error());
  return *value;
}

// Common write path of the host and editor setters. It returns what the store holds afterwards,
// which can differ from the value passed in, so callers that report a value should use the result
// and not their own input.
CoreDeviceResult<double> VantrelDeviceShared::store_write(std::uint32_t param_id, double value) {
  auto row = params::param_index(param_id);
  if (!row) return std::unexpected(row.error());
  // The store cleans the value; it refuses only a NaN for a continuous parameter here.
  if (!store_->set_value(param_id, value))
    return std::unexpected(error(kInvalidArgument, "Parameter value must be a number"));
  return store_->value(param_id);
}

// Writes without sending a notification, unlike set_param_value_notify, which also tells the sink
// about the new value.
CoreDeviceStatus VantrelDeviceShared::set_param_normalized(std::uint32_t param_id, double value) {
  auto stored = store_write(param_id, value);
  if (!stored) return std::unexpected(std::move(stored).error());
  return {};
}

// ---- Parameter edits of the editor ------------------------------------------------------

CoreDeviceStatus VantrelDeviceShared::notify_gesture(std::uint32_t param_id, bool begin) {
  // The id is checked before anything is sent, so the sink gets no gesture for an unknown
  // parameter. Begin and end are not paired or counted here; the caller has to send an end for
  // each begin.
  const bool known = std::ranges::any_of(descriptors_, [&](const auto& d) { return d.id == param_id; });
  if (!known) return std::unexpected(unknown_param(param_id));
  if (begin) {
    notify({DeviceNotification::ParamGestureBegin{param_id}});
  } else {
    notify({DeviceNotification::ParamGestureEnd{param_id}});
  }
  return {};
}

CoreDeviceStatus VantrelDeviceShared::begin_param_gesture(std::uint32_t param_id) {
  return notify_gesture(param_id, true);
}

CoreDeviceStatus VantrelDeviceShared::end_param_gesture(std::uint32_t param_id) {
  return notify_gesture(param_id, false);
}

// Text is parsed to a number and a normalized value is taken as given; from there both go the same
// way. The text in the notification and in the result is made from the stored value, not from what
// was typed, so the editor shows what is really in effect. If parsing or storing fails, nothing is
// sent.
CoreDeviceResult<cd::AppliedParamValue> VantrelDeviceShared::set_param_value_notify(std::uint32_t param_id,
                                                                                    cd::ParamEditInput input) {
  auto row = params::param_index(param_id);
  if (!row) return std::unexpected(row.error());
  double number = 0.0;
  if (const auto* text = std::get_if<cd::ParamEditText>(&input)) {
    auto parsed = params::param_text_to_value(*row, text->text);
    if (!parsed) return std::unexpected(parsed.error());
    number = *parsed;
  } else {
    number = std::get<cd::ParamEditNormalized>(input).value;
  }
  auto stored = store_write(param_id, number);
  if (!stored) return std::unexpected(std::move(stored).error());
  std::string text = params::param_value_to_text(*row, *stored);
  // The text is copied into the notification here because the next line moves it into the result;
  // swapping the two would send an empty or unspecified text.
  notify({DeviceNotification::ParamValue{text, std::nullopt, *stored, param_id, true}});
  return cd::AppliedParamValue{*stored, std::move(text)};
}

// The edit control only forwards, so edits made through it pass the same checks and send the same
// notifications as direct calls.
CoreDeviceStatus VantrelEditControl::begin_param_gesture(std::uint32_t param_id) {
  return device_->begin_param_gesture(param_id);
}

CoreDeviceResult<cd::AppliedParamValue> VantrelEditControl::set_param_value(std::uint32_t param_id,
                                                                            cd::ParamEditInput input) {
  return device_->set_param_value_notify(param_id, std::move(input));
}

CoreDeviceStatus VantrelEditControl::end_param_gesture(std::uint32_t param_id) {
  return device_->end_param_gesture(param_id);
}

// ---- Ports ---------------------------------------------------------------------------

bool VantrelDeviceShared::supports_audio_ports(const cd::AudioPortLayout& layout) {
  // Only asks whether the layout would be accepted; the current channel count stays as it is.
  return audio_ports::check_audio_port_layout(layout).has_value();
}

// Uses the same check as supports_audio_ports, so a layout accepted there is accepted here. A
// refused layout leaves the old channel count in place.
CoreDeviceStatus VantrelDeviceShared::configure_audio_ports(const cd::AudioPortLayout& layout) {
  auto channels = audio_ports::check_audio_port_layout(layout);
  if (!channels) return std::unexpected(channels.error());
  channel_count_.store(*channels);
  return {};
}

// ---- Activation and latency --------------------------------------------------------------

CoreDeviceResult<cd::DeviceActivationResult> VantrelDeviceShared::activate(cd::DeviceActivation activation) {
  // Checked before anything is changed, so a refused activation leaves the telemetry and the
  // remembered sample rate untouched.
  if (auto checked = check_activation(activation.sample_rate, activation.max_frames); !checked)
    return std::unexpected(checked.error());
  telemetry_->restart_stream(activation.sample_rate);
  // settings_latency computes with this rate, so it has to be stored for later setting changes to
  // report a latency that fits the running stream.
  sample_rate_.store(activation.sample_rate);
  auto processor =
      std::make_unique<processor::VantrelProcessor>(store_, telemetry_, activation.max_frames, activation.sample_rate);
  // Has to be read before the processor is moved into the result, after which the pointer here is
  // empty.
  const std::uint32_t latency = processor->latency_samples();
  // Stays true after deactivate: refresh_latency asks whether the device was ever activated, not
  // whether it is active now.
  activated_once_.store(true);
  return cd::DeviceActivationResult{std::move(processor), latency};
}

// Takes ownership of the processor and destroys it here, after the telemetry stream is stopped. An
// empty pointer is accepted, since resetting it does nothing.
CoreDeviceStatus VantrelDeviceShared::deactivate(std::unique_ptr<cd::DeviceProcessor> processor) {
  telemetry_->stop_stream();
  processor.reset();
  return {};
}

// Worked out from the stored settings and the last sample rate instead of asking a processor, so
// it also answers while none exists.
std::uint32_t VantrelDeviceShared::settings_latency() const {
  return processor::latency_for(processor::read_engine_settings(*store_), sample_rate_.load());
}

// The caller must read previous with settings_latency before it writes the setting; read
// afterwards, both values would be equal and the change would go unreported. With 64 before and 64
// after nothing is sent; with 64 and 96 LatencyChanged carries 96. The custom event follows only
// if the device has been activated at least once.
void VantrelDeviceShared::refresh_latency(std::uint32_t previous) {
  const std::uint32_t latency = settings_latency();
  if (latency == previous) return;
  notify({DeviceNotification::LatencyChanged{latency}});
  if (activated_once_.load()) notify({DeviceNotification::CustomEvent{std::make_shared<LatencyChangedEvent>()}});
}

// ---- Settings kept with the project ---------------------------------------------------------

CoreDeviceResult<VantrelMeterScale> VantrelDeviceShared::read_meter_scale() {
  auto guard = meter_scale_.lock();
  if (!guard) return std::unexpected(error(kInternal, "Failed to read meter scale"));
  return **guard;
}

// Returns true when the value differs from the one it replaced. It sends nothing itself, so
// telling others is up to the caller.
CoreDeviceResult<bool> VantrelDeviceShared::update_meter_scale(VantrelMeterScale value) {
  auto guard = meter_scale_.lock();
  if (!guard) return std::unexpected(error(kInternal, "Failed to update meter scale"));
  return std::exchange(**guard, value) != value;
}

CoreDeviceResult<ActivePresetPersistentState> VantrelDeviceShared::read_active_preset_state() {
  auto guard = active_preset_.lock();
  if (!guard) return std::unexpected(error(kInternal, "Failed to read active preset state"));
  return **guard;
}

// Storing a state equal to the current one ends early without a notification. load_state passes
// false for notify_change because it sends one snapshot that covers the preset as well.
CoreDeviceStatus VantrelDeviceShared::set_active_preset_state(const ActivePresetPersistentState& state,
                                                              bool notify_change) {
  {
    // The inner block releases the lock before the notification goes out. A sink that reads the
    // active preset in response would otherwise wait on a lock its own thread holds.
    auto guard = active_preset_.lock();
    if (!guard) return std::unexpected(error(kInternal, "Failed to update active preset state"));
    if (**guard == state) return {};
    **guard = state;
  }
  if (notify_change) notify({DeviceNotification::CustomPropertyChanged{std::string(state_keys::kActivePresetKey)}});
  return {};
}

// Returns whether the mode changed and leaves notification to the caller. An unknown name is
// refused before the store is written.
CoreDeviceResult<bool> VantrelDeviceShared::apply_phase_mode(std::string_view name) {
  const auto named = params::code_named<params::PhaseMode>(params::PHASE_MODES, name);
  if (!named) return std::unexpected(error(kInvalidArgument, fmt::format("Unknown phase mode: {}", name)));
  const params::PhaseMode code = *named;
  // Compared before the write; afterwards the old mode is gone and the result would be false each
  // time.
  const bool changed = store_->phase_mode() != code;
  store_->set_phase_mode(code);
  return changed;
}

// All range checks come before the first setter, so a refused request leaves the five settings as
// they were. The setters run one after another and not as one step, so a reader on another thread
// can see a mix of old and new values for a moment.
CoreDeviceResult<bool> VantrelDeviceShared::apply_oversampling(params::OversamplingMode mode,
                                                               std::uint32_t custom_factor, std::uint32_t filter_order,
                                                               params::StrictCeilingMode strict_ceiling, bool adaa) {
  if (static_cast<std::size_t>(mode) >= params::OVERSAMPLING_MODES.size())
    return std::unexpected(
        error(kInvalidArgument, fmt::format("Unknown oversampling mode: {}", std::to_underlying(mode))));
  if (!contains(params::CUSTOM_OVERSAMPLING_FACTORS, custom_factor))
    return std::unexpected(
        error(kInvalidArgument, fmt::format("Unknown custom oversampling factor: {}", custom_factor)));
  if (!contains(params::IIR_FILTER_ORDERS, filter_order))
    return std::unexpected(error(kInvalidArgument, fmt::format("Unknown IIR filter order: {}", filter_order)));
  ParameterStore& s = *store_;
  // The stored strict ceiling code goes through known_or_off first, so an unknown code counts as
  // off, and writing off over it is not reported as a change.
  const bool changed = s.custom_factor() != custom_factor || s.filter_order() != filter_order ||
                       s.oversampling_mode() != mode || s.adaa_enabled() != adaa ||
                       params::known_or_off(s.strict_ceiling_mode()) != strict_ceiling;
  s.set_custom_factor(custom_factor);
  s.set_filter_order(filter_order);
  s.set_oversampling_mode(mode);
  s.set_adaa_enabled(adaa);
  s.set_strict_ceiling_mode(strict_ceiling);
  return changed;
}

bool VantrelDeviceShared::set_clip_bounds_link(bool linked) {
  // The exchange reads the old value and writes the new one in a single step. If two threads set
  // the same new value, only one of them sees a difference and notifies.
  const bool previous = clip_bounds_linked_.exchange(linked);
  if (previous != linked)
    notify({DeviceNotification::CustomPropertyChanged{std::string(state_keys::kClipBoundsLinkKey)}});
  return clip_bounds_linked_.load();
}

params::PhaseModeState VantrelDeviceShared::phase_mode_state() const {
  // Any code other than Linear is shown as the second table entry, so the index stays within the
  // table whatever the store holds.
  const params::PhaseMode code = store_->phase_mode();
  return {std::string(params::PHASE_MODES[code == params::PhaseMode::Linear ? 0 : 1].name),
          params::phase_mode_options()};
}

OversamplingEditState VantrelDeviceShared::oversampling_edit_state() const {
  const ParameterStore& s = *store_;
  const params::OversamplingMode mode = s.oversampling_mode();
  params::OversamplingState state;
  state.mode = std::string(mode_name(mode));
  state.custom_factor = s.custom_factor();
  // custom_factor is the stored choice, while this is the factor that results from the mode and
  // that choice together, so the two can differ.
  state.effective_factor = params::factor_for(mode, s.custom_factor());
  state.filter_order = s.filter_order();
  state.adaa_enabled = s.adaa_enabled();
  // The enum value serves as table index; known_or_off runs first so that an unknown stored code
  // cannot index past the table.
  state.strict_ceiling =
      std::string(params::STRICT_CEILING_MODES[std::to_underlying(params::known_or_off(s.strict_ceiling_mode()))].name);
  return {std::move(state), params::oversampling_mode_options()};
}

CoreDeviceResult<params::PhaseModeState> VantrelDeviceShared::set_phase_mode(std::string_view name) {
  // Taken before apply_phase_mode writes the store, as refresh_latency needs the old value to
  // compare with.
  const std::uint32_t previous = settings_latency();
  auto changed = apply_phase_mode(name);
  if (!changed) return std::unexpected(std::move(changed).error());
  if (*changed) {
    notify({DeviceNotification::CustomPropertyChanged{std::string(state_keys::kPhaseModeKey)}});
    refresh_latency(previous);
  }
  return phase_mode_state();
}

// Fields missing from the request keep their stored value: a request with only a mode and an order
// changes those two and writes the others back as they were. Everything is resolved and checked
// before the store is touched, and an error leaves the store unchanged and sends nothing.
CoreDeviceStatus VantrelDeviceShared::set_oversampling(const OversamplingRequest& request) {
  auto mode = params::parse_oversampling_mode(request.mode);
  if (!mode) return std::unexpected(mode.error());
  const ParameterStore& s = *store_;
  const std::uint32_t custom_factor = request.custom_factor.value_or(s.custom_factor());
  if (request.custom_factor && !contains(params::CUSTOM_OVERSAMPLING_FACTORS, custom_factor))
    return std::unexpected(
        error(kInvalidArgument, fmt::format("Unknown custom oversampling factor: {}", custom_factor)));
  const std::uint32_t filter_order = request.filter_order.value_or(s.filter_order());
  if (request.filter_order && !contains(params::IIR_FILTER_ORDERS, filter_order))
    return std::unexpected(error(kInvalidArgument, fmt::format("Unknown IIR filter order: {}", filter_order)));
  const bool adaa = request.adaa_enabled.value_or(s.adaa_enabled());
  // Starts from the stored mode with unknown codes read as off, so a request that leaves the field
  // out also replaces an unknown code with off.
  params::StrictCeilingMode strict = params::known_or_off(s.strict_ceiling_mode());
  if (request.strict_ceiling) {
    const auto named =
        params::code_named<params::StrictCeilingMode>(params::STRICT_CEILING_MODES, *request.strict_ceiling);
    if (!named)
      return std::unexpected(
          error(kInvalidArgument, fmt::format("Unknown strict ceiling mode: {}", *request.strict_ceiling)));
    strict = *named;
  }
  // The last point at which the old settings can still be measured; the next call overwrites them.
  const std::uint32_t previous = settings_latency();
  auto applied = apply_oversampling(*mode, custom_factor, filter_order, strict, adaa);
  if (!applied) return std::unexpected(std::move(applied).error());
  // Every accepted request is reported, changed or not; the latency only when it moved.
  notify({DeviceNotification::CustomPropertyChanged{std::string(state_keys::kOversamplingKey)}});
  refresh_latency(previous);
  return {};
}

// ---- Saved state ------------------------------------------------------------------------

CoreDeviceResult<PersistentDeviceState> VantrelDeviceShared::save_state() {
  // The two locked values come first because reading them can fail. Each is read under its own
  // lock, so the saved state is not one frozen moment if edits arrive meanwhile.
  auto meter_scale = read_meter_scale();
  if (!meter_scale) return std::unexpected(std::move(meter_scale).error());
  auto active = read_active_preset_state();
  if (!active) return std::unexpected(std::move(active).error());
  const auto keys =
      state_keys::state_keys_from_store(*store_, *meter_scale, std::move(*active), clip_bounds_linked_.load());
  PersistentDeviceState state;
  // Parameter values and the other settings are saved apart, as a list and as custom properties;
  // load_state hands both to the plan together with the version.
  state.params = state_keys::saved_param_values(*store_);
  state.custom_properties = state_keys::encode_state_keys(keys);
  state.version = state_keys::kDeviceStateVersion;
  return state;
}

CoreDeviceStatus VantrelDeviceShared::load_state(const PersistentDeviceState& state) {
  // The whole saved state is turned into a plan first, so a state that cannot be planned returns
  // here with nothing written. The initial meter scale and the default preset are passed in as the
  // plan's defaults.
  auto plan = state_keys::plan_state_restore(state.version, state.params, state.custom_properties, initial_meter_scale_,
                                             presets::default_preset());
  if (!plan) return std::unexpected(plan.error());
  // A lock left poisoned would stop the restore half way: find out first.
  if (auto scale = read_meter_scale(); !scale) return std::unexpected(error(kInternal, "Failed to update meter scale"));
  if (auto active = read_active_preset_state(); !active)
    return std::unexpected(error(kInternal, "Failed to update active preset state"));

  const std::uint32_t previous = settings_latency();
  state_keys::apply_to_store(*plan, *store_);
  clip_bounds_linked_.store(plan->keys.clip_bounds_linked);
  // Both results are kept and looked at only further down. Returning here would leave the store
  // changed while the host had heard neither the new parameter values nor the new latency.
  auto scale = update_meter_scale(plan->keys.meter_scale);
  auto preset = set_active_preset_state(plan->keys.active_preset, false);
  for (const auto& [id, value] : plan->params) {
    // Read back from the store so that the host is told what is in effect, not what the saved
    // state asked for. The last flag is false here and true for edits from the editor.
    const double stored = store_->value(id);
    notify({DeviceNotification::ParamValue{params::param_value_to_text(id, stored), std::nullopt, stored, id, false}});
  }
  // Whatever went wrong after the store was written, the host hears of the new latency.
  refresh_latency(previous);
  if (!scale) return std::unexpected(std::move(scale).error());
  if (!preset) return std::unexpected(std::move(preset).error());

  // Built after all writes, so the one event describes the restored state as a whole.
  auto snapshot = std::make_shared<ProjectStateSnapshot>();
  snapshot->phase_mode = phase_mode_state();
  snapshot->oversampling = oversampling_edit_state();
  auto active = read_active_preset_state();
  if (!active) return std::unexpected(std::move(active).error());
  // Worked out against the store, which is why it has to come after apply_to_store.
  snapshot->active_preset = presets::active_preset_state(*active, *store_);
  snapshot->clip_bounds_link = clip_bounds_linked_.load();
  auto meter_scale = read_meter_scale();
  if (!meter_scale) return std::unexpected(std::move(meter_scale).error());
  snapshot->meter_scale = *meter_scale;
  notify({DeviceNotification::CustomEvent{std::move(snapshot)}});
  return {};
}

}  // namespace vantrel_pro_core_device::vantrel_device
