// A real device whose settings and preset files live in a scratch folder, its
// product command handler, and the page's road to it: "execute_device_command"
// with the command object, answered as the page receives it.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_data_support.hpp"
#include "foundation/async.hpp"
#include "foundation/json.hpp"
#include "foundation/launcher.hpp"
#include "jelt_core_device/managed_gui_commands.hpp"
#include "quor/unified.hpp"
#include "test_support/temp_dir.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_plugin/gui/command/product_command_handler.hpp"

namespace vantrel_pro_plugin::testing {

using Json = nlohmann::json;
namespace async = foundation::async;
namespace device_ns = vantrel_pro_core_device::vantrel_device;

// What the page's invoke sees: "ok <reply JSON>" or "error <error JSON>".
inline std::string ok(std::string_view json) { return "ok " + std::string(json); }
inline std::string failed(std::string_view text) { return "error " + foundation::json::write(Json(std::string(text))); }

class CommandFixture : public ::testing::Test {
 public:
  CommandFixture() {
    device_ns::VantrelDeviceShared::Files files;
    files.user_preset_path = data_dir() / "user_presets.json";
    files.initial_meter_scale = vantrel_settings::VantrelMeterScale::Dbfs;
    device = device_ns::VantrelDevice::create(sink, {}, files)->shared();
    edit_control = std::make_shared<device_ns::VantrelEditControl>(device);
    handler = std::make_shared<gui::command::ProductDeviceCommandHandler>(device, device, edit_control);
    execute = jelt_core_device::managed_gui_commands::execute_device_command(handler);
  }

  std::filesystem::path data_dir() const { return scratch.path() / "Roaming" / "Orlenby" / "Vantrel Pro"; }
  std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }

  // The command object through "execute_device_command", awaited on this thread.
  std::string page(Json command) {
    quor::UnifiedCall call;
    call.command = "execute_device_command";
    call.args = Json{{"request", {{"command", std::move(command)}}}};
    auto task = execute->run(std::move(call));
    auto result = async::block_on(std::move(task));
    return result ? "ok " + foundation::json::write(*result) : "error " + foundation::json::write(result.error());
  }
  // The "result" member of a successful reply, as text.
  std::string result(Json command) {
    const std::string reply = page(std::move(command));
    const std::string prefix = R"(ok {"ok":true,"result":)";
    if (!reply.starts_with(prefix)) return reply;
    return reply.substr(prefix.size(), reply.size() - prefix.size() - 1);
  }

  // What the commands opened with the system's handler, in order.
  std::vector<std::string> opened() {
    std::lock_guard lock(opened_mutex_);
    return opened_;
  }

  test_support::TempDir scratch{"vantrel-page-commands"};

 private:
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;

 public:
  // Every folder the commands write (data, support archive, help document)
  // lies in the scratch folder, and nothing is really opened.
  foundation::ScopedSeams environment =
      vantrel_pro_core_device::testing::fake_environment({{"APPDATA", (scratch.path() / "Roaming").string()},
                                                          {"LOCALAPPDATA", (scratch.path() / "Local").string()},
                                                          {"XDG_RUNTIME_DIR", (scratch.path() / "run").string()}});
  foundation::ScopedLauncher launcher{[this](std::string_view target) -> std::expected<void, std::string> {
    std::lock_guard lock(opened_mutex_);
    opened_.emplace_back(target);
    return {};
  }};
  std::shared_ptr<vantrel_pro_core_device::testing::RecordingSink> sink =
      std::make_shared<vantrel_pro_core_device::testing::RecordingSink>();
  std::shared_ptr<device_ns::VantrelDeviceShared> device;
  std::shared_ptr<device_ns::VantrelEditControl> edit_control;
  std::shared_ptr<gui::command::ProductDeviceCommandHandler> handler;
  std::shared_ptr<quor::UnifiedCommand> execute;
};

}  // namespace vantrel_pro_plugin::testing
