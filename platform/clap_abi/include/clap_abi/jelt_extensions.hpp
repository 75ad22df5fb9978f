// The framework's own additions to the plug-in interface. The main-thread
// hook factory and the host latency-change extension are the wrapper kit's
// (its patch adds them, clapwrapper/plugin_hooks.h); the AAX side-chain
// factory is declared here.
#pragma once

#include "clap_abi/core.hpp"

#include <clapwrapper/plugin_hooks.h>

// Tells an AAX wrapper which input port is the side chain (0 when none).
inline constexpr char JELT_AAX_SIDECHAIN_FACTORY_ID[] = "com.orlenby.jelt.aax-sidechain/0";

struct jelt_aax_sidechain_factory {
  uint32_t (*get_input_port_index)(const jelt_aax_sidechain_factory* factory, uint32_t index);
};
typedef jelt_aax_sidechain_factory jelt_aax_sidechain_factory_t;
