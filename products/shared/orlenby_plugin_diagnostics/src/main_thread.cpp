/*
 * Remembers which thread first attached as the plugin's main thread and reports attaches, detaches
 * and GUI calls made from another one. The expected thread, attach count and reported codes share
 * one mutex, while the validation flag is atomic and read without it. Problems go through
 * record_event, which logs each code once and hands it to the sink. The free functions at the end
 * forward to the instance owned by the process-wide client.
 */
#include "orlenby_plugin_diagnostics/main_thread.hpp"

#include <algorithm>
#include <limits>

#include "foundation/log.hpp"
#include "orlenby_plugin_diagnostics/client.hpp"

namespace orlenby_plugin_diagnostics::client {

using foundation::current_thread_id;
using foundation::ThreadId;
using foundation::log::Level;

MainThreadDiagnostics::MainThreadDiagnostics(std::string_view product_name) : product_name_(product_name) {}

// Clearing the codes lets each problem be reported again. The sink and the validation flag are
// kept.
void MainThreadDiagnostics::reset() {
  std::lock_guard lock(mutex_);
  reported_codes_.clear();
  expected_.reset();
  attach_count_ = 0;
}

void MainThreadDiagnostics::on_attached() {
  // Validation hosts are left out of attach tracking, so no expected thread is set for them here.
  if (validation_host_.load(std::memory_order_relaxed)) return;
  const ThreadId current = current_thread_id();
  std::lock_guard lock(mutex_);
  if (!expected_) {
    expected_ = current;
    attach_count_ = 1;
    JLOG_INFO(kLogTarget, "{} plugin main thread attached thread_id={}", product_name_, current.value);
    return;
  }
  // An attach from the wrong thread is counted too, since its detach will also be counted; the
  // expected thread remains the first one.
  if (attach_count_ != std::numeric_limits<std::uint64_t>::max()) attach_count_ += 1;
  if (*expected_ == current) {
    JLOG_DEBUG(kLogTarget, "{} plugin main thread attached again thread_id={} attach_count={}", product_name_,
               current.value, attach_count_);
    return;
  }
  record_event({.message = fmt::format("{} plugin main thread was attached from a different thread: "
                                       "expected={}, current={}",
                                       product_name_, expected_->value, current.value),
                .code = kCodeAttachMismatch,
                .api = "entry.attach_main_thread",
                .current = current,
                .expected = expected_});
}

void MainThreadDiagnostics::on_detached() {
  if (validation_host_.load(std::memory_order_relaxed)) return;
  const ThreadId current = current_thread_id();
  std::lock_guard lock(mutex_);
  if (!expected_) {
    record_event({.message = fmt::format("{} plugin main thread was detached before attach: current={}", product_name_,
                                         current.value),
                  .code = kCodeDetachWithoutAttach,
                  .api = "entry.detach_main_thread",
                  .current = current,
                  .expected = std::nullopt});
    return;
  }
  // Copied before the update below, which may clear expected_ while the messages still need the
  // old thread.
  const ThreadId expected = *expected_;
  const std::uint64_t before = attach_count_;
  if (attach_count_ > 0) attach_count_ -= 1;
  // Going from 2 to 1 keeps the expected thread; going from 1 to 0 forgets it, so the next attach
  // may come from a different thread.
  if (before <= 1) expected_.reset();
  if (expected == current) {
    JLOG_INFO(kLogTarget, "{} plugin main thread detached thread_id={} attach_count={}", product_name_, current.value,
              attach_count_);
    return;
  }
  record_event({.message = fmt::format("{} plugin main thread was detached from a different thread: "
                                       "expected={}, current={}",
                                       product_name_, expected.value, current.value),
                .code = kCodeDetachMismatch,
                .api = "entry.detach_main_thread",
                .current = current,
                .expected = expected});
}

// Returns the message on each violation, though record_event logs and sends it only the first
// time. The identity callback runs under the mutex, so it must not call back into methods that
// lock it.
std::optional<std::string> MainThreadDiagnostics::report_violation(
    std::string_view api, const std::function<std::optional<ReportIdentity>()>& identity) {
  const ThreadId current = current_thread_id();
  std::lock_guard lock(mutex_);
  // Before an attach there is no thread to compare with, so the call is not treated as a
  // violation.
  if (!expected_ || *expected_ == current) return std::nullopt;
  std::string message = fmt::format(
      "Host is misbehaving: {} GUI main-thread API '{}' was called from a non-main thread: expected={}, "
      "current={}",
      product_name_, api, expected_->value, current.value);
  record_event({.message = message,
                .code = kCodeViolation,
                .api = std::string(api),
                .current = current,
                .expected = expected_,
                .identity = identity ? identity() : std::nullopt});
  return message;
}

// The caller must hold mutex_. The code is stored before the sink runs, so each one is delivered
// at most once until reset, and the text behind it must outlive this object's list.
void MainThreadDiagnostics::record_event(MainThreadEvent event) {
  if (std::ranges::find(reported_codes_, event.code) != reported_codes_.end()) return;
  reported_codes_.push_back(event.code);
  JLOG_ERROR(kLogTarget, "{}", event.message);
  // Called with mutex_ still held, so a sink that used a locking method of this class would
  // deadlock.
  if (sink_) sink_(event);
}

void MainThreadDiagnostics::set_validation_host(bool validation_host) noexcept {
  validation_host_.store(validation_host, std::memory_order_relaxed);
}

// Waits for a running sink to finish, so after passing nullptr the owner can be destroyed without
// a late call.
void MainThreadDiagnostics::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::optional<ThreadId> MainThreadDiagnostics::expected_main_thread() const {
  std::lock_guard lock(mutex_);
  return expected_;
}

std::uint64_t MainThreadDiagnostics::attach_count() const {
  std::lock_guard lock(mutex_);
  return attach_count_;
}

// Returns a copy, so the caller can read it while other threads add codes.
std::vector<std::string_view> MainThreadDiagnostics::reported_codes() const {
  std::lock_guard lock(mutex_);
  return reported_codes_;
}

MainThreadDiagnostics& main_thread_diagnostics() { return diagnostics_client().main_thread(); }

void reset_main_thread_diagnostics() { main_thread_diagnostics().reset(); }
void on_main_thread_attached() { main_thread_diagnostics().on_attached(); }
void on_main_thread_detached() { main_thread_diagnostics().on_detached(); }

}  // namespace orlenby_plugin_diagnostics::client
