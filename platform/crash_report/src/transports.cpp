/*
 * Two transports that send nothing over a network: one stores envelopes in memory, the other holds
 * its sender until released. Each keeps its data in a shared state guarded by that state's mutex,
 * so one thread can send while another looks on.
 */
#include <condition_variable>
#include <mutex>

#include "crash_report/crash_report.hpp"

namespace crash_report {

struct MemoryTransport::State {
  mutable std::mutex mutex;
  std::vector<std::string> envelopes;
};

std::shared_ptr<MemoryTransport::State> MemoryTransport::make_state() { return std::make_shared<State>(); }

bool MemoryTransport::send(const std::string& envelope) {
  std::lock_guard lock(state_->mutex);
  state_->envelopes.push_back(envelope);
  return true;
}

std::vector<std::string> MemoryTransport::envelopes() const {
  std::lock_guard lock(state_->mutex);
  return state_->envelopes;
}

struct BlockingTransport::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::size_t started = 0;
};

BlockingTransport::BlockingTransport() : state_(std::make_shared<State>()) {}

bool BlockingTransport::send(const std::string&) {
  std::unique_lock lock(state_->mutex);
  state_->started += 1;
  state_->changed.notify_all();
  // The wait gives up the mutex while it sleeps, so release() and started() can take it. released
  // is not reset, so later sends return at once.
  state_->changed.wait(lock, [&] { return state_->released; });
  return true;
}

void BlockingTransport::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

std::size_t BlockingTransport::started() const {
  std::lock_guard lock(state_->mutex);
  return state_->started;
}

}  // namespace crash_report
