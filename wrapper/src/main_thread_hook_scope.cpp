/*
 * Calls the enter and leave functions of a library's main-thread hook as a scope takes the library
 * and gives it up. The hook is read from the library again on leaving, so the library must outlive
 * the scope and keep the same hook meanwhile.
 */
#include "wrapper/main_thread_hook_scope.hpp"

#include <utility>

#include "wrapper/clap_library.hpp"

namespace wrapper {
namespace {

void leave(const ClapLibrary* library) noexcept {
  if (library == nullptr) return;
  const jelt_plugin_main_thread_hook_factory* hook = library->main_thread_hook;
  if (hook != nullptr && hook->leave != nullptr) hook->leave(hook);
}

}  // namespace

void MainThreadHookScope::assign(ClapLibrary* library) {
  if (library_ == library) return;
  leave(std::exchange(library_, nullptr));
  if (library == nullptr) return;
  const jelt_plugin_main_thread_hook_factory* hook = library->main_thread_hook;
  if (hook != nullptr && hook->enter != nullptr) hook->enter(hook);
  // Stored even when the library has no hook, so library() still names it.
  library_ = library;
}

void MainThreadHookScope::release() noexcept { leave(std::exchange(library_, nullptr)); }

}  // namespace wrapper
