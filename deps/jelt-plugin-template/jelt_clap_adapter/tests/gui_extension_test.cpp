/*
 * Drives the CLAP GUI callback table from the host's side and checks what reaches a recording
 * editor, what comes back and what is logged. Each test builds an Instance over a Script, calls
 * the C callbacks with the plug-in pointer, then compares the editor's call log with the expected
 * texts. The cases cover argument checks, reentrant calls, calls from another thread, editor
 * failures, plug-ins with no GUI or no instance, and destruction during a callback. A call that
 * the adapter turns away is recognised by its missing entry in the editor's log.
 */
#include <gtest/gtest.h>

#include <thread>

#include "extension_kit.hpp"
#include "foundation/log_capture.hpp"
#include "foundation/thread_id.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace ext = jelt_clap_adapter::testing::ext;
using foundation::log::LogCapture;
using jelt_clap_adapter::plugin_interface::GuiApi;
using jelt_clap_adapter::plugin_interface::GuiResizeHints;
using Calls = std::vector<std::string>;

namespace {

// Calls go straight through the adapter's table instead of a lookup on the plug-in, so they can
// also be made with a null pointer or a plug-in that offers no GUI. The script is a fixture member
// and so outlives the instances, which are locals of the tests.
struct GuiCallbacks : ::testing::Test {
  ext::Script script;
  const clap_plugin_gui_t& gui = cabi::kGuiExtension;
  GuiCallbacks() { script.gui = std::make_shared<ext::FakeGui>(); }
  ext::FakeGui& editor() { return *script.gui; }

  template <typename F>
  static void on_other_thread(F&& f) {
    std::thread thread(std::forward<F>(f));
    // Joined before returning, so the callable may capture locals by reference and the test can
    // read them afterwards without a lock.
    thread.join();
  }
};

// Sets the handle through the union's generic pointer member. An X11 window is a number, so a test
// that needs one writes the x11 member afterwards.
clap_window_t window(const char* api, void* handle) {
  clap_window_t w{};
  w.api = api;
  w.ptr = handle;
  return w;
}

TEST_F(GuiCallbacks, ForwardsAnEditorsLife) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  // The host's lookup gives the very table the fixture uses, so the direct calls in the other
  // tests exercise what a host would get.
  EXPECT_EQ(&ext::table<clap_plugin_gui_t>(plugin, CLAP_EXT_GUI), &gui);
  // Only its address is used, as a window handle that is not null.
  int parent = 0;
  const clap_window_t host_window = window(CLAP_WINDOW_API_WIN32, &parent);

  EXPECT_TRUE(gui.create(plugin, CLAP_WINDOW_API_WIN32, false));
  EXPECT_TRUE(gui.set_scale(plugin, 1.5));
  EXPECT_TRUE(gui.set_size(plugin, 640, 480));
  EXPECT_TRUE(gui.set_parent(plugin, &host_window));
  EXPECT_TRUE(gui.show(plugin));
  EXPECT_TRUE(gui.hide(plugin));
  gui.destroy(plugin);
  // The first number in a create entry is the GuiApi value: 0 for Cocoa, 1 for Win32, 2 for X11.
  EXPECT_EQ(editor().log.calls(),
            (Calls{"create(1,false)", "set_scale(1.5)", "set_size(640,480)",
                   fmt::format("set_parent(win32:{})", static_cast<void*>(&parent)), "show", "hide", "destroy"}));
}

