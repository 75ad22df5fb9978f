// The audio-ports, note-ports and configurable-audio-ports extensions.
#include <cstring>
#include <vector>

#include "foundation/log.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/host_buffers.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace {

using jelt_log::Level;
using plugin_interface::AudioPortConfigurationRequest;
using plugin_interface::AudioPortType;

constexpr std::string_view kAudioTarget = "jelt_clap_adapter::abi::audio_ports";
constexpr std::string_view kNoteTarget = "jelt_clap_adapter::abi::note_ports";
constexpr std::string_view kConfigTarget = "jelt_clap_adapter::abi::configurable_audio_ports";

// The returned pointers refer to CLAP's string literals, so fill can store them in the host's
// struct without copying or freeing anything. Unspecified leaves the switch and yields null, which
// is how CLAP expresses a port with no declared type.
const char* port_type_text(AudioPortType type) noexcept {
  switch (type) {
    case AudioPortType::Mono:
      return CLAP_PORT_MONO;
    case AudioPortType::Stereo:
      return CLAP_PORT_STEREO;
    case AudioPortType::Unspecified:
      break;
  }
  return nullptr;
}

// The reverse mapping loses detail: null and every string other than the mono and stereo ones
// become Unspecified. A host asking for "surround" with 6 channels therefore reaches the plugin as
// Unspecified with channel_count 6. The text is compared by content, because the host's string
// need not share an address with the constant used here.
AudioPortType port_type_of(const char* text) noexcept {
  if (text == nullptr) return AudioPortType::Unspecified;
  if (std::strcmp(text, CLAP_PORT_MONO) == 0) return AudioPortType::Mono;
  if (std::strcmp(text, CLAP_PORT_STEREO) == 0) return AudioPortType::Stereo;
  return AudioPortType::Unspecified;
}

void fill(clap_audio_port_info_t& out, const plugin_interface::AudioPortInfo& port) noexcept {
  out.id = port.id;
  // The name lives in a fixed-size array inside the host's struct, so the text has to be copied in
  // instead of pointed at.
  copy_text_field(out.name, port.name);
  // Each bool contributes one independent bit. A main port that supports 64-bit samples, with the
  // other two false, gives 1 | 2 = 3.
  out.flags = (port.is_main ? CLAP_AUDIO_PORT_IS_MAIN : 0u) |
              (port.supports_64bits ? CLAP_AUDIO_PORT_SUPPORTS_64BITS : 0u) |
              (port.prefers_64bits ? CLAP_AUDIO_PORT_PREFERS_64BITS : 0u) |
              (port.requires_common_sample_size ? CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE : 0u);
  out.channel_count = port.channel_count;
  out.port_type = port_type_text(port.port_type);
  // Zero is a usable port id, so a port without an in-place partner must be marked with
  // CLAP_INVALID_ID and not with 0.
  out.in_place_pair = port.in_place_pair.value_or(CLAP_INVALID_ID);
}

void fill(clap_note_port_info_t& out, const plugin_interface::NotePortInfo& port) noexcept {
  out.id = port.id;
  // The dialect values go to the host untranslated, so the plugin side has to express them in
  // CLAP's own dialect bits.
  out.supported_dialects = port.supported_dialects;
  out.preferred_dialect = port.preferred_dialect;
  copy_text_field(out.name, port.name);
}

// ---- audio ports ----

std::uint32_t audio_ports_count(const clap_plugin_t* plugin, bool is_input) noexcept {
  // The result type is spelled out twice because a bare 0 is an int: without it the literal would
  // not deduce as std::uint32_t, and the lambda's returns would disagree about their type.
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kAudioTarget, "audio_ports.count: missing plugin instance is_input={}", is_input);
      return 0;
    }
    const ExtensionCache* cache = instance->extensions();
    // A missing cache and a plugin without the capability get the same answer, zero ports.
    if (cache == nullptr || !cache->audio_ports) {
      JRT_LOG(Level::Warn, kAudioTarget, "audio_ports.count: plugin has no audio ports is_input={}", is_input);
      return 0;
    }
    return cache->audio_ports->count(is_input);
  });
}

