// Request and response records exchanged with custom-protocol handlers and
// the page's message handler.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wevel::http {

// Header names with one or more values each, kept in the order names were
// first added. Names compare case-insensitively.
class HeaderMap {
 public:
  struct Entry {
    std::string name;
    std::vector<std::string> values;
  };

  // Adds a value, keeping earlier values of the same name.
  void append(std::string_view name, std::string_view value);
  // Replaces every value of the name with this one.
  void insert(std::string_view name, std::string_view value);
  // The first value of the name, or null.
  const std::string* get(std::string_view name) const;
  bool empty() const noexcept { return entries_.empty(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Bytes that are either owned or borrowed static data.
class Body {
 public:
  Body() = default;
  Body(std::vector<std::uint8_t> owned) : owned_(std::move(owned)) {}
  Body(std::string_view text) : owned_(text.begin(), text.end()) {}
  static Body borrowed(std::span<const std::uint8_t> data) {
    Body body;
    body.borrowed_ = data;
    body.is_borrowed_ = true;
    return body;
  }
  std::span<const std::uint8_t> bytes() const noexcept {
    return is_borrowed_ ? borrowed_ : std::span<const std::uint8_t>(owned_);
  }
  std::string_view text() const noexcept {
    auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  bool empty() const noexcept { return bytes().empty(); }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> borrowed_;
  bool is_borrowed_ = false;
};

struct Request {
  std::string method = "GET";
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::vector<std::uint8_t> body;

  // Checks the method, URI and headers as an HTTP request record accepts
  // them; the error is the record's message ("invalid HTTP method", ...).
  std::expected<void, std::string> validate() const;
  std::string_view body_text() const noexcept { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

struct Response {
  std::uint16_t status = 200;
  HeaderMap headers;
  Body body;
};

// The standard reason phrase of a status code, or empty when it has none.
std::string_view reason_phrase(std::uint16_t status) noexcept;

}  // namespace wevel::http
