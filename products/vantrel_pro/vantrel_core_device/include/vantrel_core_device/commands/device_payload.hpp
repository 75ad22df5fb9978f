// The envelope of device commands: a value boxed together with its type
// record, and the request and response records that carry such boxes between
// the editor and the device. Both sides check type identities before they
// take a value out, so a payload of the wrong kind becomes an error instead of
// a misread value.
//
// Ownership only moves: a DevicePayload has one owner at a time and destroys
// its value exactly once, through the value's own type record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantrel_pro_core_device::commands {

// The identity of one payload type: equal for two values exactly when they
// are of the same type, whatever their fields. Only compared for equality.
struct PayloadTypeId {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend constexpr bool operator==(PayloadTypeId, PayloadTypeId) noexcept = default;
};

namespace detail {

template <typename T>
constexpr std::string_view spelled_type() noexcept {
  return __PRETTY_FUNCTION__;  // names T in full, namespaces included
}

// FNV-1a, 128 bits, over the compiler's spelling of the type.
constexpr PayloadTypeId hash_type_name(std::string_view text) noexcept {
  __extension__ using u128 = unsigned __int128;
  constexpr u128 kPrime = (u128{0x0000000001000000ull} << 64) | 0x000000000000013Bull;
  u128 hash = (u128{0x6c62272e07bb0142ull} << 64) | 0x62b821756295c58dull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kPrime;
  }
  return {static_cast<std::uint64_t>(hash >> 64), static_cast<std::uint64_t>(hash)};
}

}  // namespace detail

// The same in every file and module of the process. Payload types live in
// named namespaces: two types of unnamed namespaces in different files would
// be spelled alike.
template <typename T>
inline constexpr PayloadTypeId payload_type_id = detail::hash_type_name(detail::spelled_type<std::remove_cv_t<T>>());

// What travels with a boxed value: its identity, and how to destroy it and
// free its storage. An empty record type has no storage.
struct PayloadTypeRecord {
  PayloadTypeId id;
  std::size_t size = 0;
  std::size_t align = 0;
  void (*destroy)(void* value) noexcept = nullptr;
};

template <typename T>
inline constexpr PayloadTypeRecord payload_type_record{
    payload_type_id<T>,
    std::is_empty_v<T> ? 0 : sizeof(T),
    alignof(T),
    [](void* value) noexcept { delete static_cast<T*>(value); },
};

// An owned value of any payload type with its type record. Empty after a
// move or a take.
class DevicePayload {
 public:
  DevicePayload() noexcept = default;
  DevicePayload(DevicePayload&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)), record_(std::exchange(other.record_, nullptr)) {}
  DevicePayload& operator=(DevicePayload&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
  }
  DevicePayload(const DevicePayload&) = delete;
  DevicePayload& operator=(const DevicePayload&) = delete;
  ~DevicePayload() { reset(); }

  // Moves `value` into a new box (none for an empty record type).
  template <typename T>
  static DevicePayload box(T value) {
    static_assert(std::is_same_v<T, std::remove_cvref_t<T>>);
    DevicePayload payload;
    if constexpr (!std::is_empty_v<T>) payload.value_ = new T(std::move(value));
    payload.record_ = &payload_type_record<T>;
    return payload;
  }

  // The boxed value's identity; the zero identity when nothing is boxed.
  PayloadTypeId type_id() const noexcept { return record_ ? record_->id : PayloadTypeId{}; }
  template <typename T>
  bool holds() const noexcept {
    return record_ && record_->id == payload_type_id<T>;
  }
  bool has_value() const noexcept { return record_ != nullptr; }

  // Moves the value out and frees the box. Only after holds<T>() said yes.
  template <typename T>
  T take() && {
    record_ = nullptr;
    if constexpr (std::is_empty_v<T>) {
      return T{};
    } else {
      T* boxed = static_cast<T*>(std::exchange(value_, nullptr));
      T value(std::move(*boxed));
      delete boxed;
      return value;
    }
  }

  // Destroys the value and frees its storage.
  void reset() noexcept {
    if (const PayloadTypeRecord* record = std::exchange(record_, nullptr)) {
      if (void* value = std::exchange(value_, nullptr)) record->destroy(value);
    }
  }

 private:
  void* value_ = nullptr;
  const PayloadTypeRecord* record_ = nullptr;
};

// What the editor hands to the device: the command's static name, its
// arguments and the identity of the reply payload it will accept.
struct DeviceRequest {
  std::string_view name;
  DevicePayload payload;
  PayloadTypeId response_type;
};

// What the device answers: the command's own static name and the reply payload.
struct DeviceResponse {
  std::string_view name;
  DevicePayload payload;
};

}  // namespace vantrel_pro_core_device::commands
