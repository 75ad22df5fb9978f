// The library's entry: nested init and deinit, the factory query by id, the
// plug-in factory and the per-format info factories, and the count of live
// instances that keeps the file logger open.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "clap_abi/clap.hpp"
#include "jelt_clap_adapter/descriptor/descriptor_record.hpp"
#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_log/file_logger.hpp"

namespace jelt_clap_adapter::abi {

namespace entry_callbacks {
inline constexpr std::string_view kLogTarget = "jelt_clap_adapter::abi::entry_callbacks";
}

class EntryState;

// A factory struct followed in memory by the pointer back to its entry.
template <typename Factory>
struct FactoryWithEntry {
  Factory factory;
  EntryState* entry;
};

// Built once on first need; every address in it stays valid until unload.
struct EntryTables {
  std::vector<std::unique_ptr<descriptor::DescriptorRecord>> records;
  bool any_vst3 = false;
  bool any_auv2 = false;
  bool any_aax = false;
  bool any_aax_sidechain = false;

  FactoryWithEntry<jelt_aax_sidechain_factory> aax_sidechain{};
  FactoryWithEntry<clap_plugin_factory_as_vst3> vst3_info{};
  FactoryWithEntry<clap_plugin_factory_as_auv2> auv2_info{};
  FactoryWithEntry<clap_plugin_factory_as_aax> aax_info{};
  FactoryWithEntry<clap_plugin_main_thread_hook_factory> main_thread_hook{};
  FactoryWithEntry<clap_plugin_factory> plugin_factory{};
};

// The process-wide state behind `clap_entry`. The library keeps one for
// the whole process; tests may make their own with other hooks.
class EntryState {
 public:
  explicit EntryState(plugin_interface::EntryHooks& hooks) noexcept : hooks_(hooks) {}
  ~EntryState();
  EntryState(const EntryState&) = delete;
  EntryState& operator=(const EntryState&) = delete;

  // Callback bodies (exceptions are handled inside; see ffi.hpp).
  bool init(const char* plugin_path) noexcept;
  void deinit() noexcept;
  const void* get_factory(const char* factory_id) noexcept;

  // The tables, built on first call; throws when a descriptor is malformed
  // (the next call tries again).
  const EntryTables& tables();

  // A plug-in instance was created / destroyed: the first live instance
  // acquires the file logger, the last one releases it.
  void instance_acquired();
  void instance_released();

  plugin_interface::EntryHooks& hooks() const noexcept { return hooks_; }
  std::uint32_t init_count() const;
  std::uint32_t instance_count() const;

 private:
  void init_entry_logger(const plugin_interface::EntryInfo& info);
  std::unique_ptr<EntryTables> build_entry_tables();

  plugin_interface::EntryHooks& hooks_;

  // Entry init: the count, and whether an outermost init or deinit is still
  // running its hooks; other inits and deinits wait for that outcome, so a
  // failing first init cannot leave a nested init counted.
  mutable std::mutex init_mutex_;
  std::condition_variable init_settled_;
  std::uint32_t init_count_ = 0;
  bool transition_running_ = false;

  std::mutex logger_mutex_;
  bool logger_set_ = false;
  jelt_log::FileLoggerHandle logger_;

  mutable std::mutex instance_mutex_;
  jelt_log::FileLoggerHandle logger_handle_;
  std::uint32_t instance_count_ = 0;

  std::mutex tables_build_mutex_;
  std::atomic<const EntryTables*> tables_{nullptr};
  std::unique_ptr<EntryTables> owned_tables_;
};

// Storage that is never destroyed: the entry outlives every host call,
// including those made while the process exits.
template <typename T>
union NeverDestroyed {
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) : value(std::forward<Args>(args)...) {}
  ~NeverDestroyed() {}
  T value;
};

// The `clap_entry` record of a library whose entry state is `State()`.
template <EntryState& (*State)()>
constexpr clap_plugin_entry make_plugin_entry() noexcept {
  return clap_plugin_entry{
      .clap_version = kClapVersion,
      .init = [](const char* plugin_path) noexcept { return State().init(plugin_path); },
      .deinit = []() noexcept { State().deinit(); },
      .get_factory = [](const char* factory_id) noexcept { return State().get_factory(factory_id); },
  };
}

}  // namespace jelt_clap_adapter::abi
