// Classes, windows, the window tree, window data and subclassing.
#include <algorithm>
#include <cwctype>
#include <utility>

#include "shim_state.hpp"

using win32_shim::detail::find_window;
using win32_shim::detail::find_window_locked;
using win32_shim::detail::registry;
using win32_shim::detail::Subclass;
using win32_shim::detail::Window;

namespace win32_shim::detail {
namespace {

// Per thread, so it is read and written without a lock.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// The subclass chain being run on this thread, innermost last.
struct ChainFrame {
  // A copy taken when the call began; later changes to the window's subclass list do not reach it.
  std::vector<Subclass> chain;
  WNDPROC proc;
  std::size_t next;  // chain[next - 1] is the next one DefSubclassProc calls
};
// Points at frames living on the stack of call_window. A handler that sends another message adds a
// frame, so the last one belongs to the innermost call.
thread_local std::vector<ChainFrame*> t_frames;

// Runs the chain from position `next` downwards; 0 means the subclasses are used up and the
// window's own procedure is due. call_window starts it at the top, DefSubclassProc resumes it one
// step lower.
LRESULT call_from(ChainFrame& frame, std::size_t next, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (next == 0) {
    return frame.proc != nullptr ? frame.proc(hwnd, message, wparam, lparam)
                                 : DefWindowProcW(hwnd, message, wparam, lparam);
  }
  const Subclass& subclass = frame.chain[next - 1];
  // With two subclasses, chain[1] runs while `frame.next` is 1, so its DefSubclassProc call
  // reaches chain[0], which runs with 0 and passes on to the window procedure.
  const std::size_t saved = frame.next;
  // Puts the position back on return or exception, so that a procedure calling DefSubclassProc
  // twice continues from the same place both times.
  struct Restore {
    ChainFrame& frame;
    std::size_t saved;
    ~Restore() { frame.next = saved; }
  } restore{frame, saved};
  frame.next = next - 1;
  return subclass.proc(hwnd, message, wparam, lparam, subclass.id, subclass.data);
}

// A class is its module's: the key is the lower-cased name and the module
// (a null instance stands for the executable's).
std::wstring class_key(std::wstring_view name, HINSTANCE instance) {
  // The null form returns a fixed handle before touching the module table, so it takes no lock and
  // is fine to call with the registry lock held.
  if (instance == nullptr) instance = GetModuleHandleW(nullptr);
  // "Button" with a null instance becomes "button|4194304", which is 0x400000 in decimal.
  return lower(name) + L'|' + std::to_wstring(reinterpret_cast<std::uintptr_t>(instance));
}

// The registered class's key, or "". A name with `any_module` finds the
// module's own class first, then one of another module (as CreateWindowExW
// does); otherwise only the module's own.
std::wstring class_key_of(LPCWSTR class_name, HINSTANCE instance, bool any_module) {
  // The lock ends with this function, so callers must look the key up again under their own lock.
  // They must not hold the registry lock when calling, as it is not recursive.
  std::shared_lock lock(registry().mutex);
  const auto& classes = registry().classes;
  if (IS_INTRESOURCE(class_name)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(class_name));
    // An atom is unique across modules, so `instance` plays no part in this search.
    for (const auto& [key, cls] : classes) {
      if (cls.atom == atom) return key;
    }
    return {};
  }
  std::wstring key = class_key(class_name, instance);
  // A name that is not registered still yields its key; the caller's own lookup then fails and
  // sets the error.
  if (classes.contains(key) || !any_module) return key;
  // The separator belongs to the prefix; without it "edit" would also match "editor|...". Among
  // several modules, the first in key order wins.
  const std::wstring name = lower(class_name) + L'|';
  for (const auto& [other, cls] : classes) {
    if (other.starts_with(name)) return other;
  }
  return key;
}

// Needs the registry lock held by the caller. Each child is followed directly by its own
// descendants, so parents come before their children in `out`.
void collect_subtree(const Window& window, std::vector<std::shared_ptr<Window>>& out) {
  for (HWND child : window.children) {
    if (auto found = find_window_locked(child)) {
      out.push_back(found);
      collect_subtree(*found, out);
    }
  }
}

std::wstring copy_text(LPCWSTR text) {
  // A resource id is a small number in pointer form and must not be read as text.
  if (text == nullptr || IS_INTRESOURCE(text)) return {};
  return std::wstring(text);
}

int copy_out(const std::wstring& text, LPWSTR buffer, int max_count) {
  if (buffer == nullptr || max_count <= 0) return 0;
  // Eight characters into a buffer of 5 copies 4, ends with the terminator at index 4 and returns
  // 4.
  const auto count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(max_count - 1));
  std::copy_n(text.data(), count, buffer);
  buffer[count] = L'\0';
  return static_cast<int>(count);
}

}  // namespace

