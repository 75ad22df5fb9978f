// The web-view session behind one open editor: the per-user GUI data folder,
// the page (inline HTML, a probed URL with a local fallback page, or an
// embedded ZIP archive under a custom scheme), the view inside the host's
// window, and its visibility, size and scale. The URL probe and the fallback
// page are their own units (url_probe.hpp, fallback_page.hpp).
//
// Thread: created, used and dropped on the GUI thread that owns the run loop;
// only the view's weak handle may travel. Owner: the editor's GUI session
// (the bridge session or the GUI runtime).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "jelt_clap_adapter/interface/plugin_error.hpp"
#include "quor/builder.hpp"
#include "quor/command.hpp"
#include "quor/page_load.hpp"
#include "quor/webview.hpp"
#include "wevel/webview.hpp"

namespace jelt_quor_gui::session {

inline constexpr std::string_view kLogTarget = "jelt_quor_gui::session";

using jelt_clap_adapter::plugin_interface::PluginError;
using jelt_clap_adapter::plugin_interface::PluginStatus;

struct HtmlFrontend {
  std::string html;
};
struct UrlFrontend {
  std::string url;
};
struct ZipFrontend {
  std::string scheme;
  std::string root_url;
  std::span<const std::uint8_t> archive;  // lives as long as the program
};
using GuiFrontend = std::variant<HtmlFrontend, UrlFrontend, ZipFrontend>;

struct QuorGuiSessionOptions {
  GuiFrontend frontend;
  wevel::ParentWindow parent_window;
  std::string plugin_id;
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  bool devtools = false;
  // Told a creation failure that WebView2 reports after `create` returned
  // (on the GUI thread); none: the failure is only logged.
  wevel::CreationFailureReporter creation_failure_reporter{};
};

// What an editor runtime needs of its page session.
class GuiPageSession {
 public:
  virtual ~GuiPageSession() = default;
  virtual PluginStatus show() = 0;
  virtual PluginStatus hide() = 0;
  virtual PluginStatus set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual PluginStatus set_scale(double scale) = 0;
  virtual quor::SharedPageLoadState page_load_state() const = 0;
};

class QuorGuiSession final : public GuiPageSession {
 public:
  static std::expected<std::unique_ptr<QuorGuiSession>, PluginError> create(
      const QuorGuiSessionOptions& options, std::shared_ptr<quor::CommandHandler> handler);
  ~QuorGuiSession() override;

  PluginStatus show() override;
  PluginStatus hide() override;
  PluginStatus set_size(std::uint32_t width, std::uint32_t height) override;
  PluginStatus set_scale(double scale) override;
  quor::SharedPageLoadState page_load_state() const override { return page_load_state_; }

  quor::WeakWebView webview() const { return webview_ ? webview_->downgrade() : quor::WeakWebView{}; }
  double scale() const noexcept { return scale_; }
  std::pair<double, double> applied_size() const noexcept { return {applied_width_, applied_height_}; }

  struct WebContext {
    std::filesystem::path directory;
    wevel::WevelWebContext context;
  };

  QuorGuiSession(std::unique_ptr<WebContext> context, quor::WebView view, quor::SharedPageLoadState page_load,
                 std::shared_ptr<quor::CommandHandler> handler, std::uint32_t width, std::uint32_t height);

 private:
  PluginStatus apply_bounds();

  std::unique_ptr<WebContext> web_context_;
  double scale_ = 1.0;
  quor::SharedPageLoadState page_load_state_;
  std::shared_ptr<quor::CommandHandler> command_handler_;
  std::optional<quor::WebView> webview_;
  std::uint32_t requested_width_;
  std::uint32_t requested_height_;
  double applied_width_;
  double applied_height_;
};

// ---- Steps, exposed for tests ----------------------------------------------------------

// Every character but ASCII letters, digits, "-" and "." becomes one "_".
std::string sanitize_plugin_folder_name(std::string_view plugin_id);
// The WebView2 user data folder for the plug-in id on the calling thread.
std::expected<std::filesystem::path, PluginError> gui_data_directory(std::string_view plugin_id);

// The builder's frontends and the view.
std::expected<quor::QuorWebViewBuilder, quor::Error> with_zip_archive(quor::QuorWebViewBuilder builder,
                                                                      std::string scheme,
                                                                      std::span<const std::uint8_t> archive);
quor::QuorWebViewBuilder with_url(quor::QuorWebViewBuilder builder, std::string url);
quor::QuorWebViewBuilder with_html(quor::QuorWebViewBuilder builder, std::string html);
std::expected<quor::WebView, quor::Error> build(quor::QuorWebViewBuilder builder, wevel::ParentWindow parent);

}  // namespace jelt_quor_gui::session
