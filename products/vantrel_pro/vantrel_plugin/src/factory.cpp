/*
 * Describes the product to the host adapter and builds a plug-in instance on request.
 * create_plugin_core registers the instance with diagnostics, then creates the notification hub,
 * the device that reports into it, and the editor side that shares the hub, the size state and the
 * notice counter. The pieces end up in one adapter, which takes over the device and the
 * registration. The order matters, because views of the device and copies of the shared parts must
 * be taken before their owners are moved away.
 */
#include "vantrel_plugin/factory.hpp"

#include "foundation/log.hpp"
#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_core_device/notification_sink.hpp"
#include "jelt_core_device/plugin_adapter.hpp"
#include "jelt_quor_gui/controller.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "orlenby_gui_bridge/host_extension.hpp"
#include "orlenby_plugin_diagnostics/client.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_plugin/editor_offer.hpp"
#include "vantrel_plugin/embedded_ui.hpp"
#include "vantrel_plugin/gui/editor/editor.hpp"
#include "vantrel_plugin/gui/runtime/gui_runtime.hpp"
#include "vantrel_plugin/product_constants.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace vantrel_pro_plugin::factory {
namespace {

namespace c = constants;
using jelt_clap_adapter::descriptor::AaxDescriptor;
using jelt_clap_adapter::descriptor::AaxPortConfiguration;
using jelt_clap_adapter::descriptor::four_char_code_value;
using jelt_clap_adapter::descriptor::PluginDescriptor;
using jelt_clap_adapter::descriptor::PluginFeature;

constexpr std::uint16_t kLayoutMono = 0;
constexpr std::uint16_t kLayoutStereo = 1;

// The position in this table is the index aax_port_configuration takes: 0 for mono, 1 for stereo.
// The count is derived from the table, so a new row needs no other change here.
constexpr AaxPortConfiguration kAaxConfigurations[] = {
    {"Mono", 1, kLayoutMono, 1, kLayoutMono, four_char_code_value(c::kAaxMonoConfigurationId)},
    {"Stereo", 2, kLayoutStereo, 2, kLayoutStereo, four_char_code_value(c::kAaxStereoConfigurationId)},
};

constexpr PluginFeature kFeatures[] = {
    PluginFeature::AudioEffect, PluginFeature::Distortion, PluginFeature::Limiter, PluginFeature::Mastering,
    PluginFeature::Mixing,      PluginFeature::Mono,       PluginFeature::Stereo,
};

// The AAX part carries function pointers instead of a table, so its configurations are fetched
// through the two functions defined below. Its manufacturer and product ids reuse the Audio Unit
// codes.
const PluginDescriptor kDescriptor{
    .id = c::kPluginId,
    .name = c::kPluginName,
    .vendor = c::kVendor,
    .url = c::kProductUrl,
    .manual_url = c::kManualUrl,
    .support_url = c::kSupportUrl,
    .version = c::kVersion,
    .description = c::kDescription,
    .features = kFeatures,
    .vst3_subcategories = c::kVst3Subcategories,
    .vst3_component_id = c::kVst3ComponentId,
    .au_manufacturer_name = c::kAuManufacturerName,
    .au_manufacturer_code = c::kAuManufacturerCode,
    .au_type = c::kAuType,
    .au_subtype = c::kAuSubtype,
    .aax =
        AaxDescriptor{
            .name = c::kPluginName,
            .port_configuration_count = aax_port_configuration_count,
            .port_configuration = aax_port_configuration,
            .extra_text = std::nullopt,
            .packed_version =
                jelt_clap_adapter::descriptor::pack_version(c::kVersionMajor, c::kVersionMinor, c::kVersionPatch),
            .category = c::kAaxCategory,
            .manufacturer_id = four_char_code_value(c::kAuManufacturerCode),
            .product_id = four_char_code_value(c::kAuSubtype),
            .sidechain = false,
        },
};

}  // namespace

const PluginDescriptor& plugin_descriptor() { return kDescriptor; }

std::uint32_t aax_port_configuration_count() { return std::size(kAaxConfigurations); }

const AaxPortConfiguration* aax_port_configuration(std::uint32_t index) {
  // Indexes 0 and 1 give a pointer into the static table, which the caller must not free; 2 and
  // above give null.
  return index < std::size(kAaxConfigurations) ? &kAaxConfigurations[index] : nullptr;
}

std::uint32_t VantrelProductFactory::plugin_count() { return 1; }

std::optional<PluginDescriptor> VantrelProductFactory::descriptor(std::uint32_t index) {
  // Matches plugin_count: with one product, index 0 is the sole valid one, and the caller gets its
  // own copy of the descriptor.
  if (index != 0) return std::nullopt;
  return kDescriptor;
}

