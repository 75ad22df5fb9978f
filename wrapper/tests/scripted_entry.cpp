/*
 * Plays the plug-in side of the CLAP interface from static tables whose callbacks read and write
 * one global script. A loader takes the entry, asks it for the factory and creates the plug-in
 * there; the callbacks log their calls and take their answers from fields that a test may change
 * at any time. reset_script must run first, since it installs the factory answer and the
 * descriptor list.
 */
#include "scripted_entry.hpp"

#include <algorithm>

#include "wrapper/vst3.hpp"

namespace wrapper_test {
namespace {

EntryScript g_script;

const char* const kFeatures[] = {"audio-effect", nullptr};
const clap_plugin_descriptor kDescriptor{
    .clap_version = kClapVersion,
    .id = kPluginId,
    .name = "Wrapper Test",
    .vendor = "Example",
    .url = "",
    .manual_url = "",
    .support_url = "",
    .version = "1.0.0",
    .description = "",
    .features = kFeatures,
};

EntryScript& s() { return g_script; }

std::uint32_t latency_get(const clap_plugin_t*) noexcept {
  ++s().latency_gets;
  return s().latency;
}
const clap_plugin_latency_t kLatency{.get = latency_get};

const clap_plugin_t* create_plugin(const clap_plugin_factory*, const clap_host_t* host, const char* id) noexcept {
  if (host == nullptr || id == nullptr || std::string_view(id) != kPluginId) return nullptr;
  // The script keeps one host pointer, so only one plug-in should be alive at a time: destroying
  // an older one would clear the pointer of a newer one.
  s().host = host;
  // The caller owns the plug-in and frees it through its destroy callback, which does the delete.
  auto* plugin = new clap_plugin_t{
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
            s().host = nullptr;
            delete p;
          },
      .activate =
          [](const clap_plugin_t*, double, std::uint32_t, std::uint32_t) noexcept {
            // Logged before the result is known, so failed activations appear in the list too.
            s().calls.emplace_back("activate");
            return s().activate_result;
          },
      .deactivate = [](const clap_plugin_t*) noexcept { s().calls.emplace_back("deactivate"); },
      .start_processing = [](const clap_plugin_t*) noexcept { return true; },
      .stop_processing = [](const clap_plugin_t*) noexcept {},
      .reset = [](const clap_plugin_t*) noexcept {},
      .process = [](const clap_plugin_t*, const clap_process_t*) noexcept -> clap_process_status {
        return CLAP_PROCESS_CONTINUE;
      },
      .get_extension = [](const clap_plugin_t*, const char* ext) noexcept -> const void* {
        if (s().offer_latency && std::string_view(ext) == CLAP_EXT_LATENCY) return &kLatency;
        return nullptr;
      },
      .on_main_thread =
          [](const clap_plugin_t*) noexcept {
            s().calls.emplace_back("on_main_thread");
            // Calling an empty std::function throws, which would end the program inside this
            // noexcept callback.
            if (s().inside_on_main_thread) s().inside_on_main_thread();
          },
  };
  return plugin;
}

const clap_plugin_factory kFactory{
    .get_plugin_count =
        [](const clap_plugin_factory*) noexcept {
          ++s().factory_calls;
          return static_cast<std::uint32_t>(s().descriptors.size());
        },
    .get_plugin_descriptor = [](const clap_plugin_factory*,
                                std::uint32_t index) noexcept -> const clap_plugin_descriptor* {
      ++s().factory_calls;
      return index < s().descriptors.size() ? s().descriptors[index] : nullptr;
    },
    .create_plugin = create_plugin,
};

// Not const, because scripted_entry writes the major version into it.
clap_plugin_entry g_entry{
    .clap_version = kClapVersion,
    .init =
        [](const char*) noexcept {
          ++s().init_calls;
          return s().init_result;
        },
    .deinit = []() noexcept { ++s().deinit_calls; },
    .get_factory = [](const char* id) noexcept -> const void* {
      s().asked.emplace_back(id);
      return s().answer ? s().answer(id) : nullptr;
    },
};

}  // namespace

// Needs a live plug-in, since it calls through the stored host. The new value is stored first, so
// a host that reads the latency during either call already sees it. A restart is requested only if
// the extension is absent or declines.
void EntryScript::change_latency(std::uint32_t new_latency) {
  latency = new_latency;
  const auto* ext =
      static_cast<const jelt_host_latency_change_t*>(host->get_extension(host, JELT_EXT_HOST_LATENCY_CHANGE));
  if (ext != nullptr && ext->request_latency_change != nullptr && ext->request_latency_change(host, new_latency)) {
    return;
  }
  host->request_restart(host);
}

EntryScript& reset_script() {
  // Assigns over the same object, so references from script() stay valid and see the defaults.
  g_script = EntryScript{};
  g_script.answer = [](std::string_view id) -> const void* {
    return id == CLAP_PLUGIN_FACTORY_ID ? &kFactory : nullptr;
  };
  g_script.descriptors = {&kDescriptor};
  return g_script;
}

EntryScript& script() { return g_script; }

const clap_plugin_entry* scripted_entry() {
  // Copied on each call, so a test must set version_major before it fetches the entry.
  g_entry.clap_version.major = g_script.version_major;
  return &g_entry;
}
const clap_plugin_factory* scripted_plugin_factory() { return &kFactory; }
const clap_plugin_descriptor* scripted_descriptor() { return &kDescriptor; }

}  // namespace wrapper_test
