// The framework's own additions to the plug-in interface: the main-thread
// hook factory, the host latency-change extension and the AAX side-chain
// factory.
#pragma once

#include "clap_abi/core.hpp"

// Entered by a format wrapper when it creates a plug-in object on the host's
// main thread, left when it destroys it.
inline constexpr char JELT_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID[] = "com.orlenby.jelt.plugin-main-thread-hook/0";

struct jelt_plugin_main_thread_hook_factory {
  void (*enter)(const jelt_plugin_main_thread_hook_factory* hook);
  void (*leave)(const jelt_plugin_main_thread_hook_factory* hook);
};
typedef jelt_plugin_main_thread_hook_factory jelt_plugin_main_thread_hook_factory_t;

// Offered by a host (the VST3 face) that can apply a latency change without
// a restart. Returns false when the host declines. A host that accepts takes
// the latency when it next asks for it (latency.get) or calls the plug-in
// back on its main thread (on_main_thread, which the plug-in asks for): the
// plug-in's output is delayed by the new latency from then on.
inline constexpr char JELT_EXT_HOST_LATENCY_CHANGE[] = "com.orlenby.jelt.host-latency-change/0";

struct jelt_host_latency_change {
  bool (*request_latency_change)(const clap_host_t* host, uint32_t latency_samples);
};
typedef jelt_host_latency_change jelt_host_latency_change_t;

// Tells an AAX wrapper which input port is the side chain (0 when none).
inline constexpr char JELT_AAX_SIDECHAIN_FACTORY_ID[] = "com.orlenby.jelt.aax-sidechain/0";

struct jelt_aax_sidechain_factory {
  uint32_t (*get_input_port_index)(const jelt_aax_sidechain_factory* factory, uint32_t index);
};
typedef jelt_aax_sidechain_factory jelt_aax_sidechain_factory_t;
