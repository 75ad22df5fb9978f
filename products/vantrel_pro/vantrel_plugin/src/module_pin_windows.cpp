// The Windows library stays loaded once loaded, as the Linux one does
// (-z nodelete): the entry state, the descriptor tables and the file logger
// outlive every FreeLibrary, so pointers a host kept stay valid and a reload
// continues with the same state. It also keeps a host's threads safe: the C++
// run-time holds the library for every thread that made one of its
// thread-local objects, so a thread that used the library and ends after the
// host's last FreeLibrary would unload it from inside its own exit, within
// the run-time's thread-exit handling, and the process would hang there.
// Pinned as the library attaches, before any entry point runs.
#include <windows.h>

namespace {

struct PinnedModule {
  PinnedModule() noexcept {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(this), &module);
  }
};

const PinnedModule pinned;

}  // namespace
