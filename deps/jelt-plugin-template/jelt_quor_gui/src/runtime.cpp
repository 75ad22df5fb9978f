/*
 * Keeps GUI runtimes on the thread that owns the run loop and lets handles drive them by number
 * from other threads. Creating a runtime takes a thread lease, calls the factory and stores both
 * in a registry local to that thread. A handle call runs at once on the loop thread; elsewhere it
 * is posted as a job that looks the number up again. A shared lease count decides which thread is
 * the owner: the first lease initialises the run loop and the last one releases it. Runtimes are
 * destroyed before their leases.
 */
#include "jelt_quor_gui/runtime.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "foundation/thread_id.hpp"

namespace jelt_quor_gui::runtime {
namespace {

using foundation::to_string;

std::uint64_t this_thread_number() noexcept { return foundation::current_thread_id().value; }
std::string thread_text(std::uint64_t number) { return foundation::to_string(foundation::ThreadId{number}); }

// Shared by all threads and guarded by `mutex`. An `owner` of 0 means that no thread holds a
// lease, so it goes back to 0 exactly when `ref_count` does.
struct LeaseState {
  std::mutex mutex;
  std::uint64_t owner = 0;
  std::uint64_t ref_count = 0;
};

LeaseState& lease_state() {
  static LeaseState state;
  return state;
}

// The run-loop init reference the owner thread took at its first acquire.
// Released at the last lease release, or when the thread ends holding it.
struct RunLoopHold {
  RunLoopHandle handle;
  // Runs at thread exit because the hold is thread-local; after an earlier release() the handle is
  // empty and nothing is released twice.
  ~RunLoopHold() { release(); }
  void release() noexcept {
    if (!handle) return;
    run_loop::RunLoop::release();
    handle.reset();
  }
};

RunLoopHold& run_loop_hold() {
  thread_local RunLoopHold hold;
  return hold;
}

struct RegistryEntry {
  std::unique_ptr<GuiWebViewRuntime> runtime;
  GuiThreadLease lease;
  RegistryEntry(std::unique_ptr<GuiWebViewRuntime> r, GuiThreadLease l) : runtime(std::move(r)), lease(std::move(l)) {}
  // The declared destructor suppresses the implicit move constructor, and the unique_ptr rules out
  // copying, so the map and the optional in destroy() depend on this line.
  RegistryEntry(RegistryEntry&&) noexcept = default;
  // Members are destroyed in reverse order of declaration, which would drop the lease first, and
  // the last lease takes the run loop with it. Resetting here keeps the loop up while the runtime
  // shuts down.
  ~RegistryEntry() { runtime.reset(); }  // the runtime goes before its lease
};

// The GUI thread's registry. Held exclusively for a whole operation, so a
// runtime's operation that reached the registry again is a misuse.
struct Registry {
  std::map<std::uint64_t, RegistryEntry> entries;
  bool busy = false;
};

Registry& registry() {
  // Each thread sees its own map, so a number can be found only on the thread that created the
  // runtime. That is why calls from elsewhere are posted, and why the map needs no lock.
  thread_local Registry map;
  return map;
}

class RegistryAccess {
 public:
  RegistryAccess() : registry_(registry()) {
    // Throwing from the constructor means this object's destructor does not run, so the outer
    // access keeps its busy flag.
    if (registry_.busy) throw std::logic_error("GUI runtime registry re-entered from a runtime operation");
    registry_.busy = true;
  }
  ~RegistryAccess() { registry_.busy = false; }
  Registry* operator->() { return &registry_; }

