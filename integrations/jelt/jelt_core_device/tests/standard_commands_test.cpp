/*
 * Checks how JSON commands from a GUI page are answered against an in-memory device model. A
 * result has three forms: an error for a command that is known but cannot be carried out, an empty
 * optional for one that is not handled here, and a JSON reply otherwise. The tests go through
 * listing, reading, editing and gestures, and then through arguments of the wrong type or range.
 */
#include "jelt_core_device/standard_commands.hpp"

#include <gtest/gtest.h>

#include "test_device.hpp"

namespace jelt_core_device::standard_commands {
namespace {

using nlohmann::json;

class StandardCommandsTest : public ::testing::Test {
 protected:
  // The outer expected carries the error and the inner optional says whether the command was
  // recognised. Hence the two steps in **reply, which are valid only after both layers were
  // checked. The one model serves as all three device arguments.
  std::expected<std::optional<json>, CoreDeviceError> run(const json& command) {
    return handle_standard_gui_command(command, *model, *model, *model);
  }

  std::shared_ptr<testing::TestDeviceModel> model = std::make_shared<testing::TestDeviceModel>();
};

TEST_F(StandardCommandsTest, OtherCommandsAreNotHandled) {
  // The type is matched exactly: a trailing space or a capital letter makes it a different
  // command. A value that is not an object, has no type, or has a type that is not a string is not
  // an error either, just not handled.
  for (const auto& command :
       {json::array(), json{{"kind", "core.param.list"}}, json{{"type", 5}}, json{{"type", "core.param.list "}},
        json{{"type", "Core.param.list"}}, json{{"type", "vantrel.set_oversampling"}}}) {
    const auto reply = run(command);
    ASSERT_TRUE(reply) << command.dump();
    EXPECT_FALSE(*reply) << command.dump();
  }
}

TEST_F(StandardCommandsTest, ListsEveryParameterWithSortedMembers) {
  const auto reply = run(json{{"type", "core.param.list"}, {"request_id", 9}});
  ASSERT_TRUE(reply && *reply);
  const json& params = (**reply)["params"];
  ASSERT_EQ(params.size(), testing::kParamCount);
  EXPECT_EQ(
      params[0].dump(),
      R"({"default_value":0.5,"display_name":"Gain","kind":"numeric","options":[],"param_id":0,"step":null,"text":"0.50","value":0.5})");
  EXPECT_EQ(params[1]["kind"], "choice");
  EXPECT_EQ(params[1]["options"], (json{"Soft", "Medium", "Hard"}));
  EXPECT_EQ(params[1]["text"], "Soft");
  EXPECT_EQ((**reply)["ok"], true);
  // nlohmann::json keeps object members sorted by key, so "ok" comes before "params" in the text.
  EXPECT_EQ(reply->value().dump().substr(0, 16), R"({"ok":true,"para)");
}

TEST_F(StandardCommandsTest, ValueGetAnswersValueAndText) {
  // The text comes from the parameter's own formatting: 0.0 reads "Off" here, while parameter 0
  // shows its 0.5 as "0.50".
  model->set_value(3, 0.0);
  const auto reply = run(json{{"type", "core.param.value.get"}, {"param_id", 3}});
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->dump(), R"({"ok":true,"text":"Off","value":0.0})");

  model->set_value(0, std::nan(""));
  const auto nan_reply = run(json{{"type", "core.param.value.get"}, {"param_id", 0}});
  // A json number holding NaN is still a number and turns into null only when dumped. is_null()
  // therefore shows that the reply itself carries null.
  EXPECT_TRUE((**nan_reply)["value"].is_null());

