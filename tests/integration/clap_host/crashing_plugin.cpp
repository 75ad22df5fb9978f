// A plug-in library that dies while the host loads it, the way the
// environment variable CRASHING_PLUGIN_MODE asks: "abort", "throw" (an
// uncaught exception) or "segv". Before it dies it writes a log-like INFO
// record (which the host keeps off the terminal), a warning, and a last line
// without its newline, all of which the host must not lose.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clap_abi/clap.hpp"

namespace {

void say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool init(const char*) {
  const char* mode = std::getenv("CRASHING_PLUGIN_MODE");
  const std::string_view how = mode != nullptr ? mode : "abort";
  say("[12:00:00.000 INFO  crashing_plugin] loading\n");
  say("crashing plugin: giving up (" + std::string(how) + ")\n");
  say("crashing plugin: last words without a newline");
  if (how == "throw") throw std::runtime_error("the crashing plugin's exception");
  if (how == "segv") ::raise(SIGSEGV);
  std::abort();
}

void deinit() {}
const void* get_factory(const char*) { return nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default")))
const clap_plugin_entry clap_entry = {kClapVersion, init, deinit, get_factory};
