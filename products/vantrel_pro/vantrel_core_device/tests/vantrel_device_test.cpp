// The product device through its framework and editor faces, with a sink
// that records every notification.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "device_data_support.hpp"
#include "foundation/async.hpp"
#include "test_support/temp_dir.hpp"
#include "vantrel_core_device/commands/preset_commands.hpp"
#include "vantrel_core_device/commands/settings_commands.hpp"
#include "vantrel_core_device/device/device_jobs.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_dsp/processor/vantrel_processor.hpp"
#include "vantrel_dsp/strict_ceiling/limiter.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_pro_core_device::vantrel_device {
namespace {

namespace cd = jelt_core_device;
using cd::PortDirection;
using cd::notification_sink::DeviceNotification;
using N = DeviceNotification;

// Notifications are kept in arrival order, so a test can check the sequence by index as well as
// the kind and the number.
class RecordingSink final : public NotificationSink {
 public:
  void notify(const DeviceNotification& notification) override { seen.push_back(notification); }
  // Kind is one alternative of the notification's variant. Each recorded entry is tested for
  // holding it, whatever its payload.
  template <typename Kind>
  std::size_t count() const {
    return std::ranges::count_if(seen, [](const auto& n) { return std::holds_alternative<Kind>(n.kind); });
  }
  // Order and duplicates are kept, so comparing the result with a one-element vector proves both
  // which key was sent and that it was sent once.
  std::vector<std::string> custom_property_keys() const {
    std::vector<std::string> keys;
    for (const auto& n : seen)
      if (const auto* c = std::get_if<N::CustomPropertyChanged>(&n.kind)) keys.push_back(c->key);
    return keys;
  }
  std::vector<DeviceNotification> seen;
};

// gtest builds a new fixture for each test, so every test starts with a fresh device, an empty
// sink and its own scratch folder.
class VantrelDeviceTest : public ::testing::Test {
 protected:
  // The preset file is placed in the scratch folder, and the meter scale starts at Dbfs so that
  // tests can switch to Lufs and see a difference.
  VantrelDeviceTest() {
    VantrelDeviceShared::Files files;
    files.user_preset_path = scratch.path() / "user_presets.json";
    files.initial_meter_scale = VantrelMeterScale::Dbfs;
    core = VantrelDevice::create(sink, {}, files);
    // Both handles reach the same state: an edit made through core is read back through device,
    // and the other way round.
    device = core->shared();
  }

  // Runs one activation and hands the processor straight back, so the device is inactive on
  // return, yet settings_latency() goes on using this rate. The checks are EXPECT because gtest's
  // ASSERT macros need a function returning void.
  std::uint32_t activate_at(double rate) {
    auto result = core->activate({512, rate, false});
    EXPECT_TRUE(result);
    const std::uint32_t latency = result->latency;
    EXPECT_TRUE(core->deactivate(std::move(result->processor)));
    return latency;
  }

  // For tests in which saving must succeed. A test that expects a failed save calls save_state()
  // itself and reads the error.
  cd::PersistentDeviceState saved() {
    auto state = device->save_state();
    EXPECT_TRUE(state);
    return *state;
  }