 private:
  Registry& registry_;
};

// Numbers are handed out once each, so a handle kept after destroy() finds nothing instead of
// reaching a newer runtime.
std::atomic<std::uint64_t> next_runtime_number{1};

std::string result_text(const PluginStatus& result) {
  return result ? std::string("Ok(())") : fmt::format("Err({})", result.error().diagnostic());
}

// Posts a job; counts as posted only when the loop was still up right after.
bool post_job(run_loop::Closure job) {
  auto sender = run_loop::RunLoop::main_thread_sender();
  if (!sender || sender->is_shut_down()) return false;
  // The second check catches a loop that shut down while the job was being sent. A false result
  // therefore does not prove that the job was never accepted.
  return sender->send(std::move(job)) && !sender->is_shut_down();
}

// PostSetSize does the same work as SetSize; it is separate so that the log tells a queued resize
// from a direct one.
enum class Operation { Show, Hide, SetSize, SetScale, PostSetSize };

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::Show:
      return "show";
    case Operation::Hide:
      return "hide";
    case Operation::SetSize:
      return "set_size";
    case Operation::SetScale:
      return "set_scale";
    case Operation::PostSetSize:
      return "post_set_size";
  }
  return "";
}

struct Arguments {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// Calls the runtime's operation and logs the completed line. Registry held.
PluginStatus call_runtime(std::uint64_t id, GuiWebViewRuntime& runtime, Operation operation, const Arguments& args,
                          const RunLoopHandle& loop) {
  // Show is the one operation that uses `loop`; run_at_once passes an empty handle for the others.
  PluginStatus result;
  switch (operation) {
    case Operation::Show:
      result = runtime.show(loop);
      break;
    case Operation::Hide:
      result = runtime.hide();
      break;
    case Operation::SetSize:
    case Operation::PostSetSize:
      result = runtime.set_size(args.width, args.height);
      break;
    case Operation::SetScale:
      result = runtime.set_scale(args.scale);
      break;
  }
  JLOG_DEBUG(kLogTarget, "quor runtime {}: {} completed: result={}", id, operation_name(operation),
             result_text(result));
  return result;
}

PluginStatus run_at_once(std::uint64_t id, Operation operation, const Arguments& args) {
  // Show fails with invalid_state when the thread has no current loop. The other operations skip
  // that lookup and can fail here only on an unknown number.
  RunLoopHandle loop;
  if (operation == Operation::Show) {
    auto current = run_loop::RunLoop::current();
    if (!current) return std::unexpected(PluginError::invalid_state());
    loop = std::move(*current);
  }
  // Stays in scope until call_runtime has returned, so the entry cannot be erased while its
  // runtime is in use.
  RegistryAccess access;
  auto found = access->entries.find(id);
  if (found == access->entries.end()) return std::unexpected(PluginError::invalid_state());
  return call_runtime(id, *found->second.runtime, operation, args, loop);
}

PluginStatus post_operation(std::uint64_t id, Operation operation, const Arguments& args) {
  // The arguments are captured by value because the job can run after the caller has returned.
  // Success means only that the job was queued; the operation's own result goes to the log.
  const bool posted = post_job([id, operation, args] {
    auto loop = run_loop::RunLoop::current();
    if (!loop) return;
    RegistryAccess access;
    auto found = access->entries.find(id);
    // A destroy() queued ahead of this job may already have removed the entry, so a missing
    // runtime is skipped and not treated as an error.
    if (found == access->entries.end()) {
      JLOG_DEBUG(kLogTarget, "quor runtime {}: {} skipped missing runtime", id, operation_name(operation));
      return;
    }
    (void)call_runtime(id, *found->second.runtime, operation, args, *loop);
  });
  if (!posted) return std::unexpected(PluginError::invalid_state());
  return {};
}

PluginStatus run_or_post(std::uint64_t id, Operation operation, const Arguments& args) {
  if (run_loop::RunLoop::is_loop_thread()) return run_at_once(id, operation, args);
  return post_operation(id, operation, args);
}

}  // namespace

// ---- Lease ---------------------------------------------------------------------------

