/*
 * Tests the adapter that presents a core device to a plugin host. The first tests check the pure
 * conversions: parameter scales, errors and parameter descriptions. The rest drive a whole adapter
 * built by the fixture, acting as the host on one side and reading what the test device recorded
 * on the other. Much of it turns on one rule: the device keeps parameters in 0 to 1, while the
 * host sees stepped ones multiplied by their scale.
 */
#include "jelt_core_device/plugin_adapter.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "adapter_fixture.hpp"

namespace jelt_core_device::plugin_adapter {
namespace {

using testing::AdapterFixture;
using testing::TestCoreDevice;
using testing::TestDeviceModel;

// Copies the characters without a terminating zero, so an empty text gives an empty blob.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The scale is the highest step index: three names give 2 and a step_count of 4 gives 4. An empty
// name list counts as having no names and falls back to 1. size() counts just the entries whose
// scale differs from 1, hence 2 of the 4 parameters.
TEST(ParamScaleTest, ScalesFollowNamesThenSteps) {
  DeviceParamInfo names, steps, plain, empty_names;
  names.id = 1;
  names.value_names = std::vector<std::string>{"a", "b", "c"};
  steps.id = 2;
  steps.step_count = 4;
  plain.id = 3;
  empty_names.id = 4;
  empty_names.value_names = std::vector<std::string>{};
  const std::vector<DeviceParamInfo> infos{names, steps, plain, empty_names};
  const ParamScaleMap map(infos);
  EXPECT_EQ(map.scale(1), 2.0);
  EXPECT_EQ(map.scale(2), 4.0);
  EXPECT_EQ(map.scale(3), 1.0);
  EXPECT_EQ(map.scale(4), 1.0);
  EXPECT_EQ(map.size(), 2u);
}

// Checks that lookups agree for a list with widely spread ids and for a short list with close
// ones, as the two may be stored differently. Unlisted ids must be refused for both kinds of event
// and still yield a harmless scale of 1.
TEST(ParamScaleTest, EventsReachListedParametersAndModulationsOnlyModulatableOnes) {
  DeviceParamInfo steps, modulatable, plain, far, far_steps;
  steps.id = 2;
  steps.step_count = 4;
  steps.automation = AutomationKind::Modulatable;  // stepped: never modulated
  modulatable.id = 7;
  modulatable.automation = AutomationKind::Modulatable;
  plain.id = 0;
  far.id = 900000;  // ids far apart are searched, not indexed
  far.automation = AutomationKind::Modulatable;
  far_steps.id = 5000;
  far_steps.step_count = 2;
  const std::vector<DeviceParamInfo> infos{steps, modulatable, plain, far, far_steps};
  struct Case {
    std::uint32_t id;
    bool value, modulation;
    double scale;
  };
  // The second list holds just the first three entries, ids 2, 7 and 0. The same cases then run
  // against it, with far_listed switching the answers expected for 900000 and 5000.
  for (const std::vector<DeviceParamInfo>& listed :
       {infos, std::vector<DeviceParamInfo>(infos.begin(), infos.begin() + 3)}) {
    const ParamScaleMap map(listed);
    const bool far_listed = listed.size() > 3;
    // Ids 1, 8 and 4999 sit right beside listed ones, and UINT32_MAX is the largest possible id;
    // they would expose a lookup that is off by one or reads past its table.
    for (const Case c :
         {Case{2, true, false, 4.0}, Case{7, true, true, 1.0}, Case{0, true, false, 1.0}, Case{1, false, false, 1.0},
          Case{8, false, false, 1.0}, Case{900000, far_listed, far_listed, 1.0},
          Case{5000, far_listed, false, far_listed ? 2.0 : 1.0}, Case{4999, false, false, 1.0},
          Case{UINT32_MAX, false, false, 1.0}}) {
      EXPECT_EQ(map.takes(drovik_event::ParamEventKind::Value, c.id), c.value) << c.id;
      EXPECT_EQ(map.takes(drovik_event::ParamEventKind::Modulation, c.id), c.modulation) << c.id;
      EXPECT_EQ(map.scale(c.id), c.scale) << c.id;
      // Host to device is a division: for id 2 a host value of 2.0 becomes 2.0 / 4.0 = 0.5.
      EXPECT_EQ(map.to_device_value(c.id, 2.0), 2.0 / c.scale) << c.id;
    }
    // Ids 2 and 5000 have a scale other than 1; the short list keeps only id 2.
    EXPECT_EQ(map.size(), far_listed ? 2u : 1u);
  }
}

// InvalidArgument becomes invalid_parameter for both error types, whatever the text. For other
// kinds they differ: a CoreDeviceError is reduced to a fixed message, while a DeviceError keeps
// its own text without the plugin error having to own it.
TEST(ParamScaleTest, ErrorsConvertByKind) {
  EXPECT_EQ(to_plugin_error(CoreDeviceError{"bad id", ErrorKind::InvalidArgument}), PluginError::invalid_parameter());
  EXPECT_EQ(to_plugin_error(CoreDeviceError{"disk", ErrorKind::DataLoss}).display(), "core device operation failed");
  EXPECT_EQ(to_plugin_error(DeviceError{"Unknown parameter id", ErrorKind::InvalidArgument}),
            PluginError::invalid_parameter());
  const auto own = to_plugin_error(DeviceError{"block failed", ErrorKind::ResourceExhausted});
  EXPECT_EQ(own.display(), "block failed");
  EXPECT_FALSE(own.owns_text());
}

// A parameter with three names is shown as 0 to 2 and one with four steps as 0 to 4. Its default
// is scaled too, so a device default of 0.25 appears as 1.0.
TEST(ParamInfoTest, HostSeesScaledRangesAndFlags) {
  const auto infos = testing::make_param_infos();
  const auto choice = *to_param_info(infos[1]);
  EXPECT_EQ(choice.min_value, 0.0);
  EXPECT_EQ(choice.max_value, 2.0);
  EXPECT_EQ(choice.default_value, 0.0);
  EXPECT_TRUE(choice.flags.is_stepped);
  EXPECT_TRUE(choice.flags.is_enum);
  EXPECT_TRUE(choice.flags.is_automatable);

  const auto stepped = *to_param_info(infos[2]);
  EXPECT_EQ(stepped.max_value, 4.0);
  EXPECT_EQ(stepped.default_value, 1.0);
  EXPECT_TRUE(stepped.flags.is_stepped);
  EXPECT_FALSE(stepped.flags.is_enum);

  const auto modulatable = *to_param_info(infos[4]);
  EXPECT_TRUE(modulatable.flags.is_modulatable && modulatable.flags.is_automatable);
  const auto stepped_modulatable = *to_param_info(infos[7]);
  // Steps take away modulation but leave automation, matching what ParamScaleMap accepts for
  // events.
  EXPECT_FALSE(stepped_modulatable.flags.is_modulatable);
  EXPECT_TRUE(stepped_modulatable.flags.is_automatable);
  const auto read_only = *to_param_info(infos[5]);
  EXPECT_TRUE(read_only.flags.is_readonly);
  EXPECT_FALSE(read_only.flags.is_automatable);
  // No flag at all may be set here, so bits() is compared instead of single flags.
  EXPECT_EQ(to_param_info(infos[6])->flags.bits(), 0u);
  const auto bypass = *to_param_info(infos[9]);
  EXPECT_TRUE(bypass.flags.is_bypass && bypass.flags.is_automatable);
  EXPECT_EQ(bypass.module, "");

  // Covers both sides of the 0 to 1 range as well as NaN and infinity. NaN needs its own case
  // because every ordered comparison with it is false, which a plain range check can miss.
  for (double bad : {std::nan(""), -0.1, 1.5, std::numeric_limits<double>::infinity()}) {
    auto info = infos[0];
    info.default_value = bad;
    EXPECT_EQ(to_param_info(info).error(), PluginError::invalid_state()) << bad;
  }
}

// SetUp has already built an adapter when a test body starts. Changes to model reach that
// adapter's device, but whatever is read at creation needs another build() or create().
class AdapterTest : public AdapterFixture {};

// Both faults must be found when the adapter is created, before a host can ask for anything. The
// model is changed after SetUp so that the fixture's own adapter is built normally.
TEST_F(AdapterTest, RefusesDevicesItCannotDescribe) {
  model->param_count_override = 9;
  // A new sink, since the fixture's one already took its scales and would throw before the checks
  // under test could be seen.
  auto sink = notification_sink::CoreDeviceNotificationSink::create(testing::recording_context(calls));
  CoreDeviceParts parts;
  parts.sink = sink;
  auto mismatch = CoreDevicePluginAdapter::create(std::make_unique<TestCoreDevice>(model), std::move(parts));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), PluginError::invalid_state());

