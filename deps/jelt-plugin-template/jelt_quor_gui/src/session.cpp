/*
 * Creates and drives the web view session behind a plug-in GUI. Creation prepares a private data
 * folder, chooses what to load (HTML, a URL, a fallback page when the URL's probe fails, or pages
 * served from a zip archive), then builds the view and hands it to the session. Builder steps take
 * the builder by value and return it, so a caller must go on with the returned one. Later size and
 * scale changes update the requested and applied sizes and end in apply_bounds. Teardown releases
 * the view before its context.
 */
#include "jelt_quor_gui/session.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include <fmt/format.h>

// The DPI calls alone: without the COM headers, whose `interface` macro would
// rename the adapter's namespace of that name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "foundation/log.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "jelt_quor_gui/fallback_page.hpp"
#include "jelt_quor_gui/resize.hpp"
#include "jelt_quor_gui/url_probe.hpp"
#include "quor/bootstrap.hpp"
#include "quor/embedded_ui.hpp"

namespace jelt_quor_gui::session {
namespace {

PluginError fixed(const char* text) { return PluginError::static_message(text); }

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views, so `text` must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return pieces;
    start = dot + 1;
  }
}

}  // namespace

// ---- Data folder -----------------------------------------------------------------------

std::string sanitize_plugin_folder_name(std::string_view plugin_id) {
  std::string out;
  for (std::size_t i = 0; i < plugin_id.size();) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes from 0x80
    // up.
    const auto c = static_cast<unsigned char>(plugin_id[i]);
    if (std::isalnum(c) || c == '-' || c == '.') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // One "_" per character: skip the continuation bytes of a multi-byte one.
    std::size_t length = 1;
    // The lead byte gives the length of the UTF-8 sequence. A two-byte "é" starts with 0xC3, so
    // both bytes become one "_"; a stray continuation byte falls through with length 1 and gets
    // its own "_".
    if (c >= 0xF0)
      length = 4;
    else if (c >= 0xE0)
      length = 3;
    else if (c >= 0xC0)
      length = 2;
    // The clamp keeps a sequence cut off at the end of the id from moving past it: a final lone
    // 0xE2 asks for 3 bytes but advances by 1.
    i += std::min(length, plugin_id.size() - i);
  }
  return out;
}

std::expected<std::filesystem::path, PluginError> gui_data_directory(std::string_view plugin_id) {
  const std::string folder = sanitize_plugin_folder_name(plugin_id);
  std::optional<std::filesystem::path> directory;
  const auto pieces = split_dots(plugin_id);
  // "org.example.my.synth" has four pieces: the first is dropped, "example" names the parent
  // folder, and the rest join to "my-synth". The result is
  // <roaming>/example/my-synth/data/webview/org.example.my.synth, plus the DPI folder added below.
  if (pieces.size() >= 3) {
    std::string application;
    for (std::size_t i = 2; i < pieces.size(); ++i) {
      if (i > 2) application += '-';
      application += pieces[i];
    }
    const auto roaming = foundation::known_folder(foundation::KnownFolder::RoamingAppData);
    const auto local = foundation::known_folder(foundation::KnownFolder::LocalAppData);
    // An id ending in a dot, such as "a.b.", has three pieces but an empty application name. It
    // falls back to the temp folder, as do ids with fewer pieces and a failed folder lookup.
    if (!application.empty() && roaming && local) {
      directory = *roaming / std::string(pieces[1]) / application / "data" / "webview" / folder;
    }
  }
  if (!directory) directory = foundation::temp_folder() / folder / "webview" / "data";
  // The calling thread's DPI awareness picks the last folder, so views created under different
  // awareness modes do not share a profile. The answer can change if this is called from another
  // thread.
  switch (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext())) {
    case DPI_AWARENESS_UNAWARE:
      return *directory / "dpi-unaware";
    case DPI_AWARENESS_SYSTEM_AWARE:
      return *directory / "dpi-system-aware";
    case DPI_AWARENESS_PER_MONITOR_AWARE:
      return *directory / "dpi-per-monitor-aware";
    default:
      return std::unexpected(fixed("failed to query WebView DPI awareness"));
  }
}

// ---- Builder ---------------------------------------------------------------------------

std::expected<quor::QuorWebViewBuilder, quor::Error> with_zip_archive(quor::QuorWebViewBuilder builder,
                                                                      std::string scheme,
                                                                      std::span<const std::uint8_t> archive) {
  // Opened before the builder is touched, so a bad archive returns its error without registering
  // the protocol.
  auto opened = quor::EmbeddedUiArchive::open(archive);
  if (!opened) return std::unexpected(opened.error());
  // The opened archive moves into the protocol callback and so lives as long as that callback
  // does, well past this function's return.
  builder.attributes =
      std::move(builder.attributes)
          .with_custom_protocol(std::move(scheme), [archive = std::move(*opened)](std::string_view view_id,
                                                                                  const wevel::http::Request& request) {
            return quor::serve_embedded_ui(*archive, view_id, request);
          });
  return builder;
}

