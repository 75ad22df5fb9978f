/*
 * Runs the commands through which a page moves focus, reports a cursor or asks for a new editor
 * size. Each test sends calls through the fixture's handler and compares the reply scripts. Size
 * requests go on to a callback that plays the host and records what was asked before it refuses or
 * limits it. A test can therefore tell parsing failures, which leave requested_ empty, from
 * refusals by the host.
 */
#include "quor/gui_commands.hpp"
#include "foundation/log_capture.hpp"
#include "quor_fixture.hpp"

namespace quor_test {
namespace {

class GuiCommands : public EditorFixture {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so that handler_ is ready for the registrations. The callback
    // captures this to reach requested_ and refuse_, so a test can change refuse_ after
    // registration.
    EditorFixture::SetUp();
    quor::register_gui_resize_commands(
        *handler_,
        [this](double w, double h,
               const quor::WeakWebView& view) -> std::expected<std::pair<double, double>, std::string> {
          requested_.emplace_back(w, h);
          EXPECT_TRUE(view.same_view(webview_->downgrade()));
          if (refuse_) return std::unexpected(std::string("host rejected GUI resize request"));
          // The host's limit is 1200 by 800: a request for 2000 by 600 is applied as 1200 by 600.
          return std::pair{std::min(w, 1200.0), std::min(h, 800.0)};
        });
    quor::register_native_cursor_command(*handler_);
  }
  std::vector<std::pair<double, double>> requested_;
  bool refuse_ = false;
};

TEST_F(GuiCommands, FocusHostWindowGoesThroughTheInvokingView) {
  quor::register_focus_host_window_command(*handler_);
  EXPECT_EQ(call("focus_host_window", nullptr), ok(R"({"ok":true})"));
  // Counting from the end skips calls made before the command, and the size check keeps the
  // unsigned subtraction from wrapping.
  ASSERT_GE(journal_->calls.size(), 2u);
  EXPECT_EQ(journal_->calls[journal_->calls.size() - 2], "focus_parent");  // then the reply
}

TEST_F(GuiCommands, NativeCursorIsOnlyLogged) {
  foundation::log::LogCapture capture;
  EXPECT_EQ(call("apply_native_cursor", Json{{"cursorIntent", "pointer"}}), ok(R"({"applied":false,"ok":true})"));
  ASSERT_TRUE(capture.contains("native cursor bridge: skipped unsupported platform reason= cursor_intent=pointer"));
  EXPECT_EQ(capture.records().back().target, "jelt_quor_gui::commands::cursor");
  EXPECT_EQ(capture.records().back().level, foundation::log::Level::Debug);
}

TEST_F(GuiCommands, ArgumentErrorsKeepTheirQuotesInThePagesError) {
  struct Case {
    std::string command;
    Json inner;
    std::string error_json;
  };
  // These errors are turned into JSON text and then sent as a string, so their quotes arrive
  // escaped. The host's refusal in the last test is encoded once and has no such inner quotes.
  const Case cases[] = {
      {"apply_native_cursor", nullptr, R"("\"Missing argument 'cursorIntent' for command 'apply_native_cursor'\"")"},
      {"apply_native_cursor", Json{{"cursorIntent", 5}},
       R"("\"Failed to deserialize cursorIntent: invalid type: integer `5`, expected a string\"")"},
      {"begin_gui_resize_drag", Json{{"request", {{"width", 1}, {"height", 2}}}},
       R"("\"Failed to deserialize request: missing field `dragId`\"")"},
      {"request_gui_resize", nullptr, R"("\"Missing argument 'request' for command 'request_gui_resize'\"")"},
      {"request_gui_resize", Json{{"request", {{"width", "900"}, {"height", 600}}}},
       R"("\"Failed to deserialize request: invalid type: string \\\"900\\\", expected f64\"")"},
      {"request_gui_resize", Json{{"request", {{"width", 900}, {"height", 600}, {"dragId", -1}}}},
       R"("\"Failed to deserialize request: invalid value: integer `-1`, expected u64\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.inner), failed(c.error_json)) << c.command;
  EXPECT_TRUE(requested_.empty());
}

TEST_F(GuiCommands, DragCommandsAnswerWithoutTouchingTheWindow) {
  EXPECT_EQ(call("begin_gui_resize_drag", Json{{"request", {{"dragId", 1}, {"width", 900}, {"height", 600}}}}),
            ok(R"({"ok":false})"));
  // A request may also be an array in field order: drag id 2, width 900.5, height 600.
  EXPECT_EQ(call("begin_gui_resize_drag", Json{{"request", Json::array({2, 900.5, 600})}}), ok(R"({"ok":false})"));
  EXPECT_EQ(call("end_gui_resize_drag", Json{{"request", {{"dragId", 7}}}}), ok(R"({"ok":true})"));
  EXPECT_TRUE(requested_.empty());
}

// Sizes pass through double, so the integer 900 comes back as 900.0. dragId may be absent, null or
// a number, and requested_ keeps the size as asked, before the limit.
TEST_F(GuiCommands, RequestGuiResizeAnswersTheAppliedSizeAsFloats) {
  EXPECT_EQ(call("request_gui_resize", Json{{"request", {{"width", 900}, {"height", 600}}}}),
            ok(R"({"height":600.0,"ok":true,"width":900.0})"));
  EXPECT_EQ(call("request_gui_resize", Json{{"request", {{"width", 2000}, {"height", 600}, {"dragId", nullptr}}}}),
            ok(R"({"height":600.0,"ok":true,"width":1200.0})"));
  EXPECT_EQ(requested_, (std::vector<std::pair<double, double>>{{900, 600}, {2000, 600}}));
  refuse_ = true;
  EXPECT_EQ(call("request_gui_resize", Json{{"request", {{"width", 900}, {"height", 600}, {"dragId", 3}}}}),
            failed(R"("host rejected GUI resize request")"));
}

}  // namespace
}  // namespace quor_test
