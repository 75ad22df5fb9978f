// A plug-in library made of a scripted CLAP entry and the wrapper kit's VST3
// face, as the product's library is: the tests drive the kit through the VST3
// interfaces and script the plug-in behind it (vst3_kit_probe_script()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clap_abi/clap.hpp"

namespace kit_probe {

struct Script {
  // The plug-in.
  bool offer_latency = true;
  std::uint32_t latency = 64;
  int latency_gets = 0;
  bool activate_result = true;
  // "init", "activate", "start_processing", "stop_processing", "deactivate", "destroy", "on_main_thread"
  std::vector<std::string> calls;
  const clap_host_t* host = nullptr;  // of the live plug-in
  // The main-thread hook factory's calls, in order: true for enter.
  std::vector<bool> hook_calls;

  // A latency change inside the plug-in while active, announced the way the
  // framework does it: the host's latency-change extension, else a restart.
  void change_latency(std::uint32_t new_latency) {
    latency = new_latency;
    const auto* ext =
        static_cast<const clap_host_latency_change_t*>(host->get_extension(host, CLAP_EXT_HOST_LATENCY_CHANGE));
    if (ext != nullptr && ext->request_latency_change != nullptr && ext->request_latency_change(host, new_latency)) {
      return;
    }
    host->request_restart(host);
  }
};

}  // namespace kit_probe

extern "C" kit_probe::Script* vst3_kit_probe_script();