quor::QuorWebViewBuilder with_url(quor::QuorWebViewBuilder builder, std::string url) {
  builder.attributes = std::move(builder.attributes).with_url(std::move(url));
  // Clears request headers left in the attributes, so the URL is loaded without them.
  builder.attributes.attributes().request_headers.reset();
  return builder;
}

quor::QuorWebViewBuilder with_html(quor::QuorWebViewBuilder builder, std::string html) {
  builder.attributes = std::move(builder.attributes).with_html(std::move(html));
  return builder;
}

std::expected<quor::WebView, quor::Error> build(quor::QuorWebViewBuilder builder, wevel::ParentWindow parent) {
  // One cell is shared by the load handler and the WebView made below. It has to exist before the
  // view is created, because load events update it through the handler.
  auto page_load = quor::new_page_load_state_cell();
  // Only the `attributes` member is moved from; `command_handler` and `key_routing` remain usable
  // further down. The script is told whether a command handler exists.
  auto attributes = std::move(builder.attributes)
                        .with_initialization_script(quor::bootstrap_scripts(builder.command_handler != nullptr), true)
                        .with_on_page_load_handler([page_load](wevel::PageLoadEvent event, std::string_view) {
                          quor::update_page_load_state(*page_load, event);
                        });
  auto view = wevel::WevelWebView::create(std::move(attributes), parent);
  if (!view) return std::unexpected(quor::Error::webview(view.error().display()));
  auto handle = quor::WebView::create(std::move(*view), page_load);
  if (!handle) return std::unexpected(handle.error());
  if (auto routed = handle->set_keyboard_routing(std::move(builder.key_routing)); !routed) {
    return std::unexpected(routed.error());
  }
  // The handler learns its web view only once everything that can fail has succeeded, so a failed
  // build never leaves it pointing at a discarded view. It gets a downgraded handle, not the
  // WebView itself.
  if (builder.command_handler) builder.command_handler->set_webview(handle->downgrade());
  return std::move(*handle);
}

// ---- Session ---------------------------------------------------------------------------

QuorGuiSession::QuorGuiSession(std::unique_ptr<WebContext> context, quor::WebView view,
                               quor::SharedPageLoadState page_load, std::shared_ptr<quor::CommandHandler> handler,
                               std::uint32_t width, std::uint32_t height)
    : web_context_(std::move(context)),
      page_load_state_(std::move(page_load)),
      command_handler_(std::move(handler)),
      webview_(std::move(view)),
      requested_width_(width),
      requested_height_(height),
      applied_width_(width),
      applied_height_(height) {}

std::expected<std::unique_ptr<QuorGuiSession>, PluginError> QuorGuiSession::create(
    const QuorGuiSessionOptions& options, std::shared_ptr<quor::CommandHandler> handler) {
  JLOG_DEBUG(kLogTarget, "creating quor WebView session: plugin_id={}, width={}, height={}", options.plugin_id,
             options.width, options.height);
  auto directory = gui_data_directory(options.plugin_id);
  if (!directory) return std::unexpected(directory.error());
  // The web view's profile (cookies, storage, caches) is the user's alone:
  // the folder and the missing folders above it are made 0700.
  std::error_code ignored;
  (void)foundation::create_private_folders(*directory);
  // The outcome of the call above is not used; what counts is that the directory exists now. The
  // error_code overload turns a lookup failure into false instead of an exception.
  if (!std::filesystem::is_directory(*directory, ignored)) {
    return std::unexpected(fixed("failed to create GUI data directory"));
  }
  JLOG_DEBUG(kLogTarget, "using GUI data directory: {}", directory->string());
  // Held on the heap so that its address stays the same when ownership moves to the session, which
  // keeps references to `context->context` valid.
  auto context = std::make_unique<WebContext>();
  context->directory = *directory;
  context->context.data_directory = *directory;

  std::visit(
      [](const auto& frontend) {
        using F = std::decay_t<decltype(frontend)>;
        if constexpr (std::is_same_v<F, HtmlFrontend>) {
          JLOG_DEBUG(kLogTarget, "configuring quor WebView session HTML frontend");
        } else if constexpr (std::is_same_v<F, UrlFrontend>) {
          JLOG_DEBUG(kLogTarget, "configuring quor WebView session URL frontend: url={}", frontend.url);
        } else {
          JLOG_DEBUG(kLogTarget, "configuring quor WebView session zip frontend: url={}", frontend.root_url);
        }
      },
      options.frontend);

  // The handler is passed on without being moved, because the session takes its own share at the
  // end.
  auto builder = quor::attach_command_handler(quor::register_channel_protocol(context->context), handler);
  auto& attributes = builder.attributes.attributes();
  // The initial size is taken as physical pixels, the same unit that apply_bounds uses later.
  attributes.bounds =
      wevel::ViewRect{wevel::LogicalPosition{0.0, 0.0}, wevel::PhysicalSize{options.width, options.height}};
  attributes.visible = true;
  attributes.devtools = options.devtools;
  attributes.creation_failure_reporter = options.creation_failure_reporter;

  if (const auto* html = std::get_if<HtmlFrontend>(&options.frontend)) {
    builder = with_html(std::move(builder), html->html);
  } else if (const auto* url = std::get_if<UrlFrontend>(&options.frontend)) {
    // Runs before the view exists, so creation waits for the probe. If it fails, the session still
    // opens, with a page that shows the target and the error.
    const auto probe = probe_url(url->url);
    if (probe.load_url) {
      builder = with_url(std::move(builder), url->url);
    } else {
      JLOG_WARN(kLogTarget, "quor WebView URL probe failed: url={}, target={}, error={}", url->url, probe.target,
                probe.error);
      builder = with_html(std::move(builder), fallback_page(url->url, probe.target, probe.error));
      // Its Retry loads the URL, which is the frontend as well.
      builder.attributes.attributes().frontend_urls.push_back(url->url);
    }
  } else {
    // The two other frontend kinds were ruled out above, so this get cannot throw for a variant of
    // these three.
    const auto& zip = std::get<ZipFrontend>(options.frontend);
    auto served = with_zip_archive(std::move(builder), zip.scheme, zip.archive);
    // Callers get a fixed message here and for a failed build; the underlying quor error is not
    // passed on.
    if (!served) return std::unexpected(fixed("failed to serve GUI assets"));
    builder = with_url(std::move(*served), zip.root_url);
  }

  auto view = build(std::move(builder), options.parent_window);
  if (!view) return std::unexpected(fixed("failed to build webview"));
  // Fetched while `view` still owns the web view, since the next statement moves it into the
  // session.
  auto page_load = view->page_load_state();
  JLOG_DEBUG(kLogTarget, "creating quor WebView session completed");
  return std::make_unique<QuorGuiSession>(std::move(context), std::move(*view), std::move(page_load),
                                          std::move(handler), options.width, options.height);
}