bool audio_ports_get(const clap_plugin_t* plugin, std::uint32_t index, bool is_input,
                     clap_audio_port_info_t* info) noexcept {
  return guarded(false, [&] {
    // The output pointer is tested before the instance is looked up, so a null pointer is rejected
    // without the plugin being asked for the port.
    if (info == nullptr) {
      JRT_LOG(Level::Warn, kAudioTarget, "audio_ports.get: null output pointer index={} is_input={}", index, is_input);
      return false;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kAudioTarget, "audio_ports.get: missing plugin instance index={} is_input={}", index,
              is_input);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->audio_ports) {
      JRT_LOG(Level::Warn, kAudioTarget, "audio_ports.get: plugin has no audio ports index={} is_input={}", index,
              is_input);
      return false;
    }
    // The index is not range-checked here. The plugin's own get decides, and an empty optional is
    // its way of saying that no such port exists.
    const std::optional<plugin_interface::AudioPortInfo> port = cache->audio_ports->get(index, is_input);
    if (!port) {
      JRT_LOG(Level::Warn, kAudioTarget, "audio_ports.get: invalid index={} is_input={}", index, is_input);
      return false;
    }
    // This is the only write to the host's struct, so every path that returns false before it
    // leaves *info as the host passed it.
    fill(*info, *port);
    return true;
  });
}

// ---- note ports ----

std::uint32_t note_ports_count(const clap_plugin_t* plugin, bool is_input) noexcept {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kNoteTarget, "note_ports.count: missing plugin instance is_input={}", is_input);
      return 0;
    }
    const ExtensionCache* cache = instance->extensions();
    // Having no note ports is answered silently, whereas the audio port functions log a warning in
    // the same situation.
    if (cache == nullptr || !cache->note_ports) return 0;
    return cache->note_ports->count(is_input);
  });
}

// Answers exactly the ports the count announces, whichever host asks.
bool note_ports_get(const clap_plugin_t* plugin, std::uint32_t index, bool is_input,
                    clap_note_port_info_t* info) noexcept {
  return guarded(false, [&] {
    if (info == nullptr) {
      JRT_LOG(Level::Warn, kNoteTarget, "note_ports.get: null output pointer index={} is_input={}", index, is_input);
      return false;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kNoteTarget, "note_ports.get: missing plugin instance index={} is_input={}", index,
              is_input);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->note_ports) return false;
    const std::optional<plugin_interface::NotePortInfo> port = cache->note_ports->get(index, is_input);
    // As with audio ports, the plugin judges the index, and a refused one leaves *info untouched.
    if (!port) {
      JRT_LOG(Level::Warn, kNoteTarget, "note_ports.get: invalid index={} is_input={}", index, is_input);
      return false;
    }
    fill(*info, *port);
    return true;
  });
}

// ---- configurable audio ports ----

std::vector<AudioPortConfigurationRequest> convert(const clap_audio_port_configuration_request* requests,
                                                   std::uint32_t count) {
  // Callers must already have ruled out a null array with a nonzero count, since requests is
  // indexed without a test. With count 0 the loop never runs, so a null pointer is then harmless
  // and the list is empty.
  std::vector<AudioPortConfigurationRequest> list;
  list.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap_audio_port_configuration_request& request = requests[i];
    // The host's type string is reduced to an enum value here, so the list given to the plugin
    // keeps no pointer to that text.
    list.push_back({.port_index = request.port_index,
                    .channel_count = request.channel_count,
                    .port_type = port_type_of(request.port_type),
                    .is_input = request.is_input});
  }
  return list;
}

// Whether the processor is taken or active. A processor found busy is
// recorded as contention, which its holder clears (and logs) on release.
bool processor_busy_or_active(InstanceState& instance) noexcept {
  // The attempt does not wait: an empty result means someone else holds the processor, and that
  // alone counts as busy.
  std::optional<ProcessorGuard> busy = ProcessorGuard::try_acquire(instance);
  if (!busy) return true;
  // The slot is read while the processor is held and the answer is saved before the release. Once
  // released, the result is only a snapshot, so a caller that needs it to last must hold something
  // else, as configurable_apply does with the lifecycle guard.
  const bool active = instance.active_slot() != nullptr;
  busy->release();
  return active;
}

