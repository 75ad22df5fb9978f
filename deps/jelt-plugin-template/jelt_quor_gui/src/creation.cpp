// Runtime creation by generation: at most one creation in flight, one pending
// request, stale results destroyed, and the pause after the last destroyed
// web view.
#include <fmt/format.h>

#include "foundation/log.hpp"
#include "jelt_quor_gui/controller.hpp"

namespace jelt_quor_gui::controller {

void ControllerShared::record_destroy_time() {
  std::lock_guard lock(mutex);
  state.last_webview_destroy = foundation::monotonic_now();
}

namespace {

using runtime::GuiRuntimeHandle;
using Lock = std::unique_lock<std::mutex>;

void clear_runtime_creation(ControllerShared& shared, std::uint64_t generation) {
  std::lock_guard lock(shared.mutex);
  auto& s = shared.state;
  if (s.creating_generation != generation) return;
  s.creation_in_progress = false;
  s.creating_generation.reset();
  if (s.pending_generation == generation) s.pending_generation.reset();
  s.destroy_deferred = false;
  // A waiting task dropped unrun took its timer with it.
  if (s.recreate_timer) s.recreate_timer->detach();
  s.recreate_timer.reset();
}

// Whether the session of `generation` still wants a runtime inside `parent`:
// a reparent while the runtime was built leaves it in the old window. Lock held.
bool wants_runtime_in(const ControllerState& s, std::uint64_t generation, const ParentWindowHandle& parent) {
  return s.is_session(generation) && s.session->parent == parent;
}

// The session moved on while a creation was in flight: hand the request on to
// the current session, if any. Lock held.
void end_stale(ControllerState& s, std::uint64_t generation) {
  if (s.creating_generation != generation) return;
  s.creation_in_progress = false;
  s.creating_generation.reset();
  s.pending_generation = s.session ? std::optional(s.session->generation) : std::nullopt;
  s.destroy_deferred = false;
}

struct CreationTask {
  ParentWindowHandle parent;
  std::shared_ptr<ControllerShared> shared;
  std::uint64_t generation;
  GuiConfig configuration;
  // Set on a task that waited out the pause: the destroy instant it waited
  // after. The pause is taken again only after a later destroy.
  std::optional<foundation::MonotonicTime> waited_after;
  bool ran = false;

  CreationTask(ParentWindowHandle p, std::shared_ptr<ControllerShared> s, std::uint64_t g, GuiConfig c)
      : parent(p), shared(std::move(s)), generation(g), configuration(c) {}
  CreationTask(CreationTask&& other) noexcept
      : parent(other.parent),
        shared(std::move(other.shared)),
        generation(other.generation),
        configuration(other.configuration),
        waited_after(other.waited_after),
        ran(std::exchange(other.ran, true)) {}
  // A task the run loop dropped unrun (it shut down meanwhile, or the wait
  // before it was cancelled) ends its creation, so the next request can post
  // a new one.
  ~CreationTask() {
    if (ran || !shared) return;
    JLOG_DEBUG(kLogTarget, "quor controller: runtime creation task dropped unrun: generation={}", generation);
    clear_runtime_creation(*shared, generation);
  }

