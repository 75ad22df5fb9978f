#pragma once
// The web interface archive the plug-in carries: the editor page built from
// ui/ when the plug-in was built, and under "help/" the user guide pages of the
// help document (which the page never loads), as a ZIP served under
// "quor-plugin://localhost/".

#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel_pro_plugin::ui {

/// The archive's bytes; static storage, valid for the life of the library.
std::span<const std::uint8_t> embedded_ui_archive() noexcept;

/// File names (under "assets/") of the page's three scripts in this build:
/// the page module, the licence-text module and the other framework's core.
std::span<const std::string_view> embedded_ui_scripts() noexcept;

}  // namespace vantrel_pro_plugin::ui
