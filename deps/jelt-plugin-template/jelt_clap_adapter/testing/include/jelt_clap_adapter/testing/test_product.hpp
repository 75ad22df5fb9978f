// A scriptable product for driving the adapter through its C interface:
// entry hooks, a product factory and a plug-in core whose processors copy
// input to output with a gain and record what they were given. The audio
// path of the test core allocates nothing and takes no lock.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_clap_adapter/interface/process.hpp"

namespace jelt_clap_adapter::testing {

inline constexpr const char* kTestPluginId = "com.example.instances";

// What the test wants the core to do, and what the core saw. Main-thread
// records go to `calls`; audio-thread records into fixed arrays.
struct TestScript {
  // Extensions the core offers (params always).
  bool offer_latency = true;
  bool offer_tail = false;
  bool offer_gui = false;
  bool offer_state = false;
  bool offer_audio_ports = true;
  bool offer_configurable_audio_ports = false;

  // Failures on demand.
  bool factory_returns_none = false;
  std::atomic<int> create_inactive_failures{0};  // the next n calls fail
  bool activate_fails = false;
  bool deactivate_fails = false;
  bool latency_changed_on_activate = false;
  std::atomic<bool> process_fails{false};
  std::atomic<bool> process_throws{false};
  plugin_interface::ProcessStatus status = plugin_interface::ProcessStatus::ContinueIfNotQuiet;
  float gain = 2.0f;
  bool touch_audio = true;  // false: the processor reads its events and leaves the audio alone
  // Parameter values the processor pushes to the host each block.
  std::uint32_t output_params_per_block = 0;

  // Run inside the named core call on the calling thread (for re-entry tests).
  std::function<void()> inside_activate;
  std::function<void()> inside_create;  // inside ProductFactory::create_plugin_core

  // Main-thread calls in order: "create_core", "create_inactive", "activate(48000,32,256)",
  // "deactivate", "destroy", "on_main_thread", "gui.destroy", "core deleted".
  std::vector<std::string> calls() const;
  void record(std::string call);
  std::optional<plugin_interface::PluginCreateContext> context;  // what the factory was given

  // Audio-thread records of the last block or flush.
  static constexpr std::size_t kMaxEvents = 8192;
  std::atomic<std::uint32_t> blocks{0};
  std::atomic<std::uint32_t> flushes{0};
  std::atomic<std::uint32_t> resets{0};
  std::uint32_t event_count = 0;
  std::array<std::uint8_t, kMaxEvents> event_kinds{};
  std::array<std::uint32_t, kMaxEvents> event_times{};
  std::uint32_t sysex_bytes = 0;
  std::uint32_t param_values = 0;  // ParamValue events seen (block or flush)
  std::uint32_t pushes_accepted = 0;
  std::optional<plugin_interface::TransportInfo> transport;
  plugin_interface::SampleType sample_type = plugin_interface::SampleType::F32;
  bool inside_realtime = false;  // filled by the test through `probe` when set
  std::function<void()> probe;   // called once per block on the audio thread (not in no-allocation runs)

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class TestGui;

class TestProductFactory final : public plugin_interface::ProductFactory {
 public:
  explicit TestProductFactory(std::shared_ptr<TestScript> script) : script_(std::move(script)) {}
  std::uint32_t plugin_count() override { return 1; }
  std::optional<plugin_interface::PluginDescriptor> descriptor(std::uint32_t index) override;
  std::unique_ptr<plugin_interface::PluginCore> create_plugin_core(
      std::string_view plugin_id, plugin_interface::PluginCreateContext context) override;
  std::shared_ptr<TestScript>& script() { return script_; }

 private:
  std::shared_ptr<TestScript> script_;
};

class TestEntryHooks final : public plugin_interface::EntryHooks {
 public:
  explicit TestEntryHooks(std::shared_ptr<TestScript> script) : factory_(std::move(script)) {}
  const plugin_interface::EntryInfo* entry_info() override { return &info_; }
  plugin_interface::PluginStatus on_entry_init(std::optional<std::string_view>) override { return {}; }
  void on_entry_deinit() override {}
  void on_main_thread_attached() override { ++attached; }
  void on_main_thread_detached() override { ++detached; }
  plugin_interface::ProductFactory* plugin_factory() override { return &factory_; }

  std::atomic<int> attached{0};
  std::atomic<int> detached{0};
  TestProductFactory& factory() { return factory_; }

 private:
  plugin_interface::EntryInfo info_{{}, "Instances Test"};
  TestProductFactory factory_;
};

// An entry over the test product, with a plug-in factory whose create_plugin
// is the adapter's; what a host reaches through clap_entry.
class TestLibrary {
 public:
  TestLibrary();
  ~TestLibrary();
  TestLibrary(const TestLibrary&) = delete;
  TestLibrary& operator=(const TestLibrary&) = delete;

  const clap_plugin_factory_t* factory() const noexcept { return &factory_.factory; }
  const clap_plugin_t* create(const clap_host_t* host, const char* id = kTestPluginId) const;
  std::shared_ptr<TestScript>& script() { return script_; }
  TestEntryHooks& hooks() { return hooks_; }
  abi::EntryState& entry() { return entry_; }

 private:
  std::shared_ptr<TestScript> script_;
  TestEntryHooks hooks_;
  abi::EntryState entry_;
  abi::FactoryWithEntry<clap_plugin_factory_t> factory_{};
};

}  // namespace jelt_clap_adapter::testing
