/*
 * Runs browser commands straight from the registry, without a connection: a command is looked up
 * by name, called with JSON arguments and waited for on the spot. Its outcome is a pair whose
 * first member is true for an error and whose second is the value or the error. The remaining
 * tests cover the two ends of such a call, how a command's result becomes an outcome and how
 * arguments are read from the JSON object.
 */
#include <gtest/gtest.h>

#include "foundation/async.hpp"
#include "orlenby_gui_bridge/lib.hpp"

namespace orlenby_gui_bridge::lib {
namespace {

namespace managed = jelt_core_device::managed_gui_commands;

// Blocks until the command has finished, so a command passed as a temporary, as in
// run(*lookup(...)), lives through the whole call.
CommandOutcome run(const BrowserCommand& command, std::string name, Json args) {
  return foundation::async::block_on(call_browser_command(command, std::move(name), std::move(args)));
}

// The get and set commands share one store, so a value written through one can be read through the
// other. Each call makes a new store, which keeps the tests independent.
std::shared_ptr<GuiCommandRegistry> registry_with_store() {
  auto registry = std::make_shared<GuiCommandRegistry>();
  auto store = std::make_shared<quor::GuiSessionStateStore>();
  registry->register_command("get_gui_session_state", false, quor::get_gui_session_state_command(store));
  registry->register_command("set_gui_session_state", false, quor::set_gui_session_state_command(store));
  registry->register_command("get_plugin_info", false, quor::get_plugin_info_command("Vantrel Pro"));
  return registry;
}

TEST(BrowserCommandTable, LooksUpExactNamesOnly) {
  auto registry = registry_with_store();
  EXPECT_TRUE(lookup_browser_command(*registry, "get_plugin_info"));
  // Differs from the registered name only in the capital G, so matching is case-sensitive. The
  // name after it was never registered here.
  EXPECT_FALSE(lookup_browser_command(*registry, "Get_plugin_info"));
  EXPECT_FALSE(lookup_browser_command(*registry, "focus_host_window"));
}

TEST(BrowserCommandTable, RunsTheSameBodyAsTheWebView) {
  auto registry = registry_with_store();
  EXPECT_EQ(run(*lookup_browser_command(*registry, "get_plugin_info"), "get_plugin_info", Json::object()),
            (CommandOutcome{false, Json{{"plugin_name", "Vantrel Pro"}}}));
  const auto set = lookup_browser_command(*registry, "set_gui_session_state");
  // Leaves 7 under k in the shared store, where the get command below finds it.
  EXPECT_FALSE(run(*set, "set_gui_session_state", Json{{"request", {{"key", "k"}, {"value", 7}}}}).first);
  const auto get = lookup_browser_command(*registry, "get_gui_session_state");
  EXPECT_EQ(run(*get, "get_gui_session_state", Json{{"request", {{"key", "k"}}}}).second, (Json{{"value", 7}}));
}

TEST(BrowserCommandTable, ASecondRegistrationReplacesTheFirstOnBothRoads) {
  auto registry = registry_with_store();
  // Registering a name again is not an error; the later body wins, so the outcome below carries
  // Other and not Vantrel Pro.
  registry->register_command("get_plugin_info", false, quor::get_plugin_info_command("Other"));
  EXPECT_EQ(run(*lookup_browser_command(*registry, "get_plugin_info"), "get_plugin_info", Json::object()).second,
            (Json{{"plugin_name", "Other"}}));
  EXPECT_NE(registry->command_handler()->lookup("get_plugin_info"), nullptr);
}

TEST(BrowserCommandTable, ArgumentErrorsAreTheReadersTexts) {
  auto registry = std::make_shared<GuiCommandRegistry>();
  registry->register_command("get_gui_session_state", false,
                             quor::get_gui_session_state_command(std::make_shared<quor::GuiSessionStateStore>()));
  const auto command = *lookup_browser_command(*registry, "get_gui_session_state");
  // Without a request the call fails before the command's own fields are read; with an empty
  // request it gets as far as the missing key.
  EXPECT_EQ(run(command, "get_gui_session_state", Json::object()),
            (CommandOutcome{true, Json("Missing argument 'request'")}));
  const auto missing = run(command, "get_gui_session_state", Json{{"request", Json::object()}});
  EXPECT_TRUE(missing.first);
  // A search from position 0 matches only at the start, so the reader may add details after the
  // field's name.
  EXPECT_EQ(missing.second.get<std::string>().rfind("missing field `key`", 0), 0u) << missing.second;
}

TEST(CommandResultToJson, SidesAndUnwritableValues) {
  EXPECT_EQ(command_result_to_json(quor::CommandResult(Json{{"a", 1}})), (CommandOutcome{false, Json{{"a", 1}}}));
  EXPECT_EQ(command_result_to_json(quor::CommandResult(std::unexpect, Json("bad"))), (CommandOutcome{true, "bad"}));
  // The bytes FF FE can never be part of UTF-8, so the value cannot be written as JSON. A
  // successful result therefore ends as an error outcome that names the encoding.
  const auto unwritable = command_result_to_json(quor::CommandResult(Json(std::string("\xff\xfe"))));
  EXPECT_TRUE(unwritable.first);
  EXPECT_NE(unwritable.second.get<std::string>().find("UTF-8"), std::string::npos) << unwritable.second;
}

TEST(RequestArguments, MissingWrongTypeAndPresent) {
  EXPECT_EQ(required_arg_string(Json::object(), "code").error(), Json("Missing argument 'code'"));
  // An array has no named members, so it reads like an object without the argument.
  EXPECT_EQ(required_arg_string(Json::array(), "code").error(), Json("Missing argument 'code'"));
  EXPECT_EQ(required_arg_string(Json{{"code", 1}}, "code").error(),
            Json("invalid type: integer `1`, expected a string"));
  EXPECT_EQ(*required_arg_string(Json{{"code", "x"}}, "code"), "x");
  auto request = parse_request_arg<quor::GuiSessionStateGetRequest>(Json{{"request", {{"key", "a"}}}}, "request");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->key, "a");
}

}  // namespace
}  // namespace orlenby_gui_bridge::lib
