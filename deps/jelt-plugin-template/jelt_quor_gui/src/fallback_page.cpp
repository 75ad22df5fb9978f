/*
 * Builds an HTML page by filling a template's placeholders with a URL, a target, an error text and
 * a timeout. Texts are escaped first, by HTML rules or, for the @URL_JS@ copy of the URL, by
 * JavaScript string rules. The template is then walked once, copying stretches of page and values
 * in turn into one output string.
 */
#include "jelt_quor_gui/fallback_page.hpp"

#include <string>
#include <utility>

#include "jelt_quor_gui/url_probe.hpp"

namespace jelt_quor_gui::session {

// The page, with @URL@, @TARGET@, @TIMEOUT_MS@, @ERROR@ and @URL_JS@ where its
// values go (generated from src/fallback_page.html).
extern const std::string_view kFallbackPageTemplate;

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The result fits a double-quoted literal only, since single quotes and backticks pass through
// unchanged.
std::string escape_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+2028 is three bytes in UTF-8, so i skips two here and the loop's ++i takes the third.
    if (text.substr(i, 3) == "\xE2\x80\xA8") {
      out += "\\u2028";
      i += 2;
      continue;
    }
    if (text.substr(i, 3) == "\xE2\x80\xA9") {
      out += "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      // Hex escapes keep "</script>" from ending an inline script: it becomes "\x3C/script\x3E",
      // which JavaScript reads back as the original text.
      case '&':
        out += "\\x26";
        break;
      case '<':
        out += "\\x3C";
        break;
      case '>':
        out += "\\x3E";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fallback_page(std::string_view url, std::string_view target, std::string_view error) {
  const std::string timeout = std::to_string(kProbeBudget.count());
  const std::pair<std::string_view, std::string> values[] = {
      {"@URL@", escape_html(url)},     {"@TARGET@", escape_html(target)},   {"@TIMEOUT_MS@", timeout},
      {"@ERROR@", escape_html(error)}, {"@URL_JS@", escape_js_string(url)},
  };
  // One pass over the page: a value is never searched for placeholders.
  const std::string_view page = kFallbackPageTemplate;
  std::string out;
  out.reserve(page.size() + url.size() * 2 + target.size() + error.size());
  std::size_t done = 0;
  for (std::size_t at = page.find('@'); at != std::string_view::npos; at = page.find('@', at + 1)) {
    for (const auto& [name, value] : values) {
      if (page.substr(at, name.size()) != name) continue;
      out.append(page.substr(done, at - done)).append(value);
      done = at + name.size();
      // The next search starts at at + 1, which is done, just past the placeholder. An '@' that
      // matches no name leaves done alone and is copied as page text.
      at = done - 1;
      break;
    }
  }
  out.append(page.substr(done));
  return out;
}

}  // namespace jelt_quor_gui::session
