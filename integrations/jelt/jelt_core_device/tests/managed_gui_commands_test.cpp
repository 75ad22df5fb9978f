#include <gtest/gtest.h>

#include "jelt_core_device/managed_gui_commands.hpp"
#include "test_device.hpp"

namespace jelt_core_device::managed_gui_commands {
namespace {

quor::CommandResult run(const GuiCommandRegistry& registry, std::string_view name, Json args) {
  auto command = registry.browser_commands().at(std::string(name)).command;
  auto future = command->run(quor::UnifiedCall{std::string(name), std::move(args), {}, nullptr, {}, {}});
  const foundation::async::Waker waker;
  foundation::async::Context cx(waker);
  auto polled = future.poll(cx);
  EXPECT_TRUE(polled.is_ready());
  return std::move(polled).value();
}

struct Fixture {
  std::shared_ptr<testing::TestDeviceModel> device = std::make_shared<testing::TestDeviceModel>();
  std::vector<std::string> product_calls;
  std::vector<bool> opt_outs;
  std::shared_ptr<GuiCommandRegistry> registry;

  Fixture() {
    jelt_quor_gui::host_identity::HostIdentity host;
    host.host.kind = jelt_quor_gui::host_identity::HostKind::steinberg_cubase;
    host.host.name = "Steinberg Cubase 10.5";
    host.host.process_name = "Cubase10.5.exe";
    host.format = jelt_quor_gui::host_identity::PluginFormat::vst3;
    registry = register_managed_gui_commands(
        {host, "Vantrel Pro", gui_notification_hub::GuiNotificationHub::create(nullptr, true).hub,
         "vantrel_pro_plugin::gui",
         standard_then(device, device, device,
                       [this](Json command) {
                         product_calls.push_back(command.value("type", ""));
                         return foundation::async::ready(
                             std::expected<Json, std::string>(Json{{"crash_reporting_consent", false}}));
                       }),
         consent_result_hook("vantrel.set_diagnostic_settings", [this](bool opt_out) { opt_outs.push_back(opt_out); }),
         nullptr});
  }
};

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

TEST(ManagedGuiCommands, StandardCommandsComeBeforeTheProductsOwn) {
  Fixture f;
  auto set = run(*f.registry, "execute_device_command",
                 Json::parse(R"({"request":{"command":{"type":"core.param_edit.value","param_id":3,"value":1.7}}})"));
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["result"]["value"], 1.0);
  EXPECT_TRUE(f.product_calls.empty());
  auto missing = run(*f.registry, "execute_device_command",
                     Json::parse(R"({"request":{"command":{"type":"core.param_edit.value","param_id":3}}})"));
  EXPECT_EQ(missing.error(), Json("[INVALID_ARGUMENT] missing parameter value"));
  ASSERT_TRUE(run(*f.registry, "execute_device_command", Json::parse(R"({"request":{"command":{}}})")));
  EXPECT_EQ(f.product_calls, (std::vector<std::string>{""}));
}

TEST(ManagedGuiCommands, OnlyTheConsentSettingsCommandChangesTheOptOut) {
  Fixture f;
  ASSERT_TRUE(run(*f.registry, "execute_device_command",
                  Json::parse(R"({"request":{"command":{"type":"vantrel.get_meter_scale"}}})")));
  EXPECT_TRUE(f.opt_outs.empty());
  ASSERT_TRUE(run(*f.registry, "execute_device_command",
                  Json::parse(R"({"request":{"command":{"type":"vantrel.set_diagnostic_settings"}}})")));
  EXPECT_EQ(f.opt_outs, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace jelt_core_device::managed_gui_commands
