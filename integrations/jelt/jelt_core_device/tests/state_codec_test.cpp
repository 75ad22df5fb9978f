/*
 * Checks that a PersistentDeviceState survives being written as JSON bytes and read back. Some
 * tests pin the encoder's exact text, some pass its output straight to the decoder, and the others
 * feed handwritten blobs to the decoder and compare the state, the failure kind or the message.
 * The decoder cases cover two envelopes: the current one with its own device version and parameter
 * values as bit patterns, and an older one with decimal values.
 */
#include "jelt_core_device/state_codec.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace jelt_core_device::state {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

TEST(StateCodecTest, WritesTheBlobByteForByte) {
  PersistentDeviceState state;
  state.version = 1;
  // Values are written as the integer of their IEEE 754 bits: 0.5 is 0x3FE0000000000000, which is
  // 4602678819172646912 in decimal.
  state.params = {{0, 0.5}, {3, 1.0}};
  // The quotes are part of the content. Properties are plain bytes to the codec, so they come out
  // as the number list 34,100,98,102,115,34 and not as a JSON string.
  state.custom_properties["vantrel.meter-scale"] = {'"', 'd', 'b', 'f', 's', '"'};
  EXPECT_EQ(
      text(encode_persistent_state(state)),
      R"({"format_version":1,"device_state_version":1,"params":[{"param_id":0,"value_bits":4602678819172646912},)"
      R"({"param_id":3,"value_bits":4607182418800017408}],"custom_properties":{"vantrel.meter-scale":[34,100,98,102,115,34]}})");
}

TEST(StateCodecTest, WritesEmptyCollectionsAndEscapedNames) {
  PersistentDeviceState empty;
  EXPECT_EQ(text(encode_persistent_state(empty)),
            R"({"format_version":1,"device_state_version":0,"params":[],"custom_properties":{}})");

  PersistentDeviceState named;
  named.custom_properties[std::string("a\"\\\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9", 14)] = {};
  EXPECT_EQ(text(encode_persistent_state(named)),
            "{\"format_version\":1,\"device_state_version\":0,\"params\":[],\"custom_properties\":"
            "{\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\":[]}}");
}

TEST(StateCodecTest, ANameThatIsNotUtf8IsWrittenSoTheReaderTakesItBack) {
  PersistentDeviceState state;
  // The byte 0xff cannot occur in UTF-8. The encoder replaces it, because the decoder refuses a
  // name holding the raw byte, as the last row of RefusesEveryMalformedBlob shows.
  state.custom_properties[std::string("key\xff", 4)] = {1};
  const auto decoded = decode_persistent_state(encode_persistent_state(state));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->custom_properties.size(), 1u);
  EXPECT_EQ(decoded->custom_properties.begin()->first, "key\xef\xbf\xbd");  // U+FFFD
}

TEST(StateCodecTest, RoundTripKeepsEveryBit) {
  PersistentDeviceState state;
  state.version = 4294967295u;
  // These values would slip through or break a plain comparison: -0.0 equals 0.0, and a NaN never
  // equals itself. The NaN also carries a payload, 0x123, that must survive.
  state.params = {{0, -0.0},
                  {1, std::bit_cast<double>(0x7ff8000000000123ull)},
                  {2, std::numeric_limits<double>::infinity()},
                  {4294967295u, 0.1}};
  state.custom_properties = {{"b", {0, 255}}, {"a", {}}, {"\xe2\x82\xac", {7}}};
  const auto decoded = decode_persistent_state(encode_persistent_state(state));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->version, state.version);
  EXPECT_EQ(decoded->custom_properties, state.custom_properties);
  ASSERT_EQ(decoded->params.size(), state.params.size());
  for (const auto& [id, value] : state.params) {
    // Comparing the bit patterns makes the sign of zero and the NaN payload count.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded->params.at(id)), std::bit_cast<std::uint64_t>(value)) << id;
  }
}

