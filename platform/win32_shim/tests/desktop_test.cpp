/*
 * Exercises the shim's focus, placement, DPI, drag-and-drop and memory-stream calls through their
 * Win32 names. The fixture calls reset_desktop before and after each test, while the window class
 * is registered once and shared by all of them. Tests build small windows with one helper and
 * destroy the top one at the end.
 */
#include "win32_shim/desktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/ole2.h"
#include "win32_shim/testing.hpp"

namespace {

// The static initialiser runs the registration once, because a second one under the same name
// would fail; later calls only recheck the stored result.
const wchar_t* plain_class() {
  static const bool registered = [] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = L"DesktopTestWindow";
    return RegisterClassExW(&cls) != 0;
  }();
  EXPECT_TRUE(registered);
  return L"DesktopTestWindow";
}

// A parent turns the window into a WS_CHILD whose x and y count from that parent. WS_VISIBLE is
// not set, so windows start hidden.
HWND make_plain_window(HWND parent, int x = 0, int y = 0) {
  return CreateWindowExW(0, plain_class(), L"", parent ? WS_CHILD : 0, x, y, 100, 50, parent, nullptr, nullptr,
                         nullptr);
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { win32_shim::reset_desktop(); }
  void TearDown() override { win32_shim::reset_desktop(); }
};

TEST_F(DesktopTest, FirstFocusReportsNoPreviousWindowWithoutError) {
  HWND top = make_plain_window(nullptr);
  // Seeding 77 makes the later zero meaningful: a null return from SetFocus can mean no previous
  // focus or failure, and only the last error tells them apart.
  SetLastError(77);
  EXPECT_EQ(SetFocus(top), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HWND child = make_plain_window(top);
  EXPECT_EQ(SetFocus(child), top);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_EQ(SetFocus(reinterpret_cast<HWND>(0x42)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(top);
}

TEST_F(DesktopTest, PlacementVisibilityAndChildren) {
  HWND top = make_plain_window(nullptr, 100, 200);
  HWND child = make_plain_window(top, 10, 20);
  EXPECT_EQ(GetWindow(top, GW_CHILD), child);
  EXPECT_EQ(GetWindow(child, GW_CHILD), nullptr);
  EXPECT_TRUE(SetWindowPos(child, HWND_TOP, 5, 6, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE));
  RECT rect{};
  GetClientRect(child, &rect);
  EXPECT_EQ(rect.right, 70);
  EXPECT_EQ(rect.bottom, 80);
  // Both flags make the zeros ignored, so the child keeps position 5,6 and size 70 by 80 for the
  // checks below.
  EXPECT_TRUE(SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  GetClientRect(child, &rect);
  EXPECT_EQ(rect.right, 70);
  // The child's origin on screen is 100+5, 200+6, so 110,230 becomes 5,24.
  POINT point{110, 230};
  EXPECT_TRUE(ScreenToClient(child, &point));
  EXPECT_EQ(point.x, 5);
  EXPECT_EQ(point.y, 24);
  // ShowWindow returns the earlier visibility, not success, so showing a hidden window yields
  // FALSE.
  EXPECT_FALSE(ShowWindow(child, SW_SHOW));
  EXPECT_TRUE(ShowWindow(child, SW_HIDE));
  EXPECT_FALSE(SetWindowPos(reinterpret_cast<HWND>(0x42), HWND_TOP, 0, 0, 1, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(top);
}

TEST_F(DesktopTest, OptionalDpiFunctionsCanBeAbsent) {
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  ASSERT_NE(user32, nullptr);
  // The pointer must be cast to its real signature before the call; passing through void (*)() is
  // the usual way to avoid a function-cast warning.
  auto get_dpi =
      reinterpret_cast<UINT (*)(HWND)>(reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDpiForWindow")));
  ASSERT_NE(get_dpi, nullptr);
  HWND top = make_plain_window(nullptr);
  win32_shim::set_window_dpi(top, 144);
  EXPECT_EQ(get_dpi(top), 144u);
  win32_shim::set_function_available("GetDpiForWindow", false);
  EXPECT_EQ(GetProcAddress(user32, "GetDpiForWindow"), nullptr);
  EXPECT_NE(GetProcAddress(LoadLibraryW(L"shcore.dll"), "GetDpiForMonitor"), nullptr);
  DestroyWindow(top);
}

TEST_F(DesktopTest, DropRegistrationAndFileLists) {
  HWND top = make_plain_window(nullptr);
  EXPECT_EQ(RevokeDragDrop(top), DRAGDROP_E_NOTREGISTERED);
  auto data = win32_shim::make_file_data_object({L"C:\\a.wav", L"C:\\bb.wav"});
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  auto drop = static_cast<HDROP>(medium.hGlobal);
  // Index 0xFFFFFFFF asks for the number of files. A null buffer asks for a length without the
  // terminator, so the 9 characters of the second path need a buffer of 10.
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 9u);
  wchar_t buffer[10] = {};
  EXPECT_EQ(DragQueryFileW(drop, 1, buffer, 10), 9u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\bb.wav");
  EXPECT_EQ(win32_shim::live_drop_handles(), 1);
  // DragFinish frees the handle that GetData gave out, which the live count confirms by going from
  // 1 to 0.
  DragFinish(drop);
  EXPECT_EQ(win32_shim::live_drop_handles(), 0);
  EXPECT_EQ(win32_shim::make_text_data_object()->GetData(&format, &medium), DV_E_FORMATETC);
  DestroyWindow(top);
}

TEST_F(DesktopTest, MemoryStreamsCopyTheirBytes) {
  const BYTE bytes[] = {1, 2, 3, 4, 5};
  IStream* stream = SHCreateMemStream(bytes, sizeof bytes);
  ASSERT_NE(stream, nullptr);
  BYTE out[4] = {};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(out, 4, &read), S_OK);
  EXPECT_EQ(read, 4u);
  // Only one of the five bytes is left, so the short read gives S_FALSE and a count of 1.
  EXPECT_EQ(stream->Read(out, 4, &read), S_FALSE);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(out[0], 5);
  stream->Release();
}

}  // namespace