Registry& registry() {
  static Registry instance;
  return instance;
}

// Null and HWND_MESSAGE are not in the table, so walks up the parent chain end here with a null
// result.
std::shared_ptr<Window> find_window_locked(HWND hwnd) {
  auto& windows = registry().windows;
  const auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second;
}

// The returned pointer keeps the Window object alive, but the window may leave the table as soon
// as the lock is gone. Its changing fields still need the lock.
std::shared_ptr<Window> find_window(HWND hwnd) {
  std::shared_lock lock(registry().mutex);
  return find_window_locked(hwnd);
}

// Copies the procedure and the subclass list under the lock, then calls them without it. A handler
// may therefore change subclasses, send messages or destroy the window while its message is
// running.
LRESULT call_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ChainFrame frame{};
  {
    std::shared_lock lock(registry().mutex);
    auto window = find_window_locked(hwnd);
    if (!window) {
      t_last_error = ERROR_INVALID_WINDOW_HANDLE;
      return 0;
    }
    frame.proc = window->proc;
    frame.chain = window->subclasses;
  }
  // No subclass procedure runs here, so there is no position for DefSubclassProc to resume and no
  // frame is pushed.
  if (frame.chain.empty()) return call_from(frame, 0, hwnd, message, wparam, lparam);
  t_frames.push_back(&frame);
  // Removes the frame on every way out, exceptions included, before the local it points at goes
  // away.
  struct Pop {
    ~Pop() { t_frames.pop_back(); }
  } pop;
  // Starting at the size of the chain calls the last added subclass first.
  return call_from(frame, frame.chain.size(), hwnd, message, wparam, lparam);
}

std::wstring lower(std::wstring_view text) {
  std::wstring out(text);
  // towlower follows the C locale, so the result for letters outside ASCII can depend on it.
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Only ASCII letters change; other bytes, such as those of UTF-8 sequences, pass through in
    // any locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

DWORD last_error() { return t_last_error; }
void set_last_error(DWORD error) { t_last_error = error; }

}  // namespace win32_shim::detail

using win32_shim::detail::lower;

DWORD GetLastError() { return win32_shim::detail::last_error(); }
void SetLastError(DWORD error) { win32_shim::detail::set_last_error(error); }

// ---- Classes and registered messages ------------------------------------

