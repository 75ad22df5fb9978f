/*
 * Adapts one plug-in of a CLAP library to the calls a VST3 host makes. initialize() creates the
 * plug-in against a host table that points back at this object, setActive() starts and stops it,
 * and terminate() or the destructor destroys it. A latency change requested through the host table
 * is only stored when it arrives; onIdle() applies it and tells the component handler.
 * reported_latency carries the value between these steps, and pending_host_latency is -1 when no
 * request waits.
 */
#include "wrapper/clap_as_vst3.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "wrapper/clap_library.hpp"

namespace wrapper {
namespace {

ClapAsVst3* owner_of(const clap_host_t* host) noexcept {
  return host != nullptr ? static_cast<ClapAsVst3*>(host->host_data) : nullptr;
}

// Called through a C function table and declared noexcept, so an exception is turned into a
// refusal here instead of ending the process.
bool host_request_latency_change(const clap_host_t* host, std::uint32_t latency) noexcept {
  try {
    ClapAsVst3* owner = owner_of(host);
    return owner != nullptr && owner->requestHostLatencyChange(latency);
  } catch (...) {
    return false;
  }
}

const jelt_host_latency_change_t kHostLatencyChange{.request_latency_change = host_request_latency_change};

}  // namespace

// The array parameter is really a pointer, so the bound is taken from the type. At most 128 units
// are read, even when the host wrote no terminator.
std::string utf8_from_string128(const vst3::String128 text) {
  std::string out;
  constexpr std::size_t kSize = sizeof(vst3::String128) / sizeof(char16_t);
  for (std::size_t i = 0; i < kSize && text[i] != 0; ++i) {
    const char16_t unit = text[i];
    // A surrogate pair forms one code point: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The index check keeps the look-ahead inside the array.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < kSize && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      foundation::text::append_utf8(out,
                                    0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A surrogate without its partner becomes the replacement character, which keeps the output
      // valid UTF-8.
      foundation::text::append_utf8(out, 0xFFFD);
    } else {
      foundation::text::append_utf8(out, unit);
    }
  }
  return out;
}

ClapAsVst3::ClapAsVst3(ClapLibrary& library, std::uint32_t plugin_index)
    : library_(library), plugin_index_(plugin_index) {
  if (plugin_index >= library.plugins().size()) throw std::out_of_range("no plug-in at this index");
}

ClapAsVst3::~ClapAsVst3() { destroy_plugin(); }

vst3::tresult ClapAsVst3::initialize(vst3::IHostApplication* host_context) {
  // Refused before anything is overwritten, because the existing plug-in was given pointers to
  // host_ and to the name inside it.
  if (plugin_ != nullptr) return vst3::kResultFalse;
  host_application_name_.clear();
  if (host_context != nullptr) {
    vst3::String128 name{};
    if (host_context->getName(name) == vst3::kResultOk) host_application_name_ = utf8_from_string128(name);
  }
  // Kept in a member because the host table below stores only a pointer to its characters.
  clap_host_name_ = host_application_name_ + std::string(kWrapperHostSuffix);

  host_ = clap_host_t{
      .clap_version = kClapVersion,
      .host_data = this,
      .name = clap_host_name_.c_str(),
      .vendor = "",
      .url = "",
      .version = "",
      .get_extension = [](const clap_host_t*, const char* id) noexcept -> const void* {
        if (id != nullptr && std::string_view(id) == JELT_EXT_HOST_LATENCY_CHANGE) return &kHostLatencyChange;
        return nullptr;
      },
      .request_restart =
          [](const clap_host_t* host) noexcept {
            if (ClapAsVst3* owner = owner_of(host)) owner->restart_requests_.fetch_add(1);
          },
      .request_process = [](const clap_host_t*) noexcept {},
      .request_callback =
          [](const clap_host_t* host) noexcept {
            // Only a flag is set here; the plug-in's on_main_thread runs later, from onIdle().
            if (ClapAsVst3* owner = owner_of(host)) owner->callback_requested_.store(true);
          },
  };

  const clap_plugin_factory* factory = library_.plugin_factory;
  const clap_plugin_descriptor* descriptor = library_.plugins()[plugin_index_].descriptor;
  if (factory == nullptr || factory->create_plugin == nullptr) return vst3::kResultFalse;
  const clap_plugin_t* plugin = factory->create_plugin(factory, &host_, descriptor->id);
  if (plugin == nullptr) {
    JLOG_WARN(kLogTarget, "initialize: the library created no plug-in id={}", descriptor->id);
    return vst3::kResultFalse;
  }
  // A plug-in whose init fails still has to be destroyed. plugin_ stays null on this path, so
  // initialize() can be called again.
  if (!plugin->init(plugin)) {
    plugin->destroy(plugin);
    JLOG_WARN(kLogTarget, "initialize: plug-in init failed id={}", descriptor->id);
    return vst3::kResultFalse;
  }
  plugin_ = plugin;
  if (plugin_->get_extension != nullptr) {
    const auto* latency = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
    // An extension without a get function counts as no extension, so later code needs to test only
    // this pointer.
    plugin_latency_ = latency != nullptr && latency->get != nullptr ? latency : nullptr;
  }
  return vst3::kResultOk;
}

