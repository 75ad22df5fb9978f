/*
 * Turns an exception caught at the CLAP boundary into one error record in the realtime log, with
 * its text if it has one.
 */
#include "jelt_clap_adapter/abi/ffi.hpp"

#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

using jelt_log::Level;

void log_callback_failure(const char* text) noexcept {
  if (!jelt_log::rt_log_enabled(Level::Error, ffi::kLogTarget)) return;
  if (text != nullptr) {
    jelt_log::rt_log_pushf(Level::Error, ffi::kLogTarget, "panic in CLAP callback: {}", text);
  } else {
    jelt_log::rt_log_push(Level::Error, ffi::kLogTarget, "panic in CLAP callback");
  }
}

// Call only from inside a catch block: the bare rethrow with no current exception ends in
// std::terminate.
void log_current_failure() noexcept {
  try {
    throw;
  } catch (const std::exception& failure) {
    log_callback_failure(failure.what());
  } catch (...) {
    log_callback_failure(nullptr);
  }
}

}  // namespace jelt_clap_adapter::abi
