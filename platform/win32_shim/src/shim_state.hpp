// Internal state of the Win32 stand-in: the window table, the class and atom
// tables, and one message queue per thread.
//
// Locks: the registry lock (shared for lookups, exclusive for changes) is
// taken before a queue lock, never after. Window procedures, subclass procs
// and timer procs are always called with no lock held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/seams.hpp"
#include "win32_shim/commctrl.h"
#include "win32_shim/windows.h"

namespace win32_shim::detail {

struct ThreadQueue;

// A SendMessageW from another thread, waiting for the owner thread.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  std::shared_ptr<ThreadQueue> sender;
  LRESULT result = 0;
  bool done = false;  // guarded by the sender queue's mutex
};

struct TimerEntry {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  foundation::MonotonicTime due;
};

struct ThreadQueue {
  DWORD thread_id = 0;
  std::mutex mutex;
  std::condition_variable wakeup;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<TimerEntry> timers;
  bool quit_posted = false;
  int quit_code = 0;
  bool alive = true;
  UINT_PTR next_thread_timer_id = 0x7FF0;
};

struct Subclass {
  SUBCLASSPROC proc;
  UINT_PTR id;
  DWORD_PTR data;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  DWORD thread_id = 0;
  std::wstring class_key;
  std::wstring class_name;
  std::wstring text;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR userdata = 0;
  LONG_PTR id = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect{};            // relative to the parent's client area
  HWND parent = nullptr;  // nullptr (top level), HWND_MESSAGE or a window
  std::vector<HWND> children;
  std::vector<Subclass> subclasses;  // oldest first
  bool destroying = false;
};

struct WindowClass {
  WNDCLASSW info{};
  std::wstring name;
  ATOM atom = 0;
  std::size_t windows = 0;
};

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::map<std::wstring, WindowClass> classes;  // by lower-cased name
  std::map<std::string, UINT> messages;         // by lower-cased name
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> threads;
  UINT next_atom = 0xC000;
  std::uintptr_t next_handle = 0x10010;
};

Registry& registry();

// The calling thread's queue, created on first use and torn down (its windows
// forgotten, waiting senders released) when the thread ends.
const std::shared_ptr<ThreadQueue>& this_queue();

std::shared_ptr<Window> find_window(HWND hwnd);  // takes the shared lock
// Both with the registry lock held.
std::shared_ptr<Window> find_window_locked(HWND hwnd);

// Calls the window: its subclass chain newest first, then its procedure.
LRESULT call_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Runs the SendMessageW calls other threads made to this thread's windows.
void process_sent_messages();

// Wakes every thread that waits for messages (the clock moved).
void notify_all_queues();

void count_wait();
void count_post();
void count_dispatch();
std::uint64_t waits();
std::uint64_t posts();
std::uint64_t dispatches();

std::wstring lower(std::wstring_view text);
std::string lower(std::string_view text);

// Milliseconds of the monotonic clock, as GetTickCount would give.
DWORD tick_count();

}  // namespace win32_shim::detail
