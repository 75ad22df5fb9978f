// The test device plugged in as a product and driven through the plug-in's C
// interface by the fake host.
#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"
#include "test_support/realtime_counters.hpp"

namespace jelt_core_device::testing {

namespace {

namespace abi = jelt_clap_adapter::abi;
namespace fake = jelt_clap_adapter::testing;
using notification_sink::DeviceNotification;

// The factory's descriptor and the fixture's create call share this constant. With different ids
// the fixture would be asking for a plug-in the factory does not describe.
constexpr const char* kPluginId = "com.example.core-device";

// Builds the one test plug-in and keeps hold of its model, device and sink. The tests drive the
// plug-in through C calls but need these handles to queue notes, send notifications and read what
// the device recorded.
class DeviceFactory final : public iface::ProductFactory {
 public:
  std::uint32_t plugin_count() override { return 1; }
  std::optional<iface::PluginDescriptor> descriptor(std::uint32_t index) override {
    if (index != 0) return std::nullopt;
    static constexpr std::array<jelt_clap_adapter::descriptor::PluginFeature, 1> kFeatures = {
        jelt_clap_adapter::descriptor::PluginFeature::AudioEffect};
    iface::PluginDescriptor d;
    d.id = kPluginId;
    d.name = "Core Device Test";
    d.vendor = "Example";
    d.url = "https://example.com/";
    d.manual_url = "https://example.com/manual";
    d.support_url = "https://example.com/support";
    d.version = "1.0.0";
    d.description = "Core device framework test";
    d.features = kFeatures;
    return d;
  }
  // The raw device pointer has to be taken before the unique_ptr moves into the adapter. The sink
  // is shared instead: the adapter gets one reference and the factory keeps another for the test
  // to notify through. The requested id is ignored, as there is a single product.
  std::unique_ptr<iface::PluginCore> create_plugin_core(std::string_view, iface::PluginCreateContext context) override {
    auto owned = std::make_unique<TestCoreDevice>(model);
    device = owned.get();
    sink = notification_sink::CoreDeviceNotificationSink::create(context);
    plugin_adapter::CoreDeviceParts parts;
    parts.sink = sink;
    // True only when a host identity is present and its format is not VST3; a context without a
    // host gives false.
    parts.not_vst3 = context.host && context.host->format != jelt_quor_gui::host_identity::PluginFormat::vst3;
    auto adapter = plugin_adapter::CoreDevicePluginAdapter::create(std::move(owned), std::move(parts));
    if (!adapter) return nullptr;
    return std::move(*adapter);
  }

  std::shared_ptr<TestDeviceModel> model = std::make_shared<TestDeviceModel>();
  // Non-owning. The object belongs to the adapter, so use this only between a successful SetUp and
  // the destroy call in TearDown.
  TestCoreDevice* device = nullptr;
  std::shared_ptr<notification_sink::CoreDeviceNotificationSink> sink;
};

class DeviceHooks final : public iface::EntryHooks {
 public:
  const iface::EntryInfo* entry_info() override { return &info_; }
  iface::PluginStatus on_entry_init(std::optional<std::string_view>) override { return {}; }
  void on_entry_deinit() override {}
  void on_main_thread_attached() override {}
  void on_main_thread_detached() override {}
  iface::ProductFactory* plugin_factory() override { return &factory; }
  DeviceFactory factory;

 private:
  iface::EntryInfo info_{{}, "Core Device Test"};
};

// Creates and initialises the plug-in the way a host would, then destroys it after the test. The
// entry state is built from the hooks, so hooks must be declared before it and outlive it.
class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = entry.tables().plugin_factory;
    // The factory table was copied into the fixture, so create_plugin is set on that copy, and the
    // same copy is passed as the call's factory argument.
    factory_.factory.create_plugin = abi::create_plugin;
    plugin = factory_.factory.create_plugin(&factory_.factory, host.host(), kPluginId);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
  }
  void TearDown() override {
    // TearDown also runs when SetUp stops at a failed assertion, so plugin may still be null here.
    if (plugin) plugin->destroy(plugin);
  }

  DeviceFactory& product() { return hooks.factory; }

  DeviceHooks hooks;
  abi::EntryState entry{hooks};
  abi::FactoryWithEntry<clap_plugin_factory_t> factory_{};
  fake::FakeHost host;
  const clap_plugin_t* plugin = nullptr;
};

TEST_F(FakeHostTest, ActivationProcessingAndFlushesRunThroughTheAdapter) {
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
  EXPECT_EQ(host.count("latency.changed"), 0u);  // a first activation announces nothing
  EXPECT_EQ(product().device->activations.back().max_frames, 256u);
  ASSERT_TRUE(plugin->start_processing(plugin));

  product().device->notes->push_back(drovik_event::NoteOutputEvent{});
  fake::FakeBlock block(128, {2}, {2}, false);
  block.inputs.fill(0.25);
  fake::FakeInputEvents input;
  input.add(fake::param_value_event(0, 1, 2.0));
  // The transport event at frame 32 splits the 128-frame block, so the device sees one call for
  // frames 0 to 31 and a second starting at offset 32.
  input.add(fake::transport_event(32, 120.0, 0.0, 0.0));
  fake::FakeOutputEvents output(64, 4096);
  // The sink takes normalized values: 0.5 for parameter 2 leaves as the plain value 2.0. The
  // opposite happens to the input event, where plain 2.0 for parameter 1 reaches the device as
  // 1.0.
  product().sink->notify({DeviceNotification::ParamValue{"", std::nullopt, 0.5, 2, true}});
  EXPECT_EQ(host.count("params.request_flush"), 1u);

  EXPECT_EQ(plugin->process(plugin, block.bind(input.list(), output.list())), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  const auto& log = *product().device->log;
  ASSERT_EQ(log.count, 2u);
  EXPECT_EQ(log.calls[0].length, 32u);
  EXPECT_EQ(log.calls[1].offset, 32u);
  EXPECT_EQ(std::get<drovik_event::DeviceParamEvent>(log.calls[0].first_event.body).value, 1.0);
  // Checking the last frame of the second channel shows that the second sub-block was written
  // right to its end.
  EXPECT_EQ(block.outputs.channel32(0, 1)[127], 0.5f);
  ASSERT_EQ(output.size(), 3u);  // one note per sub-block, then the queued value
  EXPECT_EQ(output.header(1).time, 32u);
  EXPECT_EQ(output.at<clap_event_param_value_t>(2).value, 2.0);

  // Steady state through the C callback allocates nothing.
  for (int i = 0; i < 3; ++i) {
    output.clear();
    test_support::RealtimeCounters counters;
    const auto status = plugin->process(plugin, block.bind(input.list(), output.list()));
    // Counting stops before the expectations run, so that allocations made by the test framework
    // cannot be charged to process.
    const std::size_t allocations = counters.stop().allocations;
    EXPECT_EQ(status, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_EQ(allocations, 0u);
  }

  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  EXPECT_EQ(product().device->deactivations, 1);

  // Inactive flush writes straight into the device.
  const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  fake::FakeInputEvents flush;
  flush.add(fake::param_value_event(0, 2, 4.0));
  params->flush(plugin, flush.list(), output.list());
  // Plain 4.0 is the top of parameter 2's range, so the model holds 1.0. This agrees with the 0.5
  // to 2.0 conversion above.
  EXPECT_EQ(*product().model->param_value(2), 1.0);
}

}  // namespace
}  // namespace jelt_core_device::testing
