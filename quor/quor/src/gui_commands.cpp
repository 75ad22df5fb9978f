/*
 * Registers the commands by which the page asks its host for window resizing, cursor changes and
 * keyboard focus. Each command decodes its arguments from the invocation, does its work and
 * answers with a small JSON object, while a bad argument or a failed operation becomes a
 * TypedError. The Decode specializations turn the "request" argument into a typed struct before a
 * resize command looks at it. Resizing itself is left to the applier passed in by the caller.
 */
#include "quor/gui_commands.hpp"

#include <memory>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "quor/json_util.hpp"
#include "quor/typed_command.hpp"

using foundation::json::RecordReader;
using foundation::json::Result;
using foundation::json::Value;

// The reader fills `out` field by field, and `out` is returned only when finish reports no error,
// so a half-read request never reaches a command.
Result<quor::BeginGuiResizeDragRequest> foundation::json::Decode<quor::BeginGuiResizeDragRequest>::decode(
    const Value& value) {
  quor::BeginGuiResizeDragRequest out;
  auto done = RecordReader(value, "BeginGuiResizeDragRequest")
                  .full_array()
                  .required("dragId", out.drag_id)
                  .required("width", out.width)
                  .required("height", out.height)
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

Result<quor::EndGuiResizeDragRequest> foundation::json::Decode<quor::EndGuiResizeDragRequest>::decode(
    const Value& value) {
  quor::EndGuiResizeDragRequest out;
  auto done = RecordReader(value, "EndGuiResizeDragRequest").full_array().required("dragId", out.drag_id).finish();
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

// Width and height must be present; dragId may be left out, as a resize need not belong to a drag.
Result<quor::RequestGuiResizeRequest> foundation::json::Decode<quor::RequestGuiResizeRequest>::decode(
    const Value& value) {
  quor::RequestGuiResizeRequest out;
  auto done = RecordReader(value, "RequestGuiResizeRequest")
                  .full_array()
                  .required("width", out.width)
                  .required("height", out.height)
                  .optional("dragId", out.drag_id)
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

namespace quor {

// The resize commands are given one shared drag state, which lives as long as one of them still
// holds it.
void register_gui_resize_commands(CommandHandler& handler, GuiResizeApplier applier) {
  auto drag = std::make_shared<ResizeDragState>();
  handler.register_command(
      "begin_gui_resize_drag",
      make_typed_command(drag,
                         [](std::shared_ptr<ResizeDragState>&,
                            const CommandInvocation& invocation) -> std::expected<Json, TypedError> {
                           // The request is decoded even though the answer is fixed, so malformed
                           // arguments are still reported as an error and not as a plain refusal.
                           auto request = argument<BeginGuiResizeDragRequest>(invocation, "request");
                           if (!request) return std::unexpected(TypedError::from_json(request.error()));
                           // Dragging the grip is not offered: the page falls back to its own resizing.
                           return Json{{"ok", false}};
                         }));
  handler.register_command(
      "end_gui_resize_drag",
      make_typed_command(drag,
                         [](std::shared_ptr<ResizeDragState>& state,
                            const CommandInvocation& invocation) -> std::expected<Json, TypedError> {
                           auto request = argument<EndGuiResizeDragRequest>(invocation, "request");
                           if (!request) return std::unexpected(TypedError::from_json(request.error()));
                           // Only the drag that is active can be ended: with drag 5 active, an end
                           // for drag 4 changes nothing. It is still answered with ok, so ending
                           // twice is harmless to the page.
                           if (state->active_drag == request->drag_id) state->active_drag.reset();
                           return Json{{"ok", true}};
                         }));
  // make_typed_command takes a single state value, so the drag state and the applier are bundled.
  struct ResizeState {
    std::shared_ptr<ResizeDragState> drag;
    GuiResizeApplier applier;
  };
  handler.register_command(
      "request_gui_resize",
      make_typed_command(
          ResizeState{drag, std::move(applier)},
          [](ResizeState& state, const CommandInvocation& invocation) -> std::expected<Json, TypedError> {
            auto request = argument<RequestGuiResizeRequest>(invocation, "request");
            if (!request) return std::unexpected(TypedError::from_json(request.error()));
            auto applied = state.applier(request->width, request->height, invocation.webview);
            if (!applied) return std::unexpected(TypedError{std::move(applied.error())});
            // The reply carries the size the applier returned, not the one requested. If 800 by
            // 600 was asked for and the applier gives back 800 by 580, the page is told 580.
            return Json{{"ok", true}, {"width", applied->first}, {"height", applied->second}};
          }));
}

// Takes the request and logs it but changes no cursor; "applied": false tells the page so, while
// "ok": true says the call itself was valid.
void register_native_cursor_command(CommandHandler& handler) {
  handler.register_command(
      "apply_native_cursor",
      make_typed_command(
          nullptr, [](std::nullptr_t&, const CommandInvocation& invocation) -> std::expected<Json, TypedError> {
            auto intent = argument<std::string>(invocation, "cursorIntent");
            if (!intent) return std::unexpected(TypedError::from_json(intent.error()));
            // The reason serves only the log line, so a missing or mistyped one becomes empty text
            // and does not fail the command. cursorIntent, in contrast, is required.
            const std::string reason = argument<std::string>(invocation, "reason").value_or("");
            JLOG_DEBUG(kCursorLogTarget,
                       "native cursor bridge: skipped unsupported platform reason={} cursor_intent={}",
                       foundation::text::escape_for_log(reason), foundation::text::escape_for_log(*intent));
            return Json{{"ok", true}, {"applied", false}};
          }));
}

// Needs no state, hence the nullptr. Success means that the view accepted the request; off the
// loop thread the focus change itself may still be to come.
void register_focus_host_window_command(CommandHandler& handler) {
  handler.register_command(
      "focus_host_window",
      make_typed_command(nullptr,
                         [](std::nullptr_t&, const CommandInvocation& invocation) -> std::expected<Json, TypedError> {
                           auto focused = invocation.webview.focus_parent();
                           if (!focused)
                             return std::unexpected(TypedError{"focus_parent failed: " + focused.error().to_string()});
                           return Json{{"ok", true}};
                         }));
}

}  // namespace quor
