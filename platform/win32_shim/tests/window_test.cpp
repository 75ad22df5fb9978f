/*
 * Tests window classes, window lifetime, geometry, subclass chains and function lookup by module.
 * The shared window procedure logs each message before handling it, and messages_for() narrows
 * that log to one window, so tests clear the log just before the step they examine. There is no
 * fixture: the class is registered on first use, which lets tests run alone or in any order, and
 * tests destroy the windows they make on the main thread so that later ones find no leftovers
 * there.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win32_shim/commctrl.h"
#include "win32_shim/testing.hpp"
#include "win32_shim/windows.h"

namespace {

struct Seen {
  HWND hwnd;
  UINT message;
};
// One log per thread, so a window made on a helper thread does not add to the log that the test
// reads.
thread_local std::vector<Seen> t_seen;

// Logging comes first so that even WM_NCCREATE is recorded. That message carries the creation
// structure in lparam, and its lpCreateParams, the last argument of CreateWindowExW, is kept in
// the window's user data. The message must still go on to DefWindowProcW, since a zero result
// would cancel the creation.
LRESULT recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  t_seen.push_back({hwnd, message});
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The static makes the registration happen once however many tests call this, and the expectation
// repeats in each caller so that a failure shows up there as well.
const wchar_t* test_class() {
  static const bool registered = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = recording_proc;
    cls.lpszClassName = L"ShimTestWindow";
    return RegisterClassW(&cls) != 0;
  }();
  EXPECT_TRUE(registered);
  return L"ShimTestWindow";
}

// The default parent makes a message-only window; passing nullptr instead makes a top-level one.
// The size is 0 by 0, so tests about geometry create or size their windows explicitly.
HWND make_window(HWND parent = HWND_MESSAGE, DWORD style = 0, void* param = nullptr) {
  return CreateWindowExW(0, test_class(), L"test", style, 0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr),
                         param);
}

std::vector<UINT> messages_for(HWND hwnd) {
  std::vector<UINT> out;
  for (const auto& seen : t_seen) {
    if (seen.hwnd == hwnd) out.push_back(seen.message);
  }
  return out;
}

// A class is its module's: a shared object's addresses name that object,
// the program's name the program (GetModuleHandleW(nullptr)), and a class of
// one module is neither found nor removed through another.
TEST(Win32ShimClasses, ClassesBelongToTheModuleThatRegisteredThem) {
  HMODULE program = nullptr;
  HMODULE library = nullptr;
  // With the FROM_ADDRESS flag the name argument is read as an address inside the wanted module,
  // hence the cast from a function pointer.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&recording_proc), &program));
  EXPECT_EQ(program, GetModuleHandleW(nullptr));
  ASSERT_TRUE(
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DefWindowProcW), &library));
  // This holds only while DefWindowProcW lives in a shared object of its own; linked statically
  // into the test program, both handles would be the same.
  EXPECT_NE(library, program);
  HMODULE again = nullptr;
  ASSERT_TRUE(
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&PostMessageW), &again));
  EXPECT_EQ(again, library);

  WNDCLASSW cls{};
  cls.lpfnWndProc = recording_proc;
  // The hInstance given here decides the owner, so the lookups below succeed with library and fail
  // with program.
  cls.hInstance = library;
  cls.lpszClassName = L"ShimModuleClass";
  ASSERT_NE(RegisterClassW(&cls), 0);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  EXPECT_TRUE(GetClassInfoExW(library, L"ShimModuleClass", &info));
  EXPECT_EQ(info.hInstance, library);
  EXPECT_FALSE(GetClassInfoExW(program, L"ShimModuleClass", &info));
  // The refused removal must leave the class registered, which the successful one through its
  // owner then proves.
  EXPECT_FALSE(UnregisterClassW(L"ShimModuleClass", program));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_TRUE(UnregisterClassW(L"ShimModuleClass", library));
  EXPECT_FALSE(GetClassInfoExW(library, L"ShimModuleClass", &info));
}

TEST(Win32ShimClasses, RegisteringTwiceFailsWithClassAlreadyExists) {
  // Makes sure that the class exists even if this test runs alone; otherwise the registration
  // below would succeed.
  test_class();
  WNDCLASSW cls{};
  cls.lpfnWndProc = recording_proc;
  cls.lpszClassName = L"SHIMTESTWINDOW";  // class names ignore case
  EXPECT_EQ(RegisterClassW(&cls), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST(Win32ShimClasses, UnknownClassFailsCreation) {
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(Win32ShimClasses, RegisteredMessagesShareIdsByCaseInsensitiveName) {
  // Registered messages get ids from 0xC000 up, clear of the WM_USER and WM_APP ranges. The narrow
  // and wide functions share one table, so the same name gives the same id through either.
  const UINT first = RegisterWindowMessageA("ShimTest_Message");
  EXPECT_GE(first, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("shimtest_message"), first);
  EXPECT_EQ(RegisterWindowMessageW(L"SHIMTEST_MESSAGE"), first);
  EXPECT_NE(RegisterWindowMessageA("ShimTest_Other"), first);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

TEST(Win32ShimWindows, CreationSendsNcCreateWithCreateParamsThenCreate) {
  int record = 0;
  // Both creation messages are sent inside CreateWindowExW, before the handle is returned, so the
  // log has to be cleared before the call and filtered after it.
  t_seen.clear();
  HWND hwnd = make_window(HWND_MESSAGE, 0, &record);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(messages_for(hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&record));
  EXPECT_EQ(GetParent(hwnd), nullptr);  // message-only
  wchar_t name[32];
  // The result is the length without the terminator, 14 for ShimTestWindow.
  EXPECT_EQ(GetClassNameW(hwnd, name, 32), 14);
  EXPECT_EQ(std::wstring(name), L"ShimTestWindow");
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(Win32ShimWindows, DestroySendsDestroyParentFirstAndNcDestroyChildrenFirst) {
  HWND parent = make_window(nullptr, WS_OVERLAPPEDWINDOW);
  HWND child = make_window(parent, WS_CHILD);
  HWND grandchild = make_window(child, WS_CHILD);
  EXPECT_EQ(GetParent(grandchild), child);
  EXPECT_TRUE(IsChild(parent, grandchild));
  // Clearing here drops the creation messages of all three windows, so the log holds just what the
  // destruction sends.
  t_seen.clear();
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (const auto& seen : t_seen) order.emplace_back(seen.hwnd, seen.message);
  // WM_DESTROY travels down while the children still exist, and WM_NCDESTROY comes back up, so a
  // parent gets its last message after all its descendants have had theirs.
  const std::vector<std::pair<HWND, UINT>> expected{{parent, WM_DESTROY},     {child, WM_DESTROY},
                                                    {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
                                                    {child, WM_NCDESTROY},    {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND hwnd : {parent, child, grandchild}) EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Win32ShimWindows, DestroyDropsQueuedMessagesAndLaterPostsFail) {
  HWND hwnd = make_window();
  HWND other = make_window();
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageW(other, WM_USER, 2, 0));
  ASSERT_NE(SetTimer(hwnd, 1, 0, nullptr), 0u);
  // Removes the window's queued message along with it. The peeks below find the other window's
  // message and then nothing, though the destroyed window's post came first.
  ASSERT_TRUE(DestroyWindow(hwnd));

  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, other);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  // Resets the error so that the value read below must come from the failed post and not from an
  // earlier call.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(other);
}

TEST(Win32ShimWindows, OnlyTheOwnerThreadDestroysOrTimesAWindow) {
  HWND hwnd = make_window();
  // These start with the opposite of what is expected, so the checks cannot pass unless the thread
  // has written its results.
  BOOL destroyed = TRUE;
  UINT_PTR timer = 1;
  DWORD destroy_error = 0;
  DWORD timer_error = 0;
  std::thread([&] {
    destroyed = DestroyWindow(hwnd);
    // The error is read inside the thread because each thread has its own; after the join the main
    // thread would see a different value.
    destroy_error = GetLastError();
    timer = SetTimer(hwnd, 1, 10, nullptr);
    timer_error = GetLastError();
  }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(destroy_error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(timer, 0u);
  EXPECT_EQ(timer_error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST(Win32ShimWindows, WindowsOfAnEndedThreadAreGone) {
  HWND hwnd = nullptr;
  // The thread ends without destroying its window, and the join makes sure that its cleanup is
  // over before the handle is tested.
  std::thread([&] { hwnd = make_window(); }).join();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Win32ShimWindows, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starting at 1 shows that the zero really came from the new thread, which begins without an
  // error even though the main thread has one set.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Win32ShimWindows, GeometryIsRelativeToTheParent) {
  HWND parent = CreateWindowExW(0, test_class(), L"", 0, 100, 50, 800, 600, nullptr, nullptr, nullptr, nullptr);
  HWND child =
      CreateWindowExW(0, test_class(), L"", WS_CHILD | WS_VISIBLE, 10, 20, 300, 200, parent, nullptr, nullptr, nullptr);
  RECT rect{};
  // GetWindowRect answers in screen coordinates: 100+10 and 50+20 give the corner 110,70, and
  // adding 300 by 200 gives 410,270.
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect.left, 110);
  EXPECT_EQ(rect.top, 70);
  EXPECT_EQ(rect.right, 410);
  EXPECT_EQ(rect.bottom, 270);
  EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
  // The child has had WS_VISIBLE since creation, but IsWindowVisible also looks at its ancestors,
  // so changing the parent's style alone changes the answer.
  SetWindowLongPtrW(parent, GWL_STYLE, WS_VISIBLE);
  EXPECT_TRUE(IsWindowVisible(child));

  t_seen.clear();
  // The position stays at 10,20 and only the size changes, so a single WM_SIZE is expected.
  ASSERT_TRUE(MoveWindow(child, 10, 20, 640, 480, TRUE));
  EXPECT_EQ(messages_for(child), std::vector<UINT>{WM_SIZE});
  ASSERT_TRUE(GetClientRect(child, &rect));
  EXPECT_EQ(rect.right, 640);
  EXPECT_EQ(rect.bottom, 480);

  HWND other = make_window(nullptr);
  // SetParent returns the former parent. From here on the child's lifetime follows the new one:
  // destroying the old parent spares it, and destroying the new one takes it along.
  EXPECT_EQ(SetParent(child, other), parent);
  EXPECT_FALSE(IsChild(parent, child));
  EXPECT_TRUE(IsChild(other, child));
  DestroyWindow(parent);
  EXPECT_TRUE(IsWindow(child));
  DestroyWindow(other);
  EXPECT_FALSE(IsWindow(child));
}

// Subclass chain: newest first, DefSubclassProc passes down to the window procedure.
thread_local std::vector<std::string> t_chain;

// The reference data becomes part of the entry, so "a8" shows both that this procedure ran and
// which data it was given.
LRESULT subclass_a(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  if (message == WM_USER) t_chain.push_back("a" + std::to_string(data));
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// With wparam 1 it returns 42 without calling DefSubclassProc, so neither subclass_a nor the
// window procedure sees the message.
LRESULT subclass_b(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_USER) {
    t_chain.push_back("b");
    if (wparam == 1) return 42;  // swallowed
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

TEST(Win32ShimSubclass, ChainRunsNewestFirstThenTheWindowProcedure) {
  HWND hwnd = make_window();
  // A subclass is identified by its procedure and id together, so both procedures can use id 1 on
  // the same window.
  ASSERT_TRUE(SetWindowSubclass(hwnd, subclass_a, 1, 7));
  ASSERT_TRUE(SetWindowSubclass(hwnd, subclass_b, 1, 0));
  ASSERT_TRUE(SetWindowSubclass(hwnd, subclass_a, 1, 8));  // same pair: data updated, place kept
  DWORD_PTR data = 0;
  EXPECT_TRUE(GetWindowSubclass(hwnd, subclass_a, 1, &data));
  EXPECT_EQ(data, 8u);

  t_chain.clear();
  t_seen.clear();
  SendMessageW(hwnd, WM_USER, 0, 0);
  // subclass_b was added last and runs first. Updating subclass_a from 7 to 8 did not move it to
  // the front, or the order would be reversed.
  EXPECT_EQ(t_chain, (std::vector<std::string>{"b", "a8"}));
  EXPECT_EQ(messages_for(hwnd), std::vector<UINT>{WM_USER});

  t_chain.clear();
  t_seen.clear();
  EXPECT_EQ(SendMessageW(hwnd, WM_USER, 1, 0), 42);
  EXPECT_EQ(t_chain, std::vector<std::string>{"b"});
  EXPECT_TRUE(messages_for(hwnd).empty());

  // Dispatched messages run the chain too.
  ASSERT_TRUE(RemoveWindowSubclass(hwnd, subclass_b, 1));
  EXPECT_FALSE(RemoveWindowSubclass(hwnd, subclass_b, 1));
  t_chain.clear();
  // Posting instead of sending takes the message through the queue and DispatchMessageW, with only
  // subclass_a left in the chain.
  PostMessageW(hwnd, WM_USER, 0, 0);
  win32_shim::pump_until_idle();
  EXPECT_EQ(t_chain, std::vector<std::string>{"a8"});
  DestroyWindow(hwnd);
}

// The signature matches what GetProcAddress returns, so the test can call the result without a
// cast.
INT_PTR optional_function() { return 7; }

TEST(Win32ShimModules, GetProcAddressServesAvailableFunctionsOnly) {
  win32_shim::register_function("user32.dll", "ShimTestOptional", optional_function);
  // The module was registered in lower case and is looked up in upper case, so this also checks
  // that module names ignore case.
  HMODULE user32 = GetModuleHandleW(L"USER32.DLL");
  ASSERT_NE(user32, nullptr);
  ASSERT_NE(GetProcAddress(user32, "ShimTestOptional"), nullptr);
  EXPECT_EQ(GetProcAddress(user32, "ShimTestOptional")(), 7);
  // A function belongs to the module it was registered under, so another module must not find it.
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ShimTestOptional"), nullptr);

  // The function is hidden by name but stays registered, which is why the reset below can bring it
  // back without registering it again.
  win32_shim::set_function_available("ShimTestOptional", false);
  EXPECT_EQ(GetProcAddress(user32, "ShimTestOptional"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  win32_shim::reset_function_availability();
  EXPECT_NE(GetProcAddress(user32, "ShimTestOptional"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"nosuch.dll"), nullptr);
}

}  // namespace
