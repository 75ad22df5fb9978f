/*
 * Feeds device notifications to the sink and checks the two ways they leave it. Parameter values
 * and gestures wait in an output queue until drain writes them to a CLAP event list, whereas
 * restart, latency and property changes call the host directly. The host is a recorder that hands
 * back its calls as strings and forgets them when they are taken. Latency changes also pass
 * through the sink's latency cell, whose earlier activate, settle, read and deactivate calls
 * decide whether the host is asked for a restart. The last test covers a host in which restart
 * requests are held back.
 */
#include "jelt_core_device/notification_sink.hpp"

#include <gtest/gtest.h>

#include "adapter_fixture.hpp"

namespace jelt_core_device::notification_sink {
namespace {

using jelt_clap_adapter::testing::FakeOutputEvents;
using testing::HostCalls;
using N = DeviceNotification;
namespace iface = jelt_clap_adapter::plugin_interface;

// The members build on each other in this order: the sink records into calls, and host_output
// wraps the list owned by output.
class NotificationSinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<HostCalls> calls = std::make_shared<HostCalls>();
  std::shared_ptr<CoreDeviceNotificationSink> sink =
      CoreDeviceNotificationSink::create(testing::recording_context(calls));
  FakeOutputEvents output;
  iface::OutputEvents host_output{output.list()};
};

TEST_F(NotificationSinkTest, ValuesAndGesturesAreQueuedAndFlushRequested) {
  DeviceParamInfo choice;
  choice.id = 4;
  // Three names make the plain values 0, 1 and 2, so the normalized 0.5 sent below is expected to
  // come out as 1.0.
  choice.value_names = std::vector<std::string>{"a", "b", "c"};
  ASSERT_TRUE(sink->set_scales(std::make_shared<const ParamScaleMap>(std::span(&choice, 1))));
  // The scales can be set once. The second map is refused and the first stays in use, as the
  // converted value below confirms.
  EXPECT_FALSE(sink->set_scales(std::make_shared<const ParamScaleMap>()));

  sink->notify({N::ParamGestureBegin{4}});
  sink->notify({N::ParamValue{"b", std::nullopt, 0.5, 4, true}});
  // With its last field false, this value is neither queued nor announced: four notifications give
  // three flush requests and three events.
  sink->notify({N::ParamValue{"x", std::nullopt, 0.25, 4, false}});
  sink->notify({N::ParamGestureEnd{4}});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"request_flush", "request_flush", "request_flush"}));

  sink->output_queue()->drain(host_output);
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output.header(0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(output.header(2).type, CLAP_EVENT_PARAM_GESTURE_END);
  const auto value = output.at<clap_event_param_value_t>(1);
  EXPECT_EQ(value.header.time, 0u);
  EXPECT_EQ(value.param_id, 4u);
  EXPECT_EQ(value.value, 1.0);
  // In CLAP, -1 in the note, port, channel and key fields matches anything, so the value applies
  // to the parameter as a whole and not to one voice.
  EXPECT_EQ(value.note_id, -1);
  EXPECT_EQ(value.port_index, -1);
  EXPECT_EQ(value.channel, -1);
  EXPECT_EQ(value.key, -1);
}

// Without scales there is nothing to convert with, so the normalized 0.5 goes out as it is.
TEST_F(NotificationSinkTest, ValuesBeforeTheScalesAreSetPassUnchanged) {
  sink->notify({N::ParamValue{"", std::nullopt, 0.5, 4, true}});
  sink->output_queue()->drain(host_output);
  EXPECT_EQ(output.at<clap_event_param_value_t>(0).value, 0.5);
}

TEST_F(NotificationSinkTest, OtherKindsCallTheHostDirectly) {
  // Activating and then settling puts the cell in the state where the host may already rely on 10,
  // so the change to 77 below has to ask for a restart.
  sink->latency_cell().activate(10);
  sink->latency_cell().settle();
  sink->notify({N::RestartRequested{}});
  sink->notify({N::LatencyChanged{77}});
  sink->notify({N::CustomPropertyChanged{"test.meter-scale"}});
  // A custom event has no host call of its own; it leaves no entry in the recorded calls and, with
  // its null payload, does no harm.
  sink->notify({N::CustomEvent{nullptr}});
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"request_restart", "request_latency_change(77)", "mark_dirty"}));
  EXPECT_EQ(sink->latency_cell().read_by_host(), 10u);  // as latency.get answers
  EXPECT_EQ(sink->output_queue()->pending(), 0u);
}