TEST_F(GuiCallbacks, ApiNamesAreComparedExactly) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  EXPECT_TRUE(gui.is_api_supported(plugin, "win32", false));
  EXPECT_FALSE(gui.is_api_supported(plugin, "x11", false));
  EXPECT_FALSE(gui.is_api_supported(plugin, "cocoa", true));
  EXPECT_FALSE(gui.is_api_supported(plugin, "Win32", false));
  EXPECT_FALSE(gui.is_api_supported(plugin, CLAP_WINDOW_API_WAYLAND, false));
  EXPECT_FALSE(gui.is_api_supported(plugin, nullptr, false));
  // Three entries for six queries: "Win32" with a capital, Wayland and null are answered by the
  // adapter and do not reach the editor.
  EXPECT_EQ(editor().log.calls(),
            (Calls{"is_api_supported(1,false)", "is_api_supported(2,false)", "is_api_supported(0,true)"}));

  LogCapture capture;
  // Emptied so that the check below speaks only for the two refused creates.
  editor().log.clear();
  EXPECT_FALSE(gui.create(plugin, "X11", false));
  EXPECT_FALSE(gui.create(plugin, nullptr, false));
  EXPECT_TRUE(capture.contains("gui.create: invalid API pointer"));
  EXPECT_TRUE(editor().log.calls().empty());
  // The adapter passes on a known API name without first asking is_api_supported, which this
  // editor would answer with no for X11.
  EXPECT_TRUE(gui.create(plugin, "x11", true));
  EXPECT_EQ(editor().log.calls(), (Calls{"create(2,true)"}));
}

TEST_F(GuiCallbacks, PreferredApiIsAStaticName) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  const char* api = nullptr;
  // Starts as true so that the later EXPECT_FALSE proves the callback wrote to it.
  bool floating = true;
  LogCapture capture;
  EXPECT_FALSE(gui.get_preferred_api(plugin, &api, &floating));
  EXPECT_TRUE(capture.contains("gui.get_preferred_api: plugin has no preferred API"));
  EXPECT_EQ(api, nullptr);

  for (auto [preferred, name] :
       {std::pair{GuiApi::Cocoa, "cocoa"}, std::pair{GuiApi::Win32, "win32"}, std::pair{GuiApi::X11, "x11"}}) {
    // The preference is read at each call, so one instance serves all three names.
    editor().preferred = std::pair{false, preferred};
    ASSERT_TRUE(gui.get_preferred_api(plugin, &api, &floating));
    EXPECT_STREQ(api, name);
    EXPECT_FALSE(floating);
  }
  // One null output is enough to refuse the call, and the message says which of the two it was.
  EXPECT_FALSE(gui.get_preferred_api(plugin, nullptr, &floating));
  EXPECT_TRUE(
      capture.contains("gui.get_preferred_api: invalid output pointers api_is_null=true floating_is_null=false"));
}

TEST_F(GuiCallbacks, ParentWindows) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  int view = 0;
  clap_window_t x11 = window(CLAP_WINDOW_API_X11, nullptr);
  // 0x1234 is 4660 in decimal, the form the editor logs.
  x11.x11 = 0x1234;
  const clap_window_t cocoa = window(CLAP_WINDOW_API_COCOA, &view);
  EXPECT_TRUE(gui.set_parent(plugin, &x11));
  EXPECT_TRUE(gui.set_parent(plugin, &cocoa));
  EXPECT_EQ(editor().log.calls(),
            (Calls{"set_parent(x11:4660)", fmt::format("set_parent(cocoa:{})", static_cast<void*>(&view))}));

  LogCapture capture;
  editor().log.clear();
  // One case for each way to be refused: a null Win32 handle, a zero X11 window, an API the
  // adapter does not take, no API name, and a name in the wrong case.
  const clap_window_t invalid[] = {window(CLAP_WINDOW_API_WIN32, nullptr), window(CLAP_WINDOW_API_X11, nullptr),
                                   window(CLAP_WINDOW_API_WAYLAND, &view), window(nullptr, &view),
                                   window("WIN32", &view)};
  for (const clap_window_t& w : invalid) EXPECT_FALSE(gui.set_parent(plugin, &w));
  EXPECT_TRUE(capture.contains("gui.set_parent: unsupported or invalid window API"));
  EXPECT_FALSE(gui.set_parent(plugin, nullptr));
  EXPECT_TRUE(capture.contains("gui.set_parent: null window pointer"));
  EXPECT_TRUE(editor().log.calls().empty());
}

