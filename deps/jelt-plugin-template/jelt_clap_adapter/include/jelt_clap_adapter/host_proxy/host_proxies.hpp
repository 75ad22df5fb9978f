// Typed proxies of the host's facilities. Safe to call from any thread at any
// time: before plugin.init has finished, after plugin.destroy has begun, or
// when the host lacks an extension, they log at debug level and answer a
// neutral value. Each host extension is looked up once, on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <thread>

#include "clap_abi/clap.hpp"
#include "jelt_clap_adapter/host_proxy/lifecycle_sequence.hpp"
#include "jelt_clap_adapter/interface/plugin_error.hpp"

namespace jelt_clap_adapter::host_proxy {
using plugin_interface::PluginError;
}

namespace jelt_clap_adapter::host_proxy {

// One per instance, shared by the instance and its proxies (a callback that
// may outlive the instance keeps it alive). `ready` is true from the end of a
// successful plugin.init to the start of plugin.destroy; `lifecycle` is where
// the instance stands in its lifecycle callbacks, which decides what becomes
// of a restart request. Any thread.
class HostBinding {
 public:
  bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }
  void set_ready(bool ready) noexcept { ready_.store(ready, std::memory_order_release); }
  LifecycleSequence& lifecycle() noexcept { return lifecycle_; }

 private:
  std::atomic<bool> ready_{false};
  LifecycleSequence lifecycle_;
};

// Set-once cell: the first caller fills it, concurrent first callers wait
// (yielding), later callers read it without any lock.
template <typename Record>
class OnceCell {
 public:
  template <typename Fill>
  const Record& get_or_fill(Fill&& fill) {
    std::uint8_t state = state_.load(std::memory_order_acquire);
    if (state == kFilled) return record_;
    if (state == kEmpty && state_.compare_exchange_strong(state, kFilling, std::memory_order_acq_rel)) {
      try {
        record_ = fill();
      } catch (...) {
        state_.store(kEmpty, std::memory_order_release);
        throw;
      }
      state_.store(kFilled, std::memory_order_release);
      return record_;
    }
    while (state_.load(std::memory_order_acquire) != kFilled) std::this_thread::yield();
    return record_;
  }

 private:
  static constexpr std::uint8_t kEmpty = 0, kFilling = 1, kFilled = 2;
  std::atomic<std::uint8_t> state_{kEmpty};
  Record record_{};
};

// Product-facing interfaces (slot order as the product sees them).
class HostParams {
 public:
  virtual ~HostParams() = default;
  virtual void request_flush() = 0;
  virtual void rescan(std::uint32_t flags) = 0;
  virtual void clear(std::uint32_t param_id, std::uint32_t flags) = 0;
};

class HostState {
 public:
  virtual ~HostState() = default;
  virtual void mark_dirty() = 0;
};

class HostAudioPorts {
 public:
  virtual ~HostAudioPorts() = default;
  virtual bool is_rescan_flag_supported(std::uint32_t flag) = 0;
  virtual void rescan(std::uint32_t flags) = 0;
};

class HostNotePorts {
 public:
  virtual ~HostNotePorts() = default;
  virtual std::uint32_t supported_dialects() = 0;
  virtual void rescan(std::uint32_t flags) = 0;
};

class HostLifecycle {
 public:
  virtual ~HostLifecycle() = default;
  virtual void request_restart() = 0;
  // Answers true when the host takes `latency` without a restart (it holds
  // that one once it next asks for the latency or calls the plug-in back on
  // its main thread). False: it was asked for a restart, or nothing.
  virtual bool request_latency_change(std::uint32_t latency) = 0;
  virtual void request_process() = 0;
  virtual void request_callback() = 0;
};

class HostGui {
 public:
  virtual ~HostGui() = default;
  virtual void resize_hints_changed() = 0;
  virtual std::expected<void, PluginError> request_resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual bool request_show() = 0;
  virtual bool request_hide() = 0;
  virtual void closed(bool was_destroyed) = 0;
};

// ---- concrete proxies over a clap_host ----

struct ParamsRecord {
  bool present = false;
  decltype(clap_host_params_t::rescan) rescan = nullptr;
  decltype(clap_host_params_t::clear) clear = nullptr;
  decltype(clap_host_params_t::request_flush) request_flush = nullptr;
};

