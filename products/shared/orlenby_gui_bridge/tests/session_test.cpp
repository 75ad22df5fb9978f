/*
 * Takes a GUI session and its browser bridge from the settings file to the wire: the setting
 * decides whether the bridge starts, the bridge leaves a connection record, and a WebSocket client
 * follows that record to send commands and read replies. AppData turns the environment lookups
 * towards a temporary home, and SessionFixture adds the GUI thread's lease, its run loop, a parent
 * window and a registry. A test waits by pumping the run loop and the client in turn on its own
 * thread. Sessions are locals of the tests, so they end before the fixture gives up what they use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "foundation/log_capture.hpp"
#include "foundation/seams.hpp"
#include "jelt_core_device/managed_gui_commands.hpp"
#include "orlenby_gui_bridge/connection_file.hpp"
#include "orlenby_gui_bridge/session.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "test_support/temp_dir.hpp"
#include "webview2_fake/testing.hpp"
#include "win32_shim/testing.hpp"

namespace orlenby_gui_bridge::session {
namespace {

constexpr std::string_view kProduct = "Vantrel Pro";

// Members are destroyed in reverse order, so seams goes before home, whose path its lambda reads.
struct AppData : ::testing::Test {
  test_support::TempDir home{"gui-bridge"};
  foundation::ScopedSeams seams{
      foundation::Seams{.monotonic_now = {},
                        .wall_now = {},
                        .env_var = [this](std::string_view name) -> std::optional<std::string> {
                          // The settings are read below Roaming and the connection records are
                          // written below run; a variable not named here reads as unset, so the
                          // real environment does not leak in.
                          if (name == "APPDATA") return (home.path() / "Roaming").string();
                          if (name == "LOCALAPPDATA") return (home.path() / "Local").string();
                          if (name == "XDG_RUNTIME_DIR") return (home.path() / "run").string();
                          return std::nullopt;
                        },
                        .temp_folder = {}}};

  // Each call replaces the whole file. The stream is a temporary that closes at the end of its
  // statement, so the text is on disk before the gate reads it, and binary mode keeps the bytes as
  // given.
  void write_settings(std::string_view text) {
    const auto folder = home.path() / "Roaming" / "Orlenby" / std::string(kProduct);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json", std::ios::binary) << text;
  }
};

TEST_F(AppData, TheGateOpensOnlyForTheBooleanTrue) {
  EXPECT_FALSE(is_gui_bridge_enabled(kProduct));  // no file
  // The member has to be the JSON boolean true in a top-level object. The string, the number 1, an
  // object inside an array, text after the object, invalid UTF-8 and an empty file all leave the
  // gate shut.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"enable_gui_bridge": true})", true},
      {R"({"enable_gui_bridge": false})", false},
      {R"({"enable_gui_bridge": "true"})", false},
      {R"({"enable_gui_bridge": 1})", false},
      {R"({"other": true})", false},
      {R"([{"enable_gui_bridge": true}])", false},
      {R"({"enable_gui_bridge": true} x)", false},
      {"\xff{}", false},
      {"", false},
  };
  foundation::log::LogCapture logs;
  for (const auto& [text, expected] : cases) {
    write_settings(text);
    EXPECT_EQ(is_gui_bridge_enabled(kProduct), expected) << text;
  }
  // Settings that cannot be parsed count as disabled without a log line.
  EXPECT_TRUE(logs.records().empty());
}

struct SessionFixture : AppData {
  SessionFixture() {
    // The member initialisers below have already run here, so the lease is held and loop is set
    // before the window is created.
    webview2_fake::testing::reset();
    WNDCLASSW parent_class{};
    parent_class.lpfnWndProc = DefWindowProcW;
    parent_class.lpszClassName = L"BridgeSessionParent";
    RegisterClassW(&parent_class);
    parent = CreateWindowExW(0, L"BridgeSessionParent", L"host", WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                             nullptr);
  }
  ~SessionFixture() override {
    // The loop handle goes before the lease it was obtained under. Pumping lets pending work
    // finish while the parent window still exists, and the second round handles what destroying
    // the window leaves in the queue.
    loop.reset();
    lease.reset();
    win32_shim::pump_until_idle();
    DestroyWindow(parent);
    win32_shim::pump_until_idle();
    webview2_fake::testing::reset();
  }
  // Declared before loop, so the lease is acquired before the current run loop is asked for. The
  // optional lets the destructor give it up ahead of the window.
  std::optional<jelt_quor_gui::runtime::GuiThreadLease> lease{*jelt_quor_gui::runtime::GuiThreadLease::acquire()};
  RunLoopHandle loop = *run_loop::RunLoop::current();
  HWND parent = nullptr;
  std::shared_ptr<GuiCommandRegistry> registry = std::make_shared<GuiCommandRegistry>();

  // Runs the GUI thread's loop and reads the browser's side until `done` (3 s at most).
  template <typename Done>
  static bool pump_until(bridge_test::WsClient& client, Done done) {
    // 300 rounds of 10 ms make the 3 s. done is asked after each round and not again once it was
    // true, so it may take a frame or a response as it checks.
    for (int i = 0; i < 300; ++i) {
      win32_shim::pump_for(std::chrono::milliseconds(10));
      client.pump();
      if (done()) return true;
    }
    return false;
  }

  // parent is set in the constructor's body, so this is for use in a test and not in a member
  // initialiser.
  jelt_quor_gui::session::QuorGuiSessionOptions options() {
    return {jelt_quor_gui::session::HtmlFrontend{"<p>x</p>"},
            wevel::ParentWindow::win32(parent),
            "com.orlenby.vantrel-pro",
            400,
            300,
            false};
  }
};

// Writes to the test's log when destroyed. It holds only a reference, so the log has to outlive
// the session that owns the bridge.
struct RecordingBridge final : BrowserBridgeHandle {
  explicit RecordingBridge(std::vector<std::string>& log) : log_(log) {}
  ~RecordingBridge() override { log_.push_back("bridge dropped"); }
  std::vector<std::string>& log_;
};

TEST_F(SessionFixture, StartsTheBridgeOnlyWhenEnabledAndDropsItFirst) {
  std::vector<std::string> log;
  BridgeStart start =
      [&](const RunLoopHandle&, std::string_view plugin_id,
          CommandTableProvider provider) -> std::expected<std::unique_ptr<BrowserBridgeHandle>, std::string> {
    log.push_back("start " + std::string(plugin_id));
    // Compares pointers: the provider has to hand out the registry given to the session, not a
    // copy.
    EXPECT_EQ(provider(), registry);
    return std::make_unique<RecordingBridge>(log);
  };
  {
    // No settings file exists yet, so start must not be called; the final log holds a single start
    // for the two sessions.
    auto session = GuiBridgeSession::create(loop, options(), kProduct, registry, start);
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_FALSE((*session)->has_bridge());
  }
  write_settings(R"({"enable_gui_bridge": true})");
  auto session = GuiBridgeSession::create(loop, options(), kProduct, registry, start);
  ASSERT_TRUE(session);
  EXPECT_TRUE((*session)->has_bridge());
  // Resets the pointer inside the expected, which ends the session here and lets the log show the
  // bridge's end.
  session->reset();
  EXPECT_EQ(log, (std::vector<std::string>{"start com.orlenby.vantrel-pro", "bridge dropped"}));
}

TEST_F(SessionFixture, ABridgeThatFailsToStartIsLoggedAndLeftOut) {
  write_settings(R"({"enable_gui_bridge": true})");
  foundation::log::LogCapture logs;
  BridgeStart start = [](const RunLoopHandle&, std::string_view,
                         CommandTableProvider) -> std::expected<std::unique_ptr<BrowserBridgeHandle>, std::string> {
    return std::unexpected(std::string("Address already in use (os error 98)"));
  };
  // The session is created all the same; a bridge that cannot start costs only the browser's
  // access.
  auto session = GuiBridgeSession::create(loop, options(), kProduct, registry, start);
  ASSERT_TRUE(session);
  EXPECT_FALSE((*session)->has_bridge());
  std::vector<std::string> lines;
  for (const auto& record : logs.records()) {
    // Other targets may log while a session is created, so only the bridge's own lines are
    // compared.
    if (record.target == kLogTarget) lines.push_back(record.message);
  }
  EXPECT_EQ(lines,
            std::vector<std::string>{"Failed to start GUI browser bridge: Address already in use (os error 98)"});
}

TEST_F(SessionFixture, ABrowserRunsTheRegistrysCommandsUntilTheSessionEnds) {
  write_settings(R"({"enable_gui_bridge": true})");
  registry->register_command("get_plugin_info", false, quor::get_plugin_info_command("Vantrel Pro"));
  // Registered with the WebView's handler alone and not through the registry, so the browser's
  // lookup does not find it and request 2 below is answered as unavailable.
  registry->command_handler()->register_command("focus_host_window",
                                                quor::web_view_command(quor::get_plugin_info_command("x")));
  auto session = GuiBridgeSession::create(loop, options(), kProduct, registry, default_bridge_start());
  ASSERT_TRUE(session);
  ASSERT_TRUE((*session)->has_bridge());
  // Below the XDG_RUNTIME_DIR that AppData supplies.
  const auto folder = home.path() / "run" / "orlenby_gui_bridge";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const auto info = connection_file::parse(test_support::read_text(files[0]));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->plugin_id, "com.orlenby.vantrel-pro");

  bridge_test::WsClient client(info->port);
  client.send_upgrade(info->url.substr(info->url.find('/', std::string_view("ws://").size())));
  const auto until = [&](auto done) { return pump_until(client, done); };
  // The upgrade has to be answered before text frames can be exchanged.
  ASSERT_TRUE(until([&] { return client.take_http_response().has_value(); }));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":1,"command":"get_plugin_info"})", R"({"id":1,"result":{"plugin_name":"Vantrel Pro"}})"},
      {R"({"id":2,"command":"focus_host_window"})", R"({"error":"Command unavailable in browser","id":2})"},
  };
  for (const auto& [request, reply] : cases) {
    client.send_text(request);
    std::optional<bridge_test::Frame> frame;
    // The condition stores the frame it takes, so the one that ended the wait is still there for
    // the comparison.
    ASSERT_TRUE(until([&] { return (frame = client.take_frame()).has_value(); })) << request;
    EXPECT_EQ(frame->payload, reply);
  }
  // The record is gone as soon as this returns, while the client needs more pumping before it sees
  // the connection close.
  session->reset();
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_TRUE(until([&] { return client.peer_closed(); }));
}

TEST_F(SessionFixture, ABrowsersSubscriptionsEndWithItsConnection) {
  write_settings(R"({"enable_gui_bridge": true})");
  auto hub = jelt_core_device::gui_notification_hub::GuiNotificationHub::create(nullptr, true).hub;
  auto managed = jelt_core_device::managed_gui_commands::register_managed_gui_commands(
      {{}, "Vantrel Pro", hub, "vantrel_pro_plugin::gui", nullptr, nullptr, nullptr});
  // Takes managed in place of the fixture's registry, because the subscription command comes from
  // there.
  auto session = GuiBridgeSession::create(loop, options(), kProduct, managed, default_bridge_start());
  ASSERT_TRUE(session);
  std::string url;
  for (const auto& entry : std::filesystem::directory_iterator(home.path() / "run" / "orlenby_gui_bridge")) {
    url = connection_file::parse(test_support::read_text(entry.path()))->url;
  }
  ASSERT_FALSE(url.empty());
  // The last colon stands before the port, and stoi stops at the slash: 53187/?token=t gives
  // 53187.
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  const auto target = url.substr(url.find('/', std::string_view("ws://").size()));
  // Connects a browser and subscribes it to backend errors; returns its frames so far.
  const auto subscribe = [&](bridge_test::WsClient& client) {
    std::vector<std::string> frames;
    const auto until = [&](auto done) { return pump_until(client, done); };
    EXPECT_TRUE(until([&] { return client.take_http_response().has_value(); }));
    client.send_text(R"({"id":1,"command":"subscribe_backend_errors","args":{"channel":"__CHANNEL__:2"}})");
    EXPECT_TRUE(until([&] {
      while (auto frame = client.take_frame()) frames.push_back(frame->payload);
      // Looks through all frames so far, since a channel message may arrive before the reply to
      // the subscription.
      return std::ranges::find(frames, R"({"id":1,"result":{"ok":true}})") != frames.end();
    }));
    // Allows another 30 ms for messages that follow the reply, so an error delivered just after it
    // is in the returned frames too.
    win32_shim::pump_for(std::chrono::milliseconds(30));
    client.pump();
    while (auto frame = client.take_frame()) frames.push_back(frame->payload);
    return frames;
  };
  {
    // Leaves at the end of the block without unsubscribing, so only the lost connection can end
    // its subscription.
    bridge_test::WsClient first(port);
    first.send_upgrade(target);
    subscribe(first);
  }
  win32_shim::pump_for(std::chrono::milliseconds(100));  // the bridge notices the browser left

  // Capturing starts after the first browser has left, so only lines from the report onwards
  // count.
  foundation::log::LogCapture logs;
  hub->report_backend_error("gui.test_failure", "raised while nobody listens");
  // With no subscriber the error is kept for later. A subscription still tied to the closed
  // connection would have tried to send it, which the log check below rules out.
  EXPECT_EQ(hub->pending_error_count(), 1u);
  EXPECT_FALSE(logs.contains_fragment("failed to send backend error to GUI"));
  // Connects with the same port and token as the first browser; its subscription is what brings
  // out the waiting error.
  bridge_test::WsClient next(port);
  next.send_upgrade(target);
  const auto frames = subscribe(next);
  // Channel 2 is the number in the token __CHANNEL__:2 that subscribe sent, and the message's
  // members come sorted: code, message, type.
  EXPECT_NE(std::ranges::find(frames, R"({"channel":2,"message":{"code":"gui.test_failure",)"
                                      R"("message":"raised while nobody listens","type":"drovik.backend_error.v1"}})"),
            frames.end())
      << ::testing::PrintToString(frames);
  // Ends the session while next is still connected and hub and managed are still alive.
  session->reset();
}

}  // namespace
}  // namespace orlenby_gui_bridge::session
