// The page a URL frontend shows when its probe failed: the URL, the probe's
// target, its budget and error, and a Retry button that loads the URL once it
// answers. Any thread; pure.
#pragma once

#include <string>
#include <string_view>

namespace jelt_quor_gui::session {

std::string escape_html(std::string_view text);
std::string escape_js_string(std::string_view text);
std::string fallback_page(std::string_view url, std::string_view target, std::string_view error);

}  // namespace jelt_quor_gui::session
