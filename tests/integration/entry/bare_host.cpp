// A host with nothing but the C and C++ runtimes: loads the plug-in library,
// creates the first plug-in of its factory, activates it and processes one
// block, then prints every object loaded into the process.
//
// bare_host <plug-in file> [<library that must not be findable>...]
// Prints "processed", the "loaded:" lines and, per named library, "<name>:
// not findable" or "<name>: findable"; exits non-zero at the first failure.
#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "clap_abi/core.hpp"
#include "clap_abi/events.hpp"

namespace {

// The dlerror call both returns and clears the loader's pending message, so it is made once and
// its result kept. When a plug-in call fails rather than a loader call, there is normally no
// message, and the line ends after the step's name.
int fail(const char* step) {
  const char* error = dlerror();
  std::fprintf(stderr, "bare_host: %s failed%s%s\n", step, error ? ": " : "", error ? error : "");
  return 1;
}

// Answers null for each extension id, so the plug-in has to run with no host extension at all.
const void* no_extension(const clap_host*, const char*) { return nullptr; }
// Fills the three request slots of the host, so a restart, a process call or a main-thread
// callback that the plug-in asks for is never carried out.
void no_request(const clap_host*) {}
uint32_t no_events(const clap_input_events*) { return 0; }
const clap_event_header_t* no_event(const clap_input_events*, uint32_t) { return nullptr; }
// Reports each event as accepted, so the plug-in does not see a full queue.
bool drop_event(const clap_output_events*, const clap_event_header_t*) { return true; }

// Walks the CLAP life cycle in its required order and undoes it in reverse. A failing step returns
// 1 at once without unwinding, since main then ends the process.
int process_one_block(const clap_plugin_entry& entry, const char* path) {
  if (!entry.init(path)) return fail("clap_entry.init");
  const auto* factory = static_cast<const clap_plugin_factory*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory == nullptr || factory->get_plugin_count(factory) == 0) return fail("reading the factory");
  const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
  // The plug-in may keep this pointer for its whole life, so the host must outlive the destroy
  // call below.
  const clap_host_t host{kClapVersion, nullptr,      "bare_host", "Orlenby",  "",
                         "1.0",        no_extension, no_request,  no_request, no_request};
  const clap_plugin_t* plugin = factory->create_plugin(factory, &host, descriptor->id);
  if (plugin == nullptr || !plugin->init(plugin)) return fail("creating the plug-in");
  constexpr uint32_t kFrames = 256;
  if (!plugin->activate(plugin, 48000.0, 1, kFrames)) return fail("activate");
  if (!plugin->start_processing(plugin)) return fail("start_processing");

  std::vector<float> in_left(kFrames), in_right(kFrames), out_left(kFrames), out_right(kFrames);
  // With 0.13 radians a frame at 48000 Hz this is a tone of about 993 Hz, peaking at 0.5, the same
  // in both channels.
  for (uint32_t i = 0; i < kFrames; ++i) in_left[i] = in_right[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
  float* inputs[] = {in_left.data(), in_right.data()};
  float* outputs[] = {out_left.data(), out_right.data()};
  const clap_audio_buffer_t input{inputs, nullptr, 2, 0, 0};
  clap_audio_buffer_t output{outputs, nullptr, 2, 0, 0};
  const clap_input_events_t in_events{nullptr, no_events, no_event};
  const clap_output_events_t out_events{nullptr, drop_event};
  const clap_process_t process{0, kFrames, nullptr, &input, &output, 1, 1, &in_events, &out_events};
  if (plugin->process(plugin, &process) == CLAP_PROCESS_ERROR) return fail("process");
  // Only NaN and infinity fail here; the level of the output is not judged.
  for (uint32_t i = 0; i < kFrames; ++i) {
    if (!std::isfinite(out_left[i]) || !std::isfinite(out_right[i])) return fail("finite output");
  }
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);
  entry.deinit();
  // Printed after the teardown, so the word also tells that destroy and deinit returned.
  std::puts("processed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_host <plug-in file> [<library that must not be findable>...]\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail("dlopen");
  const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(library, "clap_entry"));
  if (entry == nullptr) return fail("finding clap_entry");
  if (const int failed = process_one_block(*entry, argv[1])) return failed;
  // The library is still open here, so the list includes what it brought in while processing. The
  // main program reports an empty name and is skipped; returning 0 keeps the iteration going.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') std::printf("loaded: %s\n", info->dlpi_name);
        return 0;
      },
      nullptr);
  // The probes come after the listing, so a library found here does not appear among the loaded
  // ones. The outcome is only printed and leaves the exit code at 0.
  for (int i = 2; i < argc; ++i) {
    void* other = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    std::printf("%s: %s\n", argv[i], other != nullptr ? "findable" : "not findable");
  }
  return 0;
}
