// The product's GUI extension around the controller: main-thread reports,
// the editor notices, and monitoring and telemetry switched off.
#include <gtest/gtest.h>

#include <thread>

#include "command_fixture.hpp"
#include "vantrel_plugin/gui/device_request/blocking_requests.hpp"
#include "vantrel_plugin/gui/editor/editor.hpp"

namespace vantrel_pro_plugin::testing {
namespace {

namespace hub_ns = jelt_core_device::gui_notification_hub;
using jelt_clap_adapter::plugin_interface::GuiConfig;

// Fails the test as soon as a web view is asked for. It still returns an error, so the caller can
// finish its own failure path.
class NeverCalledFactory final : public jelt_quor_gui::runtime::GuiRuntimeFactory {
 public:
  std::expected<std::unique_ptr<jelt_quor_gui::runtime::GuiWebViewRuntime>,
                jelt_clap_adapter::plugin_interface::PluginError>
  create(const jelt_quor_gui::runtime::RunLoopHandle&, GuiConfig, std::uint32_t, std::uint32_t,
         jelt_quor_gui::runtime::ParentWindowHandle) override {
    ADD_FAILURE() << "no web view in these tests";
    return std::unexpected(jelt_clap_adapter::plugin_interface::PluginError::static_message("none"));
  }
};

class EditorTest : public CommandFixture {
 protected:
  // Builds the editor around a hub of its own. The hub comes first because the editor takes both
  // the hub and the sink made with it.
  EditorTest() {
    auto parts = hub_ns::GuiNotificationHub::create(nullptr, true);
    hub = parts.hub;
    auto size_state = std::make_shared<jelt_quor_gui::resize::GuiResizeState>(
        1151, 658, jelt_quor_gui::resize::GuiSizeLimits{750, 500, 2760, 1260}, nullptr);
    auto controller = std::make_shared<jelt_quor_gui::controller::QuorGuiController>(
        jelt_quor_gui::host_identity::HostIdentity{}, std::make_shared<NeverCalledFactory>(), size_state);
    editor = std::make_unique<gui::editor::VantrelEditor>(
        gui::editor::VantrelEditorParts{{}, std::move(controller), hub, &client, edit_control, parts.sink, notices});
    // Collects the backend errors sent to the page, so a test can count and read the reports.
    EXPECT_TRUE(hub->subscribe_backend_errors(hub_ns::GuiSubscriber{page_alive,
                                                                    [this](const Json& error) {
                                                                      errors.push_back(error);
                                                                      return hub_ns::SendResult{};
                                                                    },
                                                                    1}));
    // The client is reached by reference and outlives the fixture, so a main thread recorded by an
    // earlier test has to be forgotten here.
    client.main_thread().reset();
  }
  // The editor goes first, while the hub, the client and the edit control it was given still
  // exist. Then the thread record is cleared for the next test.
  ~EditorTest() override {
    editor.reset();
    client.main_thread().reset();
  }
  // A good page reply is "ok " followed by JSON, so the first three characters are cut before
  // parsing.
  std::string monitor_mode() {
    return Json::parse(page({{"type", "vantrel.get_monitor"}}).substr(3))["result"]["mode"].get<std::string>();
  }

  orlenby_plugin_diagnostics::DiagnosticsClient& client = orlenby_plugin_diagnostics::diagnostics_client();
  std::shared_ptr<hub_ns::GuiNotificationHub> hub;
  std::shared_ptr<gui::runtime::NoticeCounter> notices = std::make_shared<gui::runtime::NoticeCounter>();
  std::unique_ptr<gui::editor::VantrelEditor> editor;
  std::shared_ptr<int> page_alive = std::make_shared<int>(0);
  std::vector<Json> errors;
};

TEST_F(EditorTest, AForeignThreadIsReportedOncePerMessageAndTheCallStillRuns) {
  editor->get_size();
  EXPECT_TRUE(errors.empty());  // no main thread recorded yet
  // From here on this thread counts as the main one. Until a thread is recorded, no caller can be
  // called foreign.
  client.main_thread().on_attached();
  // The floating window is refused without asking the factory, which would have failed the test.
  EXPECT_FALSE(editor->create(GuiConfig{.is_floating = true}));  // on the main thread: nothing to report
  EXPECT_TRUE(errors.empty());
  std::thread([&] {
    (void)editor->set_scale(2.0);
    (void)editor->set_scale(2.0);
  }).join();
  // The second call gives the same message, so it adds no report. The join above makes the list
  // complete before it is read.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "clap.main_thread_violation");
  // rfind with start 0 matches at the beginning or not at all, so this checks the start of the
  // message and leaves its ending open.
  EXPECT_EQ(
      errors[0]["message"].get<std::string>().rfind(
          "Host is misbehaving: Vantrel GUI main-thread API 'gui.set_scale' was called from a non-main thread", 0),
      0u)
      << errors[0];
}

TEST_F(EditorTest, AFailedShowSendsNoNoticeAndHideReleasesTheMonitorAnyway) {
  EXPECT_FALSE(editor->show());  // no editor was created
  EXPECT_EQ(notices->current(), 0u);
  // Puts the monitor on "delta" first, so that "off" after the failed hide can only come from the
  // release.
  ASSERT_EQ(page({{"type", "vantrel.set_monitor_mode"}, {"mode", "delta"}}).substr(0, 2), "ok");
  EXPECT_FALSE(editor->hide());
  EXPECT_EQ(monitor_mode(), "off");
  EXPECT_EQ(notices->current(), 0u);
}

TEST_F(EditorTest, DestroyHidesTelemetryAndReleasesTheMonitorFirst) {
  // With false as its argument this call leaves telemetry shown, which is an odd visibility
  // counter. An even counter after destroy therefore means it was hidden again.
  gui::device_request::set_telemetry_visibility_blocking(edit_control, false);
  ASSERT_EQ(page({{"type", "vantrel.set_monitor_mode"}, {"mode", "bypass"}}).substr(0, 2), "ok");
  // No editor was created before this, and the clean-up has to happen all the same.
  editor->destroy();
  EXPECT_EQ(device->telemetry()->visibility_counter() % 2, 0u);
  EXPECT_EQ(monitor_mode(), "off");
}

}  // namespace
}  // namespace vantrel_pro_plugin::testing