// Asks the plugin without changing its configuration. No guard is kept across the plugin call, so
// a true result is advice for that moment and configurable_apply repeats the checks for itself.
bool configurable_can_apply(const clap_plugin_t* plugin, const clap_audio_port_configuration_request* requests,
                            std::uint32_t count) noexcept {
  return guarded(false, [&] {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.can_apply: missing plugin instance");
      return false;
    }
    if (processor_busy_or_active(*instance) || instance->lifecycle_busy()) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.can_apply: rejected while processor/lifecycle is busy");
      return false;
    }
    // Null is accepted together with count 0. The plugin then receives an empty list and decides
    // what that means.
    if (count > 0 && requests == nullptr) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.can_apply: invalid request pointer count={}", count);
      return false;
    }
    const std::vector<AudioPortConfigurationRequest> list = convert(requests, count);
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->configurable_audio_ports) {
      JLOG_DEBUG(kConfigTarget, "configurable_audio_ports.can_apply: plugin has no configurable audio ports");
      return false;
    }
    const bool result = cache->configurable_audio_ports->can_apply_configuration(list);
    JLOG_DEBUG(kConfigTarget, "configurable_audio_ports.can_apply: request_count={} result={}", count, result);
    return result;
  });
}

// Pointer checks, conversion and the capability lookup come first, so a call that cannot succeed
// never takes the lifecycle guard.
bool configurable_apply(const clap_plugin_t* plugin, const clap_audio_port_configuration_request* requests,
                        std::uint32_t count) noexcept {
  return guarded(false, [&] {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.apply: missing plugin instance");
      return false;
    }
    if (count > 0 && requests == nullptr) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.apply: invalid request pointer count={}", count);
      return false;
    }
    const std::vector<AudioPortConfigurationRequest> list = convert(requests, count);
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->configurable_audio_ports) {
      JLOG_DEBUG(kConfigTarget, "configurable_audio_ports.apply: plugin has no configurable audio ports");
      return false;
    }
    // This gives up at once if the lifecycle is taken, unlike state_load, which waits for it. The
    // guard is a local of the lambda, so it is released on every return below.
    std::optional<LifecycleGuard> guard = LifecycleGuard::try_acquire(*instance);
    if (!guard) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.apply: rejected while lifecycle is busy");
      return false;
    }
    // The processor is probed with the lifecycle guard already held, and that guard stays held
    // until the plugin has applied the list. There is no lifecycle_busy test as in
    // configurable_can_apply, because this call is itself the holder.
    if (processor_busy_or_active(*instance)) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.apply: rejected while processor is busy");
      return false;
    }
    const plugin_interface::PluginStatus applied = cache->configurable_audio_ports->apply_configuration(list);
    // The host only learns that the request failed; the plugin's reason goes to the log.
    if (!applied) {
      JLOG_WARN(kConfigTarget, "configurable_audio_ports.apply: rejected by plugin: {}", applied.error());
      return false;
    }
    JLOG_DEBUG(kConfigTarget, "configurable_audio_ports.apply: applied request_count={}", count);
    return true;
  });
}

}  // namespace

// A const object at namespace scope has internal linkage unless it is declared extern, so other
// source files reach these tables only through such a declaration.
const clap_plugin_audio_ports_t kAudioPortsExtension{
    .count = audio_ports_count,
    .get = audio_ports_get,
};
const clap_plugin_note_ports_t kNotePortsExtension{
    .count = note_ports_count,
    .get = note_ports_get,
};
// Neither entry relies on the other having been called: both validate the instance, the request
// array and the busy state themselves.
const clap_plugin_configurable_audio_ports_t kConfigurableAudioPortsExtension{
    .can_apply_configuration = configurable_can_apply,
    .apply_configuration = configurable_apply,
};

}  // namespace jelt_clap_adapter::abi