  // Members are destroyed in reverse order, so the folder declared first outlives the device that
  // was given a path inside it.
  test_support::TempDir scratch{"vantrel-device"};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::unique_ptr<VantrelDevice> core;
  std::shared_ptr<VantrelDeviceShared> device;
};

TEST_F(VantrelDeviceTest, NewInstanceFaces) {
  auto realtime = core->realtime_info();
  auto model = core->device();
  EXPECT_EQ(core->extension(), nullptr);
  for (const auto direction : {PortDirection::Input, PortDirection::Output}) {
    EXPECT_EQ(realtime->audio_port_count(direction), 1u);
    EXPECT_EQ(realtime->audio_port_channels(0, direction), 2u);
    // One port means index 0 alone is valid. Index 1 gives nullopt here, while the model's
    // audio_port_info below returns an error with a message.
    EXPECT_EQ(realtime->audio_port_channels(1, direction), std::nullopt);
    EXPECT_EQ(realtime->note_port_count(direction), 0u);
    EXPECT_EQ(model->note_port_info(0, direction).error().kind, ErrorKind::NotFound);
  }
  // Index and direction both appear in this message, whereas the refused audio port below has a
  // fixed text without them.
  EXPECT_EQ(model->note_port_info(3, PortDirection::Output).error().message, "Note port 3 (output) is not available");
  EXPECT_EQ(model->param_event_output_port_info(2).error().kind, ErrorKind::NotFound);
  EXPECT_EQ(model->param_event_output_port_info(2).error().message, "ParamEvent output port 2 is not available");
  EXPECT_EQ(model->audio_port_info(0, PortDirection::Input)->name, "Input");
  EXPECT_EQ(model->audio_port_info(0, PortDirection::Output)->name, "Output");
  EXPECT_EQ(model->audio_port_info(1, PortDirection::Output).error().message, "Audio port info is not available");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(realtime->tail()));
  ASSERT_EQ(realtime->param_count(), 10u);
  // Defaults as normalized values, indexed by parameter id. Id 0 runs from -24 dB at 0 to 12 dB at
  // 1, a span of 36 dB, so on a linear scale 0.6666666666666666 is 24/36, which is 0 dB.
  const double expected[] = {0.6666666666666666, 0.6666666666666666, 0, 1, 0.875, 1, 0, 0, 1, 0.5};
  for (std::uint32_t id = 0; id < 10; ++id) EXPECT_EQ(realtime->param_value(id), expected[id]) << id;
  // The realtime face returns its message as a plain C string without the id, hence STREQ. The
  // model's message on the next line includes the id.
  EXPECT_STREQ(realtime->param_value(10).error().message, "Unknown parameter id");
  EXPECT_EQ(model->value_to_text(10, 0.5).error().message, "Unknown parameter id: 10");
  EXPECT_EQ(model->text_to_value(10, "1").error().kind, ErrorKind::InvalidArgument);
  const auto infos = model->param_infos();
  ASSERT_EQ(infos->size(), 10u);
  // Id 2 is the stepped on/off parameter, which is why the edit test below sees its values snap to
  // 0 or 1.
  EXPECT_EQ((*infos)[2].automation, cd::AutomationKind::Bypass);
  EXPECT_EQ((*infos)[2].value_names, (std::vector<std::string>{"Off", "On"}));
}

TEST_F(VantrelDeviceTest, PortConfiguration) {
  cd::AudioPortLayout mono{{{"", "In", 1, 0}}, {{"", "Out", 1, 0}}};
  // Asking whether a layout is supported comes before applying it, and the two must agree: the
  // same pair of calls refuses the two-input layout further down.
  ASSERT_TRUE(core->supports_audio_ports(mono));
  ASSERT_TRUE(core->configure_audio_ports(mono));
  EXPECT_EQ(device->audio_port_channels(0, PortDirection::Output), 1u);
  EXPECT_EQ(device->audio_port_info(0, PortDirection::Input)->channel_count, 1u);
  cd::AudioPortLayout two_inputs{{{"", "a", 1, 0}, {"", "b", 1, 0}}, {{"", "Out", 1, 0}}};
  EXPECT_FALSE(core->supports_audio_ports(two_inputs));
  EXPECT_EQ(core->configure_audio_ports(two_inputs).error().message,
            "Vantrel supports exactly one input port and one output port");
  // The refused layout leaves the earlier mono configuration in force instead of falling back to
  // the stereo default.
  EXPECT_EQ(device->channel_count(), 1u);
  EXPECT_TRUE(sink->seen.empty());
}

