// A pass-through plug-in that is slow in the way a large one is: activating
// it takes a second, and each block a millisecond. For the host's progress
// line, whose figures must measure the rendering and not the loading. When
// the environment variable SLOW_PLUGIN_SAYS is "lines" it writes a log-like
// WARN record and a line of its own on standard error in its 300th block
// (0.3 s into the render at least, past the host's first progress line), as
// a plug-in or a library it uses may; "abort" writes them and aborts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "clap_abi/clap.hpp"

namespace {

const char* const kFeatures[] = {"audio-effect", nullptr};
const clap_plugin_descriptor_t kDescriptor = {
    kClapVersion, "com.example.slow-plugin", "Slow Plugin", "Example", "", "", "", "1.0.0", "", kFeatures};

// Blocks processed since the plug-in was activated.
int g_blocks = 0;

void say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool init(const clap_plugin*) { return true; }
void destroy(const clap_plugin*) {}
bool activate(const clap_plugin*, double, uint32_t, uint32_t) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  g_blocks = 0;
  return true;
}
void deactivate(const clap_plugin*) {}
bool start_processing(const clap_plugin*) { return true; }
void stop_processing(const clap_plugin*) {}
void reset(const clap_plugin*) {}
clap_process_status process(const clap_plugin*, const clap_process_t* process) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (++g_blocks == 300) {
    const char* says = std::getenv("SLOW_PLUGIN_SAYS");
    const std::string_view what = says != nullptr ? says : "";
    if (what == "lines" || what == "abort") say("[12:00:00.000 WARN  slow_plugin] half way\nslow plugin: half way\n");
    if (what == "abort") std::abort();
  }
  const clap_audio_buffer_t& in = process->audio_inputs[0];
  clap_audio_buffer_t& out = process->audio_outputs[0];
  for (uint32_t c = 0; c < std::min(in.channel_count, out.channel_count); ++c)
    std::copy_n(in.data32[c], process->frames_count, out.data32[c]);
  return CLAP_PROCESS_CONTINUE;
}
const void* get_extension(const clap_plugin*, const char*) { return nullptr; }
void on_main_thread(const clap_plugin*) {}

const clap_plugin_t kPlugin = {&kDescriptor,     nullptr,         init,  destroy, activate,      deactivate,
                               start_processing, stop_processing, reset, process, get_extension, on_main_thread};

uint32_t plugin_count(const clap_plugin_factory*) { return 1; }
const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory*, uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
const clap_plugin_t* create(const clap_plugin_factory*, const clap_host_t*, const char*) { return &kPlugin; }
const clap_plugin_factory_t kFactory = {plugin_count, descriptor, create};

bool entry_init(const char*) { return true; }
void entry_deinit() {}
const void* get_factory(const char* id) { return std::string_view(id) == CLAP_PLUGIN_FACTORY_ID ? &kFactory : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default")))
const clap_plugin_entry clap_entry = {kClapVersion, entry_init, entry_deinit, get_factory};
