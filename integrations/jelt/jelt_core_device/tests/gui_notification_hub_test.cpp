/*
 * Drives the GUI notification hub with fake pages and checks which JSON messages they receive.
 * Device notifications enter through the sink that is created together with the hub, while
 * parameter snapshots are pulled from a device by param_snapshot_tick, one call per tick; both go
 * to the subscribers of device events. Backend errors use a second list with its own subscribe
 * call and wait in a queue while nobody listens. A page counts as connected for as long as its
 * liveness object exists. Problems inside the hub show up as returned errors, as backend errors or
 * as log lines caught by the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include "foundation/log_capture.hpp"
#include "jelt_core_device/gui_notification_hub.hpp"
#include "test_device.hpp"

namespace jelt_core_device::gui_notification_hub {
namespace {

using Notification = DeviceNotification;

// A page: a liveness object and the messages its channel received.
struct Page {
  // Stands for the page's connection: resetting it makes the page gone. It is also what the hub
  // knows a page by, so every subscriber made from one Page counts as the same page.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::vector<Json> received;
  // While this is set, a send returns it as the error and records nothing, as if the message had
  // been lost.
  std::optional<Json> fail_with;
  // The send callback captures this, so a Page must stay at its address for as long as the hub can
  // send to it.
  GuiSubscriber subscriber(std::uint32_t id = 1) {
    return GuiSubscriber{alive,
                         [this](const Json& value) -> SendResult {
                           if (fail_with) return std::unexpected(*fail_with);
                           received.push_back(value);
                           return {};
                         },
                         id};
  }
};

struct HubFixture : ::testing::Test {
  GuiNotificationHubParts parts = GuiNotificationHub::create(nullptr, true);
  // Refers into parts, which therefore has to be declared, and so initialised, first.
  GuiNotificationHub& hub = *parts.hub;
  foundation::log::LogCapture logs;

  void value(std::uint32_t id, double v) {
    Notification::ParamValue n;
    n.param_id = id;
    n.value = v;
    parts.sink->notify({n});
  }
  // Wraps the JSON as a device event payload; an encoder set on the hub gets it back through a
  // cast to JsonDeviceEvent.
  void custom(Json v) {
    parts.sink->notify({Notification::CustomEvent{std::make_shared<JsonDeviceEvent>(std::move(v))}});
  }
};

// Builds the expected parameter message. The values are Json rather than double so that a test can
// ask for null where the device reported a non-finite number.
Json param_message(std::vector<std::pair<std::uint32_t, Json>> values) {
  Json list = Json::array();
  for (auto& [id, v] : values) list.push_back(Json{{"param_id", id}, {"value", v}});
  return Json{{"type", "parameter"}, {"payload", Json{{"type", "param-values"}, {"values", list}}}};
}

Json error_message(std::string code, std::string message) {
  return Json{{"type", "drovik.backend_error.v1"}, {"code", code}, {"message", message}};
}

// Live notifications pass values on as reported: 1.7 stays 1.7 although it lies above the
// normalized range, and NaN becomes null because JSON has no way to write it.
TEST_F(HubFixture, ParameterValuesReachThePageUnclampedAndNonFiniteAsNull) {
  Page page;
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber()));
  value(3, 1.7);
  value(4, std::nan(""));
  ASSERT_EQ(page.received.size(), 2u);
  EXPECT_EQ(page.received[0], param_message({{3, 1.7}}));
  EXPECT_EQ(page.received[1], param_message({{4, nullptr}}));
  EXPECT_EQ(page.received[0].dump(),
            R"({"payload":{"type":"param-values","values":[{"param_id":3,"value":1.7}]},"type":"parameter"})");
}

// Unlike live notifications, a snapshot cleans its values: 1.7 is cut to 1.0 and NaN becomes 0.0.
// Parameter 0 was not touched and keeps the model's 0.5.
TEST_F(HubFixture, SnapshotsClampAndMapNonFiniteToZero) {
  Page page;
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber()));
  testing::TestDeviceModel device;
  device.set_value(3, 1.7);
  device.set_value(4, std::nan(""));
  hub.param_snapshot_tick(device, device);
  ASSERT_EQ(page.received.size(), 1u);
  const auto& values = page.received[0]["payload"]["values"];
  ASSERT_EQ(values.size(), 10u);
  EXPECT_EQ(values[3]["value"], 1.0);
  EXPECT_EQ(values[4]["value"], 0.0);
  EXPECT_EQ(values[0]["value"], 0.5);
}

// Each step: what happens, then one snapshot tick; the values each page got
// from that tick (nullopt: no message; 10: the whole list).
TEST_F(HubFixture, SnapshotsSendAPageOnlyTheValuesItHasNot) {
  testing::TestDeviceModel device;
  Page a, b;
  using Got = std::optional<std::vector<std::uint32_t>>;
  const Got all = std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Returns the ids in the page's newest message, or nullopt if none came since the last look. It
  // also checks that at most one message arrived per step, and moves the seen count on for the
  // next step.
  const auto got = [](Page& page, std::size_t& seen) -> Got {
    if (page.received.size() == seen) return std::nullopt;
    EXPECT_EQ(page.received.size(), seen + 1);
    std::vector<std::uint32_t> ids;
    for (const auto& v : page.received.back()["payload"]["values"]) ids.push_back(v["param_id"]);
    seen = page.received.size();
    return ids;
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    Got a;
    Got b;
  };
  const std::vector<Step> steps{
      {"a subscribes", [&] { ASSERT_TRUE(hub.subscribe_device_events(a.subscriber(1))); }, all, std::nullopt},
      {"nothing changes", [] {}, std::nullopt, std::nullopt},
      {"one value changes", [&] { device.set_value(3, 0.25); }, std::vector<std::uint32_t>{3}, std::nullopt},
      {"b subscribes", [&] { ASSERT_TRUE(hub.subscribe_device_events(b.subscriber(2))); }, std::nullopt, all},
      {"a gesture ends", [&] { parts.sink->notify({Notification::ParamGestureEnd{3}}); }, all, all},
      {"two values change, a's send fails",
       [&] {
         device.set_value(1, 0.75);
         device.set_value(2, 0.125);
         // The failure stays set through the tick that follows, so a's snapshot is lost while b
         // gets parameters 1 and 2. After a failed send the hub no longer assumes what a has, so
         // the next successful tick sends a the whole list, not just those two.
         a.fail_with = Json("closed");
       },
       std::nullopt, std::vector<std::uint32_t>{1, 2}},
      {"a takes messages again", [&] { a.fail_with.reset(); }, all, std::nullopt},
      {"a misses a value notification that b hears",
       [&] {
         a.fail_with = Json("closed");
         // Here b's one message is the live notification itself; the tick then finds nothing new
         // for b. For a the lost notification has the same effect as a lost snapshot: the tick
         // sends it everything.
         value(5, 0.5);
         a.fail_with.reset();
       },
       all, std::vector<std::uint32_t>{5}},
  };
  std::size_t seen_a = 0, seen_b = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    // Each step runs before its tick, so a change made by the step is already visible to the
    // snapshot. The device is passed twice because it serves both as the source of the parameter
    // list and as the model holding the values.
    hub.param_snapshot_tick(device, device);
    EXPECT_EQ(got(a, seen_a), step.a);
    EXPECT_EQ(got(b, seen_b), step.b);
  }
  EXPECT_TRUE(logs.contains(R"(failed to send parameter update to GUI: "closed")"));
  // The last message to a was a full list, so index 2 is parameter 2. It carries the 0.125 that a
  // missed while its sends failed.
  EXPECT_EQ(a.received.back()["payload"]["values"][2]["value"], 0.125);
}

// The first tick sends everything because the page has nothing yet. After that the full list goes
// out on multiples of kSnapshotKeepAliveTicks, counted from the first tick and not from the last
// send, so the first gap is one tick shorter than the others.
TEST_F(HubFixture, WhileNothingChangesOnlyTheKeepAliveSendsTheValues) {
  testing::TestDeviceModel device;
  Page page;
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber()));
  std::vector<std::uint32_t> sent_at;
  for (std::uint32_t tick = 1; tick <= 3 * kSnapshotKeepAliveTicks; ++tick) {
    const auto before = page.received.size();
    hub.param_snapshot_tick(device, device);
    if (page.received.size() == before) continue;
    sent_at.push_back(tick);
    EXPECT_EQ(page.received.back()["payload"]["values"].size(), 10u);
  }
  EXPECT_EQ(sent_at, (std::vector<std::uint32_t>{1, kSnapshotKeepAliveTicks, 2 * kSnapshotKeepAliveTicks,
                                                 3 * kSnapshotKeepAliveTicks}));
}

TEST_F(HubFixture, WithoutItsMemoryASnapshotSendsEveryValue) {
  testing::TestDeviceModel device;
  Page page;
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber()));
  // Makes the lock around the hub's memory of sent values fail. The second tick would otherwise
  // send nothing, as the values are unchanged; without the memory it falls back to the whole list.
  hub.poison_for_testing(8);
  hub.param_snapshot_tick(device, device);
  hub.param_snapshot_tick(device, device);
  ASSERT_EQ(page.received.size(), 2u);
  EXPECT_EQ(page.received[1]["payload"]["values"].size(), 10u);
  EXPECT_TRUE(logs.contains("failed to lock parameter snapshot memory; sending every value"));
  // Ending a gesture uses the same memory, since it makes the next snapshot complete, so it meets
  // the failed lock too and logs its own line.
  parts.sink->notify({Notification::ParamGestureEnd{3}});
  EXPECT_TRUE(logs.contains("failed to lock parameter snapshot memory while ending a gesture"));
}

TEST_F(HubFixture, TheLatestRetainedCustomEventIsReplayedToNewSubscribers) {
  // No encoder is set yet, and in that case the hub retains the event as it came.
  custom(Json{{"type", "latency"}});
  // Decides per event whether it replaces the retained one. The reference cast throws for any
  // payload type other than JsonDeviceEvent, which is enough here because custom creates no other.
  hub.set_custom_event_encoder([](const DeviceCustomEvent& payload) -> CustomEventDisposition {
    auto& json = dynamic_cast<const JsonDeviceEvent&>(payload).value;
    if (json.value("send_only", false)) return SendOnly{json};
    return Retain{json};
  });
  // Nobody is subscribed and the encoder answers SendOnly, so this event is gone; the latency
  // event stays the retained one.
  custom(Json{{"send_only", true}});
  Page page;
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber()));
  ASSERT_EQ(page.received.size(), 1u);
  EXPECT_EQ(page.received[0], (Json{{"type", "custom"}, {"payload", Json{{"type", "latency"}}}}));
  // Drops the subscribers but not the retained event, which is why the later page still gets its
  // replay.
  hub.clear_gui_channels();
  Page later;
  ASSERT_TRUE(hub.subscribe_device_events(later.subscriber()));
  EXPECT_EQ(later.received.size(), 1u);
}

TEST_F(HubFixture, ReplayToAGonePageFails) {
  custom(Json{{"type", "x"}});
  Page page;
  auto subscriber = page.subscriber();
  // The subscriber was made while the page was alive but does not keep it alive, so this reset
  // ends the page. Subscribing replays the retained event at once, and that failed send becomes
  // the error of the subscribe call.
  page.alive.reset();
  auto result = hub.subscribe_device_events(subscriber);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Json("failed to send latest custom event: \"GUI disconnected\""));
}

// The device reports on its own threads. A page's liveness object belongs to
// the page's side (for the editor, its web view's record) and is never let
// go last there: the hub checks it and does not hold it while it sends.
TEST_F(HubFixture, ASendOnADeviceThreadNeverHoldsThePageItSendsTo) {
  // Records in its destructor whether it was destroyed on a thread other than the one that created
  // it. The flag lives outside the object because it is read after the object is gone.
  struct Liveness {
    explicit Liveness(std::atomic<bool>& off_thread) : off_thread(off_thread) {}
    ~Liveness() {
      if (std::this_thread::get_id() != made_on) off_thread = true;
    }
    std::atomic<bool>& off_thread;
    std::thread::id made_on = std::this_thread::get_id();
  };
  std::atomic<bool> off_thread{false};
  auto alive = std::make_shared<Liveness>(off_thread);
  // The two latches fix the order: the hub is inside the send before the page closes, and the send
  // cannot return until the page has closed.
  std::latch sending(1);
  std::latch page_closed(1);
  // No custom event has been retained at this point, so subscribing replays nothing. A replay
  // would run this callback on the test's own thread and wait there for a latch that the same
  // thread has yet to release.
  ASSERT_TRUE(hub.subscribe_device_events(GuiSubscriber{alive,
                                                        [&](const Json&) -> SendResult {
                                                          sending.count_down();
                                                          page_closed.wait();
                                                          return {};
                                                        },
                                                        1}));
  std::thread device([&] { custom(Json{{"x", 1}}); });
  sending.wait();
  alive.reset();  // the page closes while the hub sends to it
  // Must come after the reset and before the join. Released earlier, the send might finish before
  // the page closes; released after the join, the device thread would never end. Had the hub held
  // the page during the send, the last reference would now be dropped on the device thread and set
  // the flag.
  page_closed.count_down();
  device.join();
  EXPECT_FALSE(off_thread.load());
}

// Pages are told apart by their liveness object and not by the subscriber id: ids 1 and 2 on the
// same page yield a single message per value.
TEST_F(HubFixture, OnePageHasOneSubscriptionPerList) {
  Page page, other;
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber(1)));
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber(2)));
  ASSERT_TRUE(hub.subscribe_device_events(other.subscriber(3)));
  value(1, 0.5);
  EXPECT_EQ(page.received.size(), 1u);
  EXPECT_EQ(other.received.size(), 1u);
}

TEST_F(HubFixture, BackendErrorsAreSentOncePerPairAndQueuedWhileNobodyListens) {
  hub.report_backend_error("a", "A");
  hub.report_backend_error("b", "B");
  // Same code and same message as the first report, so it is dropped. The next one differs in its
  // message and counts as new.
  hub.report_backend_error("a", "A");
  hub.report_backend_error("a", "A2");
  Page page;
  ASSERT_TRUE(hub.subscribe_backend_errors(page.subscriber()));
  EXPECT_EQ(page.received,
            (std::vector<Json>{error_message("a", "A"), error_message("b", "B"), error_message("a", "A2")}));
  hub.report_backend_error("c", "C");
  EXPECT_EQ(page.received.back(), error_message("c", "C"));
  hub.clear_gui_channels();
  // Clearing the channels does not clear the memory of reported pairs, so this repeat is not
  // queued for the later page.
  hub.report_backend_error("c", "C");
  Page later;
  ASSERT_TRUE(hub.subscribe_backend_errors(later.subscriber()));
  EXPECT_TRUE(later.received.empty());
}

// The first send fails, and the queue is emptied all the same: the second error is neither tried
// nor kept for another page.
TEST_F(HubFixture, AFailedFlushDiscardsTheRest) {
  hub.report_backend_error("a", "A");
  hub.report_backend_error("b", "B");
  Page page;
  page.fail_with = Json("closed");
  auto result = hub.subscribe_backend_errors(page.subscriber());
  EXPECT_EQ(result.error(), Json("failed to send backend error: \"closed\""));
  EXPECT_EQ(hub.pending_error_count(), 0u);
}

TEST_F(HubFixture, PageGrownErrorDataIsCapped) {
  // All 300 messages differ, so repeats play no part and both limits are reached by distinct
  // reports.
  for (int i = 0; i < 300; ++i) hub.report_backend_error("gui.page", "message " + std::to_string(i));
  EXPECT_EQ(hub.reported_key_count(), kReportedKeyLimit);
  EXPECT_EQ(hub.pending_error_count(), kPendingErrorLimit);
  // The oldest key was forgotten, so it can be reported again.
  hub.report_backend_error("gui.page", "message 0");
  Page page;
  ASSERT_TRUE(hub.subscribe_backend_errors(page.subscriber()));
  // The extra message is the closing summary. Of 301 accepted reports, 300 from the loop and the
  // repeated first one, 237 were dropped, which leaves 64 queued.
  ASSERT_EQ(page.received.size(), kPendingErrorLimit + 1);
  EXPECT_EQ(page.received.back(),
            error_message("gui.backend_errors_dropped", "237 more backend errors were dropped while no GUI listened"));
}

// Gesture 5 was ended, so only 3 is still open. Taking the set also empties it, so a second caller
// cannot end the same gesture again.
TEST_F(HubFixture, OpenGesturesAreTrackedAndTakenOnce) {
  parts.sink->notify({Notification::ParamGestureBegin{3}});
  parts.sink->notify({Notification::ParamGestureBegin{5}});
  parts.sink->notify({Notification::ParamGestureEnd{5}});
  EXPECT_EQ(hub.take_open_gestures(), (std::unordered_set<std::uint32_t>{3}));
  EXPECT_TRUE(hub.take_open_gestures().empty());
}

TEST_F(HubFixture, AFailedLockSkipsOnlyItsField) {
  Page page;
  ASSERT_TRUE(hub.subscribe_device_events(page.subscriber()));
  // Breaks the lock of the open gesture set only. Gestures are then logged and lost, and taking
  // them yields an empty set, but values still reach the page.
  hub.poison_for_testing(7);
  parts.sink->notify({Notification::ParamGestureBegin{3}});
  EXPECT_TRUE(logs.contains("failed to lock open parameter gestures while updating them"));
  EXPECT_TRUE(hub.take_open_gestures().empty());
  value(1, 0.25);
  EXPECT_EQ(page.received.size(), 1u);
  // Breaks the lock of the device event channel. A notification can only log this, having no
  // caller to answer, while subscribing returns it as an error.
  hub.poison_for_testing(1);
  value(1, 0.5);
  EXPECT_TRUE(logs.contains("failed to lock device event GUI channel while notifying parameter event"));
  EXPECT_EQ(hub.subscribe_device_events(page.subscriber()).error(), Json("failed to lock device event GUI channel"));
}

TEST_F(HubFixture, SnapshotFailuresAreReportedAsBackendErrors) {
  testing::TestDeviceModel device;
  // Fails when asked for its parameter list; the other overrides are there to satisfy the
  // interface. The tick takes its values from the working model, so the error can only come from
  // the list.
  class BrokenList final : public sync_device::Device {
   public:
    CoreDeviceResult<std::vector<DeviceParamInfo>> param_infos() override {
      return std::unexpected(CoreDeviceError{"no list", ErrorKind::Unavailable});
    }
    CoreDeviceResult<DeviceAudioPortInfo> audio_port_info(std::uint32_t, PortDirection) override { return {}; }
    CoreDeviceResult<DeviceNotePortInfo> note_port_info(std::uint32_t, PortDirection) override { return {}; }
    CoreDeviceResult<std::string> value_to_text(std::uint32_t, double) override { return ""; }
    CoreDeviceResult<double> text_to_value(std::uint32_t, std::string_view) override { return 0.0; }
    CoreDeviceStatus set_param_normalized(std::uint32_t, double) override { return {}; }
    CoreDeviceResult<PersistentDeviceState> save_state() override { return PersistentDeviceState{}; }
  } broken;
  Page page;
  // The page listens for errors and nobody takes device events, yet the tick still asks for the
  // list and reports its failure.
  ASSERT_TRUE(hub.subscribe_backend_errors(page.subscriber()));
  hub.param_snapshot_tick(broken, device);
  ASSERT_EQ(page.received.size(), 1u);
  EXPECT_EQ(page.received[0], error_message("gui.param_snapshot_failed", "[UNAVAILABLE] no list"));
}

}  // namespace
}  // namespace jelt_core_device::gui_notification_hub