TEST(StateCodecTest, ReadsRecordsInAnyOrderOrAsArrays) {
  const struct {
    const char* blob;
    std::map<std::uint32_t, double> params;
    // Counts property names, not bytes: {"k":[1,2]} gives 1, and so does a name that appears
    // twice.
    std::size_t properties;
    // In the current envelope this is device_state_version, so the first row expects 3 although
    // its format version is 1. In the older envelope it is format_version itself, 7 in that row.
    std::uint32_t version;
  } cases[] = {
      // members in another order, an unknown member, duplicate ids (the later wins), no properties
      {R"( {"params":[{"value_bits":4607182418800017408,"param_id":2},{"param_id":2,"value_bits":4602678819172646912}],
           "later":{"x":[1,2]},"device_state_version":3,"format_version":1} )",
       {{2, 0.5}},
       0,
       3},
      // array forms
      {R"([1,1,[[0,4602678819172646912]],{"k":[1,2]}])", {{0, 0.5}}, 1, 1},
      {R"([1,1,[]])", {}, 0, 1},
      // a property named twice keeps the later content
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"k":[1],"k":[2,3]}})",
       {},
       1,
       1},
      // older envelope: decimal values, its format version becomes the device version
      {R"({"format_version":7,"params":[{"param_id":1,"value":0.25},{"param_id":0,"value": 1e400 }]})",
       {{0, std::numeric_limits<double>::infinity()}, {1, 0.25}},
       0,
       7},
      {R"([2,[[5,-1e400]],{}])", {{5, -std::numeric_limits<double>::infinity()}}, 0, 2},
      // a current envelope with an unreadable device version still reads as the older one
      {R"({"format_version":1,"device_state_version":-1,"params":[[3,18446744073709551616]]})",
       {{3, 18446744073709551616.0}},
       0,
       1},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_persistent_state(bytes(c.blob));
    ASSERT_TRUE(decoded) << c.blob << ": " << decoded.error().message;
    EXPECT_EQ(decoded->params, c.params) << c.blob;
    EXPECT_EQ(decoded->custom_properties.size(), c.properties) << c.blob;
    EXPECT_EQ(decoded->version, c.version) << c.blob;
  }
  // The table compares only the number of properties, so the content kept for a repeated name is
  // checked here.
  const auto twice = decode_persistent_state(
      bytes(R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"k":[1],"k":[2,3]}})"));
  EXPECT_EQ(twice->custom_properties.at("k"), (std::vector<std::uint8_t>{2, 3}));
}

// Many rows sit just past a limit: 4294967296 is one more than a u32 holds, and 256 one more than
// a byte. 1.0 and 1e0 are refused although they equal 1, since versions must be written as
// integers. Format version 2 is unsupported here because a readable device version marks the blob
// as the current envelope; without one, the test above accepts even version 7.
TEST(StateCodecTest, RefusesEveryMalformedBlob) {
  const struct {
    const char* blob;
    DecodeFailure failure;
  } cases[] = {
      {"", DecodeFailure::Malformed},
      {R"({"format_version":1,"device_state_version":1,"params":[]} x)", DecodeFailure::Malformed},
      {R"({"format_version":2,"device_state_version":1,"params":[]})", DecodeFailure::UnsupportedFormatVersion},
      {R"({"format_version":1,"device_state_version":1})", DecodeFailure::Malformed},
      {R"({"format_version":1,"format_version":1,"device_state_version":1,"params":[]})", DecodeFailure::Malformed},
      {R"({"format_version":1,"device_state_version":1,"params":[{"param_id":0}]})", DecodeFailure::Malformed},
      {R"({"format_version":-1,"device_state_version":1,"params":[]})", DecodeFailure::Malformed},
      {R"({"format_version":1.0,"device_state_version":1,"params":[]})", DecodeFailure::Malformed},
      {R"({"format_version":1e0,"device_state_version":1,"params":[]})", DecodeFailure::Malformed},
      {R"({"format_version":4294967296,"device_state_version":1,"params":[]})", DecodeFailure::Malformed},
      {R"({"format_version":1,"device_state_version":1,"params":[[4294967296,1]]})", DecodeFailure::Malformed},
      {R"({"format_version":1,"device_state_version":1,"params":[[0,1,2]]})", DecodeFailure::Malformed},
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"k":[256]}})",
       DecodeFailure::Malformed},
      {R"({"format_version":1,"device_state_version":1,"params":[],"custom_properties":{"k":"abc"}})",
       DecodeFailure::Malformed},
      {R"([1,1])", DecodeFailure::Malformed},
      {R"([1,1,[],{},5])", DecodeFailure::Malformed},
      {R"({"format_version":1,"device_state_version":01,"params":[]})", DecodeFailure::Malformed},
      {R"({"format_version":1,"params":[{"param_id":0,"value":"0.25"}]})", DecodeFailure::InvalidParamValue},
      {R"({"format_version":1,"params":[{"param_id":0,"value":null}]})", DecodeFailure::InvalidParamValue},
      {"{\"format_version\":1,\"device_state_version\":1,\"params\":[],\"custom_properties\":{\"\xff\":[]}}",
       DecodeFailure::Malformed},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_persistent_state(bytes(c.blob));
    // This must stop the test, because error() may only be read when decoding failed.
    ASSERT_FALSE(decoded) << c.blob;
    EXPECT_EQ(decoded.error().failure, c.failure) << c.blob << ": " << decoded.error().message;
  }
}

// Pins the message wording as well as the refusal, so rewording a decoder message breaks this
// test. The second blob gives the version as a string, and the message quotes the offending value.
TEST(StateCodecTest, ReaderNamesTheProblem) {
  const auto missing =
      decode_persistent_state(bytes(R"({"format_version":1,"device_state_version":1,"params":[{"param_id":0}]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `value_bits`");
  const auto typed = decode_persistent_state(bytes(R"({"format_version":"1","device_state_version":1,"params":[]})"));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message, "invalid type: string \"1\", expected u32");
}

}  // namespace
}  // namespace jelt_core_device::state