vst3::tresult ClapAsVst3::terminate() {
  destroy_plugin();
  return vst3::kResultOk;
}

void ClapAsVst3::destroy_plugin() noexcept {
  if (plugin_ == nullptr) return;
  // A running plug-in is deactivated before it is destroyed, and the exchange makes sure this
  // happens once.
  if (active_.exchange(false)) plugin_->deactivate(plugin_);
  // Cleared before destroy is called, so code that re-enters this object during destruction finds
  // no plug-in.
  const clap_plugin_t* plugin = std::exchange(plugin_, nullptr);
  plugin_latency_ = nullptr;
  plugin->destroy(plugin);
}

vst3::tresult ClapAsVst3::setupProcessing(const vst3::ProcessSetup& setup) {
  if (active()) return vst3::kResultFalse;
  setup_ = setup;
  return vst3::kResultOk;
}

vst3::tresult ClapAsVst3::setComponentHandler(vst3::IComponentHandler* handler) {
  component_handler_ = handler;
  return vst3::kResultOk;
}

vst3::tresult ClapAsVst3::setActive(bool state) {
  if (!state) {
    // Stopping a stopped component succeeds without a second deactivate. The flag is set only
    // after a successful activate, so plugin_ is not null past this line.
    if (!active_.exchange(false)) return vst3::kResultOk;
    plugin_->deactivate(plugin_);
    return vst3::kResultOk;
  }
  if (active()) return vst3::kResultFalse;
  // A request taken before this activation is not applied; when it was
  // accepted, the host is told to ask for the latency again below.
  if (pending_host_latency.exchange(-1) != -1) latency_change_unreported_ = true;

  if (plugin_ == nullptr) return vst3::kNotInitialized;
  // A block size of 0 or less is raised to 1, so the frame range passed to activate is not empty.
  const auto max_frames = static_cast<std::uint32_t>(std::max(setup_.max_samples_per_block, 1));
  if (!plugin_->activate(plugin_, setup_.sample_rate, 1, max_frames)) return vst3::kResultFalse;
  active_.store(true, std::memory_order_release);
  if (plugin_latency_ != nullptr) reported_latency = plugin_latency_->get(plugin_);

  // (The kit's processing set-up for the new block size runs here.)

  if (latency_queried_while_inactive || latency_change_unreported_) {
    // Both flags are cleared before the handler is called, so a latency query made from within
    // restartComponent sees the settled state.
    latency_queried_while_inactive = false;
    latency_change_unreported_ = false;
    notify_latency_changed();
  }
  if (latency_override_active) {
    latency_override_active = false;
    // An applied request lasts until the next activation. If it was 256 and the plug-in now
    // reports 128, the host is told; if the plug-in reports 256 itself, nothing is sent.
    if (latency_override != reported_latency) notify_latency_changed();
  }
  return vst3::kResultOk;
}

std::uint32_t ClapAsVst3::getLatencySamples() {
  if (plugin_latency_ == nullptr) return 0;
  if (!active()) {
    // The host may now hold an outdated value, so the next activation makes it ask again.
    latency_queried_while_inactive = true;
    return reported_latency;
  }
  latency_queried_while_inactive = false;
  // While an applied request stands, the plug-in is not asked, because its own figure would
  // replace the one the host was told about.
  if (latency_override_active) return reported_latency;
  reported_latency = plugin_latency_->get(plugin_);
  return reported_latency;
}

bool ClapAsVst3::requestHostLatencyChange(std::uint32_t latency) {
  if (host_application_name_ != kLatencyChangeHost) return false;
  // An inactive component could only drop the request; the plug-in asks
  // for a restart instead.
  if (!active()) return false;
  // A newer request replaces a waiting one: 64 followed by 256 before a tick applies only 256. The
  // signed 64-bit slot holds the full 32-bit range and still keeps -1 apart.
  pending_host_latency.exchange(static_cast<std::int64_t>(latency));
  return true;
}

void ClapAsVst3::onIdle() {
  if (plugin_ == nullptr) return;
  const TickLock lock(*this);
  // A tick that does not get the lock does nothing; the callback flag and the latency request wait
  // for a later tick.
  if (!lock.held()) return;
  if (callback_requested_.exchange(false) && plugin_->on_main_thread != nullptr) plugin_->on_main_thread(plugin_);
  apply_host_latency_request();
}

void ClapAsVst3::apply_host_latency_request() {
  const std::int64_t requested = pending_host_latency.exchange(-1);
  if (requested == -1) return;
  // The component was stopped after the request had been accepted. The value is dropped, and the
  // next setActive(true) makes the host ask again.
  if (!active()) {
    latency_change_unreported_ = true;
    return;
  }
  const auto latency = static_cast<std::uint32_t>(requested);
  // The host already has this value, so it is spared a restart.
  if (latency == reported_latency) return;
  latency_override = latency;
  latency_override_active = true;
  reported_latency = latency;
  notify_latency_changed();
}

void ClapAsVst3::notify_latency_changed() {
  if (component_handler_ != nullptr) component_handler_->restartComponent(vst3::kLatencyChanged);
}

}  // namespace wrapper
