/*
 * Starts a bridge through bridge_start on the process's run loop, finds its address in the
 * connection file as an outside browser would, and sends it one registered and one unregistered
 * command. The bridge lives in an inner block, so its clean-up can be checked before the run loop
 * is released.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "orlenby_gui_bridge/bridge_start.hpp"
#include "orlenby_gui_bridge/connection_file.hpp"
#include "test_support/temp_dir.hpp"
#include "win32_shim/testing.hpp"
#include "ws_client.hpp"

namespace {

namespace fs = std::filesystem;

// The session's start function serves the registry's browser table; the
// web-view-only commands are not in it.
TEST(BridgeStartTest, BrowsersReachTheRegistrysBrowserCommands) {
  auto loop = run_loop::RunLoop::init().value();
  test_support::TempDir dir;
  auto registry = std::make_shared<orlenby_gui_bridge::lib::GuiCommandRegistry>();
  registry->register_command("get_plugin_info", false, quor::get_plugin_info_command("Vantrel Pro"));
  orlenby_gui_bridge::browser::ServerOptions options;
  options.connection_folder = dir.path() / "bridge";
  auto start = orlenby_gui_bridge::browser::bridge_start(options);
  {
    auto bridge = start(loop, "com.orlenby.vantrel-pro", [registry] { return registry; });
    ASSERT_TRUE(bridge) << bridge.error();
    // The temporary folder is new, so the first entry is this bridge's connection file.
    const auto record = *fs::directory_iterator(dir.path() / "bridge");
    auto info = orlenby_gui_bridge::connection_file::parse(test_support::read_text(record.path()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->plugin_id, "com.orlenby.vantrel-pro");
    bridge_test::WsClient client(info->port);
    client.send_upgrade(info->url.substr(info->url.find('/', 5)));
    ASSERT_TRUE(win32_shim::pump_until([&] {
      client.pump();
      return client.take_http_response().has_value();
    }));
    client.send_text(R"({"id":1,"command":"get_plugin_info"})");
    client.send_text(R"({"id":2,"command":"focus_host_window"})");
    std::vector<std::string> replies;
    ASSERT_TRUE(win32_shim::pump_until([&] {
      client.pump();
      while (auto frame = client.take_frame()) replies.push_back(frame->payload);
      return replies.size() == 2;
    }));
    EXPECT_EQ(replies[0], R"({"id":1,"result":{"plugin_name":"Vantrel Pro"}})");
    EXPECT_EQ(replies[1], R"({"error":"Command unavailable in browser","id":2})");
  }
  // Leaving the block destroyed the bridge, which has to take its connection file with it.
  EXPECT_TRUE(fs::is_empty(dir.path() / "bridge"));
  run_loop::RunLoop::release();
  win32_shim::pump_until_idle();
}

}  // namespace
