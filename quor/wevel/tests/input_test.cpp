#include <gmock/gmock.h>

#include "fixture.hpp"

namespace wevel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A key counts as text only if it is a character key, neither Ctrl nor Alt is held and the message
// is not a system one. The fourth case has Alt up and still fails, so the message kind is tested
// separately from the Alt flag. Shift is not a parameter, as it only selects another character.
TEST(KeyClass, TextKeysAreUnmodifiedCharacterKeys) {
  struct Case {
    UINT message;
    std::uint32_t key;
    bool ctrl, alt;
    bool text;
  };
  const Case cases[] = {
      {WM_KEYDOWN, 'A', false, false, true},      // also with Shift held
      {WM_KEYDOWN, 'A', true, false, false},      // Ctrl+A
      {WM_SYSKEYDOWN, 'A', false, true, false},   // Alt+A
      {WM_SYSKEYDOWN, 'A', false, false, false},  // a system key message
      {WM_KEYUP, VK_ADD, false, false, true},     // numeric keypad plus
      {WM_KEYDOWN, VK_F5, false, false, false},   {WM_KEYDOWN, VK_LEFT, false, false, false},
      {WM_KEYDOWN, VK_SPACE, false, false, true}, {WM_KEYDOWN, '0', false, false, true},
      {WM_KEYDOWN, 0xBA, false, false, true},     {WM_KEYDOWN, 0xE2, false, false, true},
      {WM_KEYDOWN, 0xE1, false, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_text_key(c.message, c.key, c.ctrl, c.alt), c.text) << c.key;
}

// Shortcut keys and text keys have separate binding lists and separate defaults. Within a list the
// order decides, and the modifiers must match exactly unless the binding's sixth member is true.
TEST(KeyBindings, FirstMatchingBindingWinsElseTheClassDefault) {
  KeyRoutingConfig config;
  config.shortcut_default = KeyRouteAction::Both;
  config.text_default = KeyRouteAction::Page;
  config.shortcut_bindings = {
      {VK_SPACE, false, false, false, false, true, KeyRouteAction::Host},
      {VK_SPACE, false, true, false, false, false, KeyRouteAction::Page},
      {'S', false, true, false, false, false, KeyRouteAction::Host},
  };
  config.text_bindings = {{'S', true, false, false, false, false, KeyRouteAction::Both}};
  // Two bindings fit this key. The first ignores modifiers and stands earlier, so Host wins over
  // Page.
  EXPECT_EQ(choose_key_action(config, false, VK_SPACE, {false, true, false, false}), KeyRouteAction::Host);
  EXPECT_EQ(choose_key_action(config, false, 'S', {false, true, false, false}), KeyRouteAction::Host);
  // One modifier more than the 'S' binding names, so nothing matches and the shortcut default,
  // Both, applies.
  EXPECT_EQ(choose_key_action(config, false, 'S', {true, true, false, false}), KeyRouteAction::Both);
  EXPECT_EQ(choose_key_action(config, true, 'S', {true, false, false, false}), KeyRouteAction::Both);
  // The text binding needs its first modifier; without it the key falls back to the text default,
  // Page.
  EXPECT_EQ(choose_key_action(config, true, 'S', {false, false, false, false}), KeyRouteAction::Page);
  EXPECT_EQ(choose_key_action(config, false, VK_F5, {}), KeyRouteAction::Both);
}

class KeyRoutingTest : public WevelTest {
 protected:
  void SetUp() override {
    WevelTest::SetUp();
    // The list is static and would otherwise still hold keys from the previous test.
    page_keys().clear();
  }
  // What passed the routing into the page's innermost window.
  static std::vector<UINT>& page_keys() {
    static std::vector<UINT> keys;
    return keys;
  }
  // A plain static function, since Windows calls it without a fixture; hence the static list
  // above.
  static LRESULT page_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= WM_KEYFIRST && message <= WM_KEYLAST) page_keys().push_back(message);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  HWND observed_page_window() {
    HWND inner = fake::last_page()->child_windows().back();
    // The previous procedure is not kept, so what page_proc passes on ends in DefWindowProcW.
    SetWindowLongPtrW(inner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&page_proc));
    return inner;
  }
};

TEST_F(KeyRoutingTest, TheSystemsConfigurationLeavesEveryKeyToThePage) {
  // Holding the completions keeps the view unfinished while the configuration is set; it has to be
  // accepted then and still apply once set-up is done.
  fake::hold_completions(true);
  auto view = create(product_builder());
  ASSERT_TRUE(view->set_keyboard_routing(KeyRoutingConfig{}));  // before set-up, as the framework does
  // Holding is switched off before the release, because each released step starts another one that
  // would be held in turn.
  fake::hold_completions(false);
  fake::release_all_completions();
  pump();
  HWND inner = observed_page_window();
  // With Ctrl held, 'A' is no longer a text key, so the default configuration is tried on
  // shortcuts too. All five messages reach the page and none the host.
  win32_shim::set_key_down(VK_CONTROL, true);
  for (UINT message : {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_CHAR}) SendMessageW(inner, message, 'A', 0);
  EXPECT_THAT(page_keys(), ElementsAre(WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_CHAR));
  EXPECT_TRUE(host_messages().empty());
}

