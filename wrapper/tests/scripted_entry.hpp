// A plug-in entry living in the test program: it records what the loader
// asks of it and offers one scripted plug-in whose latency the test sets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clap_abi/clap.hpp"
#include "wrapper/clap_library.hpp"
#include "wrapper/testing/fake_host_application.hpp"
#include "wrapper/vst3.hpp"

namespace wrapper_test {

inline constexpr const char* kPluginId = "com.example.wrapper-test";

struct EntryScript {
  std::uint32_t version_major = 1;
  bool init_result = true;
  int init_calls = 0;
  int deinit_calls = 0;
  std::vector<std::string> asked;  // factory ids, in order
  // The answer to a factory id; by default the plug-in factory and nothing else.
  std::function<const void*(std::string_view)> answer;
  // Descriptors the plug-in factory lists (null entries allowed).
  std::vector<const clap_plugin_descriptor*> descriptors;
  int factory_calls = 0;  // get_plugin_count and get_plugin_descriptor

  // The plug-in.
  bool offer_latency = true;
  std::uint32_t latency = 64;
  int latency_gets = 0;
  bool activate_result = true;
  std::vector<std::string> calls;  // "init", "activate", "deactivate", "destroy", "on_main_thread"
  std::function<void()> inside_on_main_thread;
  const clap_host_t* host = nullptr;  // of the live plug-in

  // A latency change inside the plug-in while active, announced the way the
  // framework does it: the host's latency-change extension, else a restart.
  void change_latency(std::uint32_t new_latency);
};

// Resets the script; the entry and its plug-in read it.
EntryScript& reset_script();
EntryScript& script();

const clap_plugin_entry* scripted_entry();
const clap_plugin_factory* scripted_plugin_factory();
const clap_plugin_descriptor* scripted_descriptor();

using wrapper::testing::FakeHostApplication;

}  // namespace wrapper_test
