/*
 * Calls the registered GUI commands directly, with no browser involved, and checks both their
 * answers and what reaches the device. The registry is built around a recording device and a
 * recording result hook, and commands are looked up in it by name. Most tests go through a helper
 * that polls the command's future once, which is enough when the device answers immediately; one
 * test polls by hand around an answer sent from another thread. A call may also carry a connection
 * and a hook for registering end callbacks, through which gestures left open by that connection
 * are ended.
 */
#include <gtest/gtest.h>

#include <thread>

#include "jelt_core_device/managed_gui_commands.hpp"

namespace jelt_core_device::managed_gui_commands {
namespace {

// Runs one command to its result. The future is polled a single time and must be ready by then, so
// this does not suit a command whose device answer comes later. An unknown name throws from the
// lookup.
quor::CommandResult run(const GuiCommandRegistry& registry, std::string_view name, Json args,
                        std::shared_ptr<const void> connection = nullptr, quor::ConnectionEndHook at_end = {}) {
  auto command = registry.browser_commands().at(std::string(name)).command;
  auto future = command->run(
      quor::UnifiedCall{std::string(name), std::move(args), {}, nullptr, connection, {}, std::move(at_end)});
  const foundation::async::Waker waker;
  foundation::async::Context cx(waker);
  auto polled = future.poll(cx);
  EXPECT_TRUE(polled.is_ready());
  return std::move(polled).value();
}

// Records every result it is shown.
struct RecordingHook final : ExecuteResultHook {
  std::vector<Json> results;
  void on_result(const Json& result) override { results.push_back(result); }
};

using Outcome = CoreDeviceResult<Json>;

// Answers "fail" with a device error, "slow" when its sender is used, anything else at once.
struct RecordingDevice final : DeviceCommandHandler {
  // The device interface's call is const, so the recordings have to be mutable.
  mutable std::vector<Json> calls;
  mutable std::vector<foundation::async::Sender<Outcome>> pending;
  foundation::async::Future<Outcome> call(Json command) const override {
    // Recorded before the type is looked at, so commands that fail or stay pending are counted as
    // well.
    calls.push_back(command);
    // A command without a type reads as an empty string and gets the immediate answer at the end.
    const std::string type = command.value("type", "");
    if (type == "fail") {
      return foundation::async::ready(
          Outcome(std::unexpect, CoreDeviceError::invalid_parameter("missing parameter value")));
    }
    if (type == "slow") {
      // The sender is parked in pending for the test to use, and the command's future completes
      // when it sends.
      auto [sender, receiver] = foundation::async::oneshot<Outcome>();
      pending.push_back(std::move(sender));
      // Flattens two layers of failure into one: a sent outcome passes through unchanged, and a
      // sender destroyed without sending gives a "canceled" device error instead.
      return foundation::async::map(
          foundation::async::Future<std::expected<Outcome, foundation::async::Canceled>>(std::move(receiver)),
          [](auto v) { return v.value_or(Outcome(std::unexpect, CoreDeviceError::invalid_parameter("canceled"))); });
    }
    return foundation::async::ready(Outcome(Json{{"crash_reporting_consent", false}}));
  }
};

// Shares the device and the hook with the registry and keeps its own references, so tests can read
// what was recorded after a command has run.
struct Fixture {
  std::shared_ptr<RecordingDevice> device = std::make_shared<RecordingDevice>();
  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
  std::shared_ptr<GuiCommandRegistry> registry;

  Fixture() {
    // These values come back as JSON in the runtime context test, where the host kind appears as
    // "steinberg-cubase".
    jelt_quor_gui::host_identity::HostIdentity host;
    host.host.kind = jelt_quor_gui::host_identity::HostKind::steinberg_cubase;
    host.host.name = "Steinberg Cubase 10.5";
    host.host.process_name = "Cubase10.5.exe";
    host.format = jelt_quor_gui::host_identity::PluginFormat::vst3;
    registry = register_managed_gui_commands({host, "Vantrel Pro",
                                              gui_notification_hub::GuiNotificationHub::create(nullptr, true).hub,
                                              "vantrel_pro_plugin::gui", device, hook, nullptr});
  }
};

// The names are compared as a list, so their alphabetical iteration order is checked too. The two
// window commands looked up afterwards are absent from that list and are found only through the
// command handler.
TEST(ManagedGuiCommands, RegistersTheBrowserTableAndWebViewOnlyCommands) {
  Fixture f;
  std::vector<std::string> names;
  for (const auto& [name, entry] : f.registry->browser_commands()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"execute_device_command", "get_frontend_runtime_context",
                                             "get_gui_session_state", "get_plugin_info", "set_gui_session_state",
                                             "subscribe_backend_errors", "subscribe_device_events", "write_to_log"}));
  EXPECT_TRUE(f.registry->browser_commands().at("subscribe_device_events").is_channel);
  EXPECT_TRUE(f.registry->command_handler()->lookup("focus_host_window"));
  EXPECT_TRUE(f.registry->command_handler()->lookup("apply_native_cursor"));
  EXPECT_EQ(
      run(*f.registry, "get_frontend_runtime_context", Json::object())->dump(),
      R"({"hostFamily":"steinberg-cubase","hostName":"Steinberg Cubase 10.5","os":"windows","pluginFormat":"vst3","processName":"Cubase10.5.exe"})");
}

