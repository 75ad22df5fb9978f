/*
 * Converts device state to JSON text and back. Encoding writes the current format, in which each
 * parameter's double is stored as its 64-bit pattern and so survives exactly. Decoding tries the
 * current record shape first and falls back to an older envelope with plain values only if that
 * shape does not fit. In both shapes the format version and the parameters are required, while
 * custom properties may be absent.
 */
#include "jelt_core_device/state_codec.hpp"

#include <bit>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/json.hpp"

namespace jelt_core_device::state {

namespace {

namespace json = foundation::json;
using json::Value;

// ---- reading ----

using Properties = std::map<std::string, std::vector<std::uint8_t>>;

// Calls `read_item` for each element of a sequence.
template <typename ReadItem>
json::Result<void> read_sequence(const Value& value, ReadItem read_item) {
  // Nothing but an array passes, so a null is an error and not an empty sequence.
  if (value.kind() != Value::Kind::Array) return std::unexpected(json::invalid_type(value, "a sequence"));
  for (const Value& item : value.items()) {
    // Stops at the first bad element. Elements before it have already been stored by the callback,
    // so callers must drop their partial result, as both readers below do.
    if (auto read = read_item(item); !read) return read;
  }
  return {};
}

// Property names with their byte contents; a name given twice keeps its later content.
json::Result<void> read_properties(const Value& value, Properties& out) {
  if (value.kind() != Value::Kind::Object) return std::unexpected(json::invalid_type(value, "a map"));
  for (const json::Member& member : value.members()) {
    auto bytes = json::decode<std::vector<std::uint8_t>>(member.value);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    out.insert_or_assign(member.key, std::move(*bytes));
  }
  return {};
}

// The format version goes out through a reference because the state has no field for it and the
// caller has to judge it.
json::Result<PersistentDeviceState> read_current(const Value& root, std::uint32_t& format_version) {
  PersistentDeviceState state;
  const auto read_param = [&](const Value& item) -> json::Result<void> {
    std::uint32_t id = 0;
    std::uint64_t bits = 0;
    auto read = json::RecordReader(item, "EncodedPersistentStateParamValue")
                    .required("param_id", id)
                    .required("value_bits", bits)
                    .finish();
    // Stored only after both members were read. The integer 4602678819172646912, for example, has
    // the bit pattern of the double 0.5.
    if (read) state.params.insert_or_assign(id, std::bit_cast<double>(bits));  // the later duplicate wins
    return read;
  };
  auto read =
      json::RecordReader(root, "EncodedPersistentState")
          .required("format_version", format_version)
          .required("device_state_version", state.version)
          .required("params", [&](const Value& v) { return read_sequence(v, read_param); })
          .optional("custom_properties", [&](const Value& v) { return read_properties(v, state.custom_properties); })
          .finish();
  if (!read) return std::unexpected(std::move(read).error());
  return state;
}

// The pointer refers into the parsed JSON tree and owns nothing, so the tree must outlive this
// record.
struct OlderParam {
  std::uint32_t id = 0;
  const Value* value = nullptr;
};

// Parameters stay in a list in file order, duplicates included; decode_persistent_state merges
// them later.
struct OlderEnvelope {
  std::uint32_t format_version = 0;
  std::vector<OlderParam> params;
  Properties custom_properties;
};

// Accepts a value of any JSON kind and only notes where it is. The caller checks the kind, so a
// wrong one is reported as InvalidParamValue and not as Malformed.
json::Result<OlderEnvelope> read_older(const Value& root) {
  OlderEnvelope envelope;
  const auto read_param = [&](const Value& item) -> json::Result<void> {
    OlderParam param;
    auto read = json::RecordReader(item, "PreJeltEnvelopeParam")
                    .required("param_id", param.id)
                    .required("value",
                              [&](const Value& v) -> json::Result<void> {
                                param.value = &v;
                                return {};
                              })
                    .finish();
    if (read) envelope.params.push_back(param);
    return read;
  };
  auto read =
      json::RecordReader(root, "PreJeltEnvelopeState")
          .required("format_version", envelope.format_version)
          .required("params", [&](const Value& v) { return read_sequence(v, read_param); })
          .optional("custom_properties", [&](const Value& v) { return read_properties(v, envelope.custom_properties); })
          .finish();
  if (!read) return std::unexpected(std::move(read).error());
  return envelope;
}

}  // namespace

// ordered_json keeps members in the order they are added, so the text has a fixed layout.
std::vector<std::uint8_t> encode_persistent_state(const PersistentDeviceState& state) {
  // Created explicitly as an array, because a default value would be written as null when there
  // are no parameters, and read_sequence rejects null.
  json::ordered_json params = json::ordered_json::array();
  for (const auto& [id, value] : state.params) {
    json::ordered_json param = json::ordered_json::object();
    param["param_id"] = id;
    // The bit pattern also preserves NaN and infinity, which a JSON number cannot express.
    param["value_bits"] = std::bit_cast<std::uint64_t>(value);
    params.push_back(std::move(param));
  }
  json::ordered_json properties = json::ordered_json::object();
  // Each byte becomes a number in an array, so the bytes 1 and 255 are written as [1,255].
  for (const auto& [name, bytes] : state.custom_properties) properties[name] = bytes;

  json::ordered_json root = json::ordered_json::object();
  root["format_version"] = kFormatVersion;
  root["device_state_version"] = state.version;
  root["params"] = std::move(params);
  root["custom_properties"] = std::move(properties);
  const std::string text = json::write(root);
  return {text.begin(), text.end()};
}

// The parsed root stays alive to the end of the function, which the value pointers in the older
// envelope rely on.
std::expected<PersistentDeviceState, DecodeError> decode_persistent_state(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Older envelopes may hold values beyond the double range; they load as infinities.
  auto root = json::parse(text, {.overflow_to_infinity = true});
  if (!root) return std::unexpected(DecodeError{DecodeFailure::Malformed, root.error().to_string()});

  std::uint32_t format_version = 0;
  auto current = read_current(*root, format_version);
  if (current) {
    // Data that fits the current shape but carries another version is refused here, without trying
    // the older envelope.
    if (format_version != kFormatVersion) {
      return std::unexpected(DecodeError{DecodeFailure::UnsupportedFormatVersion,
                                         fmt::format("unsupported format_version {}", format_version)});
    }
    return std::move(*current);
  }

  auto older = read_older(*root);
  // When neither shape fits, the message describes the mismatch with the current one.
  if (!older) return std::unexpected(DecodeError{DecodeFailure::Malformed, current.error().message()});
  PersistentDeviceState state;
  for (const auto& param : older->params) {
    // A number reads as its nearest double (the parser's own decimal conversion).
    if (!param.value->is_number()) {
      return std::unexpected(DecodeError{DecodeFailure::InvalidParamValue,
                                         fmt::format("invalid parameter value: {}", param.value->describe())});
    }
    // For a repeated id the later value wins: 0.1 followed by 0.7 leaves 0.7. An input such as
    // 1e999 arrives as infinity, which StateExtension::load then replaces with the default.
    state.params.insert_or_assign(param.id, param.value->as_double());
  }
  // The older envelope has just one version number, so it also serves as the device state version.
  state.version = older->format_version;
  state.custom_properties = std::move(older->custom_properties);
  return state;
}

}  // namespace jelt_core_device::state
