#include <gtest/gtest.h>

#include "foundation/log_capture.hpp"
#include "jelt_core_device/quor_gui_runtime.hpp"
#include "jelt_quor_gui/runtime.hpp"
#include "test_device.hpp"
#include "win32_shim/testing.hpp"

namespace jelt_core_device::quor_gui_runtime {
namespace {

using gui_notification_hub::GuiNotificationHub;
using gui_notification_hub::GuiSubscriber;
using Json = nlohmann::json;

// Shared between the test and the session. The runtime owns the session, so this is how a test
// reads its calls and makes show() fail later on.
struct SessionLog {
  std::vector<std::string> calls;
  bool fail_show = false;
};

class FakeSession final : public GuiPageSession {
 public:
  explicit FakeSession(std::shared_ptr<SessionLog> log) : log_(std::move(log)) {}
  // The call is recorded before the failure is returned, so a failed show appears in the log too.
  PluginStatus show() override {
    log_->calls.push_back("show");
    if (log_->fail_show) return std::unexpected(PluginError::static_message("failed to show webview"));
    return {};
  }
  PluginStatus hide() override { return note("hide"); }
  PluginStatus set_size(std::uint32_t w, std::uint32_t h) override { return note(fmt::format("size {}x{}", w, h)); }
  PluginStatus set_scale(double s) override { return note(fmt::format("scale {}", s)); }
  // Hands out the one cell made with the session; nothing in this fake changes its state.
  quor::SharedPageLoadState page_load_state() const override { return cell_; }

 private:
  PluginStatus note(std::string call) {
    log_->calls.push_back(std::move(call));
    return {};
  }
  std::shared_ptr<SessionLog> log_;
  quor::SharedPageLoadState cell_ = quor::new_page_load_state_cell();
};

// The members are initialised in the order they are declared, and that order matters: the GUI
// thread lease is taken before the current run loop is asked for. The destructor gives the two
// back the other way round.
struct RuntimeFixture : ::testing::Test {
  win32_shim::ManualClock clock;
  foundation::log::LogCapture logs;
  std::optional<jelt_quor_gui::runtime::GuiThreadLease> lease{*jelt_quor_gui::runtime::GuiThreadLease::acquire()};
  RunLoopHandle loop = *run_loop::RunLoop::current();
  std::shared_ptr<testing::TestDeviceModel> device = std::make_shared<testing::TestDeviceModel>();
  gui_notification_hub::GuiNotificationHubParts parts = GuiNotificationHub::create(nullptr, true);
  std::shared_ptr<SessionLog> session_log = std::make_shared<SessionLog>();
  std::shared_ptr<int> page_alive = std::make_shared<int>(0);
  std::vector<Json> page;
  std::vector<foundation::MonotonicTime> page_times;  // when each of `page` came