  // The count is put right first, so the next refusal can come only from the default of 2.0, which
  // lies outside 0 to 1.
  model->param_count_override.reset();
  model->infos()[3].default_value = 2.0;
  CoreDeviceParts again;
  again.sink = notification_sink::CoreDeviceNotificationSink::create(testing::recording_context(calls));
  auto bad_default = CoreDevicePluginAdapter::create(std::make_unique<TestCoreDevice>(model), std::move(again));
  ASSERT_FALSE(bad_default);
  EXPECT_EQ(bad_default.error(), PluginError::invalid_state());
}

// Reusing a sink is a programming mistake and not a device failure, so it surfaces as an exception
// instead of an error result.
TEST_F(AdapterTest, ASinkTakesItsScalesOnlyOnce) {
  CoreDeviceParts parts;
  parts.sink = sink;
  EXPECT_THROW(CoreDevicePluginAdapter::create(std::make_unique<TestCoreDevice>(model), std::move(parts)),
               std::logic_error);
}

// Parameter 1 has scale 2, so the device's 0.5 reads as 1.0 and that host value is shown as
// "Medium". Parameter 2 has scale 4, so the text "0.5", which the device reads in its own units,
// comes back as 2.0.
TEST_F(AdapterTest, ParamsConvertBetweenDeviceAndHostUnits) {
  auto params = adapter->params();
  ASSERT_EQ(params->count(), 10u);
  // Index 10 is one past the last of the ten parameters.
  EXPECT_FALSE(params->get_info(10));
  EXPECT_EQ(params->get_info(1)->name, "Mode");
  model->set_value(1, 0.5);
  EXPECT_EQ(*params->get_value(1), 1.0);
  EXPECT_EQ(*params->value_to_text(1, 1.0), "Medium");
  EXPECT_EQ(*params->text_to_value(2, "0.5"), 2.0);
  EXPECT_EQ(params->get_value(42).error(), PluginError::invalid_parameter());
  EXPECT_EQ(params->value_to_text(42, 0.0).error(), PluginError::invalid_parameter());
  // The id is known but the text is not a value, so the device's refusal arrives as the general
  // message and not as invalid_parameter.
  EXPECT_EQ(params->text_to_value(0, "loud").error().display(), "core device operation failed");
}