std::expected<GuiThreadLease, PluginError> GuiThreadLease::acquire() {
  const std::uint64_t caller = this_thread_number();
  JLOG_DEBUG(kLogTarget, "quor GUI thread lease: acquire requested on thread {}", thread_text(caller));
  auto& state = lease_state();
  std::lock_guard lock(state.mutex);
  // The first thread to acquire stays the owner until the count falls to 0. With two leases on
  // thread 7, a request from thread 9 is refused, while a third from thread 7 raises the count to
  // 3.
  if (state.owner != 0 && state.owner != caller) {
    JLOG_DEBUG(kLogTarget, "quor GUI thread lease: rejecting thread {}; owner is {}", thread_text(caller),
               thread_text(state.owner));
    return std::unexpected(PluginError::unsupported_host_gui_threading_model());
  }
  // Only the first lease initialises the loop. Owner and count are written after this block, so a
  // failed init leaves the state unowned and another thread can still try.
  if (state.ref_count == 0) {
    auto loop = run_loop::RunLoop::init();
    if (!loop) {
      JLOG_DEBUG(kLogTarget, "quor GUI thread lease: RunLoop::init failed");
      return std::unexpected(PluginError::unsupported_host_gui_threading_model());
    }
    auto& hold = run_loop_hold();
    // Overwriting a handle that is still set would skip the RunLoop::release() call that this
    // makes for it.
    hold.release();
    hold.handle = std::move(*loop);
  }
  state.owner = caller;
  state.ref_count += 1;
  JLOG_DEBUG(kLogTarget, "quor GUI thread lease: acquired on thread {}; ref_count={}", thread_text(caller),
             state.ref_count);
  return GuiThreadLease(caller);
}