TEST(ManagedGuiCommands, ExecuteDeviceCommandHandsTheCommandOnAndAnswersWithItsResult) {
  Fixture f;
  // The value 1.7 is above the normalized range on purpose: the command must reach the device
  // exactly as the page wrote it, with no clamping on the way.
  const auto command = Json::parse(R"({"type":"core.param_edit.value","param_id":3,"value":1.7})");
  auto set = run(*f.registry, "execute_device_command", Json{{"request", {{"command", command}}}});
  ASSERT_TRUE(set);
  // The device's answer is wrapped in an ok/result object for the page, while the hook sees the
  // bare answer.
  EXPECT_EQ(set->dump(), R"({"ok":true,"result":{"crash_reporting_consent":false}})");
  EXPECT_EQ(f.device->calls, std::vector<Json>{command});
  EXPECT_EQ(f.hook->results, (std::vector<Json>{Json{{"crash_reporting_consent", false}}}));

  // A device error fails the call with its display text; the hook does not see it.
  auto failed = run(*f.registry, "execute_device_command", Json::parse(R"({"request":{"command":{"type":"fail"}}})"));
  EXPECT_EQ(failed.error(), Json("[INVALID_ARGUMENT] missing parameter value"));
  EXPECT_EQ(f.hook->results.size(), 1u);
  // A call without its request argument fails before the device is asked, so the count below stays
  // at two: the first command and the failing one.
  EXPECT_EQ(run(*f.registry, "execute_device_command", Json{{"x", 1}}).error(), Json("Missing argument 'request'"));
  EXPECT_EQ(f.device->calls.size(), 2u);
}

// A connection that can end before the editor: each gesture it began and
// did not end is ended when it ends, once per open begin; another
// connection's gestures stay open.
TEST(ManagedGuiCommands, TheGesturesOfAConnectionEndWithIt) {
  Fixture f;
  // Sends one edit command as the given connection and collects the end callbacks that the command
  // registers for it.
  const auto edit = [&](std::shared_ptr<const void> connection, std::vector<std::function<void()>>& ends,
                        std::string_view type, int param_id) {
    const Json command{{"type", type}, {"param_id", param_id}};
    ASSERT_TRUE(run(*f.registry, "execute_device_command", Json{{"request", {{"command", command}}}}, connection,
                    [&ends](std::function<void()> callback) { ends.push_back(std::move(callback)); }));
  };
  auto first = std::make_shared<const int>(1);
  auto second = std::make_shared<const int>(2);
  std::vector<std::function<void()>> first_ends, second_ends;
  // Parameter 3 is begun twice and never ended, 4 is begun and ended, and 5 gets a value without a
  // gesture. That leaves two open begins for the first connection, both on parameter 3.
  edit(first, first_ends, "core.param_edit.begin", 3);
  edit(first, first_ends, "core.param_edit.begin", 3);
  edit(first, first_ends, "core.param_edit.begin", 4);
  edit(first, first_ends, "core.param_edit.end", 4);
  edit(first, first_ends, "core.param_edit.value", 5);
  edit(second, second_ends, "core.param_edit.begin", 6);
  ASSERT_EQ(first_ends.size(), 1u) << "one callback per connection";
  // Forgets the edits so that the calls compared below are just those made by the end callbacks.
  f.device->calls.clear();

  // The test lets go of the connection before running its callbacks, as would happen when a
  // connection really ends.
  first.reset();
  for (const auto& end : first_ends) end();
  const Json end3{{"type", "core.param_edit.end"}, {"param_id", 3}};
  // Two ends for the two begins of parameter 3. Parameter 6 is missing because it belongs to the
  // second connection, whose callbacks are not run.
  EXPECT_EQ(f.device->calls, (std::vector<Json>{end3, end3}));
}

TEST(ManagedGuiCommands, ExecuteDeviceCommandStaysPendingUntilTheDeviceAnswers) {
  Fixture f;
  auto command = f.registry->browser_commands().at("execute_device_command").command;
  // Polled by hand because the run helper expects an answer at the first poll.
  auto future = command->run(quor::UnifiedCall{
      "execute_device_command", Json::parse(R"({"request":{"command":{"type":"slow"}}})"), {}, nullptr, {}, {}, {}});
  const foundation::async::Waker waker;
  foundation::async::Context cx(waker);
  EXPECT_TRUE(future.poll(cx).is_pending());
  // Joining the thread ensures that the answer has been sent before the next poll, so the test
  // does not depend on timing.
  std::thread([s = std::move(f.device->pending.at(0))]() mutable { s.send(Outcome(Json(42))); }).join();
  auto polled = future.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  EXPECT_EQ(std::move(polled).value()->dump(), R"({"ok":true,"result":42})");
}

}  // namespace
}  // namespace jelt_core_device::managed_gui_commands
