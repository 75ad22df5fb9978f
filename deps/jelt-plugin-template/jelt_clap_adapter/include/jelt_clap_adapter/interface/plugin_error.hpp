// The error of every fallible operation between the adapter and a product.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/core.h>

namespace jelt_clap_adapter::plugin_interface {

class PluginError {
 public:
  enum class Kind : std::uint8_t {
    InvalidParameter,
    InvalidState,
    UnsupportedHostGuiThreadingModel,
    RequiresInactive,
    Message,
  };

  static PluginError invalid_parameter() noexcept { return PluginError(Kind::InvalidParameter); }
  static PluginError invalid_state() noexcept { return PluginError(Kind::InvalidState); }
  static PluginError unsupported_host_gui_threading_model() noexcept {
    return PluginError(Kind::UnsupportedHostGuiThreadingModel);
  }
  static PluginError requires_inactive() noexcept { return PluginError(Kind::RequiresInactive); }
  // A message that refers to static text: nothing is copied or freed.
  static PluginError static_message(const char* literal) noexcept {
    PluginError error(Kind::Message);
    error.text_ = std::string_view(literal);
    return error;
  }
  static PluginError message(std::string text) {
    PluginError error(Kind::Message);
    error.text_ = std::move(text);
    return error;
  }

  // The same error with the reason the failing side gave, for the log line
  // that reports it; display() and comparison leave it out.
  PluginError with_detail(std::string detail) && {
    detail_ = std::move(detail);
    return std::move(*this);
  }

  Kind kind() const noexcept { return kind_; }
  bool owns_text() const noexcept { return std::holds_alternative<std::string>(text_); }
  const std::string& detail() const noexcept { return detail_; }

  // "invalid parameter", ..., or the message itself.
  std::string_view display() const noexcept;
  // The variant name; for a message also the quoted text: Message("...").
  std::string diagnostic() const;

  friend bool operator==(const PluginError& a, const PluginError& b) noexcept {
    return a.kind_ == b.kind_ && a.display() == b.display();
  }

 private:
  explicit PluginError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::variant<std::monostate, std::string_view, std::string> text_;
  std::string detail_;
};

template <typename T>
using PluginResult = std::expected<T, PluginError>;
using PluginStatus = std::expected<void, PluginError>;

}  // namespace jelt_clap_adapter::plugin_interface

// display(), followed by ": " and the detail when there is one.
template <>
struct fmt::formatter<jelt_clap_adapter::plugin_interface::PluginError> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const jelt_clap_adapter::plugin_interface::PluginError& error,
                                       fmt::format_context& ctx) const;
};