TEST_F(VantrelDeviceTest, EditorParameterEdits) {
  struct Case {
    std::uint32_t id;
    cd::ParamEditInput input;
    double stored;
    const char* text;
  };
  // Id 2 snaps to a step: 0.7 becomes 1 and 0.49 becomes 0. Id 0 is continuous and clamps, so 1.5
  // is stored as 1 and -3 as 0. Text is parsed into the normalized value: "-6 dB" on id 5 gives
  // 0.75.
  const Case cases[] = {
      {2, cd::ParamEditNormalized{0.7}, 1.0, "On"},           {2, cd::ParamEditNormalized{0.49}, 0.0, "Off"},
      {2, cd::ParamEditNormalized{std::nan("")}, 0.0, "Off"}, {0, cd::ParamEditNormalized{1.5}, 1.0, "12.0 dB"},
      {0, cd::ParamEditNormalized{-3}, 0.0, "-24.0 dB"},      {5, cd::ParamEditText{"-6 dB"}, 0.75, "-6.0 dB"},
  };
  auto edit = core->edit_control();
  for (const Case& c : cases) {
    // Clearing on each turn ties the single notification to its own edit. The NaN case stores 0
    // where 0 already stood and still notifies, so an editor edit is reported even when the value
    // stays the same.
    sink->seen.clear();
    auto applied = edit->set_param_value(c.id, c.input);
    ASSERT_TRUE(applied) << c.text;
    EXPECT_EQ(applied->value, c.stored);
    EXPECT_EQ(applied->text, c.text);
    EXPECT_EQ(device->param_value(c.id), c.stored);
    ASSERT_EQ(sink->seen.size(), 1u);
    const auto& value = std::get<N::ParamValue>(sink->seen[0].kind);
    EXPECT_EQ(value.text, c.text);
    // An editor edit has to reach the host. A restore sends the same notification kind with this
    // flag false.
    EXPECT_TRUE(value.notify_host);
    EXPECT_EQ(value.param_id, c.id);
  }
  sink->seen.clear();
  EXPECT_EQ(edit->set_param_value(5, cd::ParamEditText{"loud"}).error().message, "Invalid Ceiling dB value");
  // NaN is refused on the continuous id 0, although the stepped id 2 above takes it as Off.
  // Clamping cannot help here, since NaN has no order against the range ends.
  EXPECT_EQ(edit->set_param_value(0, cd::ParamEditNormalized{std::nan("")}).error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(edit->set_param_value(10, cd::ParamEditNormalized{0.5}).error().message, "Unknown parameter id: 10");
  EXPECT_EQ(edit->begin_param_gesture(10).error().message, "Unknown parameter id: 10");
  // Still the 0.75 stored by the last case above, so the text that failed to parse did not touch
  // the value.
  EXPECT_EQ(device->param_value(5), 0.75);
  EXPECT_TRUE(sink->seen.empty());

  // This setter on the shared device stores the value silently. Notifications come from the edit
  // control used above.
  ASSERT_TRUE(device->set_param_normalized(3, 0.25));
  EXPECT_EQ(device->param_value(3), 0.25);
  EXPECT_TRUE(sink->seen.empty());

  ASSERT_TRUE(edit->begin_param_gesture(4));
  for (double v : {0.1, 0.2, 0.3}) ASSERT_TRUE(edit->set_param_value(4, cd::ParamEditNormalized{v}));
  ASSERT_TRUE(edit->end_param_gesture(4));
  // One begin, three values and one end. The gesture calls bracket the edits and do not merge
  // them.
  ASSERT_EQ(sink->seen.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<N::ParamGestureBegin>(sink->seen.front().kind));
  EXPECT_TRUE(std::holds_alternative<N::ParamGestureEnd>(sink->seen.back().kind));
}

TEST_F(VantrelDeviceTest, LatencyOfActivationAndSettings) {
  // The latency is a sum of two parts: 62 samples that stay the same at every rate tested here,
  // and the limiter's look-ahead, which depends on the rate.
  EXPECT_EQ(device->settings_latency(), 62u + 1u);  // look-ahead 1 before any activation
  struct Case {
    double rate;
    std::uint32_t lookahead;
  };
  // The look-ahead matches half a millisecond in whole samples: 48000 * 0.0005 = 24, and 44100 *
  // 0.0005 = 22.05, which becomes 22.
  for (const Case c : {Case{44100, 22}, Case{48000, 24}, Case{96000, 48}, Case{192000, 96}}) {
    EXPECT_EQ(strict_ceiling::look_ahead_samples(c.rate), c.lookahead);
    EXPECT_EQ(activate_at(c.rate), 62u + c.lookahead) << c.rate;
    EXPECT_EQ(device->settings_latency(), 62u + c.lookahead);
  }
  // A rate that gives no usable length still yields one sample, so the look-ahead does not drop to
  // zero.
  EXPECT_EQ(strict_ceiling::look_ahead_samples(0.0), 1u);
  EXPECT_EQ(strict_ceiling::look_ahead_samples(std::numeric_limits<double>::quiet_NaN()), 1u);
  // The processor's own delay of its dry path agrees with the reported figure.
  auto active = core->activate({256, 48000.0, false});
  ASSERT_TRUE(active);
  // The framework hands out the processor by its base type. The cast gives access to
  // latency_samples(), and a null result would mean that another processor was built.
  auto* processor = dynamic_cast<processor::VantrelProcessor*>(active->processor.get());
  ASSERT_NE(processor, nullptr);
  EXPECT_EQ(processor->latency_samples(), active->latency);
  // The status follows the processor's life: 1 while it is active and 0 once it has been handed
  // back.
  EXPECT_EQ(device->telemetry()->status(), 1u);
  ASSERT_TRUE(core->deactivate(std::move(active->processor)));
  EXPECT_EQ(device->telemetry()->status(), 0u);
  EXPECT_FALSE(core->activate({256, 0.0, false}));  // a rate of 0 is refused

  // Factors outside the custom list count as 8, strict ceiling off drops the look-ahead.
  device->store()->set_oversampling_mode(params::OversamplingMode::Custom);
  // The store accepts 16 as it is. The substitution happens when the latency is worked out, which
  // is why the expected figure below is the one for factor 8.
  device->store()->set_custom_factor(16);
  device->store()->set_strict_ceiling_mode(vantrel_pro_core_device::params::StrictCeilingMode{0});
  const auto linear_without_limiter = [](std::uint32_t factor) {
    return processor::latency_for({factor, 8, true, false, params::StrictCeilingMode::Off}, 48000.0);
  };
  EXPECT_EQ(device->settings_latency(), linear_without_limiter(8));
  EXPECT_EQ(linear_without_limiter(1), 1u);  // the direct route's one sample of look-ahead
  // A factor between the supported steps counts as another one: 3 gives the same latency as 4.
  EXPECT_EQ(linear_without_limiter(3), linear_without_limiter(4));
  EXPECT_TRUE(sink->seen.empty());  // activation notifies nothing
}

TEST_F(VantrelDeviceTest, PhaseModeCommandNotifiesOnChange) {
  // The activation matters: the custom latency event is sent once the device has been active. The
  // oversampling test below skips this step and expects no such event.
  activate_at(48000.0);
  auto state = device->set_phase_mode("minimum_phase");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->value, "minimum_phase");
  // The order is fixed: the changed property first, then the latency for the host, then the custom
  // event.
  ASSERT_EQ(sink->seen.size(), 3u);
  EXPECT_EQ(std::get<N::CustomPropertyChanged>(sink->seen[0].kind).key, "vantrel.phase-mode");
  EXPECT_EQ(std::get<N::LatencyChanged>(sink->seen[1].kind).latency, device->settings_latency());
  EXPECT_TRUE(
      std::dynamic_pointer_cast<const LatencyChangedEvent>(std::get<N::CustomEvent>(sink->seen[2].kind).payload));
  sink->seen.clear();
  // Setting the current mode again succeeds but sends nothing. The mode name is matched with its
  // case, so "Minimum_Phase" is an error and equally silent.
  ASSERT_TRUE(device->set_phase_mode("minimum_phase"));
  EXPECT_EQ(device->set_phase_mode("Minimum_Phase").error().message, "Unknown phase mode: Minimum_Phase");
  EXPECT_TRUE(sink->seen.empty());
  EXPECT_EQ(saved().custom_properties.count("vantrel.phase-mode"), 1u);
}