GuiThreadLease& GuiThreadLease::operator=(GuiThreadLease&& other) noexcept {
  if (this != &other) {
    // The lease held so far is given up before the new one is taken over. Clearing the source's
    // flag leaves one object responsible for the release; the self-check keeps an object from
    // dropping what it is about to keep.
    drop();
    owner_ = other.owner_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void GuiThreadLease::drop() noexcept {
  const std::uint64_t caller = this_thread_number();
  if (!held_) return;
  JLOG_DEBUG(kLogTarget, "quor GUI thread lease: dropping on thread {}", thread_text(caller));
  // Cleared before the release, so a second drop() returns early and the count goes down once per
  // lease.
  held_ = false;
  if (caller == owner_) {
    release();
    return;
  }
  JLOG_DEBUG(kLogTarget, "quor GUI thread lease: dispatching release from thread {} to owner {}", thread_text(caller),
             thread_text(owner_));
  // The run-loop hold is local to the owner thread, so the release has to run there. Until the job
  // runs the count stays raised, and the owner keeps the GUI thread.
  const bool posted = post_job([] {
    if (run_loop::RunLoop::current()) release();
  });
  if (!posted) JLOG_ERROR(kLogTarget, "quor GUI thread lease: failed to release on owner thread");
}

void GuiThreadLease::release() noexcept {
  const std::uint64_t caller = this_thread_number();
  auto& state = lease_state();
  {
    std::lock_guard lock(state.mutex);
    // The guard keeps the unsigned count from wrapping below 0.
    if (state.ref_count > 0) state.ref_count -= 1;
    JLOG_DEBUG(kLogTarget, "quor GUI thread lease: released on thread {}; ref_count={}", thread_text(caller),
               state.ref_count);
    if (state.ref_count > 0) return;
    state.owner = 0;
    JLOG_DEBUG(kLogTarget, "quor GUI thread lease: owner cleared");
  }
  // Reached only by the last release, after the mutex is unlocked, so run-loop teardown does not
  // happen under the lock. It must be on the owner thread, since another thread would find its own
  // empty hold.
  run_loop_hold().release();
}

std::pair<std::uint64_t, std::uint64_t> lease_state_for_tests() {
  auto& state = lease_state();
  std::lock_guard lock(state.mutex);
  return {state.owner, state.ref_count};
}

// ---- Registry ------------------------------------------------------------------------

std::expected<GuiRuntimeHandle, PluginError> QuorGuiRuntime::create(GuiRuntimeFactory& factory,
                                                                    ParentWindowHandle parent, GuiConfig config,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    const RunLoopHandle& loop) {
  JLOG_DEBUG(kLogTarget, "quor runtime: acquiring GUI thread lease");
  // The lease is a local until it moves into the registry, so a factory failure below drops it on
  // return and restores the count.
  auto lease = GuiThreadLease::acquire();
  if (!lease) return std::unexpected(lease.error());
  auto runtime = factory.create(loop, config, width, height, parent);
  if (!runtime) {
    JLOG_WARN(kLogTarget, "quor runtime: factory failed: {}", runtime.error().diagnostic());
    return std::unexpected(runtime.error());
  }
  JLOG_DEBUG(kLogTarget, "quor runtime: factory returned runtime");
  const std::uint64_t id = next_runtime_number.fetch_add(1);
  JLOG_DEBUG(kLogTarget, "quor runtime {}: inserting runtime on GUI thread", id);
  {
    // Taken only after the factory has returned, so code run by the factory can still use the
    // registry.
    RegistryAccess access;
    // emplace leaves an existing entry untouched, so the key is cleared first; with a fresh number
    // there is nothing to erase.
    access->entries.erase(id);
    access->entries.emplace(id, RegistryEntry(std::move(*runtime), std::move(*lease)));
  }
  JLOG_DEBUG(kLogTarget, "quor runtime {}: inserted runtime on GUI thread", id);
  return GuiRuntimeHandle(id);
}

PluginStatus GuiRuntimeHandle::show() const {
  JLOG_DEBUG(kLogTarget, "quor runtime {}: show requested", id_);
  return run_or_post(id_, Operation::Show, {});
}

PluginStatus GuiRuntimeHandle::hide() const {
  JLOG_DEBUG(kLogTarget, "quor runtime {}: hide requested", id_);
  return run_or_post(id_, Operation::Hide, {});
}

PluginStatus GuiRuntimeHandle::set_size(std::uint32_t width, std::uint32_t height) const {
  JLOG_DEBUG(kLogTarget, "quor runtime {}: set_size requested: width={}, height={}", id_, width, height);
  return run_or_post(id_, Operation::SetSize, {width, height, 1.0});
}

PluginStatus GuiRuntimeHandle::set_scale(double scale) const {
  JLOG_DEBUG(kLogTarget, "quor runtime {}: set_scale requested: scale={}", id_, scale);
  return run_or_post(id_, Operation::SetScale, {0, 0, scale});
}

PluginStatus GuiRuntimeHandle::post_set_size(std::uint32_t width, std::uint32_t height) const {
  JLOG_DEBUG(kLogTarget, "quor runtime {}: post_set_size requested: width={}, height={}", id_, width, height);
  // Queues even on the loop thread, unlike set_size. A runtime can therefore ask for a resize from
  // inside one of its own operations without re-entering the busy registry.
  return post_operation(id_, Operation::PostSetSize, {width, height, 1.0});
}

void GuiRuntimeHandle::destroy() const {
  JLOG_DEBUG(kLogTarget, "quor runtime {}: destroy requested", id_);
  const std::uint64_t id = id_;
  (void)post_job([id] {
    if (!run_loop::RunLoop::current()) return;
    JLOG_DEBUG(kLogTarget, "quor runtime {}: removing runtime from GUI thread", id);
    // The entry is moved out so that its destructors run after the registry is free; a runtime
    // that calls a handle while shutting down would otherwise hit the re-entry exception.
    std::optional<RegistryEntry> removed;
    {
      RegistryAccess access;
      auto found = access->entries.find(id);
      if (found != access->entries.end()) {
        removed.emplace(std::move(found->second));
        access->entries.erase(found);
      }
    }
    removed.reset();  // runtime first, then its lease, outside the registry
    JLOG_DEBUG(kLogTarget, "quor runtime {}: removed runtime from GUI thread", id);
  });
  JLOG_DEBUG(kLogTarget, "quor runtime {}: destroy completed", id_);
}

// Counts the calling thread's registry, so threads that created no runtime get 0.
std::size_t registered_runtime_count() { return registry().entries.size(); }

std::expected<void, run_loop::RunLoopError> post_to_gui_thread(run_loop::Closure job) {
  // Each way of failing to post is reported as NotInitialized, including a loop that has already
  // shut down.
  if (!post_job(std::move(job))) return std::unexpected(run_loop::RunLoopError::NotInitialized);
  return {};
}

}  // namespace jelt_quor_gui::runtime
