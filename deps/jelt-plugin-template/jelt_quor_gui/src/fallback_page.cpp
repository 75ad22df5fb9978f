#include "jelt_quor_gui/fallback_page.hpp"

#include <fmt/format.h>

#include "jelt_quor_gui/url_probe.hpp"

namespace jelt_quor_gui::session {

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

std::string escape_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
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
  const auto timeout = kProbeBudget.count();
  return fmt::format(R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Failed to load URL</title>
<style>
:root {{ color-scheme: dark; }}
html, body {{ margin: 0; background: #111; color: #eee; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; }}
body {{ min-height: 100vh; display: grid; place-items: center; }}
main {{ width: min(680px, 100vw); padding: 24px; box-sizing: border-box; }}
h1 {{ font-size: 20px; font-weight: 650; margin: 0 0 18px; }}
.rows {{ display: grid; gap: 14px; }}
.label {{ font-size: 12px; font-weight: 700; text-transform: uppercase; color: #aaa; }}
code, pre {{ font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 12px; word-break: break-all; overflow-wrap: anywhere; }}
pre {{ white-space: pre-wrap; padding: 10px; border: 1px solid #3a3a3a; background: #181818; margin: 0; }}
button {{ height: 32px; padding: 0 14px; margin-top: 20px; border: 1px solid #666; border-radius: 4px; background: #2b2b2b; color: #fff; }}
button:hover {{ background: #383838; }}
button:disabled {{ opacity: 0.65; }}
</style>
</head>
<body>
<main>
<h1>Failed to load URL</h1>
<div class="rows">
<div><div class="label">URL</div><code>{0}</code></div>
<div><div class="label">Probe target</div><code>{1}</code></div>
<div><div class="label">Timeout</div><code>{2} ms</code></div>
<div><div class="label">Error</div><pre id="error">{3}</pre></div>
</div>
<button id="retry" type="button">Retry</button>
</main>
<script>
const url = "{4}";
const timeoutMs = {2};
const retry = document.getElementById("retry");
const errorElement = document.getElementById("error");
retry.addEventListener("click", async () => {{
  retry.disabled = true;
  retry.textContent = "Retrying...";
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {{
    await fetch(url, {{ method: "GET", mode: "no-cors", cache: "no-store", signal: controller.signal }});
    window.location.replace(url);
  }} catch (error) {{
    errorElement.textContent = "Retry failed: " + (error && error.message ? error.message : String(error));
    retry.disabled = false;
    retry.textContent = "Retry";
  }} finally {{
    clearTimeout(timer);
  }}
}});
</script>
</body>
</html>
)html",
                     escape_html(url), escape_html(target), timeout, escape_html(error), escape_js_string(url));
}

}  // namespace jelt_quor_gui::session