class ClapHostParams final : public HostParams {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::params";
  ClapHostParams(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
      : binding_(std::move(binding)), host_(host) {}
  void request_flush() override;
  void rescan(std::uint32_t flags) override;
  void clear(std::uint32_t param_id, std::uint32_t flags) override;
  // Tells the host to re-read every parameter value (after a state load).
  void rescan_values();

 private:
  const ParamsRecord& record();
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  OnceCell<ParamsRecord> cell_;
};

struct StateRecord {
  bool present = false;
  decltype(clap_host_state_t::mark_dirty) mark_dirty = nullptr;
};

class ClapHostState final : public HostState {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::state";
  ClapHostState(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
      : binding_(std::move(binding)), host_(host) {}
  void mark_dirty() override;

 private:
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  OnceCell<StateRecord> cell_;
};

struct AudioPortsRecord {
  bool present = false;
  decltype(clap_host_audio_ports_t::is_rescan_flag_supported) is_rescan_flag_supported = nullptr;
  decltype(clap_host_audio_ports_t::rescan) rescan = nullptr;
};

class ClapHostAudioPorts final : public HostAudioPorts {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::audio_ports";
  ClapHostAudioPorts(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
      : binding_(std::move(binding)), host_(host) {}
  bool is_rescan_flag_supported(std::uint32_t flag) override;
  void rescan(std::uint32_t flags) override;

 private:
  const AudioPortsRecord& record();
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  OnceCell<AudioPortsRecord> cell_;
};

struct NotePortsRecord {
  bool present = false;
  decltype(clap_host_note_ports_t::supported_dialects) supported_dialects = nullptr;
  decltype(clap_host_note_ports_t::rescan) rescan = nullptr;
};

class ClapHostNotePorts final : public HostNotePorts {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::note_ports";
  ClapHostNotePorts(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
      : binding_(std::move(binding)), host_(host) {}
  std::uint32_t supported_dialects() override;
  void rescan(std::uint32_t flags) override;

 private:
  const NotePortsRecord& record();
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  OnceCell<NotePortsRecord> cell_;
};

class ClapHostLifecycle final : public HostLifecycle {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::lifecycle";
  ClapHostLifecycle(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept;
  void request_restart() override;
  // Asks the host's latency-change extension (looked up on every call) and
  // falls back to a restart request when it is missing or declines.
  bool request_latency_change(std::uint32_t latency) override;
  void request_process() override;
  void request_callback() override;

 private:
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  decltype(clap_host_t::request_restart) request_restart_ = nullptr;
  decltype(clap_host_t::request_process) request_process_ = nullptr;
  decltype(clap_host_t::request_callback) request_callback_ = nullptr;
};

struct GuiRecord {
  bool present = false;
  decltype(clap_host_gui_t::resize_hints_changed) resize_hints_changed = nullptr;
  decltype(clap_host_gui_t::request_resize) request_resize = nullptr;
  decltype(clap_host_gui_t::request_show) request_show = nullptr;
  decltype(clap_host_gui_t::request_hide) request_hide = nullptr;
  decltype(clap_host_gui_t::closed) closed = nullptr;
};

class ClapHostGui final : public HostGui {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::gui";
  ClapHostGui(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
      : binding_(std::move(binding)), host_(host) {}
  void resize_hints_changed() override;
  std::expected<void, PluginError> request_resize(std::uint32_t width, std::uint32_t height) override;
  bool request_show() override;
  bool request_hide() override;
  void closed(bool was_destroyed) override;

 private:
  const GuiRecord& record();
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  OnceCell<GuiRecord> cell_;
};

struct ChangedRecord {
  bool present = false;
  void (*changed)(const clap_host_t*) = nullptr;
};

// The host's latency extension, used by plugin.activate.
class HostLatency {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::latency";
  HostLatency(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
      : binding_(std::move(binding)), host_(host) {}
  void changed();

 private:
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  OnceCell<ChangedRecord> cell_;
};

// Tells the host that the tail length changed. Holds its own copies of the
// host pointer and function: usable on its own, whatever the instance does.
class HostTail {
 public:
  HostTail(const clap_host_t* host, void (*changed)(const clap_host_t*)) noexcept : host_(host), changed_(changed) {}
  void changed() noexcept { changed_(host_); }

 private:
  const clap_host_t* host_;
  void (*changed_)(const clap_host_t*);
};

class HostTailProxy {
 public:
  static constexpr std::string_view kLogTarget = "jelt_clap_adapter::host_proxy::tail";
  HostTailProxy(std::shared_ptr<HostBinding> binding, const clap_host_t* host) noexcept
      : binding_(std::move(binding)), host_(host) {}
  // An object for the core's activation, or nothing when not ready or the host has no tail extension.
  std::unique_ptr<HostTail> host_tail_proxy();

 private:
  std::shared_ptr<HostBinding> binding_;
  const clap_host_t* host_;
  OnceCell<ChangedRecord> cell_;
};

// Every proxy of one instance over one shared binding.
struct HostProxies {
  const clap_host_t* host = nullptr;  // the host the proxies call
  std::shared_ptr<HostBinding> binding;
  std::shared_ptr<ClapHostParams> params;
  std::shared_ptr<ClapHostState> state;
  std::shared_ptr<ClapHostAudioPorts> audio_ports;
  std::shared_ptr<ClapHostNotePorts> note_ports;
  std::shared_ptr<ClapHostLifecycle> lifecycle;
  std::shared_ptr<ClapHostGui> gui;
  std::unique_ptr<HostLatency> latency;
  std::unique_ptr<HostTailProxy> tail;

  static HostProxies create(const clap_host_t* host);
};

}  // namespace jelt_clap_adapter::host_proxy
