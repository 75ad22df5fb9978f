/*
 * Builds the event processors, stateless functions that edit an Event in place, and the demangling
 * that the stack capture uses. The stack and image processors fill in only what is still empty,
 * while the contexts processor replaces the os, runtime and device. frame_postprocessor trims a
 * stack that is already there, so it has to run after the one that attaches it.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "crash_report/crash_report.hpp"
#include "processors_system.hpp"

namespace crash_report {

std::string os::demangle(const char* name) {
  int status = 0;
  // The demangled text is allocated with malloc, hence std::free.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

EventProcessor attach_stacktrace_processor() {
  return [](Event& event) {
    if (event.stacktrace || !event.exceptions.empty()) return;
    event.stacktrace = os::capture_stacktrace();
  };
}

EventProcessor debug_images_processor() {
  return [](Event& event) {
    if (!event.debug_images.empty()) return;
    event.debug_images = os::loaded_images();
  };
}

EventProcessor contexts_processor() {
  return [](Event& event) {
    auto facts = os::system_facts();
    if (!facts) return;
    // Read before `facts->device` is moved from below.
    if (!event.server_name) event.server_name = facts->device.name;
    event.os = std::move(facts->os);
    event.runtime = std::move(facts->runtime);
    event.device = std::move(facts->device);
  };
}

EventProcessor frame_postprocessor() {
  return [](Event& event) {
    if (!event.stacktrace) return;
    auto& frames = event.stacktrace->frames;
    // The newest frames are the client capturing the event; the report starts at its caller.
    while (!frames.empty() && frames.back().function &&
           frames.back().function->find("crash_report::") != std::string::npos) {
      frames.pop_back();
    }
  };
}

}  // namespace crash_report