// Routing is attached once, during set-up. The late window is created before set_keyboard_routing
// is called but after the view is ready, so its keys never reach the host.
TEST_F(KeyRoutingTest, SubclassesWindowsThatExistAtInstallTime) {
  auto view = create_ready(product_builder());
  const auto children = fake::last_page()->child_windows();
  ASSERT_EQ(children.size(), 2u);
  WNDCLASSW late_class{};
  late_class.lpfnWndProc = DefWindowProcW;
  late_class.lpszClassName = L"LatePageWindow";
  RegisterClassW(&late_class);
  HWND late = CreateWindowExW(0, L"LatePageWindow", L"", WS_CHILD, 0, 0, 1, 1, children[1], nullptr, nullptr, nullptr);
  KeyRoutingConfig host_only;
  host_only.shortcut_default = KeyRouteAction::Host;
  host_only.text_default = KeyRouteAction::Host;
  ASSERT_TRUE(view->set_keyboard_routing(host_only));
  for (HWND window : {view->container(), children[0], children[1]}) {
    host_messages().clear();
    // 0x1234 is the host procedure's own answer, which shows that the key was delivered and that
    // its result came back to the sender.
    EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, 'A', 0), 0x1234);
    EXPECT_THAT(host_messages(), ::testing::SizeIs(1));
  }
  host_messages().clear();
  SendMessageW(late, WM_KEYDOWN, 'A', 0);
  EXPECT_TRUE(host_messages().empty());
}