  // The loop handle goes before the lease. What is still pending is then pumped while the clock
  // and the other members exist, since members are destroyed only after this body.
  ~RuntimeFixture() override {
    loop.reset();
    lease.reset();
    win32_shim::pump_until_idle();
  }
  // One model fills three of the runtime's roles, so a test can set values and watch edits on the
  // same object.
  GuiRuntimeConfig config() { return {std::chrono::milliseconds(16), device, device, device, parts.hub, "Vantrel"}; }
  // The page subscribes after the runtime is created, and nothing is pumped in between, so the
  // first snapshot tick already finds it. The subscriber captures this and writes to page and
  // page_times in step, so equal indexes belong together.
  std::unique_ptr<CoreDeviceGuiRuntime> make() {
    auto runtime =
        create_gui_runtime(loop, config(), [&]() -> std::expected<std::unique_ptr<GuiPageSession>, PluginError> {
          return std::make_unique<FakeSession>(session_log);
        });
    EXPECT_TRUE(runtime);
    EXPECT_TRUE(parts.hub->subscribe_device_events(GuiSubscriber{page_alive,
                                                                 [this](const Json& v) {
                                                                   page.push_back(v);
                                                                   page_times.push_back(clock.now());
                                                                   return gui_notification_hub::SendResult{};
                                                                 },
                                                                 1}));
    return std::move(*runtime);
  }
};

TEST_F(RuntimeFixture, ASessionFailureIsReportedAndNoRuntimeExists) {
  auto runtime =
      create_gui_runtime(loop, config(), []() -> std::expected<std::unique_ptr<GuiPageSession>, PluginError> {
        return std::unexpected(PluginError::static_message("failed to build webview"));
      });
  ASSERT_FALSE(runtime);
  std::vector<Json> errors;
  // Nobody was subscribed when the creation failed, so the hub must have kept the error and handed
  // it to this late subscriber.
  ASSERT_TRUE(parts.hub->subscribe_backend_errors(GuiSubscriber{page_alive,
                                                                [&](const Json& v) {
                                                                  errors.push_back(v);
                                                                  return gui_notification_hub::SendResult{};
                                                                },
                                                                2}));
  ASSERT_EQ(errors.size(), 1u);
  // The message joins the name given in config() with the cause returned by the session factory.
  EXPECT_EQ(errors[0]["message"], "Failed to create Vantrel WebView session: failed to build webview");
  EXPECT_EQ(errors[0]["code"], "gui.webview_create_failed");
}

TEST_F(RuntimeFixture, SnapshotsTickFromCreationSendWhatIsNewAndStopWhileHidden) {
  // Reads the newest message at each call, so page must not be empty.
  const auto values = [&] { return page.back()["payload"]["values"]; };
  auto runtime = make();
  // Three ticks: the first sends the new page every value, the others find nothing new.
  win32_shim::pump_for(std::chrono::milliseconds(50));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(values().size(), 10u);
  device->set_value(3, 0.25);
  // The ticks so far came at 16, 32 and 48 ms. This pump goes from 50 to 66 ms and so takes in
  // just the one at 64, which sends only the changed parameter.
  win32_shim::pump_for(std::chrono::milliseconds(16));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(values(), Json::parse(R"([{"param_id":3,"value":0.25}])"));
  ASSERT_TRUE(runtime->hide());
  device->set_value(3, 0.5);
  win32_shim::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(page.size(), 2u);
  session_log->fail_show = true;
  // A show that fails must leave the timer stopped, or a page that is not visible would be sent
  // snapshots.
  EXPECT_FALSE(runtime->show(loop));
  EXPECT_FALSE(runtime->snapshot_timer_running());
  session_log->fail_show = false;
  ASSERT_TRUE(runtime->show(loop));
  // Shown again, the page gets what changed while it was hidden, then only
  // the keep-alive with every value.
  win32_shim::pump_for(std::chrono::milliseconds(17));
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(values(), Json::parse(R"([{"param_id":3,"value":0.5}])"));
  win32_shim::pump_for(std::chrono::milliseconds(16) * gui_notification_hub::kSnapshotKeepAliveTicks);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(values().size(), 10u);
}

// The clock moves on while the loop reads it, as a real one does: the ticks
// still come every 16 ms (the keep-alive after its count of ticks), not every
// 25 ms after a window timer armed a fraction too short and re-armed at its
// 10 ms minimum.
TEST_F(RuntimeFixture, SnapshotsTickAtTheirIntervalWhenTheClockMovesAsTheLoopRuns) {
  clock.set_step_per_read(std::chrono::microseconds(1));
  auto runtime = make();
  // Twice the time the keep-alive needs at 16 ms, so that even ticks of 25 ms would bring the
  // second message and be caught by the period check below, not by a missing page entry.
  win32_shim::pump_for(std::chrono::milliseconds(32) * gui_notification_hub::kSnapshotKeepAliveTicks);
  ASSERT_GE(page.size(), 2u) << "the first snapshot and the keep-alive";
  // The first tick is the first of the keep-alive's count.
  const auto period = (page_times[1] - page_times[0]) / (gui_notification_hub::kSnapshotKeepAliveTicks - 1);
  EXPECT_GE(period, std::chrono::milliseconds(16));
  EXPECT_LT(period, std::chrono::milliseconds(17)) << std::chrono::duration<double, std::milli>(period).count();
}

TEST_F(RuntimeFixture, ClosingEndsOpenGesturesAndDropsTheSubscriptions) {
  auto runtime = make();
  std::vector<std::uint32_t> ended;
  // Only the ends are collected, since the claim is about what closing does.
  device->on_edit = [&](std::string_view what, std::uint32_t id, double) {
    if (what == "end") ended.push_back(id);
  };
  parts.sink->notify({notification_sink::DeviceNotification::ParamGestureBegin{3}});
  // The model has no parameter 42, so ending this gesture fails. The failure is logged and does
  // not keep gesture 3 from being ended.
  parts.sink->notify({notification_sink::DeviceNotification::ParamGestureBegin{42}});
  runtime.reset();
  EXPECT_EQ(ended, (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(logs.contains("failed to end parameter gesture 42: [INVALID_ARGUMENT] Unknown parameter id: 42"));
  // Drops what arrived before or during closing, so that the last check sees only messages sent
  // afterwards.
  page.clear();

  notification_sink::DeviceNotification::ParamValue value;
  value.param_id = 1;
  // The sink is still usable once the runtime is gone, but the page's subscription went with it,
  // so nothing arrives.
  parts.sink->notify({value});
  EXPECT_TRUE(page.empty());
}

}  // namespace
}  // namespace jelt_core_device::quor_gui_runtime