TEST_F(GuiCallbacks, ReentrantCallsAreRejected) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  // Optionals keep "the nested call returned false" apart from "the hook never ran", which would
  // leave them empty.
  std::optional<bool> nested_size, nested_parent;
  std::optional<std::uint32_t> nested_query;
  // Runs inside gui.show while that callback holds the GUI lock, so a nested guarded call finds it
  // taken and is refused instead of waiting, which would deadlock on one thread.
  editor().inside_show = [&] {
    nested_size = gui.set_size(plugin, 10, 10);
    nested_parent = gui.set_parent(plugin, nullptr);  // checked before the lock
    std::uint32_t w = 0, h = 0;
    if (gui.get_size(plugin, &w, &h)) nested_query = w;  // queries take no lock
  };
  LogCapture capture;
  EXPECT_TRUE(gui.show(plugin));
  EXPECT_EQ(nested_size, std::optional<bool>(false));
  EXPECT_EQ(nested_parent, std::optional<bool>(false));
  EXPECT_EQ(nested_query, std::optional<std::uint32_t>(800));
  EXPECT_TRUE(capture.contains("rejecting reentrant or concurrent CLAP GUI callback: set_size"));
  EXPECT_TRUE(capture.contains("gui.set_parent: null window pointer"));
  for (const auto& record : capture.records()) {
    if (record.message.starts_with("rejecting reentrant")) {
      EXPECT_EQ(record.level, foundation::log::Level::Error);
    }
  }
  // set_size and set_parent are absent because they were stopped before the editor; get_size got
  // through.
  EXPECT_EQ(editor().log.calls(), (Calls{"show", "get_size"}));
  EXPECT_TRUE(gui.set_size(plugin, 10, 10));  // the lock was released
}

TEST_F(GuiCallbacks, GuardedCallbacksRunOnlyOnTheGuiThread) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  // The first guarded callback ties the GUI to the thread it runs on, here the test's main thread.
  ASSERT_TRUE(gui.create(plugin, "win32", false));
  const std::uint64_t main_id = foundation::current_thread_id().value;

  LogCapture capture;
  std::uint64_t other_id = 0;
  // Both start as the opposite of what is expected, so a call that did not run would fail the
  // checks.
  bool shown = true, can_resize = false;
  on_other_thread([&] {
    other_id = foundation::current_thread_id().value;
    shown = gui.show(plugin);
    can_resize = gui.can_resize(plugin);  // queries are not bound to the thread
    // destroy returns nothing, so the log check below, which still shows only the create, is the
    // evidence that it was refused.
    gui.destroy(plugin);
  });
  EXPECT_FALSE(shown);
  EXPECT_TRUE(can_resize);
  EXPECT_TRUE(capture.contains(fmt::format(
      "rejecting CLAP GUI main-thread callback from a different thread: callback=show expected=ThreadId({}) "
      "current=ThreadId({})",
      main_id, other_id)));
  EXPECT_EQ(editor().log.calls(), (Calls{"create(1,false)"}));

  // After destroy, the next guarded callback records its own thread.
  gui.destroy(plugin);
  bool created = false;
  on_other_thread([&] { created = gui.create(plugin, "win32", false); });
  EXPECT_TRUE(created);
  // The main thread is now the foreign one: the create above tied the GUI to the helper thread,
  // even though that thread has since ended.
  EXPECT_FALSE(gui.show(plugin));
  EXPECT_EQ(editor().log.calls(), (Calls{"create(1,false)", "destroy", "create(1,false)"}));
}

