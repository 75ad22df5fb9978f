// The convention every C callback of the library follows: the exported
// function is noexcept (a failure escaping the body ends the process), and
// the body turns an unexpected failure into one real-time log line and the
// callback's neutral answer.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>

namespace jelt_clap_adapter::abi {

namespace ffi {
inline constexpr std::string_view kLogTarget = "jelt_clap_adapter::abi::ffi";
}

// Pushes "panic in CLAP callback: <text>" (or "panic in CLAP callback" when
// there is no text) to the real-time ring at error level. Audio-thread safe.
void log_callback_failure(const char* text) noexcept;

// Logs the exception being handled; call only inside a catch block.
void log_current_failure() noexcept;

// Runs `body`; an exception becomes a logged failure and `neutral`.
template <typename R, typename Body>
R guarded(R neutral, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    log_current_failure();
    return neutral;
  }
}

template <typename Body>
void guarded_void(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    log_current_failure();
  }
}

}  // namespace jelt_clap_adapter::abi
