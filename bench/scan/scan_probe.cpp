// Scans the plug-in file once, as a host building its plug-in list does:
// dlopen, clap_entry.init, then the plug-in factory's count and descriptors.
// Prints the three times in nanoseconds: "<dlopen> <init> <factory>".
//
// scan_probe <plug-in file>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "clap_abi/core.hpp"

namespace {

// Loads a plug-in file, initialises it and walks its factory, taking a steady clock reading
// between the stages and printing the differences only at the end, so output costs no measured
// time. The stages depend on each other in that order. A failure writes to standard error and
// leaves standard output empty, so a reader expecting three numbers notices.
long long nanoseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_probe <plug-in file>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  // RTLD_NOW resolves the symbols during the load, so that cost falls in the first time and not in
  // later calls.
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  const auto* entry = library ? static_cast<const clap_plugin_entry*>(dlsym(library, "clap_entry")) : nullptr;
  // One test covers a failed load and a missing symbol, and dlerror describes whichever happened.
  if (entry == nullptr) {
    std::fprintf(stderr, "scan_probe: %s\n", dlerror());
    return 1;
  }
  const auto loaded = std::chrono::steady_clock::now();
  if (!entry->init(argv[1])) {
    std::fprintf(stderr, "scan_probe: clap_entry.init failed\n");
    return 1;
  }
  const auto initialised = std::chrono::steady_clock::now();
  const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  // Summing the string lengths makes the probe read every listed text, as a host would.
  std::size_t text = 0;
  const std::uint32_t count = factory ? factory->get_plugin_count(factory) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, i);
    text += std::strlen(descriptor->id) + std::strlen(descriptor->name) + std::strlen(descriptor->version);
    // The feature list has no count; a null pointer ends it.
    for (const char* const* feature = descriptor->features; *feature != nullptr; ++feature)
      text += std::strlen(*feature);
  }
  const auto read = std::chrono::steady_clock::now();
  if (count == 0 || text == 0) {
    std::fprintf(stderr, "scan_probe: the factory lists no plug-in\n");
    return 1;
  }
  std::printf("%lld %lld %lld\n", nanoseconds(loaded - start), nanoseconds(initialised - loaded),
              nanoseconds(read - initialised));
  entry->deinit();
  return 0;
}
