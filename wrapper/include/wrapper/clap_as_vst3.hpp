// The wrapper kit's VST3 audio-module object: one per VST3 plug-in instance,
// driving one plug-in instance of the library through the plug-in
// interface, with the kit's host callbacks, its main-thread tick and the
// latency it reports to the VST3 host.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "clap_abi/clap.hpp"
#include "wrapper/main_thread_hook_scope.hpp"
#include "wrapper/vst3.hpp"

namespace wrapper {

class ClapLibrary;

// What the class factory hands out.
class Vst3Object {
 public:
  virtual ~Vst3Object() = default;
};

// The only host whose latency requests are applied without a restart.
inline constexpr std::string_view kLatencyChangeHost = "Fruity Wrapper";
// Appended to the VST3 host's name in the name the plug-in sees.
inline constexpr std::string_view kWrapperHostSuffix = " (CLAP-as-VST3)";

// A host's NUL-terminated UTF-16 text as UTF-8; unpaired surrogates become U+FFFD.
std::string utf8_from_string128(const vst3::String128 text);

class ClapAsVst3 final : public Vst3Object {
 public:
  ClapAsVst3(ClapLibrary& library, std::uint32_t plugin_index);
  // Destroys the plug-in instance, then leaves the main-thread hook.
  ~ClapAsVst3() override;
  ClapAsVst3(const ClapAsVst3&) = delete;
  ClapAsVst3& operator=(const ClapAsVst3&) = delete;

  MainThreadHookScope& main_thread_hook_scope() noexcept { return hook_scope_; }

  // IPluginBase: learns the host application's name and creates the
  // plug-in instance.
  vst3::tresult initialize(vst3::IHostApplication* host_context);
  vst3::tresult terminate();
  // IComponent
  vst3::tresult setActive(bool state);
  // IAudioProcessor
  vst3::tresult setupProcessing(const vst3::ProcessSetup& setup);
  std::uint32_t getLatencySamples();
  // IEditController
  vst3::tresult setComponentHandler(vst3::IComponentHandler* handler);

  // The kit's 20 ms main-thread tick.
  void onIdle();
  // Accepts a latency to report to the VST3 host at the next tick; false
  // when this host cannot take it, and the plug-in should ask for a restart.
  bool requestHostLatencyChange(std::uint32_t latency);

  const clap_host_t* clap_host() const noexcept { return &host_; }
  const clap_plugin_t* clap_plugin() const noexcept { return plugin_; }
  const std::string& host_application_name() const noexcept { return host_application_name_; }
  bool active() const noexcept { return active_.load(std::memory_order_acquire); }
  // The latency request not yet taken by a tick; -1 when none.
  std::int64_t pending_latency_request() const noexcept { return pending_host_latency.load(); }
  std::uint32_t restart_requests() const noexcept { return restart_requests_.load(); }

  // The kit's main-thread work that the tick must not overlap; the tick
  // skips its work while it is held. Not recursive.
  class TickLock {
   public:
    explicit TickLock(ClapAsVst3& owner) noexcept
        : owner_(owner), held_(!owner.tick_busy_.exchange(true, std::memory_order_acquire)) {}
    ~TickLock() {
      if (held_) owner_.tick_busy_.store(false, std::memory_order_release);
    }
    TickLock(const TickLock&) = delete;
    TickLock& operator=(const TickLock&) = delete;
    bool held() const noexcept { return held_; }

   private:
    ClapAsVst3& owner_;
    bool held_;
  };

 private:
  void apply_host_latency_request();
  void notify_latency_changed();
  void destroy_plugin() noexcept;

  // Declared first, so it is destroyed last: leaving the hook is the last
  // thing this object does for the library, also when a member's
  // destruction throws.
  MainThreadHookScope hook_scope_;

  ClapLibrary& library_;
  std::uint32_t plugin_index_;
  std::string host_application_name_;
  std::string clap_host_name_;
  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_latency_t* plugin_latency_ = nullptr;
  vst3::IComponentHandler* component_handler_ = nullptr;
  vst3::ProcessSetup setup_{};
  std::atomic<bool> active_{false};

  std::atomic<bool> tick_busy_{false};
  std::atomic<bool> callback_requested_{false};
  std::atomic<std::uint32_t> restart_requests_{0};

  // Latency reported to the VST3 host.
  std::atomic<std::int64_t> pending_host_latency{-1};
  std::uint32_t reported_latency = 0;
  bool latency_queried_while_inactive = false;
  std::uint32_t latency_override = 0;
  bool latency_override_active = false;
  // An accepted request was dropped because the component went inactive
  // first; activation tells the host to ask again.
  bool latency_change_unreported_ = false;
};

}  // namespace wrapper