TEST_F(AdapterTest, StereoPortsAreDescribedFromTheDevice) {
  auto ports = adapter->audio_ports();
  ASSERT_EQ(ports->count(true), 1u);
  ASSERT_EQ(ports->count(false), 1u);
  const auto in = *ports->get(0, true);
  EXPECT_EQ(in.id, 1u);
  EXPECT_EQ(in.name, "Main In");
  EXPECT_EQ(in.channel_count, 2u);
  EXPECT_EQ(in.port_type, iface::AudioPortType::Stereo);
  EXPECT_TRUE(in.is_main && in.supports_64bits && in.requires_common_sample_size);
  EXPECT_FALSE(in.prefers_64bits);
  EXPECT_FALSE(in.in_place_pair);
  EXPECT_EQ(ports->get(0, false)->name, "Main Out");
  // Opened before the failing call so that it sees the line this call logs.
  foundation::log::LogCapture capture;
  EXPECT_FALSE(ports->get(1, true));
  EXPECT_TRUE(capture.contains("failed to get audio port 1 (is_input=Input): no port 1"));

  auto notes = adapter->note_ports();
  EXPECT_EQ(notes->count(true), 0u);
  EXPECT_FALSE(notes->get(0, true));
}

// With ports in just one direction, the adapter adds a bus on the other side with the same channel
// count, two here, so the host counts one port each way. The last row has ports on both sides and
// expects no addition.
TEST_F(AdapterTest, DummyBusesMirrorTheOtherDirection) {
  const struct {
    std::uint32_t inputs, outputs;
    bool dummy_in, dummy_out;
    const char* log;
  } cases[] = {
      {0, 1, true, false, "jelt_core_device: added dummy input bus for output-only sync_device::Device (channels=2)"},
      {1, 0, false, true, "jelt_core_device: added dummy output bus for input-only sync_device::Device (channels=2)"},
      {1, 1, false, false, nullptr},
  };
  for (const auto& c : cases) {
    // Opened before build() so that it also covers what is logged while the adapter is created.
    foundation::log::LogCapture capture;
    // A fresh model for each row keeps port settings from carrying over; build() then replaces the
    // fixture's device, sink and adapter.
    model = std::make_shared<TestDeviceModel>();
    model->input_ports = c.inputs;
    model->output_ports = c.outputs;
    build();
    auto ports = adapter->audio_ports();
    EXPECT_EQ(ports->count(true), 1u);
    EXPECT_EQ(ports->count(false), 1u);
    if (c.dummy_in) {
      const auto in = *ports->get(0, true);
      EXPECT_EQ(in.name, "In");
      EXPECT_EQ(in.channel_count, 2u);
      EXPECT_EQ(in.port_type, iface::AudioPortType::Stereo);
    }
    if (c.dummy_out) {
      EXPECT_EQ(ports->get(0, false)->name, "Out");
    }
    if (c.log) {
      EXPECT_TRUE(capture.contains(c.log)) << c.log;
    }
  }
}

