/*
 * Answers a CLAP host's library-level calls: it counts inits and deinits, looks up factories by id
 * and implements the callbacks in those factories. get_factory returns pointers into one
 * EntryTables, which tables() builds from the product hooks on first use. Each factory in it is
 * stored with a pointer to its EntryState, and the free callbacks use that pointer to get back to
 * the records and hooks. Instances are counted apart from inits, under their own mutex, and that
 * count decides how long the logger handle is held.
 */
#include "jelt_clap_adapter/abi/entry_callbacks.hpp"

#include <algorithm>
#include <limits>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"

namespace jelt_clap_adapter::abi {
namespace {

using descriptor::DescriptorRecord;
constexpr std::string_view kFactoryTarget = entry_callbacks::kLogTarget;

// Stops at the maximum instead of wrapping to 0, which the counters here would read as "no init"
// or "no instance".
constexpr std::uint32_t saturating_increment(std::uint32_t value) noexcept {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

template <typename Factory>
EntryState& entry_of(const Factory* factory) noexcept {
  // The cast holds only while the factory is the first member of FactoryWithEntry and the pointer
  // is one that get_factory handed out. A copy of the bare factory struct made by the caller would
  // have no entry behind it.
  return *reinterpret_cast<const FactoryWithEntry<Factory>*>(factory)->entry;
}

// The index is a position in tables.records. With two records, 0 and 1 are found and 2 gives null.
const DescriptorRecord* record_at(const EntryTables& tables, std::uint32_t index) noexcept {
  return index < tables.records.size() ? tables.records[index].get() : nullptr;
}

// ---- plug-in factory ----

std::uint32_t get_plugin_count(const clap_plugin_factory* factory) noexcept {
  if (factory == nullptr) {
    JLOG_WARN(kFactoryTarget, "factory.get_plugin_count: invalid factory pointer");
    return 0;
  }
  // Not guarded: a malformed product descriptor ends the process here.
  return static_cast<std::uint32_t>(entry_of(factory).tables().records.size());
}

const clap_plugin_descriptor* get_plugin_descriptor(const clap_plugin_factory* factory, std::uint32_t index) noexcept {
  if (factory == nullptr) {
    JLOG_WARN(kFactoryTarget, "factory.get_plugin_descriptor: invalid factory pointer");
    return nullptr;
  }
  // This path has no guard either, so an exception from building the tables would leave a noexcept
  // function and terminate the process.
  const DescriptorRecord* record = record_at(entry_of(factory).tables(), index);
  if (record == nullptr) {
    JLOG_WARN(kFactoryTarget, "factory.get_plugin_descriptor: invalid index={}", index);
    return nullptr;
  }
  // Points into a record that the tables own, so it stays valid as long as the EntryState keeps
  // its tables.
  return &record->clap_descriptor;
}

// ---- VST3 info factory ----

const clap_plugin_info_as_vst3* get_vst3_info(const clap_plugin_factory_as_vst3* factory,
                                              std::uint32_t index) noexcept {
  return guarded<const clap_plugin_info_as_vst3*>(nullptr, [&]() -> const clap_plugin_info_as_vst3* {
    if (factory == nullptr) {
      JLOG_WARN(kFactoryTarget, "vst3.get_info: invalid factory pointer");
      return nullptr;
    }
    const DescriptorRecord* record = record_at(entry_of(factory).tables(), index);
    if (record == nullptr) {
      JLOG_WARN(kFactoryTarget, "vst3.get_info: descriptor not found index={}", index);
      return nullptr;
    }
    // A product without VST3 info is an ordinary case and gives null without a log line, unlike a
    // bad index.
    return record->has_vst3 ? &record->vst3_info : nullptr;
  });
}

// ---- AUv2 info factory ----

bool get_auv2_info(const clap_plugin_factory_as_auv2* factory, std::uint32_t index,
                   clap_plugin_info_as_auv2* info) noexcept {
  return guarded(false, [&] {
    // All checks come before the first write, so the caller's struct is untouched whenever false
    // is returned.
    if (info == nullptr) {
      JLOG_WARN(kFactoryTarget, "auv2.get_info: invalid arguments index={} info_is_null={}", index, true);
      return false;
    }
    if (factory == nullptr) {
      JLOG_WARN(kFactoryTarget, "auv2.get_info: invalid factory pointer");
      return false;
    }
    const DescriptorRecord* record = record_at(entry_of(factory).tables(), index);
    if (record == nullptr) {
      JLOG_WARN(kFactoryTarget, "auv2.get_info: descriptor not found index={}", index);
      return false;
    }
    if (!record->has_auv2) {
      JLOG_WARN(kFactoryTarget, "auv2.get_info: descriptor has no AUv2 info index={}", index);
      return false;
    }
    const auto& type = record->descriptor.au_type;
    const auto& subtype = record->descriptor.au_subtype;
    // The codes are four characters without a terminator. The fifth byte is set after the loop so
    // that the host can read them as C strings.
    for (std::size_t i = 0; i < 4; ++i) {
      info->au_type[i] = type[i];
      info->au_subt[i] = subtype[i];
    }
    info->au_type[4] = '\0';
    info->au_subt[4] = '\0';
    return true;
  });
}

// ---- AAX info and side-chain factories ----

const clap_plugin_info_as_aax* get_aax_info(const clap_plugin_factory_as_aax* factory, std::uint32_t index) noexcept {
  return guarded<const clap_plugin_info_as_aax*>(nullptr, [&]() -> const clap_plugin_info_as_aax* {
    if (factory == nullptr) {
      JLOG_WARN(kFactoryTarget, "aax.get_info: invalid factory pointer");
      return nullptr;
    }
    const DescriptorRecord* record = record_at(entry_of(factory).tables(), index);
    if (record == nullptr) {
      JLOG_WARN(kFactoryTarget, "aax.get_info: descriptor not found index={}", index);
      return nullptr;
    }
    return record->has_aax ? &record->aax_info : nullptr;
  });
}

// 1 means the product declares an AAX side-chain. 0 covers a product without one as well as a null
// factory or an unknown index.
std::uint32_t get_input_port_index(const jelt_aax_sidechain_factory* factory, std::uint32_t index) noexcept {
  return guarded(std::uint32_t{0}, [&]() -> std::uint32_t {
    if (factory == nullptr) {
      JLOG_WARN(kFactoryTarget, "aax_sidechain.get_input_port_index: invalid factory pointer");
      return 0;
    }
    const DescriptorRecord* record = record_at(entry_of(factory).tables(), index);
    if (record == nullptr) {
      JLOG_WARN(kFactoryTarget, "aax_sidechain.get_input_port_index: descriptor not found index={}", index);
      return 0;
    }
    const auto& aax = record->descriptor.aax;
    return aax && aax->sidechain ? 1 : 0;
  });
}

// ---- main-thread hook factory ----

void main_thread_hook_enter(const clap_plugin_main_thread_hook_factory* hook) noexcept {
  guarded_void([&] {
    if (hook == nullptr) {
      JLOG_WARN(kFactoryTarget, "main_thread_hook.attach: invalid hook pointer");
      return;
    }
    entry_of(hook).hooks().on_main_thread_attached();
  });
}

void main_thread_hook_leave(const clap_plugin_main_thread_hook_factory* hook) noexcept {
  guarded_void([&] {
    if (hook == nullptr) {
      JLOG_WARN(kFactoryTarget, "main_thread_hook.detach: invalid hook pointer");
      return;
    }
    entry_of(hook).hooks().on_main_thread_detached();
  });
}

}  // namespace

EntryState::~EntryState() = default;

// Only the init that raises the count from 0 to 1 runs the hooks; later ones just add to the count
// and return true. An init that arrives during a transition waits before counting itself. If the
// first init then fails, the count is back at 0 and the waiting one goes from 0 to 1 and runs the
// hooks itself.
bool EntryState::init(const char* plugin_path) noexcept {
  return guarded(false, [&] {
    {
      std::unique_lock lock(init_mutex_);
      init_settled_.wait(lock, [&] { return !transition_running_; });
      init_count_ = saturating_increment(init_count_);
      if (init_count_ > 1) return true;
      // Set under the lock, which is then dropped, so the product hooks run without init_mutex_
      // held and init_count() stays callable from them.
      transition_running_ = true;
    }
    // Settles the outcome for the inits and deinits waiting on it, also
    // when a hook throws.
    bool succeeded = false;
    // Holds succeeded by reference, so the destructor sees its final value. succeeded must stay
    // declared before settle, because locals are destroyed in reverse order.
    struct Settle {
      EntryState& entry;
      const bool& succeeded;
      ~Settle() {
        std::lock_guard lock(entry.init_mutex_);
        // Takes back the increment made above, so a failed init needs no matching deinit.
        if (!succeeded) entry.init_count_ = 0;
        entry.transition_running_ = false;
        entry.init_settled_.notify_all();
      }
    } settle{*this, succeeded};

    // Done before the path check and the init hook, so the logger is already set when either of
    // them fails.
    if (const plugin_interface::EntryInfo* info = hooks_.entry_info()) init_entry_logger(*info);

    std::optional<std::string_view> path;
    // A null path is not an error: the hook receives an empty optional. A path that is not valid
    // UTF-8 fails the init before the hook is called.
    if (plugin_path != nullptr) {
      path = std::string_view(plugin_path);
      if (!foundation::text::is_valid_utf8(*path)) return false;
    }
    succeeded = hooks_.on_entry_init(path).has_value();
    return succeeded;
  });
}

void EntryState::deinit() noexcept {
  guarded_void([&] {
    {
      std::unique_lock lock(init_mutex_);
      init_settled_.wait(lock, [&] { return !transition_running_; });
      // A deinit without a matching init, or after a failed one, is ignored, so the count cannot
      // drop below 0.
      if (init_count_ == 0) return;
      init_count_ -= 1;
      if (init_count_ != 0) return;
      transition_running_ = true;  // a new first init waits until the hooks have run
    }
    // Clears the flag even when the hook throws; otherwise every later init and deinit would wait
    // forever.
    struct Settle {
      EntryState& entry;
      ~Settle() {
        std::lock_guard lock(entry.init_mutex_);
        entry.transition_running_ = false;
        entry.init_settled_.notify_all();
      }
    } settle{*this};
    hooks_.on_entry_deinit();
  });
}

// The plug-in and main-thread hook factories are offered for every product. The format-specific
// ones are offered only when at least one record has the matching data, so null tells the host
// that the format is not supported.
const void* EntryState::get_factory(const char* factory_id) noexcept {
  if (factory_id == nullptr) return nullptr;
  return guarded<const void*>(nullptr, [&]() -> const void* {
    const EntryTables& t = tables();
    const std::string_view id(factory_id);
    if (id == CLAP_PLUGIN_FACTORY_ID) return &t.plugin_factory.factory;
    if (id == CLAP_PLUGIN_FACTORY_INFO_VST3) return t.any_vst3 ? &t.vst3_info.factory : nullptr;
    if (id == JELT_AAX_SIDECHAIN_FACTORY_ID) return t.any_aax_sidechain ? &t.aax_sidechain.factory : nullptr;
    if (id == CLAP_PLUGIN_FACTORY_INFO_AAX) return t.any_aax ? &t.aax_info.factory : nullptr;
    if (id == CLAP_PLUGIN_FACTORY_INFO_AUV2) return t.any_auv2 ? &t.auv2_info.factory : nullptr;
    if (id == CLAP_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID) return &t.main_thread_hook.factory;
    return nullptr;
  });
}

// Builds once and then reads without a lock. The acquire load pairs with the release store, so a
// thread that sees the pointer also sees the finished tables. The second check can be relaxed
// because the mutex already orders it after another thread's build. If the build throws, nothing
// is published and the next call tries again.
const EntryTables& EntryState::tables() {
  if (const EntryTables* built = tables_.load(std::memory_order_acquire)) return *built;
  std::lock_guard lock(tables_build_mutex_);
  if (const EntryTables* built = tables_.load(std::memory_order_relaxed)) return *built;
  owned_tables_ = build_entry_tables();
  tables_.store(owned_tables_.get(), std::memory_order_release);
  return *owned_tables_;
}

std::unique_ptr<EntryTables> EntryState::build_entry_tables() {
  auto tables = std::make_unique<EntryTables>();
  if (plugin_interface::ProductFactory* factory = hooks_.plugin_factory()) {
    const std::uint32_t count = factory->plugin_count();
    for (std::uint32_t index = 0; index < count; ++index) {
      // A product index that yields no descriptor is skipped and later records move up. If index 1
      // of 3 yields none, the record at position 1 comes from product index 2.
      if (auto descriptor = factory->descriptor(index)) {
        tables->records.push_back(descriptor::build_descriptor_record(*descriptor));
      }
    }
  }

  // These pointers stay good after the return because each record is its own heap object owned by
  // the tables. The vendor comes from the very first record, while the AUv2 and AAX fields come
  // from the first record that has that format.
  const DescriptorRecord* first = tables->records.empty() ? nullptr : tables->records.front().get();
  const DescriptorRecord* first_auv2 = nullptr;
  const DescriptorRecord* first_aax = nullptr;
  for (const auto& record : tables->records) {
    tables->any_vst3 |= record->has_vst3;
    tables->any_auv2 |= record->has_auv2;
    tables->any_aax |= record->has_aax;
    tables->any_aax_sidechain |= record->descriptor.aax && record->descriptor.aax->sidechain;
    if (record->has_auv2 && first_auv2 == nullptr) first_auv2 = record.get();
    if (record->has_aax && first_aax == nullptr) first_aax = record.get();
  }

  // The trailing `this` is what entry_of reads back, so the EntryState must stay at the same
  // address once its tables are built.
  tables->aax_sidechain = {{.get_input_port_index = get_input_port_index}, this};
  tables->vst3_info = {{.vendor = first ? first->vendor.c_str() : nullptr,
                        .vendor_url = first ? first->url.c_str() : nullptr,
                        .email_contact = nullptr,
                        .get_vst3_info = get_vst3_info},
                       this};
  tables->auv2_info = {{.manufacturer_code = first_auv2 ? first_auv2->au_manufacturer_code.data() : nullptr,
                        .manufacturer_name = first_auv2 ? first_auv2->au_manufacturer_name.c_str() : nullptr,
                        .get_auv2_info = get_auv2_info},
                       this};
  // Reading packed_version relies on has_aax being set only for records whose descriptor.aax is
  // present.
  tables->aax_info = {{.name = first_aax ? first_aax->aax_name.c_str() : nullptr,
                       .vendor = first ? first->vendor.c_str() : nullptr,
                       .packed_version = first_aax ? first_aax->descriptor.aax->packed_version : 0,
                       .get_aax_info = get_aax_info,
                       .reserved = nullptr},
                      this};
  tables->main_thread_hook = {{.enter = main_thread_hook_enter, .leave = main_thread_hook_leave}, this};
  tables->plugin_factory = {{.get_plugin_count = get_plugin_count,
                             .get_plugin_descriptor = get_plugin_descriptor,
                             .create_plugin = create_plugin},
                            this};
  return tables;
}

// The first logger is kept: a later init after a deinit or a failure finds logger_set_ true and
// does not replace it.
void EntryState::init_entry_logger(const plugin_interface::EntryInfo& info) {
  std::lock_guard lock(logger_mutex_);
  if (logger_set_) return;
  logger_ = jelt_log::FileLogger::shared(info);
  logger_set_ = true;
}

void EntryState::instance_acquired() {
  jelt_log::FileLoggerHandle logger;
  {
    // The logger is copied out first, so logger_mutex_ and instance_mutex_ are never held together
    // and no lock order is needed.
    std::lock_guard lock(logger_mutex_);
    if (logger_set_) logger = logger_;
  }
  std::lock_guard lock(instance_mutex_);
  instance_count_ = saturating_increment(instance_count_);
  // Only the step from 0 to 1 takes a handle. If no logger is set at that moment, later instances
  // do not take one until the count has been back to 0.
  if (instance_count_ != 1 || !logger) return;
  jelt_log::FileLoggerHandle acquired = jelt_log::FileLogger::acquire(logger);
  if (logger_handle_) jelt_log::FileLogger::release(logger_handle_);
  logger_handle_ = std::move(acquired);
}

void EntryState::instance_released() {
  std::lock_guard lock(instance_mutex_);
  const std::uint32_t before = instance_count_;
  if (instance_count_ > 0) instance_count_ -= 1;
  // Going from 2 to 1 keeps the handle, and going from 1 to 0 releases it. A release with the
  // count already at 0 leaves it at 0 and drops any handle still held.
  if (before <= 1 && logger_handle_) {
    jelt_log::FileLogger::release(logger_handle_);
    logger_handle_.reset();
  }
}

std::uint32_t EntryState::init_count() const {
  std::lock_guard lock(init_mutex_);
  return init_count_;
}

std::uint32_t EntryState::instance_count() const {
  std::lock_guard lock(instance_mutex_);
  return instance_count_;
}

}  // namespace jelt_clap_adapter::abi
