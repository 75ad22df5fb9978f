// The product's GUI runtime pieces: the page commands, the reply observer,
// the web-view editor's first-failure reports and refused floating windows.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "foundation/log_capture.hpp"
#include "vantrel_plugin/gui/device_request/blocking_requests.hpp"
#include "vantrel_plugin/gui/runtime/gui_runtime.hpp"

namespace vantrel_pro_plugin::testing {
namespace {

namespace rt = gui::runtime;
using jelt_clap_adapter::plugin_interface::PluginError;
using jelt_clap_adapter::plugin_interface::PluginStatus;

// Runs a command to its end on this thread. Only the arguments differ between the tests; the other
// fields of the call stay empty. A failed result carries its error as JSON.
quor::CommandResult run(const std::shared_ptr<quor::UnifiedCommand>& command, Json args) {
  return async::block_on(command->run(quor::UnifiedCall{"c", std::move(args), {}, {}, {}, {}, {}}));
}

// Keeps the messages of one log target in the order they were logged, so lines from other parts of
// the program cannot upset an exact comparison.
std::vector<std::string> messages_for(const foundation::log::LogCapture& logs, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& record : logs.records()) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

TEST(FirstCodePoints, CutsWholeCharacters) {
  // The limit counts characters, not bytes: a limit of 1 keeps both bytes of a two-byte character
  // and all four of a four-byte one. A limit past the end gives the whole text, and 0 gives an
  // empty one.
  const std::tuple<std::string_view, std::size_t, std::string_view> cases[] = {
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 9, "abc"},
      {"\xc3\xa9\xc3\xa9x", 1, "\xc3\xa9"},
      {"\xf0\x9f\x8e\x9b!", 1, "\xf0\x9f\x8e\x9b"},
      {"", 0, ""},
      {"a", 0, ""},
  };
  for (const auto& [text, limit, expected] : cases) EXPECT_EQ(rt::first_code_points(text, limit), expected) << text;
}

TEST(LogGuiError, LogsTheCutEscapedTextsAndAnswersOk) {
  orlenby_plugin_diagnostics::DiagnosticContext context;
  context.instance_id = 4;
  context.session_id = "vt-1";
  const auto command = rt::log_gui_error_command(context);
  foundation::log::LogCapture logs;
  std::string message;
  // 3000 two-byte characters are 6000 bytes. The expected 2048 characters are 4096 bytes, so a
  // limit counted in bytes would cut at half that length and fail the comparison.
  for (int i = 0; i < 3000; ++i) message += "\xc3\xa9";
  const auto reply = run(command, {{"code", std::string(150, 'c')}, {"message", message}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Json{{"ok", true}}));
  std::string cut;
  for (int i = 0; i < 2048; ++i) cut += "\xc3\xa9";
  // Comparing the whole list also proves that the call logged a single line. The code is cut from
  // 150 to 100 characters.
  EXPECT_EQ(messages_for(logs, rt::kLogTarget),
            std::vector<std::string>{"code=" + std::string(100, 'c') +
                                     " instance=4 diagnostic_session_id=vt-1 reason=" + cut});

  // Empties the capture, so the next comparison sees the second call alone.
  logs.clear();
  // The newline, the carriage return and the quote come out as a backslash and a letter or quote.
  // The page's text thus stays on one log line.
  ASSERT_TRUE(run(command, {{"code", "a\nb"}, {"message", "x\r\"y"}}));
  EXPECT_EQ(messages_for(logs, rt::kLogTarget),
            std::vector<std::string>{R"(code=a\nb instance=4 diagnostic_session_id=vt-1 reason=x\r\"y)"});
}

TEST(LogGuiError, ArgumentErrors) {
  // Each error is a plain JSON string. An argument of the wrong type gets a different message from
  // one that is missing.
  const auto command = rt::log_gui_error_command({});
  EXPECT_EQ(run(command, {{"message", "x"}}).error(), Json("Missing argument 'code'"));
  EXPECT_EQ(run(command, {{"code", "c"}}).error(), Json("Missing argument 'message'"));
  EXPECT_EQ(run(command, {{"code", 1}, {"message", "x"}}).error(),
            Json("invalid type: integer `1`, expected a string"));
}

TEST(NoticeSequence, ReadsTheCounterWithoutChangingIt) {
  auto notices = std::make_shared<rt::NoticeCounter>();
  const auto command = rt::notice_sequence_command(notices);
  // Before any notice the sequence is 0. Reading it twice after one notice gives 1 both times, so
  // a query never uses up a number.
  EXPECT_EQ(*run(command, Json::object()), (Json{{"sequence", 0}}));
  notices->take_next();
  EXPECT_EQ(*run(command, Json::object()), (Json{{"sequence", 1}}));
  EXPECT_EQ(*run(command, Json::object()), (Json{{"sequence", 1}}));
}

TEST(ReplyObserver, FollowsABooleanConsentOnly) {
  auto& client = orlenby_plugin_diagnostics::diagnostics_client();
  const auto observer = rt::reply_observer(client);
  // The lock lives for this one read and is not held across the observer's calls.
  const auto opted_out = [&] { return client.lock().value()->opted_out; };
  // Starts from opted out, so that the first result has a visible effect.
  client.set_opted_out(true);
  // Consent and opt-out are opposites: a true consent clears the flag, and a false one sets it
  // again at the end.
  observer->on_result(Json{{"crash_reporting_consent", true}, {"x", 1}});
  EXPECT_FALSE(opted_out());
  // Null, the text "false" and a result that is no object leave the flag alone. Taking the text
  // for a boolean would opt the user out here.
  observer->on_result(Json{{"crash_reporting_consent", nullptr}});
  observer->on_result(Json{{"crash_reporting_consent", "false"}});
  observer->on_result(Json::array());
  EXPECT_FALSE(opted_out());
  observer->on_result(Json{{"crash_reporting_consent", false}});
  EXPECT_TRUE(opted_out());
}

// Shared between the test and the session, so a test can order new failures after the session has
// moved into an editor.
struct SessionScript {
  int size_failures = 0;
};

class ScriptedSession final : public jelt_quor_gui::session::GuiPageSession {
 public:
  explicit ScriptedSession(std::shared_ptr<SessionScript> script) : script_(std::move(script)) {}
  PluginStatus show() override { return {}; }
  PluginStatus hide() override { return {}; }
  // Each refusal uses up one of the ordered failures. With 2 ordered, the first two calls fail and
  // the third succeeds.
  PluginStatus set_size(std::uint32_t, std::uint32_t) override {
    if (script_->size_failures == 0) return {};
    --script_->size_failures;
    return std::unexpected(PluginError::static_message("bounds refused"));
  }
  PluginStatus set_scale(double) override { return {}; }
  quor::SharedPageLoadState page_load_state() const override { return cell_; }