TEST_F(GuiCallbacks, SizeQueries) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  std::uint32_t width = 1, height = 2;
  LogCapture capture;
  EXPECT_FALSE(gui.get_size(plugin, &width, nullptr));
  EXPECT_TRUE(capture.contains("gui.get_size: invalid output pointers width_is_null=false height_is_null=true"));
  // get_size records itself, so an empty log proves that the pointers are checked before the
  // editor is asked.
  EXPECT_TRUE(editor().log.calls().empty());
  ASSERT_TRUE(gui.get_size(plugin, &width, &height));
  EXPECT_EQ(std::pair(width, height), std::pair(800u, 600u));
  editor().size.reset();
  EXPECT_FALSE(gui.get_size(plugin, &width, &height));
  EXPECT_TRUE(capture.contains("gui.get_size: plugin get_size failed: invalid state"));

  // The sizes go in and come back through the same pointers; the editor rounds down to tens, so
  // 1234 by 567 returns as 1230 by 560.
  width = 1234, height = 567;
  ASSERT_TRUE(gui.adjust_size(plugin, &width, &height));
  EXPECT_EQ(std::pair(width, height), std::pair(1230u, 560u));
  editor().fails = true;
  width = 1234;
  EXPECT_FALSE(gui.adjust_size(plugin, &width, &height));
  // A failed adjustment leaves the host's value as it was.
  EXPECT_EQ(width, 1234u);
  EXPECT_TRUE(capture.contains("gui.adjust_size: plugin adjust_size failed: invalid parameter"));
  EXPECT_FALSE(gui.adjust_size(plugin, nullptr, nullptr));
  EXPECT_TRUE(capture.contains("gui.adjust_size: invalid size pointers width_is_null=true height_is_null=true"));

  clap_gui_resize_hints_t hints{};
  EXPECT_FALSE(gui.get_resize_hints(plugin, &hints));
  EXPECT_TRUE(capture.contains("gui.get_resize_hints: plugin has no resize hints"));
  // In order: horizontal, vertical, keep the aspect ratio, then 16 to 9. The mixed flags would
  // reveal two swapped fields.
  editor().hints = GuiResizeHints{true, false, true, 16, 9};
  ASSERT_TRUE(gui.get_resize_hints(plugin, &hints));
  EXPECT_TRUE(hints.can_resize_horizontally);
  EXPECT_FALSE(hints.can_resize_vertically);
  EXPECT_TRUE(hints.preserve_aspect_ratio);
  EXPECT_EQ(hints.aspect_ratio_width, 16u);
  EXPECT_EQ(hints.aspect_ratio_height, 9u);
  EXPECT_FALSE(gui.get_resize_hints(plugin, nullptr));
  EXPECT_TRUE(capture.contains("gui.get_resize_hints: null output pointer"));

  EXPECT_TRUE(gui.can_resize(plugin));
  const clap_window_t transient = window(CLAP_WINDOW_API_WIN32, &width);
  // Refused although the window itself is valid. suggest_title below has no result, so that line
  // only shows that the call returns.
  EXPECT_FALSE(gui.set_transient(plugin, &transient));
  gui.suggest_title(plugin, "Track 1");
}

TEST_F(GuiCallbacks, EditorFailuresAreWarnings) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  int parent = 0;
  const clap_window_t host_window = window(CLAP_WINDOW_API_WIN32, &parent);
  editor().fails = true;
  LogCapture capture;
  EXPECT_FALSE(gui.create(plugin, "win32", false));
  EXPECT_FALSE(gui.set_scale(plugin, 2.0));
  EXPECT_FALSE(gui.set_size(plugin, 1, 1));
  EXPECT_FALSE(gui.set_parent(plugin, &host_window));
  EXPECT_FALSE(gui.show(plugin));
  EXPECT_FALSE(gui.hide(plugin));
  for (const char* name : {"create", "set_scale", "set_size", "set_parent", "show", "hide"}) {
    // The callback's name appears twice in the message, once for the CLAP callback and once for
    // the editor method behind it.
    EXPECT_TRUE(capture.contains(fmt::format("gui.{}: plugin {} failed: editor refused", name, name))) << name;
  }
}

