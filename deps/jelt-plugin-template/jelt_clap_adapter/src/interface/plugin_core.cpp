/*
 * Gives plugin errors their text forms and packs parameter flags into a bit mask.
 * PluginError::display supplies the readable text that both diagnostic and the fmt formatter build
 * on; ParamFlags::bits stands apart from them.
 */
#include "jelt_clap_adapter/interface/plugin_core.hpp"

#include <fmt/format.h>

namespace jelt_clap_adapter::plugin_interface {

// For a message the view may point into the error's own string, so it must not outlive the error.
// The other kinds return fixed text and ignore text_.
std::string_view PluginError::display() const noexcept {
  switch (kind_) {
    case Kind::InvalidParameter:
      return "invalid parameter";
    case Kind::InvalidState:
      return "invalid state";
    case Kind::UnsupportedHostGuiThreadingModel:
      return "unsupported host GUI threading model";
    case Kind::RequiresInactive:
      return "operation requires inactive processing state";
    case Kind::Message:
      break;
  }
  if (const auto* literal = std::get_if<std::string_view>(&text_)) return *literal;
  if (const auto* owned = std::get_if<std::string>(&text_)) return *owned;
  return {};
}

std::string PluginError::diagnostic() const {
  switch (kind_) {
    case Kind::InvalidParameter:
      return "InvalidParameter";
    case Kind::InvalidState:
      return "InvalidState";
    case Kind::UnsupportedHostGuiThreadingModel:
      return "UnsupportedHostGuiThreadingModel";
    case Kind::RequiresInactive:
      return "RequiresInactive";
    case Kind::Message:
      break;
  }
  // The debug format adds quotes and escapes, so the message no disk reads Message("no disk").
  return fmt::format("Message({:?})", display());
}

}  // namespace jelt_clap_adapter::plugin_interface

fmt::format_context::iterator fmt::formatter<jelt_clap_adapter::plugin_interface::PluginError>::format(
    const jelt_clap_adapter::plugin_interface::PluginError& error, fmt::format_context& ctx) const {
  if (error.detail().empty()) return fmt::formatter<std::string_view>::format(error.display(), ctx);
  // Joined first, so that width and alignment apply to the whole text.
  return fmt::formatter<std::string_view>::format(fmt::format("{}: {}", error.display(), error.detail()), ctx);
}

namespace jelt_clap_adapter::plugin_interface {

// A flag's place in the array is its bit number, so the order must match CLAP's parameter flags.
// Stepped plus automatable gives 1 + 32 = 33.
std::uint32_t ParamFlags::bits() const noexcept {
  const bool flags[] = {
      is_stepped,
      is_periodic,
      is_hidden,
      is_readonly,
      is_bypass,
      is_automatable,
      is_automatable_per_note_id,
      is_automatable_per_key,
      is_automatable_per_channel,
      is_automatable_per_port,
      is_modulatable,
      is_modulatable_per_note_id,
      is_modulatable_per_key,
      is_modulatable_per_channel,
      is_modulatable_per_port,
      requires_process,
      is_enum,
  };
  std::uint32_t bits = 0;
  for (std::uint32_t bit = 0; bit < std::size(flags); ++bit) {
    if (flags[bit]) bits |= 1u << bit;
  }
  return bits;
}

}  // namespace jelt_clap_adapter::plugin_interface