  const auto unknown = run(json{{"type", "core.param.value.get"}, {"param_id", 10}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown parameter id");
  EXPECT_TRUE(unknown.error().is_invalid_parameter());
}

TEST_F(StandardCommandsTest, EditValueChoosesAndLimitsTheInput) {
  std::vector<std::pair<std::string, double>> edits;
  model->on_edit = [&](std::string_view what, std::uint32_t, double value) { edits.emplace_back(what, value); };
  // Numbers are limited to 0..1, so 1.7 is applied as 1.0 and -3 as 0.0. If several inputs are
  // given, normalized_value wins over both value (0.8, not 0.2) and value_text (0.3, not 0.9). A
  // null value counts as absent, so the text "0.6" is parsed and used.
  const struct {
    json command;
    double applied;
  } cases[] = {
      {{{"value", 1.7}}, 1.0},
      {{{"value", -3}}, 0.0},
      {{{"value", 0.2}, {"normalized_value", 0.8}}, 0.8},
      {{{"normalized_value", 0.3}, {"value_text", "0.9"}}, 0.3},
      {{{"value", nullptr}, {"value_text", "0.6"}}, 0.6},
  };
  for (const auto& c : cases) {
    json command = c.command;
    command["type"] = "core.param_edit.value";
    command["param_id"] = 0;
    const auto reply = run(command);
    ASSERT_TRUE(reply && *reply) << command.dump();
    EXPECT_EQ((**reply)["value"], c.applied) << command.dump();
    EXPECT_EQ((**reply)["ok"], true);
  }
  // Each command makes exactly one edit, whichever input it was taken from.
  EXPECT_EQ(edits.size(), std::size(cases));

  // With null counted as absent, no input is left. The command is refused and, as the unchanged
  // edit count below shows, the device is not touched.
  const auto missing = run(json{{"type", "core.param_edit.value"}, {"param_id", 0}, {"value", nullptr}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing parameter value");
  EXPECT_TRUE(missing.error().is_invalid_parameter());
  EXPECT_EQ(edits.size(), std::size(cases));
}

TEST_F(StandardCommandsTest, GesturesReachTheEditControl) {
  std::vector<std::string> edits;
  model->on_edit = [&](std::string_view what, std::uint32_t id, double) {
    edits.push_back(fmt::format("{}{}", what, id));
  };
  EXPECT_EQ(run(json{{"type", "core.param_edit.begin"}, {"param_id", 4}})->value().dump(), R"({"ok":true})");
  EXPECT_EQ(run(json{{"type", "core.param_edit.end"}, {"param_id", 4}})->value().dump(), R"({"ok":true})");
  EXPECT_EQ(edits, (std::vector<std::string>{"begin4", "end4"}));
  const auto unknown = run(json{{"type", "core.param_edit.begin"}, {"param_id", 12}});
  ASSERT_FALSE(unknown);
  // This message names the id, unlike the one for core.param.value.get, which ends before it.
  EXPECT_EQ(unknown.error().message, "Unknown parameter id: 12");
}

TEST_F(StandardCommandsTest, UnreadableArgumentsAreInvalidParameters) {
  // Arguments are read strictly by type. 2.0 is refused as an id although it is a whole number,
  // and "0.5" is refused as value although value_text takes such text. -1 and 4294967296, one
  // above the largest u32, are integers, so they are reported as an invalid value and not as an
  // invalid type.
  const struct {
    json command;
    const char* message;
  } cases[] = {
      {{{"type", "core.param_edit.begin"}}, "missing field `param_id`"},
      {{{"type", "core.param_edit.end"}, {"param_id", 2.0}}, "invalid type: floating point `2.0`, expected u32"},
      {{{"type", "core.param.value.get"}, {"param_id", "2"}}, "invalid type: string \"2\", expected u32"},
      {{{"type", "core.param.value.get"}, {"param_id", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"type", "core.param.value.get"}, {"param_id", 4294967296}},
       "invalid value: integer `4294967296`, expected u32"},
      {{{"type", "core.param_edit.value"}, {"param_id", 1}, {"value", "0.5"}},
       "invalid type: string \"0.5\", expected f64"},
      {{{"type", "core.param_edit.value"}, {"param_id", 1}, {"value_text", 5}},
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto reply = run(c.command);
    ASSERT_FALSE(reply) << c.command.dump();
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_TRUE(reply.error().is_invalid_parameter());
  }
}

}  // namespace
}  // namespace jelt_core_device::standard_commands