TEST_F(GuiCallbacks, AFailureInsideTheEditorReleasesTheLock) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  // The exception must not cross the C interface: show reports it as false. The second show
  // succeeds only if the lock was released while the exception unwound.
  editor().inside_show = [] { throw std::runtime_error("editor broke"); };
  EXPECT_FALSE(gui.show(plugin));
  // Assigning null empties the function, which FakeGui::show tests before calling.
  editor().inside_show = nullptr;
  EXPECT_TRUE(gui.show(plugin));
}

TEST_F(GuiCallbacks, WithoutAGuiEveryCallbackIsNeutral) {
  // A fresh script, because the fixture's own one already has an editor.
  ext::Script guiless;
  ext::Instance instance(guiless);
  const clap_plugin_t* plugin = instance.plugin();
  EXPECT_EQ(plugin->get_extension(plugin, CLAP_EXT_GUI), nullptr);
  std::uint32_t w = 0, h = 0;
  LogCapture capture;
  EXPECT_FALSE(gui.is_api_supported(plugin, "win32", false));
  // Has to come before the calls below, which do add records to the capture.
  EXPECT_TRUE(capture.records().empty());  // ring messages only
  EXPECT_FALSE(gui.create(plugin, "win32", false));
  EXPECT_FALSE(gui.show(plugin));
  gui.destroy(plugin);
  EXPECT_FALSE(gui.get_size(plugin, &w, &h));
  EXPECT_FALSE(gui.can_resize(plugin));
  // Covers four messages for five calls, since get_size and can_resize both report under
  // "gui.query".
  for (const char* message : {"gui.create: plugin has no GUI", "gui.show: plugin has no GUI",
                              "gui.destroy: plugin has no GUI", "gui.query: plugin has no GUI"}) {
    EXPECT_TRUE(capture.contains(message)) << message;
  }

  // Uses the fixture's script, which does have an editor, so the empty log below shows that the
  // missing init alone kept the calls away from it.
  ext::Instance uninitialized(script, {}, false);
  EXPECT_FALSE(gui.create(uninitialized.plugin(), "win32", false));
  EXPECT_FALSE(gui.can_resize(uninitialized.plugin()));
  EXPECT_FALSE(gui.is_api_supported(uninitialized.plugin(), "win32", false));
  EXPECT_TRUE(editor().log.calls().empty());

  EXPECT_FALSE(gui.create(nullptr, "win32", false));
  // The orphan has a valid address but no instance data, and it is reported in the same words as a
  // null plug-in.
  EXPECT_FALSE(gui.hide(ext::orphan_plugin()));
  EXPECT_FALSE(gui.can_resize(nullptr));
  EXPECT_FALSE(gui.is_api_supported(nullptr, "win32", false));
  for (const char* message : {"gui.create: missing plugin instance", "gui.hide: missing plugin instance",
                              "gui.query: missing plugin instance"}) {
    EXPECT_TRUE(capture.contains(message)) << message;
  }
}

TEST_F(GuiCallbacks, PluginDestroyInsideAGuiCallbackWaitsForItToReturn) {
  auto instance = std::make_unique<ext::Instance>(script);
  // Kept as a local copy, since Instance::destroy clears the instance's own pointer.
  const clap_plugin_t* plugin = instance->plugin();
  ASSERT_TRUE(gui.create(plugin, "win32", false));
  editor().inside_show = [&] {
    // Destroys the plug-in while its show callback is still on the stack. The editor itself
    // survives, because the fixture's script also holds a handle to it.
    instance->destroy();
    editor().log.record("show returns");
  };
  EXPECT_TRUE(gui.show(plugin));
  // The test never calls gui.destroy, so the last entry comes from the plug-in's destruction. Its
  // place after "show returns" proves that the teardown was put off until the callback had
  // finished with the editor.
  EXPECT_EQ(editor().log.calls(), (Calls{"create(1,false)", "show", "show returns", "destroy"}));
}

}  // namespace