TEST_F(NotificationSinkTest, ALatencyChangeAsksForARestartOnlyWhenAHostMayHoldTheLatency) {
  struct Case {
    const char* name;
    void (*before)(LatencyCell&);
    bool restart;
    // When no restart is asked for, an active cell takes 77 at once, while an inactive one keeps
    // what it had: 0 if never activated, 10 after a deactivation. When a restart is asked for, the
    // old latency stays.
    std::uint32_t read;  // what latency.get answers after the change
  };
  const Case cases[] = {
      {"never activated", [](LatencyCell&) {}, false, 0},
      {"activated, the host has not asked", [](LatencyCell& c) { c.activate(10); }, false, 77},
      {"the host asked", [](LatencyCell& c) { c.activate(10), c.read_by_host(); }, true, 10},
      {"a block went through", [](LatencyCell& c) { c.activate(10), c.settle(); }, true, 10},
      {"deactivated", [](LatencyCell& c) { c.activate(10), c.deactivate(); }, false, 10},
      // No announcement: a host that learned the latency in the last activation still holds it.
      {"activated again with the same latency after a block",
       [](LatencyCell& c) { c.activate(10), c.settle(), c.deactivate(), c.activate(10); }, true, 10},
      {"activated again with the same latency, never asked",
       [](LatencyCell& c) { c.activate(10), c.deactivate(), c.activate(10); }, false, 77},
      {"activated again with another latency", [](LatencyCell& c) { c.activate(10), c.deactivate(), c.activate(20); },
       false, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new sink because the cell remembers earlier activations. The recorder can
    // be shared, since take empties it.
    auto fresh = CoreDeviceNotificationSink::create(testing::recording_context(calls));
    c.before(fresh->latency_cell());
    fresh->notify({N::LatencyChanged{77}});
    EXPECT_EQ(calls->take(),
              c.restart ? std::vector<std::string>{"request_latency_change(77)"} : std::vector<std::string>{});
    // Comes after the notification on purpose: reading counts as the host asking, which would turn
    // a case without a restart into one with it.
    EXPECT_EQ(fresh->latency_cell().read_by_host(), c.read);
  }
}

TEST_F(NotificationSinkTest, BusyDrainLeavesEventsForTheNext) {
  auto& queue = *sink->output_queue();
  for (std::uint32_t id = 0; id < 3; ++id) sink->notify({N::ParamGestureBegin{id}});
  // Holds the queue as another user would. The drain on this same thread must give up rather than
  // wait, or the test would hang, and the three events stay queued in order.
  ASSERT_TRUE(queue.try_hold_for_tests());
  queue.drain(host_output);
  EXPECT_EQ(output.size(), 0u);
  queue.release_for_tests();
  queue.drain(host_output);
  ASSERT_EQ(output.size(), 3u);
  for (std::uint32_t id = 0; id < 3; ++id) EXPECT_EQ(output.at<clap_event_param_gesture_t>(id).param_id, id);
}

TEST_F(NotificationSinkTest, RefusedEventStaysAtTheFront) {
  auto& queue = *sink->output_queue();
  for (std::uint32_t id = 0; id < 3; ++id) sink->notify({N::ParamGestureBegin{id}});
  // The list takes one event and refuses the next. The refused event must remain queued, so that
  // the second drain continues with id 1 and nothing is lost, repeated or reordered.
  output.accept_only(1);
  queue.drain(host_output);
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(queue.pending(), 2u);
  output.accept_only(std::nullopt);
  queue.drain(host_output);
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output.at<clap_event_param_gesture_t>(1).param_id, 1u);
  EXPECT_EQ(output.at<clap_event_param_gesture_t>(2).param_id, 2u);
}

TEST_F(NotificationSinkTest, QueueGrowsPastItsFirstCapacityInOrder) {
  const std::uint32_t count = ParamOutputQueue::kInitialCapacity * 2 + 3;
  FakeOutputEvents big(count);
  // A first round of five is queued and drained so that the queue is no longer fresh when it has
  // to grow. The second round then queues 2 * kInitialCapacity - 2 events at once.
  for (std::uint32_t id = 0; id < 5; ++id) sink->notify({N::ParamGestureEnd{id}});
  sink->output_queue()->drain(iface::OutputEvents(big.list()));
  for (std::uint32_t id = 5; id < count; ++id) sink->notify({N::ParamGestureEnd{id}});
  sink->output_queue()->drain(iface::OutputEvents(big.list()));
  ASSERT_EQ(big.size(), count);
  for (std::uint32_t id = 0; id < count; ++id) ASSERT_EQ(big.at<clap_event_param_gesture_t>(id).param_id, id);
}

}  // namespace
}  // namespace jelt_core_device::notification_sink

namespace jelt_core_device::notification_sink {
namespace {

TEST(NotificationSinkLunaTest, VstInLunaHoldsBackRestartsOnly) {
  foundation::log::LogCapture capture;
  auto calls = std::make_shared<testing::HostCalls>();
  auto context = testing::recording_context(calls);
  auto identity = std::make_shared<jelt_quor_gui::host_identity::HostIdentity>();
  // The combination under test is this process name on Windows with the VST3 format.
  identity->os = "windows";
  identity->host.process_name = "LUNA.exe";
  identity->format = jelt_quor_gui::host_identity::PluginFormat::vst3;
  context.host = identity;
  auto sink = CoreDeviceNotificationSink::create(context);
  // This sink was never activated, a state in which a latency change asks for nothing in the table
  // test above either. The restart request that follows is therefore the one that shows the
  // holding back.
  sink->notify({DeviceNotification::LatencyChanged{32}});
  sink->notify({DeviceNotification::RestartRequested{}});
  sink->notify({DeviceNotification::CustomPropertyChanged{"k"}});
  // Marking the project dirty still gets through, so it is restart requests that are stopped and
  // not host calls in general.
  EXPECT_EQ(calls->take(), (std::vector<std::string>{"mark_dirty"}));
  const auto records = capture.records();
  EXPECT_EQ(
      std::count_if(records.begin(), records.end(),
                    [](const auto& r) { return r.message.starts_with("Suppressed a LUNA VST3 restart request"); }),
      1);
}

}  // namespace
}  // namespace jelt_core_device::notification_sink