  void run();
  // The new runtime's id, or none while the task waits out the pause on a timer.
  std::expected<std::optional<std::uint64_t>, PluginError> create_runtime();
  // Arms the timer that runs this creation again when the pause is over.
  PluginStatus wait_before_recreate(std::chrono::nanoseconds wait, foundation::MonotonicTime destroyed);
  std::expected<std::uint64_t, PluginError> build_runtime(std::uint32_t width, std::uint32_t height, double scale);
  void abandon(std::uint64_t id) {
    GuiRuntimeHandle(id).destroy();
    shared->record_destroy_time();
    run_pending_runtime_creation(shared);
  }
};

// What is left of the pause after the last destroyed web view. Lock held.
std::chrono::nanoseconds remaining_pause(const ControllerState& s) {
  if (!s.last_webview_destroy) return std::chrono::nanoseconds::zero();
  const auto elapsed = foundation::monotonic_now() - *s.last_webview_destroy;
  return elapsed <= kRecreateDelay ? kRecreateDelay - elapsed : std::chrono::nanoseconds::zero();
}

std::expected<std::optional<std::uint64_t>, PluginError> CreationTask::create_runtime() {
  const std::uint64_t g = generation;
  Lock lock(shared->mutex);
  auto& s = shared->state;
  if (waited_after && s.creating_generation == g) {
    // The timer fired: its handle has nothing left to cancel.
    if (s.recreate_timer) s.recreate_timer->detach();
    s.recreate_timer.reset();
  }
  if (!s.is_session(g)) {
    end_stale(s, g);
    return std::unexpected(PluginError::invalid_state());
  }
  // The parent is read now, not when the task was posted: the host may have
  // moved the editor meanwhile.
  if (s.session->parent) parent = *s.session->parent;
  const auto [width, height] = shared->size_state->size();
  const double scale = shared->size_state->scale();
  std::chrono::nanoseconds wait = remaining_pause(s);
  // The timer measured the pause by the clock the destroy was recorded by.
  if (waited_after && s.last_webview_destroy == waited_after) wait = std::chrono::nanoseconds::zero();
  const auto destroyed = s.last_webview_destroy.value_or(foundation::MonotonicTime{});
  lock.unlock();
  if (!waited_after) {
    JLOG_DEBUG(kLogTarget,
               "quor controller: create_runtime start: generation={}, width={}, height={}, scale={}, configuration={}",
               g, width, height, scale, debug_text(configuration));
  }
  if (wait > std::chrono::nanoseconds::zero()) {
    if (auto armed = wait_before_recreate(wait, destroyed); !armed) return std::unexpected(armed.error());
    return std::nullopt;
  }
  return build_runtime(width, height, scale);
}

PluginStatus CreationTask::wait_before_recreate(std::chrono::nanoseconds wait, foundation::MonotonicTime destroyed) {
  const std::uint64_t g = generation;
  JLOG_DEBUG(kLogTarget, "quor controller: waiting before WebView recreate: {}ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
  auto loop = run_loop::RunLoop::current();
  if (!loop) return std::unexpected(PluginError::invalid_state());
  CreationTask next(parent, shared, g, configuration);
  next.waited_after = destroyed;
  // Scheduled outside the lock: a loop that refuses drops the task at once,
  // which ends the creation.
  auto timer = (*loop)->schedule(wait, [task = std::move(next)]() mutable {
    JLOG_DEBUG(kLogTarget, "quor controller: WebView recreate wait completed");
    task.run();
  });
  if (!timer) return std::unexpected(PluginError::invalid_state());
  Lock lock(shared->mutex);
  if (shared->state.creating_generation != g) return {};  // ended meanwhile; the timer is cancelled on return
  shared->state.recreate_timer = std::move(timer);
  return {};
}

std::expected<std::uint64_t, PluginError> CreationTask::build_runtime(std::uint32_t width, std::uint32_t height,
                                                                      double scale) {
  const std::uint64_t g = generation;
  if (parent.raw == 0 || (parent.api == iface::GuiApi::X11 && parent.raw > 0xFFFFFFFFu)) {
    return std::unexpected(PluginError::invalid_state());
  }
  JLOG_DEBUG(kLogTarget, "quor controller: parent handle converted");
  auto loop = run_loop::RunLoop::current();
  if (!loop) return std::unexpected(PluginError::invalid_state());
  auto created = runtime::QuorGuiRuntime::create(*shared->factory, parent, configuration, width, height, *loop);
  if (!created) {
    std::lock_guard lock(shared->mutex);
    auto& s = shared->state;
    if (s.creating_generation == g) {
      s.creation_in_progress = false;
      s.destroy_deferred = false;
      s.creating_generation.reset();
      s.pending_generation.reset();
    }
    return std::unexpected(created.error());
  }
  JLOG_DEBUG(kLogTarget, "quor controller: runtime handle created");
  bool destroy_needed = false;
  {
    std::lock_guard lock(shared->mutex);
    auto& s = shared->state;
    destroy_needed = s.destroy_deferred || !wants_runtime_in(s, g, parent);
    if (s.creating_generation == g) {
      s.creation_in_progress = false;
      s.creating_generation.reset();
      if (destroy_needed) s.pending_generation = s.session ? std::optional(s.session->generation) : std::nullopt;
      s.destroy_deferred = false;
    }
  }
  if (destroy_needed) {
    JLOG_DEBUG(kLogTarget, "quor controller: destroying newly created runtime after stale/deferred destroy");
    created->destroy();
    shared->record_destroy_time();
    return std::unexpected(PluginError::invalid_state());
  }
  if (auto scaled = created->set_scale(scale); !scaled) {
    JLOG_WARN(kLogTarget, "quor controller: initial set_scale failed: {}", scaled.error().display());
    created->destroy();
    // Recorded too, so the next build keeps its pause after this destroy.
    shared->record_destroy_time();
    return std::unexpected(scaled.error());
  }
  JLOG_DEBUG(kLogTarget, "quor controller: create_runtime completed");
  return created->id();
}

void CreationTask::run() {
  if (!run_loop::RunLoop::current()) return;
  ran = true;
  const std::uint64_t g = generation;
  if (!waited_after) JLOG_DEBUG(kLogTarget, "quor controller: posted runtime creation started: generation={}", g);
  auto created = create_runtime();
  if (!created) {
    JLOG_WARN(kLogTarget, "quor controller: posted runtime creation failed: generation={}, error={}", g,
              created.error().diagnostic());
    run_pending_runtime_creation(shared);
    return;
  }
  if (!*created) return;  // its timer runs it again
  const auto id = *created;
  GuiRuntimeHandle handle(*id);

  struct Snapshot {
    std::uint32_t width, height;
    double scale;
    bool visible;
  };
  std::optional<Snapshot> snapshot;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->state.is_session(g)) {
      const auto [w, h] = shared->size_state->size();
      snapshot = Snapshot{w, h, shared->size_state->scale(), shared->state.session->visible};
    }
  }
  if (!snapshot) {
    JLOG_DEBUG(kLogTarget, "quor controller: posted runtime creation produced stale runtime: generation={}", g);
    abandon(*id);
    return;
  }
  if (auto sized = handle.set_size(snapshot->width, snapshot->height); !sized) {
    JLOG_WARN(kLogTarget, "quor controller: posted runtime creation latest set_size failed: {}",
              sized.error().display());
    abandon(*id);
    return;
  }
  if (auto scaled = handle.set_scale(snapshot->scale); !scaled) {
    JLOG_WARN(kLogTarget, "quor controller: posted runtime creation latest set_scale failed: {}",
              scaled.error().display());
    abandon(*id);
    return;
  }
  if (!snapshot->visible) {
    JLOG_DEBUG(kLogTarget, "quor controller: posted runtime creation hiding initially hidden runtime");
    if (auto hidden = handle.hide(); !hidden) {
      JLOG_WARN(kLogTarget, "quor controller: posted runtime creation initial hide failed: {}",
                hidden.error().display());
      abandon(*id);
      return;
    }
  }

