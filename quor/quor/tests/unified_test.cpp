/*
 * Checks the shared GUI commands through the whole message path, from a JSON request to the exact
 * text of the reply script. The fixture registers them on the editor's handler, and each test
 * sends requests through `call` and compares the result with `ok` or `failed`. The get and set
 * commands work on one session store, which the fixture also holds so that a test can break its
 * lock directly. The logging tests open a capture before the call and then inspect what was
 * recorded.
 */
#include <thread>

#include "foundation/log_capture.hpp"
#include "quor/unified.hpp"
#include "quor_fixture.hpp"

namespace quor_test {
namespace {

using foundation::log::Level;

class UnifiedCommands : public EditorFixture {
 protected:
  void SetUp() override {
    // Must come first: it creates the `handler_` that `add` registers on.
    EditorFixture::SetUp();
    store_ = std::make_shared<quor::GuiSessionStateStore>();
    add("get_plugin_info", quor::get_plugin_info_command("Vantrel Pro"));
    add("get_frontend_runtime_context", quor::get_frontend_runtime_context_command(Json{{"os", "windows"}}));
    add("get_gui_session_state", quor::get_gui_session_state_command(store_));
    add("set_gui_session_state", quor::set_gui_session_state_command(store_));
    add("write_to_log", quor::write_to_log_command("vantrel_pro_plugin::gui"));
  }
  void add(const std::string& name, std::shared_ptr<quor::UnifiedCommand> command) {
    handler_->register_command(name, quor::web_view_command(std::move(command)));
  }
  // The arguments sit under a single `request` member, which is what the missing-argument checks
  // below leave out.
  std::string set(const std::string& key, const Json& value) {
    return call("set_gui_session_state", Json{{"request", {{"key", key}, {"value", value}}}});
  }
  std::string get(const std::string& key) { return call("get_gui_session_state", Json{{"request", {{"key", key}}}}); }

  std::shared_ptr<quor::GuiSessionStateStore> store_;
};

TEST_F(UnifiedCommands, PluginInfoAndRuntimeContextIgnoreArguments) {
  // One command gets an argument it has no use for. The other gets none at all, because `call`
  // omits `inner` when it is null.
  EXPECT_EQ(call("get_plugin_info", Json{{"x", 1}}), ok(R"({"plugin_name":"Vantrel Pro"})"));
  EXPECT_EQ(call("get_frontend_runtime_context", nullptr), ok(R"({"os":"windows"})"));
}

TEST_F(UnifiedCommands, SessionStateKeysAreExactAndNeverBlank) {
  EXPECT_EQ(get("never"), ok(R"({"value":null})"));
  // Blankness is judged ignoring whitespace, but keys are stored untrimmed: " a " and "a" are
  // different entries below. A key that was never set reads as null, not as an error.
  EXPECT_EQ(set("  ", 1), failed(R"("GUI session state key must not be empty")"));
  EXPECT_EQ(get("\t"), failed(R"("GUI session state key must not be empty")"));
  EXPECT_EQ(set(" a ", Json::array({1, 2})), ok(R"({"ok":true})"));
  EXPECT_EQ(get(" a "), ok(R"({"value":[1,2]})"));
  EXPECT_EQ(get("a"), ok(R"({"value":null})"));
  EXPECT_EQ(set(" a ", "second"), ok(R"({"ok":true})"));
  EXPECT_EQ(get(" a "), ok(R"({"value":"second"})"));
  EXPECT_EQ(call("get_gui_session_state", nullptr), failed(R"("Missing argument 'request'")"));
  EXPECT_EQ(call("set_gui_session_state", Json{{"request", {{"key", "k"}}}}), failed(R"("missing field `value`")"));
}

TEST_F(UnifiedCommands, SessionStateIsCappedAndReportsABrokenLock) {
  // 600 * 1024 is 614400 bytes, so one value fits under the 1048576 limit and two (1228800) do
  // not.
  const std::string big(600 * 1024, 'x');
  EXPECT_EQ(set("one", big), ok(R"({"ok":true})"));
  // The raw string needs the `x` delimiter because its text contains `)"`, which would end a plain
  // one.
  EXPECT_EQ(set("two", big), failed(R"x("GUI session state is full (limit 1048576 bytes)")x"));
  EXPECT_EQ(set("one", big + "y"), ok(R"({"ok":true})"));  // replacing counts the new size only
  store_->contents().poison_for_testing();
  EXPECT_EQ(get("one"), failed(R"("failed to lock GUI session state")"));
  EXPECT_EQ(set("one", 1), failed(R"("failed to lock GUI session state")"));
}

TEST_F(UnifiedCommands, WriteToLogPicksLevelTargetAndText) {
  struct Case {
    Json entry;
    Level level;
    std::string target;
    std::string text;
  };
  // In order: `data` is appended to the text with its quotes escaped; a blank target falls back to
  // the default; a missing level means Debug and null data adds nothing; a newline in the message
  // is written as backslash-n, so one entry cannot pass for two log lines, and a target holding a
  // space and a newline is replaced by the default.
  const Case cases[] = {
      {{{"message", "hello"}, {"level", "warn"}, {"target", "page::ui"}, {"data", {{"a", 1}}}},
       Level::Warn,
       "page::ui",
       R"(hello data={\"a\":1})"},
      {{{"message", "hello"}, {"level", "error"}, {"target", "   "}}, Level::Error, "vantrel_pro_plugin::gui", "hello"},
      {{{"message", "hello"}, {"data", nullptr}}, Level::Debug, "vantrel_pro_plugin::gui", "hello"},
      {{{"message", "forged\n[2026] INFO x"}, {"level", "info"}, {"target", "page ui\n"}},
       Level::Info,
       "vantrel_pro_plugin::gui",
       "forged\\n[2026] INFO x"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the count of exactly one record meaningful.
    foundation::log::LogCapture capture;
    EXPECT_EQ(call("write_to_log", Json{{"entry", c.entry}}), ok(R"({"ok":true})"));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << c.entry.dump();
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].target, c.target);
    EXPECT_EQ(records[0].message, c.text);
  }
  EXPECT_EQ(call("write_to_log", nullptr), failed(R"("Missing argument 'entry'")"));
  // An unknown level is refused, unlike a missing one, which gets the default.
  EXPECT_EQ(call("write_to_log", Json{{"entry", {{"message", "m"}, {"level", "loud"}}}}),
            failed(R"("unknown variant `loud`, expected one of `trace`, `debug`, `info`, `warn`, `error`")"));
}

TEST_F(UnifiedCommands, WriteToLogCutsLongText) {
  foundation::log::LogCapture capture;
  call("write_to_log", Json{{"entry", {{"message", std::string(20'000, 'm')}}}});
  const auto message = capture.records().at(0).message;
  // The cut note follows the kept text, so the message is longer than the limit by that suffix.
  // The number in it is the original length.
  EXPECT_EQ(message, std::string(quor::kGuiLogTextLimit, 'm') + " [cut: 20000 bytes]");
}

}  // namespace
}  // namespace quor_test