TEST_F(VantrelDeviceTest, OversamplingCommand) {
  using Request = VantrelDeviceShared::OversamplingRequest;
  ASSERT_TRUE(device->set_oversampling(Request{"balanced", {}, {}, true, "limiter"}));
  EXPECT_EQ(sink->custom_property_keys(), std::vector<std::string>{"vantrel.oversampling"});
  EXPECT_EQ(sink->count<N::LatencyChanged>(), 1u);
  EXPECT_EQ(sink->count<N::CustomEvent>(), 0u);  // never activated
  // Balanced with these options leaves no key in the saved state. A restore without that key ends
  // in balanced as well, so nothing is lost.
  EXPECT_EQ(saved().custom_properties.count("vantrel.oversampling"), 0u);
  EXPECT_EQ(device->oversampling_edit_state().state.effective_factor, 4u);

  sink->seen.clear();
  ASSERT_TRUE(device->set_oversampling(Request{"balanced", 8, 8, true, "limiter"}));
  // Unlike the phase mode, this command announces its property on every accepted request. The
  // latency notification still needs a real change.
  EXPECT_EQ(sink->custom_property_keys(), std::vector<std::string>{"vantrel.oversampling"});  // also unchanged
  EXPECT_EQ(sink->count<N::LatencyChanged>(), 0u);
  sink->seen.clear();
  // Each row is valid up to the one field it tests, so the message shows which check refused it.
  const struct {
    Request request;
    const char* message;
  } refused[] = {
      {{"Balanced", {}, {}, {}, {}}, "Unknown oversampling mode: Balanced"},
      {{"custom", 4, {}, {}, {}}, "Unknown custom oversampling factor: 4"},
      {{"custom", 8, 7, {}, {}}, "Unknown IIR filter order: 7"},
      {{"custom", 8, 8, false, "soft"}, "Unknown strict ceiling mode: soft"},
  };
  for (const auto& r : refused) EXPECT_EQ(device->set_oversampling(r.request).error().message, r.message);
  // Three of the refused requests carried the valid mode "custom", yet the store still holds
  // balanced. The whole request is checked before any part of it is written.
  EXPECT_EQ(device->store()->oversampling_mode(), vantrel_pro_core_device::params::OversamplingMode{1});
  EXPECT_TRUE(sink->seen.empty());

  ASSERT_TRUE(device->set_oversampling(Request{"custom", 32, 12, false, "off"}));
  const auto edit = device->oversampling_edit_state().state;
  EXPECT_EQ(edit.mode, "custom");
  EXPECT_EQ(edit.effective_factor, 32u);
  EXPECT_EQ(edit.strict_ceiling, "off");
  const auto after = saved();
  // The value is stored as JSON text in bytes. The comparison is exact, so key order and spacing
  // count as part of the saved format.
  const auto& bytes = after.custom_properties.at("vantrel.oversampling");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"({"mode":"custom","custom_factor":32,"filter_order":12,"adaa_enabled":false,"strict_ceiling":"off"})");
}

