// The page's resize-drag and cursor commands (typed commands).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/json.hpp"
#include "quor/command.hpp"

namespace quor {

inline constexpr std::string_view kCursorLogTarget = "jelt_quor_gui::commands::cursor";

struct BeginGuiResizeDragRequest {
  std::uint64_t drag_id = 0;
  double width = 0.0;
  double height = 0.0;
};

struct EndGuiResizeDragRequest {
  std::uint64_t drag_id = 0;
};

struct RequestGuiResizeRequest {
  double width = 0.0;
  double height = 0.0;
  std::optional<std::uint64_t> drag_id;
};

// The drag record the three resize commands share. Loop thread only.
struct ResizeDragState {
  std::optional<std::uint64_t> active_drag;
};

// Applies a requested logical size (the GUI host's size state and the host's
// answer behind it): the applied logical width and height, or the plug-in
// error's display text.
using GuiResizeApplier = std::function<std::expected<std::pair<double, double>, std::string>(
    double width, double height, const WeakWebView& webview)>;

// Registers "begin_gui_resize_drag", "end_gui_resize_drag" and
// "request_gui_resize", in this order, sharing one new drag record.
void register_gui_resize_commands(CommandHandler& handler, GuiResizeApplier applier);
// Registers "apply_native_cursor".
void register_native_cursor_command(CommandHandler& handler);
// Registers "focus_host_window": gives the keyboard focus back to the host
// window through the invoking view; fails with "focus_parent failed: <error>".
void register_focus_host_window_command(CommandHandler& handler);

}  // namespace quor

template <>
struct foundation::json::Decode<quor::BeginGuiResizeDragRequest> {
  static Result<quor::BeginGuiResizeDragRequest> decode(const Value& value);
};
template <>
struct foundation::json::Decode<quor::EndGuiResizeDragRequest> {
  static Result<quor::EndGuiResizeDragRequest> decode(const Value& value);
};
template <>
struct foundation::json::Decode<quor::RequestGuiResizeRequest> {
  static Result<quor::RequestGuiResizeRequest> decode(const Value& value);
};
