/*
 * Builds the controller for the plug-in's editor window from the host's create context, the shared
 * device and the notification hub. Page commands go through the product handler to the device,
 * with failures turned into text, while custom device events are encoded to JSON and handed to the
 * hub. One edit control serves both the command handler and the runtime configuration, and one
 * size state serves both the editor setup and the controller. The page is a small HTML document
 * zipped in memory on first use.
 */
#include "vantrel_plugin/gui_runtime.hpp"

#include <zip.h>

#include <vector>

#include "jelt_core_device/quor_gui_runtime.hpp"
#include "vantrel_plugin/gui/command/product_command_handler.hpp"
#include "vantrel_plugin/gui/runtime/custom_event_encoder.hpp"
#include "vantrel_plugin/product_constants.hpp"

namespace vantrel_pro_plugin::gui_runtime {
namespace {

// Until the product's editor page is embedded: a page that shows the
// parameter values it receives.
constexpr std::string_view kMinimalPage = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Vantrel Pro</title>
<style>body{margin:0;background:#111;color:#eee;font:13px -apple-system,"Segoe UI",sans-serif}main{padding:16px}</style>
</head><body><main><h1>Vantrel Pro</h1><pre id="values"></pre></main>
<script>
const events = new window.Channel((event) => {
  if (event.type === "parameter") document.getElementById("values").textContent = JSON.stringify(event.payload.values);
});
window.invoke("subscribe_device_events", { channel: events });
</script></body></html>
)html";

// The page as a one-entry ZIP archive, served like the product's page under
// "quor-plugin" (only pages of that origin may invoke commands). Built once.
std::span<const std::uint8_t> minimal_page_archive() {
  // The returned span points into this vector, so it has to be static. A failed step is not
  // retried: whatever the first call produced is what later calls get.
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) return out;
    // An opened archive takes over one reference to its source and drops it on close. This second
    // reference keeps the buffer alive so the finished bytes can be read back below.
    zip_source_keep(buffer);
    if (zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error)) {
      // The last argument, 0, tells libzip not to free the data, which is a string constant.
      // libzip reads it when the archive is closed, not here.
      zip_source_t* page = zip_source_buffer(archive, kMinimalPage.data(), kMinimalPage.size(), 0);
      // A successful add hands the source to the archive, so it is freed here only when the add
      // fails.
      if (page != nullptr && zip_file_add(archive, "index.html", page, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(page);
      // The ZIP is written during the close. A failed close leaves the archive open, and
      // zip_discard then releases it without writing.
      if (zip_close(archive) < 0) zip_discard(archive);
    }
    if (zip_source_open(buffer) == 0) {
      std::uint8_t chunk[4096];
      // A read returns the byte count, 0 at the end and a negative value on error, so either of
      // the last two ends the loop.
      zip_int64_t n = 0;
      while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
      zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
  }();
  return bytes;
}

}  // namespace

std::shared_ptr<jelt_quor_gui::controller::QuorGuiController> create_gui_controller(
    const jelt_clap_adapter::interface::PluginCreateContext& context,
    const std::shared_ptr<vantrel_pro_core_device::vantrel_device::VantrelDeviceShared>& device,
    std::shared_ptr<jelt_core_device::gui_notification_hub::GuiNotificationHub> hub) {
  namespace rt = jelt_core_device::quor_gui_runtime;
  namespace hub_ns = jelt_core_device::gui_notification_hub;
  // Without a host in the context, a default-constructed identity stands in, so the code below
  // needs no null check.
  const auto host = context.host ? context.host->clone() : jelt_quor_gui::host_identity::HostIdentity{};
  auto encoder = std::make_shared<gui::runtime::CustomDeviceEventEncoder>(
      host, std::make_shared<gui::runtime::NoticeCounter>());
  // The callback owns a share of the encoder, which therefore lives as long as the callback does.
  // An event the encoder gives no JSON for becomes Nothing.
  hub->set_custom_event_encoder(
      [encoder](const jelt_core_device::notification_sink::DeviceCustomEvent& payload) -> hub_ns::CustomEventDisposition {
        if (auto json = encoder->encode_custom_device_event(payload)) return hub_ns::Retain{std::move(*json)};
        return hub_ns::Nothing{};
      });
  auto edit_control = std::make_shared<vantrel_pro_core_device::vantrel_device::VantrelEditControl>(device);
  auto product = std::make_shared<gui::command::ProductDeviceCommandHandler>(device, device, edit_control);
  // Adapts the handler's result type to the one the runtime expects: the JSON reply passes
  // through, and a device error becomes its text. Capturing the shared pointer by value keeps the
  // handler alive for as long as the command function exists.
  quor::DeviceCommandHandler product_commands = [product](nlohmann::json command) {
    return foundation::async::map(product->call(std::move(command)),
                                  [](vantrel_pro_core_device::CoreDeviceResult<nlohmann::json> outcome)
                                      -> std::expected<nlohmann::json, std::string> {
                                    if (!outcome) return std::unexpected(gui::command::error_text(outcome.error()));
                                    return std::move(*outcome);
                                  });
  };
  auto size_state =
      std::make_shared<jelt_quor_gui::resize::GuiResizeState>(kInitialWidth, kInitialHeight, kSizeLimits, context.gui);
  // The size state is copied in here and moved only in the return statement, so the setup and the
  // controller end up sharing one object.
  rt::EditorSetup setup{
      host,
      std::string(constants::kPluginId),
      std::string(constants::kPluginName),
      "Vantrel",
      std::string(kLogTarget),
      jelt_quor_gui::session::ZipFrontend{"quor-plugin", "quor-plugin://localhost/", minimal_page_archive()},
      rt::GuiRuntimeConfig{std::chrono::milliseconds(16), device, device, edit_control, hub, "Vantrel"},
      std::move(product_commands),
      nullptr,  // the crash-report consent hook comes with the crash-report client
      size_state,
  };
  return std::make_shared<jelt_quor_gui::controller::QuorGuiController>(
      host, rt::editor_runtime_factory(std::move(setup)), std::move(size_state));
}

}  // namespace vantrel_pro_plugin::gui_runtime
