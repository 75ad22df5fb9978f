/*
 * Checks the parameter callbacks as a host would call them: descriptions, values, and conversion
 * to and from text. The fixture shares one Script and a reference to the static table; each test
 * fills the script's parameters, builds an Instance and calls through the table. Results are
 * copied into memory the host owns, so much of this is about cutting text to a capacity without
 * splitting a character. Refusals must return false or zero, and the log messages show which check
 * stopped the call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "extension_kit.hpp"
#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace ext = jelt_clap_adapter::testing::ext;
using foundation::log::LogCapture;
using jelt_clap_adapter::plugin_interface::ParamInfo;

namespace {

// All test parameters share the range -24 to 24 with default 0, which GetInfoFillsTheHostStructure
// checks again on the host's side.
ParamInfo param(std::uint32_t id, std::string name, std::string module = "") {
  ParamInfo info;
  info.id = id;
  info.name = std::move(name);
  info.module = std::move(module);
  info.min_value = -24.0;
  info.max_value = 24.0;
  info.default_value = 0.0;
  return info;
}

struct ParamsCallbacks : ::testing::Test {
  ext::Script script;
  // Bound to the table itself, so that callbacks can be called on null, orphaned and uninitialized
  // plug-ins, where no lookup through get_extension is possible or wanted.
  const clap_plugin_params_t& params = cabi::kParamsExtension;
};

TEST_F(ParamsCallbacks, GetInfoFillsTheHostStructure) {
  ParamInfo gain = param(7, "Gain", "Input/Gain");
  gain.flags.is_automatable = true;
  gain.flags.is_enum = true;
  gain.flags.is_stepped = true;
  script.params->infos = {gain};
  ext::Instance instance(script);
  // Compares addresses: the lookup must hand out this very table and not a copy.
  EXPECT_EQ(&ext::table<clap_plugin_params_t>(instance.plugin(), CLAP_EXT_PARAMS), &params);
  EXPECT_EQ(params.count(instance.plugin()), 1u);

  clap_param_info_t info;
  // Fills the structure with junk, so that a field the callback forgets cannot pass as zero. This
  // matters for the cookie and for the last byte of both texts.
  std::memset(&info, 0xAB, sizeof info);
  LogCapture capture;
  ASSERT_TRUE(params.get_info(instance.plugin(), 0, &info));
  EXPECT_EQ(info.id, 7u);
  EXPECT_EQ(info.flags, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM);
  EXPECT_EQ(info.cookie, nullptr);
  EXPECT_STREQ(info.name, "Gain");
  EXPECT_STREQ(info.module, "Input/Gain");
  EXPECT_EQ(info.name[255], 0);
  EXPECT_EQ(info.module[sizeof info.module - 1], 0);
  EXPECT_EQ(info.min_value, -24.0);
  EXPECT_EQ(info.max_value, 24.0);
  EXPECT_EQ(info.default_value, 0.0);
  // The flags are 65536 (enum) + 32 (automatable) + 1 (stepped) = 65569. Only a fragment is
  // compared, because the thread id differs between runs.
  EXPECT_TRUE(capture.contains_fragment("params.get_info: index=0 id=7 name=Gain flags=65569 thread=ThreadId("));
}

TEST_F(ParamsCallbacks, LongNamesAreCutAtACharacterBoundary) {
  // 254 ASCII bytes and a two-byte character: the character would end at byte 256.
  const std::string accented = std::string(254, 'a') + "\xC3\xA9";
  // The host's name field has 256 bytes and its module field 1024, one of them for the terminator.
  // 300 bytes are thus cut to 255, while 1023 just fit. In the accented name 254 + 2 = 256 bytes
  // exceed the 255 available, so the whole character goes and 254 remain. The third module does
  // the same at the larger size: 1022 + 2 = 1024 is one too many, leaving 1022.
  script.params->infos = {param(1, std::string(300, 'n'), std::string(1023, 'm')),
                          param(2, accented, std::string(2000, 'm')),
                          param(3, "x", std::string(1022, 'm') + "\xC3\xA9")};
  ext::Instance instance(script);
  clap_param_info_t info;

  ASSERT_TRUE(params.get_info(instance.plugin(), 0, &info));
  EXPECT_EQ(std::strlen(info.name), 255u);
  EXPECT_EQ(std::strlen(info.module), 1023u);

  ASSERT_TRUE(params.get_info(instance.plugin(), 1, &info));
  EXPECT_EQ(std::string(info.name), std::string(254, 'a'));
  EXPECT_EQ(std::strlen(info.module), 1023u);

  ASSERT_TRUE(params.get_info(instance.plugin(), 2, &info));
  EXPECT_EQ(std::string(info.module), std::string(1022, 'm'));
}

TEST_F(ParamsCallbacks, TopBitIdsAreRefusedOnlyUnderTheVst3Face) {
  // The first id has only the top bit set (2147483648); the second is the largest 32-bit value,
  // which CLAP reserves as the invalid id.
  script.params->infos = {param(0x8000'0000u, "High"), param(0xFFFF'FFFFu, "Invalid")};
  ext::Instance plain(script);
  jelt_clap_adapter::testing::FakeHostOptions wrapped;
  // The host's name alone selects the VST3 rules: the other options keep their defaults, and the
  // log then says format=vst3 instead of format=unknown.
  wrapped.name = "Some DAW (CLAP-as-VST3)";
  ext::Instance vst3(script, wrapped);
  clap_param_info_t info{};

  EXPECT_TRUE(params.get_info(plain.plugin(), 0, &info));
  EXPECT_EQ(info.id, 0x8000'0000u);
  LogCapture capture;
  // A marker value that shows whether a refused call wrote to the host's structure.
  info.id = 5;
  EXPECT_FALSE(params.get_info(vst3.plugin(), 0, &info));
  EXPECT_EQ(info.id, 5u);  // left untouched
  EXPECT_TRUE(
      capture.contains("params.get_info: rejecting unsupported parameter id index=0 id=2147483648 format=vst3"));
  // The invalid id is refused under either format, unlike the id with only the top bit set.
  EXPECT_FALSE(params.get_info(plain.plugin(), 1, &info));
  EXPECT_TRUE(
      capture.contains("params.get_info: rejecting unsupported parameter id index=1 id=4294967295 format=unknown"));
  EXPECT_FALSE(params.get_info(vst3.plugin(), 1, &info));
}

TEST_F(ParamsCallbacks, ValuesAndTexts) {
  script.params->infos = {param(3, "Gain")};
  script.params->values = {{3, -6.0}};
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();

  double value = 0.0;
  EXPECT_TRUE(params.get_value(plugin, 3, &value));
  EXPECT_EQ(value, -6.0);
  EXPECT_FALSE(params.get_value(plugin, 4, &value));

  char buffer[64];
  EXPECT_TRUE(params.value_to_text(plugin, 3, -6.0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "-6.00 dB");
  // A capacity of 4 leaves three bytes for text and one for the terminator. Cutting the text still
  // counts as success.
  EXPECT_TRUE(params.value_to_text(plugin, 3, -6.0, buffer, 4));
  EXPECT_STREQ(buffer, "-6.");

  EXPECT_TRUE(params.text_to_value(plugin, 3, "-12.5", &value));
  EXPECT_EQ(value, -12.5);
  LogCapture capture;
  // A marker again: text that cannot be parsed must leave the host's value alone.
  value = 1.0;
  EXPECT_FALSE(params.text_to_value(plugin, 3, "loud\n", &value));
  EXPECT_EQ(value, 1.0);
  // The newline is escaped in the message, so text from the host cannot break the log line in two.
  EXPECT_TRUE(capture.contains("params.text_to_value: invalid param_id=3 text=loud\\n"));
  EXPECT_FALSE(params.value_to_text(plugin, 9, 0.5, buffer, sizeof buffer));
  EXPECT_TRUE(capture.contains("params.value_to_text: invalid param_id=9 value=0.5"));
}

TEST_F(ParamsCallbacks, TextBufferCapacities) {
  script.params->values = {{3, -6.0}};
  script.params->text = "-6.00 \xC2\xB5s";  // a two-byte character at bytes 6 and 7
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();

  char buffer[16];
  // The filler makes a write past the stated capacity visible in buffer[1].
  std::memset(buffer, 'x', sizeof buffer);
  // Capacity 1 has room for the terminator only, and an empty text is still a success.
  EXPECT_TRUE(params.value_to_text(plugin, 3, -6.0, buffer, 1));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');

  // Capacity 8 leaves 7 bytes: the six of "-6.00 " and one more, which would be half of the
  // two-byte character.
  EXPECT_TRUE(params.value_to_text(plugin, 3, -6.0, buffer, 8));
  EXPECT_STREQ(buffer, "-6.00 ");  // the character does not fit whole

  LogCapture capture;
  // With capacity 0 not even a terminator fits, so this is a refusal. The logged length is 6 + 2 +
  // 1 = 9 bytes, not characters.
  EXPECT_FALSE(params.value_to_text(plugin, 3, -6.0, buffer, 0));
  EXPECT_TRUE(capture.contains("ffi.write_c_str_buffer: invalid output buffer capacity=0 text_len=9"));
  EXPECT_FALSE(params.value_to_text(plugin, 3, -6.0, nullptr, 16));
  EXPECT_TRUE(capture.contains("ffi.write_c_str_buffer: invalid output buffer capacity=16 text_len=9"));
}

TEST_F(ParamsCallbacks, RefusalsBeforeInitAndForBadPointers) {
  ext::Instance instance(script, {}, /*init=*/false);
  const clap_plugin_t* plugin = instance.plugin();
  clap_param_info_t info{};
  double value = 0.0;
  char buffer[8];
  LogCapture capture;

  EXPECT_EQ(params.count(plugin), 0u);
  EXPECT_FALSE(params.get_info(plugin, 2, &info));
  EXPECT_FALSE(params.get_value(plugin, 1, &value));
  EXPECT_FALSE(params.value_to_text(plugin, 1, 0.0, buffer, sizeof buffer));
  EXPECT_FALSE(params.text_to_value(plugin, 1, "1", &value));
  // A lone 0xE9 byte starts a UTF-8 sequence that is never completed.
  EXPECT_FALSE(params.text_to_value(plugin, 1, "caf\xE9", &value));
  // This instance is not initialized either, but the message names the null pointer: the output
  // pointer is checked first. The null text below behaves the same way.
  EXPECT_FALSE(params.get_info(plugin, 2, nullptr));
  EXPECT_FALSE(params.get_info(ext::orphan_plugin(), 2, &info));
  EXPECT_FALSE(params.value_to_text(nullptr, 1, 0.0, buffer, sizeof buffer));
  EXPECT_FALSE(params.text_to_value(plugin, 1, nullptr, &value));
  EXPECT_FALSE(params.text_to_value(nullptr, 1, "1", &value));

  for (const char* message : {
           "params.get_info: plugin instance is not initialized index=2",
           "params.value_to_text: plugin instance is not initialized param_id=1",
           "params.text_to_value: plugin instance is not initialized param_id=1",
           // the text is checked before the initialization
           "params.text_to_value: invalid utf8 param_id=1",
           "params.get_info: null output pointer index=2",
           "params.get_info: missing plugin instance index=2",
           "params.value_to_text: missing plugin instance param_id=1",
           "params.text_to_value: null pointer param_id=1",
           "params.text_to_value: missing plugin instance param_id=1",
       }) {
    EXPECT_TRUE(capture.contains(message)) << message;
  }
}

TEST_F(ParamsCallbacks, IndexesBeyondTheCountAndFailuresInTheExtension) {
  script.params->infos = {param(1, "One")};
  ext::Instance instance(script);
  clap_param_info_t info{};
  LogCapture capture;
  // With one parameter, index 1 equals the count and is the first one out of range.
  EXPECT_FALSE(params.get_info(instance.plugin(), 1, &info));
  EXPECT_TRUE(capture.contains("params.get_info: invalid index=1"));

  // A failure inside the extension has to end in the callback's neutral answer, since an exception
  // must not travel into a host that calls through a C interface.
  script.params->throws = true;
  EXPECT_EQ(params.count(instance.plugin()), 0u);
  EXPECT_FALSE(params.get_info(instance.plugin(), 0, &info));
}

}  // namespace
