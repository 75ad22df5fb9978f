// The page bootstrap script and the page-load state updates.
#pragma once

#include <string>
#include <string_view>

#include "quor/page_load.hpp"
#include "wevel/builder.hpp"

namespace quor {

inline constexpr std::string_view kPageLoadLogTarget = "quor::page_load";

// The internals and channel parts, and the invoke part when `with_invoke`,
// each a self-contained function, joined with line feeds.
std::string bootstrap_scripts(bool with_invoke);

// Stores the event's state and logs "WebView page load state: <state>".
void update_page_load_state(PageLoadStateCell& cell, wevel::PageLoadEvent event);

}  // namespace quor