 private:
  std::shared_ptr<SessionScript> script_;
  quor::SharedPageLoadState cell_ = quor::new_page_load_state_cell();
};

class WebViewEditorTest : public CommandFixture {
 protected:
  // Builds an editor on the fixture's device with a scripted session and a hub of its own. Editors
  // made from the same script draw on the same count of failures.
  std::unique_ptr<rt::WebViewEditor> make(std::shared_ptr<SessionScript> script) {
    auto hub = jelt_core_device::gui_notification_hub::GuiNotificationHub::create(nullptr, true).hub;
    auto timer = jelt_core_device::gui_notification_hub::GuiNotificationHub::param_snapshot_task(rt::kSnapshotInterval,
                                                                                                 device, device, hub);
    auto runtime = std::make_unique<jelt_core_device::quor_gui_runtime::CoreDeviceGuiRuntime>(
        edit_control, hub, std::make_unique<ScriptedSession>(std::move(script)), std::move(timer));
    auto& client = orlenby_plugin_diagnostics::diagnostics_client();
    return std::make_unique<rt::WebViewEditor>(orlenby_plugin_diagnostics::GuiReportContext{}, std::move(runtime),
                                               edit_control, client, rt::PageLoadWatch::create(client, {}));
  }
  static std::size_t reports(const foundation::log::LogCapture& logs, std::string_view stage) {
    std::size_t count = 0;
    for (const auto& record : logs.records()) {
      // The space after the stage name keeps a longer name with the same beginning from being
      // counted.
      if (record.message.find("stage=" + std::string(stage) + " ") != std::string::npos) ++count;
    }
    return count;
  }
};

TEST_F(WebViewEditorTest, OnlyTheFirstSizeAttemptIsReported) {
  foundation::log::LogCapture logs;
  // Two failures are ordered, and both calls fail. The second adds no report, because it is no
  // longer the editor's first attempt.
  auto script = std::make_shared<SessionScript>(SessionScript{2});
  auto editor = make(script);
  EXPECT_FALSE(editor->set_size(800, 600));
  EXPECT_FALSE(editor->set_size(800, 600));
  EXPECT_EQ(reports(logs, "initial_size"), 1u);

  logs.clear();
  // A new editor has its own first attempt. That one succeeds here, so the failure after it goes
  // unreported: what counts is the first attempt, not the first failure.
  auto later = make(script);
  script->size_failures = 0;
  EXPECT_TRUE(later->set_size(800, 600));
  script->size_failures = 1;
  EXPECT_FALSE(later->set_size(800, 600));
  EXPECT_EQ(reports(logs, "initial_size"), 0u);
}

TEST_F(WebViewEditorTest, ReleasingTheEditorHidesTelemetry) {
  auto editor = make(std::make_shared<SessionScript>());
  gui::device_request::set_telemetry_visibility_blocking(edit_control, false);
  // Makes sure telemetry is shown, an odd counter, before the release. Otherwise the even counter
  // at the end would prove nothing.
  ASSERT_EQ(device->telemetry()->visibility_counter() % 2, 1u);
  // Destroying the editor is enough; no hide or destroy call comes before it.
  editor.reset();
  EXPECT_EQ(device->telemetry()->visibility_counter() % 2, 0u);
}

TEST_F(WebViewEditorTest, AFloatingWindowIsRefusedWithoutAReport) {
  foundation::log::LogCapture logs;
  rt::RuntimeInputs inputs;
  // Just these two inputs are filled in. The refusal has to come before the others are needed.
  inputs.diagnostics = &orlenby_plugin_diagnostics::diagnostics_client();
  inputs.edit_control = edit_control;
  rt::CreationRequest request;
  request.is_floating = true;
  auto created = rt::create_webview(request, inputs);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().display(), "unsupported GUI configuration");
  // The caller still gets the error, but a refused configuration is not logged as a failed web
  // view.
  EXPECT_EQ(reports(logs, "create_webview"), 0u);
}

}  // namespace
}  // namespace vantrel_pro_plugin::testing