// Both calls return true, the state now in force, but the second changes nothing and adds no
// notification.
TEST_F(VantrelDeviceTest, ClipBoundsLinkNotifiesOnce) {
  EXPECT_TRUE(device->set_clip_bounds_link(true));
  EXPECT_TRUE(device->set_clip_bounds_link(true));
  EXPECT_EQ(sink->custom_property_keys(), std::vector<std::string>{"vantrel.clip-bounds-link"});
  EXPECT_EQ(saved().custom_properties.count("vantrel.clip-bounds-link"), 1u);
}

TEST_F(VantrelDeviceTest, RestoreNotifiesValuesLatencyThenSnapshot) {
  // Without an earlier activation the custom latency event expected at index 4 would not be sent.
  activate_at(48000.0);
  cd::PersistentDeviceState state;
  state.version = 1;
  state.params = {{0, 0.5}, {5, 0.75}, {9, 2.0}};  // out of range is clamped
  // Link and meter scale are moved off their defaults first. Otherwise the checks below could not
  // tell a reset from a value that was left alone.
  ASSERT_TRUE(device->set_clip_bounds_link(true));
  ASSERT_TRUE(device->update_meter_scale(VantrelMeterScale::Lufs));
  sink->seen.clear();
  ASSERT_TRUE(core->load_state(state));

  // No metadata: everything back to the restore defaults, then the values.
  ASSERT_EQ(sink->seen.size(), 6u);
  // The three values arrive in the order of state.params, so index 1 is id 5 with 0.75, shown as
  // "-6.0 dB".
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::get<N::ParamValue>(sink->seen[i].kind).notify_host);
  EXPECT_EQ(std::get<N::ParamValue>(sink->seen[1].kind).text, "-6.0 dB");
  // A new instance reports 62 + 24 at this rate. The restore defaults differ from its settings and
  // give 59 + 24, and that change is what triggers the latency notification.
  EXPECT_EQ(std::get<N::LatencyChanged>(sink->seen[3].kind).latency, 59u + 24u);
  EXPECT_TRUE(
      std::dynamic_pointer_cast<const LatencyChangedEvent>(std::get<N::CustomEvent>(sink->seen[4].kind).payload));
  const auto snapshot =
      std::dynamic_pointer_cast<const ProjectStateSnapshot>(std::get<N::CustomEvent>(sink->seen[5].kind).payload);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->oversampling.state.mode, "balanced");
  EXPECT_EQ(snapshot->phase_mode.value, "linear_phase");
  EXPECT_EQ(snapshot->active_preset.preset_id, "initial-state");
  EXPECT_TRUE(snapshot->active_preset.dirty);
  EXPECT_FALSE(snapshot->clip_bounds_link);
  EXPECT_EQ(snapshot->meter_scale, VantrelMeterScale::Dbfs);
  EXPECT_EQ(device->param_value(9), 1.0);
  EXPECT_EQ(device->param_value(1), 24.0 / 36.0);
  // Settings reset by a restore are not announced key by key. The closing snapshot carries them
  // together.
  EXPECT_EQ(sink->custom_property_keys().size(), 0u);
}

