// The process-wide "no latency support" warning of latency.get.
#pragma once

namespace jelt_clap_adapter::abi {

// Lets the next latency.get without latency support warn again (tests).
void rearm_latency_warning() noexcept;

}  // namespace jelt_clap_adapter::abi
