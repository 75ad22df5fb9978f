// Modules, optional functions and cursors.
#include <dlfcn.h>
#include <sys/auxv.h>

#include <mutex>

#include "desktop_state.hpp"
#include "shim_state.hpp"
#include "win32_shim/testing.hpp"

namespace win32_shim::detail {
namespace {

// One optional function, identified by the pair of module and name. Clearing `available` hides the
// entry from GetProcAddress without losing its pointer, so it can be switched back on.
struct Function {
  std::string module;  // lower-cased
  std::string name;
  FARPROC function;
  bool available;
};

// A module's position in `names` is its identity, because handles are computed from it. Names are
// only appended; removing or reordering them would make handles already given out mean other
// modules.
struct Modules {
  std::mutex mutex;
  // Index 0 is the process's executable; other modules are known by name
  // (system modules) or by their file (shared objects, lower-cased).
  std::vector<std::string> names{""};
  std::vector<Function> functions;
};

Modules& modules() {
  static Modules instance;
  return instance;
}

constexpr std::uintptr_t kModuleBase = 0x400000;
constexpr std::uintptr_t kModuleStride = 0x100000;

// Index 2, for example, gives 0x400000 + 2 * 0x100000 = 0x600000. GetProcAddress reverses this
// arithmetic, so both must change together.
HMODULE module_handle(std::size_t index) { return reinterpret_cast<HMODULE>(kModuleBase + index * kModuleStride); }

std::string narrow_lower(LPCWSTR text) {
  std::string out;
  // Characters outside ASCII become '?', which keeps one byte per wide character.
  for (const wchar_t* c = text; *c != L'\0'; ++c) out.push_back(static_cast<char>(*c < 0x80 ? *c : '?'));
  return lower(out);
}

// With the mutex held.
std::size_t module_index(Modules& table, const std::string& name) {
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    if (table.names[i] == name) return i;
  }
  table.names.push_back(name);
  return table.names.size() - 1;
}

std::atomic<HCURSOR> g_cursor{nullptr};

}  // namespace
}  // namespace win32_shim::detail

namespace win32_shim {

void register_function(std::string_view module, std::string_view name, FARPROC function) {
  auto& table = detail::modules();
  std::lock_guard lock(table.mutex);
  const std::string key = detail::lower(module);
  detail::module_index(table, key);
  // Registering a known pair again swaps the pointer in place and leaves its availability as it
  // was set.
  for (auto& entry : table.functions) {
    if (entry.module == key && entry.name == name) {
      entry.function = function;
      return;
    }
  }
  table.functions.push_back(detail::Function{key, std::string(name), function, true});
}

void set_function_available(std::string_view name, bool available) {
  auto& table = detail::modules();
  std::lock_guard lock(table.mutex);
  // The name alone decides, so entries of the same name in several modules change together. A name
  // that is not registered is ignored.
  for (auto& entry : table.functions) {
    if (entry.name == name) entry.available = available;
  }
}

void reset_function_availability() {
  auto& table = detail::modules();
  std::lock_guard lock(table.mutex);
  for (auto& entry : table.functions) entry.available = true;
}

}  // namespace win32_shim

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  using namespace win32_shim::detail;
  if (module_name == nullptr) return module_handle(0);
  // Must come before the lock: register_function takes the same mutex, which is not recursive.
  register_optional_functions();
  auto& table = modules();
  std::lock_guard lock(table.mutex);
  const std::string name = narrow_lower(module_name);
  // Starts at 1 because the executable is asked for with a null name, not by matching text.
  for (std::size_t i = 1; i < table.names.size(); ++i) {
    if (table.names[i] == name) return module_handle(i);
  }
  // These names count as loaded even with no function registered; the first request appends them
  // and so fixes their index.
  for (const char* system : {"user32.dll", "kernel32.dll", "comctl32.dll", "shcore.dll", "ole32.dll", "ntdll.dll"}) {
    if (name == system) return module_handle(module_index(table, name));
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name, HMODULE* module) {
  using namespace win32_shim::detail;
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    *module = GetModuleHandleW(module_name);
    return *module != nullptr ? TRUE : FALSE;
  }
  // With the from-address flag, `module_name` is not text but an address, and dladdr finds the
  // loaded object that contains it.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(module_name), &info) == 0 || info.dli_fname == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The executable's own addresses name module 0, as GetModuleHandleW(nullptr).
  Dl_info program{};
  // AT_PHDR is the address of the executable's program headers, which lie inside its own image, so
  // equal load bases mean the same object.
  if (dladdr(reinterpret_cast<const void*>(getauxval(AT_PHDR)), &program) != 0 && program.dli_fbase == info.dli_fbase) {
    *module = module_handle(0);
    return TRUE;
  }
  // The "file:" prefix keeps a path from matching a plain module name in the shared table.
  auto& table = modules();
  std::lock_guard lock(table.mutex);
  *module = module_handle(module_index(table, "file:" + std::string(info.dli_fname)));
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  using namespace win32_shim::detail;
  auto& table = modules();
  std::lock_guard lock(table.mutex);
  // 0x600000 gives offset 0x200000 and index 2. A handle below the base wraps to a huge unsigned
  // offset, which the range check rejects.
  const auto offset = reinterpret_cast<std::uintptr_t>(module) - kModuleBase;
  const std::size_t index = offset / kModuleStride;
  if (module == nullptr || offset % kModuleStride != 0 || index >= table.names.size() || proc_name == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const auto& entry : table.functions) {
    // An unavailable entry is passed over, so the caller gets the same error as for a function
    // that was never registered.
    if (entry.module == table.names[index] && entry.name == proc_name && entry.available) return entry.function;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR cursor_name) {
  // System cursors only: their handle is the resource id.
  if (instance != nullptr || !IS_INTRESOURCE(cursor_name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(const_cast<LPWSTR>(cursor_name));
}

// The exchange returns the previous cursor in one atomic step, so no lock is needed.
HCURSOR SetCursor(HCURSOR cursor) { return win32_shim::detail::g_cursor.exchange(cursor); }
