// The scripted entry of the kit probe: one plug-in whose latency the test
// sets, and the main-thread hook factory, both recording what they are asked.
#include "kit_probe.hpp"

#include <string_view>

namespace {

// The one record shared by the plug-in's callbacks, the hook factory and the tests. It lives as
// long as the library and is not reset when a plug-in is created, so calls and counters add up
// across instances.
kit_probe::Script g_script;
kit_probe::Script& s() { return g_script; }

const char* const kFeatures[] = {"audio-effect", nullptr};
const clap_plugin_descriptor kDescriptor{
    .clap_version = kClapVersion,
    .id = "com.example.kit-probe",
    .name = "Kit Probe",
    .vendor = "Example",
    .url = "",
    .manual_url = "",
    .support_url = "",
    .version = "1.0.0",
    .description = "",
    .features = kFeatures,
};

// Reads the scripted latency at the moment of the call, so a value set by change_latency is what
// the next query returns, and counts the query.
std::uint32_t latency_get(const clap_plugin_t*) noexcept {
  ++s().latency_gets;
  return s().latency;
}
const clap_plugin_latency_t kLatency{.get = latency_get};

// A null host, a null id or an unknown id gives nullptr and leaves the script untouched. Otherwise
// the host is kept so that Script::change_latency can call it; there is one slot, so a later
// creation replaces it.
const clap_plugin_t* create_plugin(const clap_plugin_factory*, const clap_host_t* host, const char* id) noexcept {
  if (host == nullptr || id == nullptr || std::string_view(id) != kDescriptor.id) return nullptr;
  s().host = host;
  // The caller owns the table until it calls destroy, which deletes it. plugin_data stays null
  // because the state is in the script.
  return new clap_plugin_t{
      .desc = &kDescriptor,
      .plugin_data = nullptr,
      .init =
          [](const clap_plugin_t*) noexcept {
            s().calls.emplace_back("init");
            return true;
          },
      .destroy =
          [](const clap_plugin_t* p) noexcept {
            s().calls.emplace_back("destroy");
            // change_latency dereferences this pointer, so it must not be called after destroy.
            s().host = nullptr;
            delete p;
          },
      .activate =
          [](const clap_plugin_t*, double, std::uint32_t, std::uint32_t) noexcept {
            s().calls.emplace_back("activate");
            // The call is recorded even when the script makes activation fail.
            return s().activate_result;
          },
      .deactivate = [](const clap_plugin_t*) noexcept { s().calls.emplace_back("deactivate"); },
      .start_processing =
          [](const clap_plugin_t*) noexcept {
            s().calls.emplace_back("start_processing");
            return true;
          },
      .stop_processing = [](const clap_plugin_t*) noexcept { s().calls.emplace_back("stop_processing"); },
      .reset = [](const clap_plugin_t*) noexcept {},
      .process = [](const clap_plugin_t*, const clap_process_t*) noexcept -> clap_process_status {
        return CLAP_PROCESS_CONTINUE;
      },
      .get_extension = [](const clap_plugin_t*, const char* ext) noexcept -> const void* {
        // Read on each query, so offer_latency must be set before the extension is asked for.
        if (s().offer_latency && std::string_view(ext) == CLAP_EXT_LATENCY) return &kLatency;
        return nullptr;
      },
      .on_main_thread = [](const clap_plugin_t*) noexcept { s().calls.emplace_back("on_main_thread"); },
  };
}

const clap_plugin_factory kFactory{
    .get_plugin_count = [](const clap_plugin_factory*) noexcept -> std::uint32_t { return 1; },
    .get_plugin_descriptor = [](const clap_plugin_factory*, std::uint32_t index) noexcept
    -> const clap_plugin_descriptor* { return index == 0 ? &kDescriptor : nullptr; },
    .create_plugin = create_plugin,
};

// Both calls go into one list, so their order can be checked: an enter followed by its leave reads
// {true, false}.
const clap_plugin_main_thread_hook_factory kHook{
    .enter = [](const clap_plugin_main_thread_hook_factory*) noexcept { s().hook_calls.push_back(true); },
    .leave = [](const clap_plugin_main_thread_hook_factory*) noexcept { s().hook_calls.push_back(false); },
};

const void* get_factory(const char* id) noexcept {
  const std::string_view asked(id);
  if (asked == CLAP_PLUGIN_FACTORY_ID) return &kFactory;
  if (asked == CLAP_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID) return &kHook;
  return nullptr;
}

bool entry_init(const char*) noexcept { return true; }
void entry_deinit() noexcept {}

}  // namespace

extern "C" __attribute__((visibility("default"))) kit_probe::Script* vst3_kit_probe_script() { return &g_script; }

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry{
    .clap_version = kClapVersion,
    .init = entry_init,
    .deinit = entry_deinit,
    .get_factory = get_factory,
};
