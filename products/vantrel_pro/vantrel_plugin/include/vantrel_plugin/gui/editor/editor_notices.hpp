// The editor's own notices to the page, numbered by the instance's notice counter.
#pragma once

#include <string_view>

#include "jelt_core_device/notification_sink.hpp"
#include "vantrel_plugin/gui/runtime/custom_event_encoder.hpp"

namespace vantrel_pro_plugin::gui::editor {

inline constexpr std::string_view kLogTarget = "vantrel_pro_plugin::gui::editor";

inline constexpr std::string_view kEditorShownEvent = "vantrel.editor_shown.v1";
inline constexpr std::string_view kEditorHiddenEvent = "vantrel.editor_hidden.v1";

// Sends {"sequence": <next number>, "type": name} as a custom notification to
// `sink` (the instance's hub). Any thread.
void notify_editor_event(jelt_core_device::notification_sink::NotificationSink& sink, runtime::NoticeCounter& counter,
                         std::string_view name);

}  // namespace vantrel_pro_plugin::gui::editor
