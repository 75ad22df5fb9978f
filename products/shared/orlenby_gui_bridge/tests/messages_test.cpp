/*
 * Checks the text protocol between browser and bridge in both directions: requests are parsed into
 * id, command and arguments, and replies and channel messages are written as compact JSON. A
 * request may be an object or an array in the order id, command, args. A channel argument carries
 * its number inside a string token, which has a reader of its own with its own error texts.
 */
#include <gtest/gtest.h>

#include "orlenby_gui_bridge/messages.hpp"

namespace {

using namespace orlenby_gui_bridge::messages;

TEST(InvokeTest, ObjectAndArrayFormsReadTheSame) {
  struct Case {
    std::string_view text;
    std::uint32_t id;
    std::string_view command;
    Json args;
  };
  // The ids reach from 0 to 4294967295, the whole unsigned 32-bit range. Absent args read as null,
  // args need not be an object, an unknown member is ignored, and an empty command still parses.
  const Case cases[] = {
      {R"({"id":1,"command":"get_plugin_info"})", 1, "get_plugin_info", nullptr},
      {R"({"command":"x","args":{"a":[1,2]},"id":4294967295})", 4294967295u, "x", Json{{"a", {1, 2}}}},
      {R"({"id":7,"command":"x","extra":true,"args":3})", 7, "x", 3},
      {R"([7,"x",3])", 7, "x", 3},
      {R"([7,"x"])", 7, "x", nullptr},
      {" {\"id\":0,\"command\":\"\"} \n", 0, "", nullptr},
  };
  for (const auto& c : cases) {
    auto invoke = parse_invoke(c.text);
    ASSERT_TRUE(invoke) << c.text << ": " << invoke.error();
    EXPECT_EQ(invoke->id, c.id) << c.text;
    EXPECT_EQ(invoke->command, c.command) << c.text;
    EXPECT_EQ(invoke->args, c.args) << c.text;
  }
}

TEST(InvokeTest, InvalidRequestsAreRefusedWithTheReadersMessage) {
  // An array of two or three elements is a request, while a fourth is refused and not ignored as
  // an unknown member would be.
  const std::string_view cases[] = {
      R"({"command":"x"})",                       // no id
      R"({"id":1})",                              // no command
      R"({"id":-1,"command":"x"})",               // negative
      R"({"id":4294967296,"command":"x"})",       // beyond u32
      R"({"id":1.5,"command":"x"})",              // fraction
      R"({"id":"1","command":"x"})",              // string
      R"({"id":1,"command":"x","command":"y"})",  // repeated member
      R"({"id":1,"command":7})",                  // wrong type
      R"({"id":1,"command":"x"} x)",              // trailing text
      R"([1,"x",null,4])",                        // too long
      "not json",
  };
  for (const auto text : cases) EXPECT_FALSE(parse_invoke(text)) << text;
  // The search from position 0 ties the match to the start of the message, so whatever follows the
  // field's name is free.
  EXPECT_EQ(parse_invoke(R"({"id":1,"command":"x","command":"y"})").error().rfind("duplicate field `command`", 0), 0u);
}

TEST(ReplyTest, MembersAreSortedAndCompact) {
  // b is given first and a written first; -14.0 keeps its fraction and does not become the integer
  // -14.
  EXPECT_EQ(reply_text(3, false, Json{{"b", 1}, {"a", -14.0}}), R"({"id":3,"result":{"a":-14.0,"b":1}})");
  // The flag puts the value under error instead of result, and sorting then moves it in front of
  // id.
  EXPECT_EQ(reply_text(4294967295u, true, "Command unavailable in browser"),
            R"({"error":"Command unavailable in browser","id":4294967295})");
  EXPECT_EQ(channel_message_text(12, Json{{"type", "x"}}), R"({"channel":12,"message":{"type":"x"}})");
}

TEST(ChannelArgumentTest, TokensAndTheirErrors) {
  struct Case {
    Json args;
    // Holds the channel number if the read should succeed, and the error text otherwise.
    std::variant<std::uint32_t, std::string> expected;
  };
  // The number after the prefix is an unsigned 32-bit decimal. A leading plus is allowed, so +7
  // gives 7, but a plus alone or a minus is an invalid digit, and 4294967296 is one too large.
  // Null arguments read like an object without the member.
  const Case cases[] = {
      {Json{{"channel", "__CHANNEL__:12"}}, 12u},
      {Json{{"channel", "__CHANNEL__:+7"}}, 7u},
      {Json{{"channel", "__CHANNEL__:4294967295"}}, 4294967295u},
      {Json{{"channel", "__CHANNEL__:"}}, "cannot parse integer from empty string"},
      {Json{{"channel", "__CHANNEL__:+"}}, "invalid digit found in string"},
      {Json{{"channel", "__CHANNEL__:-1"}}, "invalid digit found in string"},
      {Json{{"channel", "__CHANNEL__:1x"}}, "invalid digit found in string"},
      {Json{{"channel", "__CHANNEL__:4294967296"}}, "number too large to fit in target type"},
      {Json{{"channel", "12"}}, "Invalid channel token"},
      {Json{{"channel", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"channel", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"other", 1}}, "Missing argument 'channel'"},
      {Json(nullptr), "Missing argument 'channel'"},
  };
  for (const auto& c : cases) {
    auto read = read_channel_argument(c.args);
    // The type held by expected chooses the branch: a number asks for success, a string for that
    // exact error.
    if (const auto* id = std::get_if<std::uint32_t>(&c.expected)) {
      ASSERT_TRUE(read) << c.args.dump();
      EXPECT_EQ(*read, *id);
    } else {
      ASSERT_FALSE(read) << c.args.dump();
      EXPECT_EQ(read.error(), Json(std::get<std::string>(c.expected))) << c.args.dump();
    }
  }
}

}  // namespace