ATOM RegisterClassW(const WNDCLASSW* wnd_class) {
  // The class name must be real text here; an atom is accepted only when looking up a class that
  // exists.
  if (wnd_class == nullptr || wnd_class->lpszClassName == nullptr || IS_INTRESOURCE(wnd_class->lpszClassName) ||
      wnd_class->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  const std::wstring key = win32_shim::detail::class_key(wnd_class->lpszClassName, wnd_class->hInstance);
  if (reg.classes.contains(key)) {
    lock.unlock();
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto& cls = reg.classes[key];
  // A shallow copy: the name and menu pointers still belong to the caller, so they are cleared
  // below.
  cls.info = *wnd_class;
  cls.name = wnd_class->lpszClassName;
  cls.info.lpszClassName = nullptr;  // the stored name lives in `name`
  cls.info.lpszMenuName = nullptr;
  // Class atoms and registered messages share one counter. If a class takes 0xC000, a message
  // registered next gets 0xC001.
  cls.atom = static_cast<ATOM>(reg.next_atom++);
  return cls.atom;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) {
  // Found before the exclusive lock is taken, because class_key_of locks the same mutex. A name
  // resolves only within the given module.
  const std::wstring key = win32_shim::detail::class_key_of(class_name, instance, false);
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  const auto it = reg.classes.find(key);
  if (it == reg.classes.end()) {
    lock.unlock();
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // CreateWindowExW raises this count and DestroyWindow lowers it; a class in use must stay, as
  // its windows refer to it by key.
  if (it->second.windows != 0) {
    lock.unlock();
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  reg.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSW* wnd_class) {
  const std::wstring key = win32_shim::detail::class_key_of(class_name, instance, false);
  auto& reg = registry();
  std::shared_lock lock(reg.mutex);
  const auto it = reg.classes.find(key);
  if (it == reg.classes.end() || wnd_class == nullptr) {
    lock.unlock();
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wnd_class = it->second.info;
  // Points into the stored class, so the text is valid only until the class is unregistered.
  wnd_class->lpszClassName = it->second.name.c_str();
  return TRUE;
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  // The same name, ignoring ASCII case, gives the same number to all callers; only a new entry
  // draws from the counter.
  auto [it, inserted] = reg.messages.try_emplace(lower(name), 0);
  if (inserted) it->second = reg.next_atom++;
  return it->second;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (name == nullptr) return RegisterWindowMessageA(nullptr);
  std::string narrow;
  // Each character outside ASCII becomes '?', so names differing only in such characters share one
  // message number.
  for (const wchar_t* c = name; *c != L'\0'; ++c) narrow.push_back(static_cast<char>(*c < 0x80 ? *c : '?'));
  return RegisterWindowMessageA(narrow.c_str());
}

// ---- Windows ------------------------------------------------------------------

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Resolves the class and the thread's queue before the exclusive lock: the lookup takes the same
  // mutex, and first use of the queue registers the thread.
  const std::wstring key = win32_shim::detail::class_key_of(class_name, instance, true);
  const auto& queue = win32_shim::detail::this_queue();
  auto window = std::make_shared<Window>();
  auto& reg = registry();
  {
    std::unique_lock lock(reg.mutex);
    // Looked up again, since the class may have been unregistered after the key was found.
    const auto cls = reg.classes.find(key);
    if (cls == reg.classes.end()) {
      lock.unlock();
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    std::shared_ptr<Window> parent_window;
    if (parent != nullptr && parent != HWND_MESSAGE) {
      parent_window = find_window_locked(parent);
      // A parent under destruction has already had its descendants collected, so a child added now
      // would be missed and outlive it.
      if (!parent_window || parent_window->destroying) {
        lock.unlock();
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    if ((style & WS_CHILD) != 0 && parent == nullptr) {
      lock.unlock();
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // Handles go up in steps of 4, such as 0x10010 and then 0x10014. The counter never goes back,
    // so a destroyed window's handle is not given to a later one.
    window->handle = reinterpret_cast<HWND>(reg.next_handle);
    reg.next_handle += 4;
    window->queue = queue;
    window->thread_id = queue->thread_id;
    window->class_key = key;
    window->class_name = cls->second.name;
    window->text = win32_shim::detail::copy_text(window_name);
    // Copied per window, so replacing it through SetWindowLongPtrW leaves the class and its other
    // windows alone.
    window->proc = cls->second.info.lpfnWndProc;
    window->instance = instance;
    window->style = style;
    window->ex_style = ex_style;
    // For a child window the menu argument carries the control id.
    window->id = (style & WS_CHILD) != 0 ? reinterpret_cast<LONG_PTR>(menu) : 0;
    // Default coordinates and sizes become 0: a default `x` with a width of 300 gives left 0 and
    // right 300.
    const auto coordinate = [](int value) { return value == CW_USEDEFAULT ? 0 : value; };
    window->rect =
        RECT{coordinate(x), coordinate(y), coordinate(x) + coordinate(width), coordinate(y) + coordinate(height)};
    window->parent = parent;
    // The parent's list, the class count and the window table change under one lock, so other
    // threads do not see a window that is only partly linked.
    if (parent_window) parent_window->children.push_back(window->handle);
    ++cls->second.windows;
    reg.windows.emplace(window->handle, window);
  }
  HWND hwnd = window->handle;
  CREATESTRUCTW create{param,       instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
                       window_name, class_name, ex_style};
  // The window is already in the table, so its procedure can use the handle during creation. A
  // refusal with 0 must go through DestroyWindow to unlink it again.
  if (win32_shim::detail::call_window(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  // WM_CREATE refuses with -1, not 0; a handler that returns 0 lets creation go on.
  if (win32_shim::detail::call_window(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto& reg = registry();
  std::vector<std::shared_ptr<Window>> subtree;  // pre-order: the window, then its descendants
  const DWORD caller = GetCurrentThreadId();     // before locking: the first call registers the thread
  {
    std::unique_lock lock(reg.mutex);
    auto window = find_window_locked(hwnd);
    if (!window) {
      lock.unlock();
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the thread that created the window may destroy it.
    if (window->thread_id != caller) {
      lock.unlock();
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that calls DestroyWindow again for the same window ends here, so the messages are
    // not sent twice.
    if (window->destroying) return TRUE;
    subtree.push_back(window);
    win32_shim::detail::collect_subtree(*window, subtree);
    // Marked under the lock that collected them, so that CreateWindowExW cannot add a child in
    // between.
    for (auto& member : subtree) member->destroying = true;
  }
  // Nothing queued or timed for these windows is delivered any more.
  for (auto& member : subtree) {
    // Taken per member, because a descendant may belong to another thread and so to another queue.
    std::lock_guard queue_lock(member->queue->mutex);
    auto& posted = member->queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == member->handle; }),
                 posted.end());
    auto& timers = member->queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const auto& t) { return t.hwnd == member->handle; }),
                 timers.end());
  }
  // For A with child B and grandchild C, WM_DESTROY goes to A, B, C, and WM_NCDESTROY then goes to
  // C, B, A.
  for (auto& member : subtree) SendMessageW(member->handle, WM_DESTROY, 0, 0);
  // Children first, so each parent is still in the table when its child is unlinked from it.
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    Window& member = **it;
    SendMessageW(member.handle, WM_NCDESTROY, 0, 0);
    // Taken after the message: call_window needs this lock itself, and the handler must still find
    // its window in the table.
    std::unique_lock lock(reg.mutex);
    // A top-level or message-only window has no parent in the table, so nothing is unlinked.
    if (auto parent = find_window_locked(member.parent)) {
      auto& siblings = parent->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), member.handle), siblings.end());
    }
    if (auto cls = reg.classes.find(member.class_key); cls != reg.classes.end() && cls->second.windows > 0) {
      --cls->second.windows;
    }
    reg.windows.erase(member.handle);
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  auto window = find_window(hwnd);
  return window != nullptr ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    // A nonzero answer lets CreateWindowExW continue, so procedures that pass this message on get
    // their window.
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc != nullptr ? proc(hwnd, message, wparam, lparam) : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA:
      return window->userdata;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_ID:
      return window->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(window->ex_style);
    // Answers 0 without touching the last error; GetParent is the call that reads the parent.
    case GWLP_HWNDPARENT:
      return 0;
    default:
      lock.unlock();
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::unique_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    // Each case returns the previous value. As that may be 0 and success leaves the last error
    // alone, a caller telling it from failure must clear the error first.
    case GWLP_USERDATA:
      return std::exchange(window->userdata, value);
    case GWLP_WNDPROC:
      // Takes effect with the next message; a call already running keeps the procedure it copied.
      return reinterpret_cast<LONG_PTR>(std::exchange(window->proc, reinterpret_cast<WNDPROC>(value)));
    case GWLP_ID:
      return std::exchange(window->id, value);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(std::exchange(window->style, static_cast<DWORD>(value)));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(std::exchange(window->ex_style, static_cast<DWORD>(value)));
    default:
      lock.unlock();
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  auto window = find_window(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // All windows belong to one pretend process, whose id is fixed at 1.
  if (process_id != nullptr) *process_id = 1;
  return window->thread_id;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  // An unknown window gives 0, the same as an empty text, and the last error is not set.
  if (!window) return 0;
  return win32_shim::detail::copy_out(window->text, buffer, max_count);
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int max_count) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window) return 0;
  return win32_shim::detail::copy_out(window->class_name, buffer, max_count);
}

// ---- Window tree and geometry ----------------------------------------------

HWND GetParent(HWND hwnd) {
  auto window = find_window(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Message-only windows report no parent, since HWND_MESSAGE is a marker and not a window.
  return window->parent == HWND_MESSAGE ? nullptr : window->parent;
}

HWND SetParent(HWND child, HWND new_parent) {
  std::unique_lock lock(registry().mutex);
  auto window = find_window_locked(child);
  std::shared_ptr<Window> parent_window;
  if (new_parent != nullptr && new_parent != HWND_MESSAGE) parent_window = find_window_locked(new_parent);
  // Both handles are checked before anything changes, so a failed call leaves the tree as it was.
  if (!window || (new_parent != nullptr && new_parent != HWND_MESSAGE && !parent_window)) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const HWND old_parent = window->parent;
  if (auto old = find_window_locked(old_parent)) {
    auto& siblings = old->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
  }
  // Only the link changes. `rect` keeps its numbers, which now count from the new parent's client
  // area.
  window->parent = new_parent;
  if (parent_window) parent_window->children.push_back(child);
  return old_parent == HWND_MESSAGE ? nullptr : old_parent;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  while (window) {
    // Climbs from `hwnd` until an ancestor matches. A null `parent` would match at the top level,
    // hence the extra test; a window is not its own child.
    if (window->parent == parent) return parent != nullptr ? TRUE : FALSE;
    window = find_window_locked(window->parent);
  }
  return FALSE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
  // A snapshot, so that the callback runs without the lock and may create or destroy windows.
  // Those destroyed by an earlier callback are still visited, new ones are not.
  std::vector<std::shared_ptr<Window>> descendants;
  {
    std::shared_lock lock(registry().mutex);
    auto window = find_window_locked(parent);
    if (!window) return FALSE;
    win32_shim::detail::collect_subtree(*window, descendants);
  }
  for (const auto& child : descendants) {
    // A callback that returns FALSE ends the walk early, but the function still reports TRUE.
    if (proc(child->handle, lparam) == FALSE) break;
  }
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window || rect == nullptr) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT result = window->rect;
  // Each rectangle is relative to its parent, so the ancestors' origins are added up. A child at
  // (10, 20) in a parent at (100, 50) starts at (110, 70).
  for (auto parent = find_window_locked(window->parent); parent; parent = find_window_locked(parent->parent)) {
    result.left += parent->rect.left;
    result.right += parent->rect.left;
    result.top += parent->rect.top;
    result.bottom += parent->rect.top;
  }
  *rect = result;
  return TRUE;
}

// Windows have no frame here, so the client area is the full size moved to the origin: {100, 50,
// 400, 250} gives {0, 0, 300, 200}.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window || rect == nullptr) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  RECT old{};
  {
    std::unique_lock lock(registry().mutex);
    auto window = find_window_locked(hwnd);
    if (!window) {
      lock.unlock();
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    old = std::exchange(window->rect, RECT{x, y, x + width, y + height});
  }
  // Sent after the lock is released, because delivery takes it again. Each message goes out only
  // for a real change: a new position with the same size sends WM_MOVE alone.
  if (old.left != x || old.top != y) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (old.right - old.left != width || old.bottom - old.top != height) {
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  }
  return TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window) return FALSE;
  // One hidden ancestor is enough to make the window invisible, whatever its own style says.
  for (; window; window = find_window_locked(window->parent)) {
    if ((window->style & WS_VISIBLE) == 0) return FALSE;
  }
  return TRUE;
}

// ---- Subclassing -------------------------------------------------------------

BOOL SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id_subclass, DWORD_PTR ref_data) {
  // Read before locking, for the same reason as in DestroyWindow.
  const DWORD caller = GetCurrentThreadId();
  std::unique_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window || proc == nullptr || window->thread_id != caller) return FALSE;
  for (auto& subclass : window->subclasses) {
    // Procedure and id together identify a subclass. Setting the pair again replaces its data and
    // keeps its place in the chain.
    if (subclass.proc == proc && subclass.id == id_subclass) {
      subclass.data = ref_data;
      return TRUE;
    }
  }
  // Added last and therefore called first, ahead of the older ones.
  window->subclasses.push_back(Subclass{proc, id_subclass, ref_data});
  return TRUE;
}

BOOL GetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id_subclass, DWORD_PTR* ref_data) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window) return FALSE;
  for (const auto& subclass : window->subclasses) {
    if (subclass.proc == proc && subclass.id == id_subclass) {
      if (ref_data != nullptr) *ref_data = subclass.data;
      return TRUE;
    }
  }
  // Data is zeroed when the window exists without this subclass; for an unknown window it is left
  // untouched.
  if (ref_data != nullptr) *ref_data = 0;
  return FALSE;
}

BOOL RemoveWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id_subclass) {
  const DWORD caller = GetCurrentThreadId();
  std::unique_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window || window->thread_id != caller) return FALSE;
  auto& list = window->subclasses;
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const Subclass& s) { return s.proc == proc && s.id == id_subclass; });
  if (it == list.end()) return FALSE;
  // A message being handled runs on its own copy of the chain, so a subclass may remove itself
  // from inside its procedure and still call DefSubclassProc.
  list.erase(it);
  return TRUE;
}

LRESULT DefSubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  using win32_shim::detail::t_frames;
  // Outside a subclass procedure there is no chain to continue, so the answer is 0.
  if (t_frames.empty()) return 0;
  auto& frame = *t_frames.back();
  // Goes on with the arguments given here, so a subclass can pass an altered message down the
  // chain.
  return win32_shim::detail::call_from(frame, frame.next, hwnd, message, wparam, lparam);
}