TEST_F(AdapterTest, ConfigurablePortsAskTheDeviceOnlyForExistingPorts) {
  auto configurable = adapter->configurable_audio_ports();
  // Asks for input port 1, while the device has just port 0. The adapter turns it down itself,
  // which the empty device->configured below confirms.
  const iface::AudioPortConfigurationRequest missing{1, 2, iface::AudioPortType::Stereo, true};
  EXPECT_FALSE(configurable->can_apply_configuration(std::span(&missing, 1)));
  EXPECT_EQ(configurable->apply_configuration(std::span(&missing, 1)).error(), PluginError::invalid_state());
  EXPECT_TRUE(device->configured.empty());

  const iface::AudioPortConfigurationRequest mono[] = {{0, 1, iface::AudioPortType::Mono, true},
                                                       {0, 1, iface::AudioPortType::Mono, false}};
  // Makes the input mono and leaves the output stereo. The port exists, so this request is the
  // device's to refuse, and applying it gives the general message instead of invalid_state.
  const iface::AudioPortConfigurationRequest uneven[] = {{0, 1, iface::AudioPortType::Mono, true}};
  EXPECT_TRUE(configurable->can_apply_configuration(mono));
  EXPECT_FALSE(configurable->can_apply_configuration(uneven));
  EXPECT_EQ(configurable->apply_configuration(uneven).error().display(), "core device operation failed");
  ASSERT_TRUE(configurable->apply_configuration(mono));
  // The port description follows the new layout on the same adapter, with no rebuild.
  EXPECT_EQ(adapter->audio_ports()->get(0, true)->port_type, iface::AudioPortType::Mono);
}

// The first activation brings in the device's latency of 64. The second finds the same number and
// so reports no change, and the value stays readable after the adapter is deactivated.
TEST_F(AdapterTest, ActivationExchangesTheLatency) {
  auto first = activate();
  ASSERT_TRUE(first);
  EXPECT_EQ(adapter->latency()->get(), 64u);
  ASSERT_TRUE(adapter->deactivate(std::move(first)));

  iface::ActivateConfig config;
  config.max_frames = 128;
  config.sample_rate = 44100.0;
  auto again = adapter->activate(std::move(config), std::move(*adapter->create_inactive_processor()));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->latency_changed);
  // The second activation uses a block size and sample rate unlike the fixture's, which shows that
  // each config reaches the device and is not remembered from the first.
  EXPECT_EQ(device->activations.back().max_frames, 128u);
  EXPECT_EQ(device->activations.back().sample_rate, 44100.0);
  EXPECT_FALSE(device->activations.back().offline);
  ASSERT_TRUE(adapter->deactivate(std::move(again->processor)));
  EXPECT_EQ(device->deactivations, 2);
  EXPECT_EQ(adapter->latency()->get(), 64u);
}

// Uses an adapter that has never been active, so the device's latency is news to it and must be
// flagged.
TEST_F(AdapterTest, FirstActivationReportsAChangedLatency) {
  iface::ActivateConfig config;
  config.max_frames = 64;
  auto result = adapter->activate(std::move(config), std::move(*adapter->create_inactive_processor()));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->latency_changed);
}