// Host keeps the key from the page and Both delivers it to each side. The release of F5 follows
// the same binding as the press, so the host sees a complete pair.
TEST_F(KeyRoutingTest, ActionsDecideWhoSeesTheKey) {
  auto view = create_ready(product_builder());
  HWND inner = observed_page_window();
  KeyRoutingConfig config;
  config.shortcut_bindings = {{VK_F5, false, false, false, false, true, KeyRouteAction::Host},
                              {VK_LEFT, false, false, false, false, true, KeyRouteAction::Both}};
  ASSERT_TRUE(view->set_keyboard_routing(config));

  SendMessageW(inner, WM_KEYDOWN, VK_F5, 0);
  SendMessageW(inner, WM_KEYUP, VK_F5, 0);
  EXPECT_TRUE(page_keys().empty());
  ASSERT_EQ(host_messages().size(), 2u);
  EXPECT_EQ(host_messages()[0].message, WM_KEYDOWN);
  EXPECT_EQ(host_messages()[1].message, WM_KEYUP);

  host_messages().clear();
  SendMessageW(inner, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(host_messages().size(), 1u);
  EXPECT_THAT(page_keys(), ElementsAre(WM_KEYDOWN));

  // A replaced configuration applies to the very next key.
  ASSERT_TRUE(view->set_keyboard_routing(KeyRoutingConfig{}));
  host_messages().clear();
  page_keys().clear();
  SendMessageW(inner, WM_KEYDOWN, VK_F5, 0);
  SendMessageW(inner, WM_CHAR, 'a', 0);
  EXPECT_TRUE(host_messages().empty());
  EXPECT_THAT(page_keys(), ElementsAre(WM_KEYDOWN, WM_CHAR));

  // Modifier state is read at the time of the message.
  config.shortcut_bindings = {{'C', false, true, false, false, false, KeyRouteAction::Host}};
  ASSERT_TRUE(view->set_keyboard_routing(config));
  // The same message is sent twice, with Ctrl down and then up. Only the first fits the binding,
  // so the host's count, last cleared above, ends at one.
  win32_shim::set_key_down(VK_CONTROL, true);
  SendMessageW(inner, WM_KEYDOWN, 'C', 0);
  win32_shim::set_key_down(VK_CONTROL, false);
  SendMessageW(inner, WM_KEYDOWN, 'C', 0);
  EXPECT_EQ(host_messages().size(), 1u);
}

class DragDropTest : public WevelTest {
 protected:
  std::unique_ptr<WevelWebView> view_with_drops() {
    auto builder = product_builder();
    // The events are stored as copies in the fixture, so they can still be examined after the drag
    // is over.
    builder.attributes().drag_drop_handler = [this](const DragDropEvent& event) {
      events_.push_back(event);
      return true;
    };
    return create_ready(std::move(builder));
  }
  std::vector<DragDropEvent> events_;
};

// Taking over drops means switching off the engine's own handling and replacing its targets;
// without a handler neither may happen.
TEST_F(DragDropTest, NoHandlerLeavesWebView2sOwnTargets) {
  auto view = create_ready(product_builder());
  EXPECT_TRUE(journal({"Controller.put_AllowExternalDrop", "RevokeDragDrop"}).empty());
}

TEST_F(DragDropTest, FilesDraggedOntoTheViewReachTheHandler) {
  auto view = view_with_drops();
  const auto children = fake::last_page()->child_windows();
  EXPECT_THAT(journal({"Controller.put_AllowExternalDrop"}), ElementsAre("Controller.put_AllowExternalDrop(0)"));
  auto target = win32_shim::registered_drop_target(children[1]);
  ASSERT_TRUE(target);
  auto data = win32_shim::make_file_data_object({L"C:\\a.wav", L"C:\\b.wav", L"C:\\c.wav"});
  POINT origin{0, 0};
  // Drop targets receive screen coordinates while events carry client ones. Adding the window's
  // origin to 5 and 6 must therefore give exactly x 5 and y 6 in the event.
  ClientToScreen(children[1], &origin);
  // Starts as a value the target does not answer with, so reading COPY afterwards proves that the
  // call wrote it.
  DWORD effect = DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragEnter(data.Get(), 0, POINTL{origin.x + 5, origin.y + 6}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ(target->DragOver(0, POINTL{origin.x + 7, origin.y + 8}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(target->Drop(data.Get(), 0, POINTL{origin.x + 9, origin.y + 10}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  ASSERT_EQ(events_.size(), 3u);
  const std::vector<std::filesystem::path> paths{"C:\\a.wav", "C:\\b.wav", "C:\\c.wav"};
  EXPECT_EQ(events_[0].kind, DragDropEvent::Kind::Enter);
  EXPECT_EQ(events_[0].paths, paths);
  EXPECT_EQ(events_[0].x, 5);
  EXPECT_EQ(events_[0].y, 6);
  EXPECT_EQ(events_[1].kind, DragDropEvent::Kind::Over);
  EXPECT_EQ(events_[1].x, 7);
  EXPECT_EQ(events_[2].kind, DragDropEvent::Kind::Drop);
  EXPECT_EQ(events_[2].paths, paths);
  EXPECT_EQ(events_[2].y, 10);
  // Reading the file names takes a handle from the data object on both enter and drop; each must
  // have been released by now.
  EXPECT_EQ(win32_shim::live_drop_handles(), 0);

  // The drop ended the drag: a drag without files afterwards gets no events and no effect.
  auto text = win32_shim::make_text_data_object();
  effect = DROPEFFECT_MOVE;
  target->DragEnter(text.Get(), 0, POINTL{}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  target->DragOver(0, POINTL{}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  target->Drop(text.Get(), 0, POINTL{}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(events_.size(), 3u);
}

// After the first leave there is no active drag: moving gives no effect, and a second leave adds
// no event, so the total stays at two.
TEST_F(DragDropTest, LeavingEndsTheDragWithoutADrop) {
  auto view = view_with_drops();
  auto target = win32_shim::registered_drop_target(fake::last_page()->child_windows()[0]);
  ASSERT_TRUE(target);
  auto data = win32_shim::make_file_data_object({L"C:\\a.wav"});
  DWORD effect = DROPEFFECT_NONE;
  target->DragEnter(data.Get(), 0, POINTL{}, &effect);
  target->DragLeave();
  target->DragOver(0, POINTL{}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  target->DragLeave();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].kind, DragDropEvent::Kind::Enter);
  EXPECT_EQ(events_[1].kind, DragDropEvent::Kind::Leave);
}

// Set-up is advanced one held step at a time to reach the moment when the page's windows exist but
// their drop targets have not been replaced.
TEST_F(DragDropTest, WindowsReportedInvalidAreSkipped) {
  auto builder = product_builder();
  builder.attributes().drag_drop_handler = [](const DragDropEvent&) { return true; };
  fake::hold_completions(true);
  auto view = create(std::move(builder));
  fake::release_all_completions();
  pump();  // environment
  fake::release_all_completions();
  pump();  // controller: the page's windows exist, the script registration is held
  ASSERT_THAT(fake::held_completions(), ElementsAre("Script.Completed"));
  const auto children = fake::last_page()->child_windows();
  // One window is made to fail when its old target is revoked. Set-up must pass over it and still
  // serve the other window.
  win32_shim::set_revoke_invalid(children[0]);
  // Drops what was recorded while the page was being created, so the comparison below sees only
  // the replacement of the targets.
  fake::clear_journal();
  fake::hold_completions(false);
  fake::release_all_completions();
  pump();
  EXPECT_TRUE(view->is_ready());
  // The old target is revoked before the new one is registered, since a window can hold only one.
  // Neither call is recorded for the first child.
  EXPECT_THAT(journal({"RevokeDragDrop", "RegisterDragDrop"}),
              ElementsAre("RevokeDragDrop(" + win32_shim::handle_text(children[1]) + ")",
                          "RegisterDragDrop(" + win32_shim::handle_text(children[1]) + ")"));
}

}  // namespace
}  // namespace wevel::test