QuorGuiSession::~QuorGuiSession() {
  JLOG_DEBUG(kLogTarget, "dropping quor WebView session");
  // The explicit resets fix the order whatever the member declaration order is: the view goes
  // first because it was built on the context, and the load state and handler follow once no view
  // remains to use them.
  webview_.reset();
  JLOG_DEBUG(kLogTarget, "dropping quor WebView session: webview dropped");
  web_context_.reset();
  JLOG_DEBUG(kLogTarget, "dropping quor WebView session: web context dropped");
  page_load_state_.reset();
  command_handler_.reset();
}

PluginStatus QuorGuiSession::show() {
  JLOG_DEBUG(kLogTarget, "showing quor WebView session");
  // With no web view there is nothing to show, and the call reports success; hide() and
  // apply_bounds() treat that case alike.
  if (webview_ && !webview_->downgrade().set_visible(true)) return std::unexpected(fixed("failed to show webview"));
  return {};
}

PluginStatus QuorGuiSession::hide() {
  JLOG_DEBUG(kLogTarget, "hiding quor WebView session");
  if (webview_ && !webview_->downgrade().set_visible(false)) return std::unexpected(fixed("failed to hide webview"));
  return {};
}

PluginStatus QuorGuiSession::set_size(std::uint32_t width, std::uint32_t height) {
  // The request is in physical pixels and is remembered so that set_scale can derive from it
  // again. At scale 2, a request of 800x600 gives an applied size of 400x300.
  requested_width_ = width;
  requested_height_ = height;
  applied_width_ = width / scale_;
  applied_height_ = height / scale_;
  JLOG_DEBUG(kLogTarget,
             "setting quor WebView size: requested_width={}, requested_height={}, applied_width={}, applied_height={}",
             width, height, applied_width_, applied_height_);
  return apply_bounds();
}

PluginStatus QuorGuiSession::set_scale(double scale) {
  JLOG_DEBUG(kLogTarget, "setting quor WebView scale: scale={}", scale);
  // Zero, negative, infinite and NaN scales return success and change nothing; the negated
  // comparison also catches NaN. Past this line the divisions have a finite, positive divisor.
  if (!std::isfinite(scale) || !(scale > 0.0)) return {};  // callers never pass one; keep the last good scale
  // Must be stored before apply_bounds, which multiplies by it. Going from scale 1 to 2 with
  // 800x600 requested gives 400x300 applied and 800x600 physical again, so the view keeps its
  // pixel size.
  scale_ = scale;
  applied_width_ = requested_width_ / scale;
  applied_height_ = requested_height_ / scale;
  return apply_bounds();
}

PluginStatus QuorGuiSession::apply_bounds() {
  if (!webview_) return {};
  // Multiplying back undoes the division by the scale. The floating-point result may be slightly
  // off a whole number, so it is rounded to pixels.
  const wevel::ViewRect rect{wevel::LogicalPosition{0.0, 0.0},
                             wevel::PhysicalSize{resize::saturate_round(applied_width_ * scale_),
                                                 resize::saturate_round(applied_height_ * scale_)}};
  if (!webview_->downgrade().set_bounds(rect)) return std::unexpected(fixed("failed to resize webview"));
  return {};
}

}  // namespace jelt_quor_gui::session