// Besides converting the error, a failed activation must leave the adapter inactive. Asking for
// Offline tests this, since switching modes while active would be refused with requires_inactive.
TEST_F(AdapterTest, FailedActivationConvertsTheError) {
  device->fail_activation = true;
  iface::ActivateConfig config;
  config.max_frames = 64;
  auto result = adapter->activate(std::move(config), std::move(*adapter->create_inactive_processor()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "core device operation failed");
  // Not active: any render mode may be requested.
  EXPECT_TRUE(adapter->render()->set(iface::RenderMode::Offline));
}

TEST_F(AdapterTest, RenderModeChangesOnlyWhileInactive) {
  auto render = adapter->render();
  EXPECT_FALSE(render->has_hard_realtime_requirement());
  auto active = activate();
  EXPECT_EQ(render->set(iface::RenderMode::Offline).error(), PluginError::requires_inactive());
  // Asking for the mode already in use succeeds even while active; only a change is refused.
  EXPECT_TRUE(render->set(iface::RenderMode::Realtime));
  ASSERT_TRUE(adapter->deactivate(std::move(active)));
  EXPECT_TRUE(render->set(iface::RenderMode::Offline));
  // The mode set while inactive takes effect at the next activation. The two checks after it
  // repeat the earlier pair with the modes swapped.
  active = activate();
  EXPECT_TRUE(device->activations.back().offline);
  EXPECT_TRUE(render->set(iface::RenderMode::Offline));
  EXPECT_EQ(render->set(iface::RenderMode::Realtime).error(), PluginError::requires_inactive());
}

// A processor of another type can reach deactivate through the common interface. It must be turned
// down before the device is touched, so the count of deactivations stays at 0.
TEST_F(AdapterTest, DeactivateRefusesForeignProcessors) {
  struct Foreign final : iface::ActiveProcessor {
    // The any holds a Foreign*, so a cast to another processor type finds nothing.
    std::any as_any() noexcept override { return this; }
    void reset() override {}
    iface::PluginResult<iface::ProcessStatus> process(iface::ProcessContext&) override { return {}; }
    iface::PluginStatus flush_params(const iface::InputEvents&, iface::OutputEvents&) override { return {}; }
  };
  EXPECT_EQ(adapter->deactivate(std::make_unique<Foreign>()).error(), PluginError::invalid_state());
  EXPECT_EQ(device->deactivations, 0);
}

TEST_F(AdapterTest, TailAndDestroy) {
  EXPECT_EQ(adapter->tail()->get(), 0u);
  model->tail_answer = std::uint32_t{480};
  EXPECT_EQ(adapter->tail()->get(), 480u);
  model->tail_answer = TailInfinite{};
  // An infinite tail is expressed as the largest 32-bit value.
  EXPECT_EQ(adapter->tail()->get(), 4294967295u);
  // build() fills in just parts.sink, so there is no editor to return.
  EXPECT_FALSE(adapter->gui());
  adapter->destroy();
  EXPECT_EQ(device->destroyed, 1);
}

// Values are saved as the bits of the double, which keeps them exact. Negative zero shows this
// best: only its sign bit is set, giving 2^63 = 9223372036854775808 in the text.
TEST_F(AdapterTest, StateRoundTripsThroughTheDevice) {
  model->set_value(0, -0.0);
  model->set_value(2, 0.75);
  auto saved = adapter->state()->save();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->completion);
  const auto text = std::string(saved->bytes.begin(), saved->bytes.end());
  EXPECT_TRUE(text.starts_with(
      R"({"format_version":1,"device_state_version":1,"params":[{"param_id":0,"value_bits":9223372036854775808},)"))
      << text;
  ASSERT_TRUE(adapter->state()->load(saved->bytes));
  ASSERT_EQ(device->loaded.size(), 1u);
  const auto expected = *model->save_state();
  EXPECT_EQ(device->loaded[0].custom_properties, expected.custom_properties);
  // Compares bits, because -0.0 == 0.0 is true and would hide a lost sign.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(device->loaded[0].params.at(0)), std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_EQ(device->loaded[0].params.at(2), 0.75);

  model->save_failure = CoreDeviceError{"Failed to save phase mode", ErrorKind::DataLoss};
  EXPECT_EQ(adapter->state()->save().error().display(), "core device operation failed");
}