TEST_F(VantrelDeviceTest, RefusedRestoreChangesNothing) {
  const auto before = saved();
  // Each state also sets id 0 to 0.1, away from its default. A restore that applied the values
  // before finding the bad part would then show up in saved().
  auto with = [](std::map<std::string, std::string> keys, std::uint32_t version = 1) {
    cd::PersistentDeviceState state;
    state.version = version;
    state.params = {{0, 0.1}};
    for (auto& [k, v] : keys) state.custom_properties[k] = std::vector<std::uint8_t>(v.begin(), v.end());
    return state;
  };
  const std::string meta = R"({"device_schema_version":4})";
  // The last case puts a valid meter scale beside a bad oversampling factor, so it also proves
  // that good keys are not applied when another one is refused.
  const struct {
    cd::PersistentDeviceState state;
    ErrorKind kind;
    const char* message;
  } cases[] = {
      {with({}, 2), ErrorKind::DataLoss, "unsupported plugin state format_version: 2"},
      {with({{"vantrel.state-meta", R"({"device_schema_version":3})"}}), ErrorKind::DataLoss,
       "Unsupported Vantrel device schema version: 3"},
      {with(
           {{"vantrel.state-meta", meta},
            {"vantrel.meter-scale", R"("lufs")"},
            {"vantrel.oversampling",
             R"({"mode":"quality","custom_factor":4,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"})"}}),
       ErrorKind::InvalidArgument, "Unknown custom oversampling factor: 4"},
  };
  for (const auto& c : cases) {
    auto result = core->load_state(c.state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(saved(), before);
  }
  // This has to follow the loop, because from here on save_state() fails too and saved() could no
  // longer be compared. Id 0 keeps 24/36 instead of 0.1, so a failed meter scale update stops the
  // restore before the parameters change.
  device->poison_meter_scale_for_testing();
  auto poisoned = core->load_state(with({{"vantrel.state-meta", meta}}));
  EXPECT_EQ(poisoned.error().message, "Failed to update meter scale");
  EXPECT_EQ(device->param_value(0), 24.0 / 36.0);
  EXPECT_TRUE(sink->seen.empty());
  EXPECT_EQ(device->save_state().error().message, "Failed to read meter scale");
}

TEST_F(VantrelDeviceTest, RestoredKeysRoundTrip) {
  cd::PersistentDeviceState state;
  state.version = 1;
  auto put = [&](std::string key, std::string value) {
    state.custom_properties[key] = std::vector<std::uint8_t>(value.begin(), value.end());
  };
  put("vantrel.state-meta", R"({"device_schema_version":4})");
  put("vantrel.meter-scale", R"("lufs")");
  // These are alternative spellings that loading accepts: a number for the mode and a boolean for
  // the strict ceiling. Saving writes the names, so 4 comes back as "ultra" and true as
  // "hard_clip", while the factor 256 comes back as 64.
  put("vantrel.oversampling",
      R"({"mode":4,"custom_factor":256,"filter_order":6,"adaa_enabled":true,"strict_ceiling":true})");
  put("vantrel.phase-mode", R"({"value":"minimum_phase"})");
  put("vantrel.clip-bounds-link", R"({"linked":true})");
  ASSERT_TRUE(core->load_state(state));
  const auto back = saved();
  const auto& os = back.custom_properties.at("vantrel.oversampling");
  EXPECT_EQ(std::string(os.begin(), os.end()),
            R"({"mode":"ultra","custom_factor":64,"filter_order":6,"adaa_enabled":true,"strict_ceiling":"hard_clip"})");
  EXPECT_EQ(device->read_meter_scale(), VantrelMeterScale::Lufs);
  EXPECT_TRUE(device->clip_bounds_linked());
  EXPECT_EQ(device->phase_mode_state().value, "minimum_phase");
  // Five properties went in and six come out, so the saved set is not just an echo of what was
  // loaded.
  EXPECT_EQ(back.custom_properties.size(), 6u);
}

// Blocks the test thread until the job has finished. The handle is taken by value and the lambda
// refers to it, which holds because block_on returns before the parameter is destroyed.
template <typename R>
R await(drovik_worker_pool::JobHandle<R> handle) {
  namespace async = foundation::async;
  return async::block_on(async::Future<R>(
      async::poll_fn([&](async::Context& context) { return drovik_worker_pool::await_job(handle, context); })));
}

// The files written by the commands, in the instance's file work, and read
// back by its jobs there.
using VantrelDeviceJobs = VantrelDeviceTest;

TEST_F(VantrelDeviceJobs, SettingsAndPresetFilesThroughThePool) {
  // Pointing APPDATA at the scratch folder keeps the settings file of this test away from the
  // user's own.
  const auto env = testing::fake_environment({{"APPDATA", scratch.path().string()}});
  // Waiting for the command to finish matters: the load job below must find the file already
  // written.
  ASSERT_EQ(foundation::async::block_on(set_meter_scale(device, VantrelMeterScale::Lufs)), VantrelMeterScale::Lufs);
  auto loaded = await(spawn_load_settings_job(device->file_jobs()));
  ASSERT_TRUE(loaded);
  // A default record with one field changed. Comparing whole records shows that the command left
  // the other settings at their defaults.
  vantrel_settings::VantrelGlobalSettings record;
  record.meter_scale = VantrelMeterScale::Lufs;
  EXPECT_EQ(*loaded, record);

  ASSERT_TRUE(foundation::async::block_on(save_user_preset(device, "Mine")));
  // The path must be the one given to the device in the fixture's constructor, since the job reads
  // the file it is told to read.
  const auto presets = await(spawn_load_user_presets_job(device->file_jobs(), scratch.path() / "user_presets.json",
                                                         device->user_presets()->product()))
                           .presets;
  ASSERT_TRUE(presets);
  ASSERT_EQ(presets->size(), 1u);
  EXPECT_EQ((*presets)[0].name, "Mine");
}

TEST_F(VantrelDeviceJobs, UnresolvedDataFolderFailsTheSettingsJobs) {
  // With no variables set, the settings folder cannot be found. Loading and saving both have to
  // report that as an error, instead of returning defaults or claiming success.
  const auto env = testing::fake_environment({});
  auto loaded = await(spawn_load_settings_job(device->file_jobs()));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ErrorKind::Internal);
  EXPECT_EQ(foundation::async::block_on(set_meter_scale(device, VantrelMeterScale::Lufs)).error().message,
            "The user settings directory cannot be resolved");
}

}  // namespace
}  // namespace vantrel_pro_core_device::vantrel_device