  Lock lock(shared->mutex);
  auto& s = shared->state;
  // A reparent after the build posted a creation of its own for the new parent.
  if (!wants_runtime_in(s, g, parent)) {
    lock.unlock();
    abandon(*id);
    return;
  }
  const auto previous = std::exchange(s.session->runtime, *id);
  if (previous) {
    JLOG_DEBUG(kLogTarget, "quor controller: destroying previous runtime before replacing handle: generation={}", g);
    lock.unlock();
    abandon(*previous);
    return;
  }
  if (s.pending_generation == g) {
    JLOG_DEBUG(kLogTarget, "quor controller: dropping redundant pending runtime creation: generation={}", g);
    s.pending_generation.reset();
  }
  JLOG_DEBUG(kLogTarget, "quor controller: posted runtime creation completed: generation={}", g);
  lock.unlock();
  run_pending_runtime_creation(shared);
}

}  // namespace

PluginStatus schedule_runtime_creation(const std::shared_ptr<ControllerShared>& shared, std::uint64_t generation) {
  const std::uint64_t g = generation;
  ParentWindowHandle parent;
  GuiConfig configuration;
  {
    std::lock_guard lock(shared->mutex);
    auto& s = shared->state;
    if (s.creation_in_progress) {
      JLOG_DEBUG(kLogTarget,
                 "quor controller: runtime creation pending while another creation is in progress: generation={}", g);
      s.pending_generation = g;
      return {};
    }
    if (!s.is_session(g)) return std::unexpected(PluginError::invalid_state());
    if (s.session->runtime) {
      JLOG_DEBUG(kLogTarget, "quor controller: runtime creation skipped; runtime already exists: generation={}", g);
      return {};
    }
    if (!s.session->parent || !s.session->parent_lease) return std::unexpected(PluginError::invalid_state());
    s.creation_in_progress = true;
    s.destroy_deferred = false;
    s.creating_generation = g;
    s.pending_generation.reset();
    parent = *s.session->parent;
    configuration = s.session->configuration;
  }
  JLOG_DEBUG(kLogTarget, "quor controller: posting runtime creation: generation={}", g);
  auto posted =
      runtime::post_to_gui_thread([task = CreationTask{parent, shared, g, configuration}]() mutable { task.run(); });
  if (!posted) {
    JLOG_WARN(kLogTarget, "quor controller: runtime creation could not be posted: generation={}", g);
    clear_runtime_creation(*shared, g);
    return std::unexpected(PluginError::invalid_state());
  }
  return {};
}

void run_pending_runtime_creation(const std::shared_ptr<ControllerShared>& shared) {
  std::uint64_t g = 0;
  {
    std::lock_guard lock(shared->mutex);
    auto& s = shared->state;
    auto pending = std::exchange(s.pending_generation, std::nullopt);
    if (!pending) return;
    g = *pending;
    if (s.is_session(g) && s.session->runtime) {
      JLOG_DEBUG(kLogTarget, "quor controller: pending runtime creation skipped; runtime already exists: generation={}",
                 g);
      return;
    }
  }
  JLOG_DEBUG(kLogTarget, "quor controller: scheduling pending runtime creation: generation={}", g);
  if (auto scheduled = schedule_runtime_creation(shared, g); !scheduled) {
    JLOG_WARN(kLogTarget, "quor controller: pending runtime creation was dropped: {}", scheduled.error().diagnostic());
  }
}

}  // namespace jelt_quor_gui::controller