std::unique_ptr<jelt_clap_adapter::plugin_interface::PluginCore> VantrelProductFactory::create_plugin_core(
    std::string_view plugin_id, jelt_clap_adapter::plugin_interface::PluginCreateContext context) {
  // Checked before the registration below, so an unknown id leaves no trace in the diagnostics.
  if (plugin_id != c::kPluginId) return nullptr;
  namespace device = vantrel_pro_core_device::vantrel_device;
  namespace core = jelt_core_device;
  namespace hub_ns = jelt_core_device::gui_notification_hub;
  using jelt_quor_gui::host_identity::HostIdentity;

  // The instance guard is made right after the registration, so every later
  // failure (an exception included) releases it.
  auto& diagnostics = orlenby_plugin_diagnostics::diagnostics_client();
  // Without a host in the context an empty identity stands in, so the code below can clone it
  // unconditionally.
  const HostIdentity host = context.host ? context.host->clone() : HostIdentity{};
  // Consent must be explicit: any stored value other than Granted counts as opted out.
  const bool opted_out = vantrel_settings::load_diagnostic_settings().crash_reporting_consent !=
                         vantrel_settings::CrashReportingConsent::Granted;
  diagnostics.register_instance(host, opted_out);
  // A shared_ptr runs its deleter even when it holds a null pointer, which makes this a plain
  // scope guard. It later moves into the adapter's parts, so the registration then lasts as long
  // as they keep it.
  std::shared_ptr<void> registration(
      nullptr, [](void*) { orlenby_plugin_diagnostics::diagnostics_client().release_instance(); });
  orlenby_plugin_diagnostics::GuiReportContext report_context = diagnostics.new_context(host);

  auto hub_parts = hub_ns::GuiNotificationHub::create(context);
  auto vantrel = device::VantrelDevice::create(hub_parts.sink, report_context.context);
  // The views are taken now because the device itself is moved into the adapter at the end.
  auto model_view = vantrel->device();
  auto realtime_view = vantrel->realtime_info();
  // The runtime and the editor need the product's own edit control type, so the general pointer is
  // cast down while sharing ownership.
  auto edit_control = std::dynamic_pointer_cast<device::VantrelEditControl>(vantrel->edit_control());

  // One counter shared by the event encoder, the runtime and the editor.
  auto notices = std::make_shared<gui::runtime::NoticeCounter>();
  hub_parts.hub->set_custom_event_encoder(
      [encoder = std::make_shared<const gui::runtime::CustomDeviceEventEncoder>(host.clone(), notices)](
          const hub_ns::DeviceCustomEvent& payload) -> hub_ns::CustomEventDisposition {
        // An event the encoder can translate is handed to the hub as Retain; one it has no
        // encoding for yields Nothing.
        if (auto event = encoder->encode_custom_device_event(payload)) return hub_ns::Retain{std::move(*event)};
        return hub_ns::Nothing{};
      });

  // The runtime factory and the controller get this same object, so both work from one size. It
  // starts at 1151 by 658 with limits of 750 by 500 and 2760 by 1260.
  auto size_state = std::make_shared<jelt_quor_gui::resize::GuiResizeState>(
      c::kEditorWidth, c::kEditorHeight,
      jelt_quor_gui::resize::GuiSizeLimits{c::kEditorMinWidth, c::kEditorMinHeight, c::kEditorMaxWidth,
                                           c::kEditorMaxHeight},
      context.gui);

  // The inputs are positional, so their order must follow the fields of RuntimeInputs. The report
  // context is rebuilt here from the shared context and a fresh host clone, because the original
  // is moved into the editor below.
  auto runtime_factory = std::make_shared<gui::runtime::VantrelRuntimeFactory>(gui::runtime::RuntimeInputs{
      host.clone(),
      orlenby_plugin_diagnostics::GuiReportContext{report_context.context, host.clone()},
      std::string(c::kPluginId),
      std::string(c::kPluginName),
      model_view,
      realtime_view,
      edit_control,
      hub_parts.hub,
      size_state,
      notices,
      &diagnostics,
      ui::embedded_ui_archive(),
      orlenby_gui_bridge::session::default_bridge_start(),
      orlenby_gui_bridge::host_wants_browser_bridge(context.raw_host),
  });
  auto controller =
      std::make_shared<jelt_quor_gui::controller::QuorGuiController>(host.clone(), runtime_factory, size_state);
  // report_context and controller are moved from here on and must not be read again.
  auto editor = std::make_shared<gui::editor::VantrelEditor>(
      gui::editor::VantrelEditorParts{std::move(report_context), std::move(controller), hub_parts.hub, &diagnostics,
                                      edit_control, hub_parts.sink, notices});

  // Every consumer above took its own reference to the host proxies.
  context = {};

  core::plugin_adapter::CoreDeviceParts parts;
  // The editor is built in either case; when it is not offered, parts.gui stays unset and the
  // editor is let go when this function returns.
  if (editor_offer::offers_editor()) parts.gui = std::move(editor);
  parts.instance_guard = std::move(registration);
  parts.sink = std::move(hub_parts.core_sink);
  parts.not_vst3 = hub_parts.not_vst3;
  auto adapter = core::plugin_adapter::CoreDevicePluginAdapter::create(std::move(vantrel), std::move(parts));
  // A failed adapter is logged and answered with null, the same answer as for an unknown id. The
  // reason is found only in the log.
  if (!adapter) {
    JLOG_ERROR(kLogTarget, "Failed to create Vantrel core device plugin adapter: {}", adapter.error());
    return nullptr;
  }
  return std::move(*adapter);
}

}  // namespace vantrel_pro_plugin::factory
