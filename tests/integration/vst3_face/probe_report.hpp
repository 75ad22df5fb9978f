// What the probe module reports of the VST3 face built into one library
// with the product's entry.
#pragma once

#include <cstdint>

extern "C" {

struct Vst3FaceProbeReport {
  bool entry_found;  // the lookup found this module's own clap_entry
  bool self_contained;
  bool hook_is_entrys;  // the kept hook factory is the entry's answer
  std::uint32_t plugin_count;
  char path[1024];  // the module path the entry was initialised with
  // The product's main-thread record after each step: two audio modules
  // created, then the first and the second destroyed.
  std::uint64_t attach_count[4];
  bool main_thread_is_creator[4];
  std::uint32_t reported_problems;  // main-thread problems the product reported
  std::uint32_t init_count_while_open;
};

typedef void (*Vst3FaceProbeRun)(Vst3FaceProbeReport* report);
}