// Every blob must be refused before the device is given anything. The rows cover empty input, a
// newer format version, a value of the wrong type, a failure passed on with the general message,
// and an entry for an unknown parameter.
TEST_F(AdapterTest, StateLoadChecksTheWholeBlobFirst) {
  // In the last row the first entry is good: 4598175219545276416 is the bit pattern of 0.25 for
  // parameter 0. The entry for id 12 must still sink the whole load, not just its own value.
  const struct {
    const char* blob;
    std::optional<PluginError> error;
  } cases[] = {
      {"", PluginError::invalid_state()},
      {R"({"format_version":2,"device_state_version":1,"params":[]})", PluginError::invalid_state()},
      {R"({"format_version":1,"params":[{"param_id":0,"value":"0.25"}]})", PluginError::invalid_state()},
      {R"({"format_version":7,"params":[{"param_id":0,"value":0.25}]})",
       PluginError::static_message("core device operation failed")},
      {R"({"format_version":1,"device_state_version":1,"params":[[0,4598175219545276416],[12,0]]})",
       PluginError::invalid_parameter()},
  };
  for (const auto& c : cases) {
    auto status = adapter->state()->load(bytes(c.blob));
    ASSERT_FALSE(status) << c.blob;
    EXPECT_EQ(status.error(), *c.error) << c.blob;
  }
  EXPECT_TRUE(device->loaded.empty());
  // Still the starting value, so the good entry from the last row was not applied on its own.
  EXPECT_EQ(*model->param_value(0), 0.5);
}

// JSON has no way to write NaN or infinity as numbers, but their bit patterns are ordinary
// integers, so a well-formed blob can carry them. The adapter swaps these for the parameter's
// default and passes finite values on, even outside 0 to 1.
TEST_F(AdapterTest, StateValuesThatAreNotFiniteTakeTheDefault) {
  // 0: NaN, 2: 1.5 (the device clamps it), 3: -inf, 4: 0.25 (kept)
  const auto blob = fmt::format(
      R"({{"format_version":1,"device_state_version":1,"params":[[0,{}],[2,{}],[3,{}],[4,{}]]}})",
      std::bit_cast<std::uint64_t>(std::nan("")), std::bit_cast<std::uint64_t>(1.5),
      std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity()), std::bit_cast<std::uint64_t>(0.25));
  ASSERT_TRUE(adapter->state()->load(bytes(blob)));
  ASSERT_EQ(device->loaded.size(), 1u);
  const auto& params = device->loaded[0].params;
  EXPECT_EQ(params.at(0), 0.5);
  EXPECT_EQ(params.at(2), 1.5);
  EXPECT_EQ(params.at(3), 1.0);
  EXPECT_EQ(params.at(4), 0.25);
}

// A flush while inactive divides host values by their scale: 1.0 for parameter 1 becomes 0.5, and
// 0.3 for parameter 0 is unchanged. The modulation event between them causes no set call, as the
// recorded list shows.
TEST_F(AdapterTest, InactiveFlushWritesScaledValuesAndKeepsTheFirstError) {
  jelt_clap_adapter::testing::FakeInputEvents input;
  jelt_clap_adapter::testing::FakeOutputEvents output;
  input.add(jelt_clap_adapter::testing::param_value_event(0, 1, 1.0));
  input.add(jelt_clap_adapter::testing::param_mod_event(0, 0, 0.3));
  input.add(jelt_clap_adapter::testing::param_value_event(1, 0, 0.3));
  // Queued before the flush, which writes it out; this is the single event counted in output.
  sink->notify({notification_sink::DeviceNotification::ParamGestureBegin{0}});
  auto inactive = std::move(*adapter->create_inactive_processor());
  iface::OutputEvents host_output(output.list());
  ASSERT_TRUE(inactive->flush_params(iface::InputEvents::from_raw(input.list()), host_output));
  EXPECT_EQ(model->set_calls, (std::vector<std::pair<std::uint32_t, double>>{{1, 0.5}, {0, 0.3}}));
  EXPECT_EQ(output.size(), 1u);

  jelt_clap_adapter::testing::FakeInputEvents bad;
  // The unknown id comes first and supplies the returned error, but the loop goes on: the next
  // event still sets parameter 2 to 4.0 / 4 = 1.0.
  bad.add(jelt_clap_adapter::testing::param_value_event(0, 40, 1.0));
  bad.add(jelt_clap_adapter::testing::param_value_event(0, 2, 4.0));
  sink->notify({notification_sink::DeviceNotification::ParamGestureEnd{0}});
  EXPECT_EQ(inactive->flush_params(iface::InputEvents::from_raw(bad.list()), host_output).error(),
            PluginError::invalid_parameter());
  EXPECT_EQ(*model->param_value(2), 1.0);
  // The count has not moved, so a flush that ends in an error does not write the waiting gesture
  // end.
  EXPECT_EQ(output.size(), 1u);
}

}  // namespace
}  // namespace jelt_core_device::plugin_adapter
