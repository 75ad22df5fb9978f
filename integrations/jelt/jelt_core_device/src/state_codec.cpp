#include "jelt_core_device/state_codec.hpp"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "strict_json.hpp"

namespace jelt_core_device::state {

namespace {

using strict_json::Value;
template <typename T>
using Read = std::expected<T, std::string>;

// ---- writing ----

void write_string(std::vector<std::uint8_t>& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.insert(out.end(), {'\\', '"'}); break;
      case '\\': out.insert(out.end(), {'\\', '\\'}); break;
      case 0x08: out.insert(out.end(), {'\\', 'b'}); break;
      case 0x09: out.insert(out.end(), {'\\', 't'}); break;
      case 0x0A: out.insert(out.end(), {'\\', 'n'}); break;
      case 0x0C: out.insert(out.end(), {'\\', 'f'}); break;
      case 0x0D: out.insert(out.end(), {'\\', 'r'}); break;
      default:
        if (c < 0x20) {
          out.insert(out.end(), {'\\', 'u', '0', '0', static_cast<std::uint8_t>(kHex[c >> 4]),
                                 static_cast<std::uint8_t>(kHex[c & 0xF])});
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void write_raw(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void write_unsigned(std::vector<std::uint8_t>& out, std::uint64_t number) {
  char buffer[24];
  const auto end = fmt::format_to(buffer, "{}", number);
  out.insert(out.end(), buffer, end);
}

// ---- reading ----

// A record's members by name, from an object or from an array in field order.
class RecordFields {
 public:
  // `required` fields come first in `names`; an array may stop after them.
  static Read<RecordFields> read(const Value& value, std::span<const std::string_view> names, std::size_t required,
                                 std::string_view record_name) {
    RecordFields fields;
    fields.slots_.assign(names.size(), nullptr);
    if (value.kind == Value::Kind::Object) {
      for (const auto& [key, member] : value.members) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (key != names[i]) continue;
          if (fields.slots_[i]) return std::unexpected(fmt::format("duplicate field `{}`", key));
          fields.slots_[i] = &member;
        }
      }
      for (std::size_t i = 0; i < required; ++i) {
        if (!fields.slots_[i]) return std::unexpected(fmt::format("missing field `{}`", names[i]));
      }
      return fields;
    }
    if (value.kind == Value::Kind::Array) {
      if (value.items.size() < required || value.items.size() > names.size()) {
        return std::unexpected(fmt::format("invalid length {}, expected {}", value.items.size(), record_name));
      }
      for (std::size_t i = 0; i < value.items.size(); ++i) fields.slots_[i] = &value.items[i];
      return fields;
    }
    return std::unexpected(fmt::format("invalid type: {}, expected {}", value.describe(), record_name));
  }

  const Value* operator[](std::size_t index) const { return slots_[index]; }

 private:
  std::vector<const Value*> slots_;
};

Read<std::uint32_t> read_u32(const Value& value) {
  auto number = strict_json::read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return std::unexpected(number.error());
  return static_cast<std::uint32_t>(*number);
}

Read<std::uint64_t> read_u64(const Value& value) {
  return strict_json::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<std::map<std::string, std::vector<std::uint8_t>>> read_custom_properties(const Value* value) {
  std::map<std::string, std::vector<std::uint8_t>> properties;
  if (!value) return properties;
  if (value->kind != Value::Kind::Object) {
    return std::unexpected(fmt::format("invalid type: {}, expected a map", value->describe()));
  }
  for (const auto& [name, content] : value->members) {
    if (content.kind != Value::Kind::Array) {
      return std::unexpected(fmt::format("invalid type: {}, expected a sequence", content.describe()));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(content.items.size());
    for (const auto& item : content.items) {
      auto byte = strict_json::read_unsigned(item, 255, "u8");
      if (!byte) return std::unexpected(byte.error());
      bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    properties.insert_or_assign(name, std::move(bytes));  // the later duplicate wins
  }
  return properties;
}

Read<const std::vector<Value>*> read_sequence(const Value& value) {
  if (value.kind != Value::Kind::Array) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", value.describe()));
  }
  return &value.items;
}

struct CurrentEnvelope {
  std::uint32_t format_version = 0;
  PersistentDeviceState state;
};

Read<CurrentEnvelope> read_current(const Value& root) {
  static constexpr std::string_view kEnvelope[] = {"format_version", "device_state_version", "params",
                                                   "custom_properties"};
  static constexpr std::string_view kParam[] = {"param_id", "value_bits"};
  auto fields = RecordFields::read(root, kEnvelope, 3, "struct EncodedPersistentState");
  if (!fields) return std::unexpected(fields.error());
  CurrentEnvelope envelope;
  auto format_version = read_u32(*(*fields)[0]);
  if (!format_version) return std::unexpected(format_version.error());
  auto device_version = read_u32(*(*fields)[1]);
  if (!device_version) return std::unexpected(device_version.error());
  auto params = read_sequence(*(*fields)[2]);
  if (!params) return std::unexpected(params.error());
  for (const auto& item : **params) {
    auto param = RecordFields::read(item, kParam, 2, "struct EncodedPersistentStateParamValue");
    if (!param) return std::unexpected(param.error());
    auto id = read_u32(*(*param)[0]);
    if (!id) return std::unexpected(id.error());
    auto bits = read_u64(*(*param)[1]);
    if (!bits) return std::unexpected(bits.error());
    envelope.state.params.insert_or_assign(*id, std::bit_cast<double>(*bits));  // the later duplicate wins
  }
  auto properties = read_custom_properties((*fields)[3]);
  if (!properties) return std::unexpected(properties.error());
  envelope.format_version = *format_version;
  envelope.state.version = *device_version;
  envelope.state.custom_properties = std::move(*properties);
  return envelope;
}

struct OlderParam {
  std::uint32_t id;
  const Value* value;
};

struct OlderEnvelope {
  std::uint32_t format_version = 0;
  std::vector<OlderParam> params;
  std::map<std::string, std::vector<std::uint8_t>> custom_properties;
};

Read<OlderEnvelope> read_older(const Value& root) {
  static constexpr std::string_view kEnvelope[] = {"format_version", "params", "custom_properties"};
  static constexpr std::string_view kParam[] = {"param_id", "value"};
  auto fields = RecordFields::read(root, kEnvelope, 2, "struct PreJeltEnvelopeState");
  if (!fields) return std::unexpected(fields.error());
  OlderEnvelope envelope;
  auto format_version = read_u32(*(*fields)[0]);
  if (!format_version) return std::unexpected(format_version.error());
  auto params = read_sequence(*(*fields)[1]);
  if (!params) return std::unexpected(params.error());
  for (const auto& item : **params) {
    auto param = RecordFields::read(item, kParam, 2, "struct PreJeltEnvelopeParam");
    if (!param) return std::unexpected(param.error());
    auto id = read_u32(*(*param)[0]);
    if (!id) return std::unexpected(id.error());
    envelope.params.push_back({*id, (*param)[1]});
  }
  auto properties = read_custom_properties((*fields)[2]);
  if (!properties) return std::unexpected(properties.error());
  envelope.format_version = *format_version;
  envelope.custom_properties = std::move(*properties);
  return envelope;
}

// The nearest double to a JSON number's text; beyond the range an infinity of its sign.
std::optional<double> parse_decimal(const Value& value) {
  if (value.kind != Value::Kind::Number) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double number = std::strtod(value.text.c_str(), &end);
  if (end != value.text.c_str() + value.text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::vector<std::uint8_t> encode_persistent_state(const PersistentDeviceState& state) {
  std::vector<std::uint8_t> out;
  out.reserve(96 + state.params.size() * 48 + state.custom_properties.size() * 64);
  write_raw(out, "{\"format_version\":");
  write_unsigned(out, kFormatVersion);
  write_raw(out, ",\"device_state_version\":");
  write_unsigned(out, state.version);
  write_raw(out, ",\"params\":[");
  bool first = true;
  for (const auto& [id, value] : state.params) {
    if (!first) out.push_back(',');
    first = false;
    write_raw(out, "{\"param_id\":");
    write_unsigned(out, id);
    write_raw(out, ",\"value_bits\":");
    write_unsigned(out, std::bit_cast<std::uint64_t>(value));
    out.push_back('}');
  }
  write_raw(out, "],\"custom_properties\":{");
  first = true;
  for (const auto& [name, bytes] : state.custom_properties) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, name);
    write_raw(out, ":[");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0) out.push_back(',');
      write_unsigned(out, bytes[i]);
    }
    out.push_back(']');
  }
  write_raw(out, "}}");
  return out;
}

std::expected<PersistentDeviceState, DecodeError> decode_persistent_state(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto root = strict_json::parse(text);
  if (!root) return std::unexpected(DecodeError{DecodeFailure::Malformed, root.error()});

  auto current = read_current(*root);
  if (current) {
    if (current->format_version != kFormatVersion) {
      return std::unexpected(DecodeError{DecodeFailure::UnsupportedFormatVersion,
                                         fmt::format("unsupported format_version {}", current->format_version)});
    }
    return std::move(current->state);
  }

  auto older = read_older(*root);
  if (!older) return std::unexpected(DecodeError{DecodeFailure::Malformed, current.error()});
  PersistentDeviceState state;
  for (const auto& param : older->params) {
    auto value = parse_decimal(*param.value);
    if (!value) {
      return std::unexpected(DecodeError{DecodeFailure::InvalidParamValue,
                                         fmt::format("invalid parameter value: {}", param.value->describe())});
    }
    state.params.insert_or_assign(param.id, *value);
  }
  state.version = older->format_version;
  state.custom_properties = std::move(older->custom_properties);
  return state;
}

}  // namespace jelt_core_device::state
