// The editor through the plug-in's CLAP GUI callbacks: a host loads the built
// plug-in through `clap_entry`, creates, parents, shows, sizes, scales, hides
// and destroys its editor while its message loop (the Win32 stand-in's pump)
// runs the plug-in's GUI work, and a page in the stand-in WebView2 engine
// receives parameter snapshots and events. Host and plug-in share the two
// stand-in libraries, as they share user32 and WebView2 on Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "clap_abi/clap.hpp"
#include "clap_host/plugin_library.hpp"
#include "foundation/text.hpp"
#include "interleaved_blocks.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "product_harness.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/user_folder.hpp"
#include "webview2_fake/testing.hpp"
#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/testing.hpp"

namespace {

namespace fake = webview2_fake::testing;
using Json = nlohmann::json;

// The host's side: a CLAP host with a GUI extension whose resize request can
// accept, refuse, or apply the size through the plug-in's set_size at once.
struct TestHost {
  enum class Resize { Accept, Refuse, SetSizeInside };
  clap_host_t host{};
  clap_host_gui_t gui{};
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_gui_t* plugin_gui = nullptr;
  Resize resize = Resize::Accept;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests;
  int restart_requests = 0;

  TestHost() {
    host.clap_version = kClapVersion;
    host.host_data = this;
    host.name = "Test Host";
    host.vendor = "Tests";
    host.url = "";
    host.version = "1.0";
    host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
      auto* self = static_cast<TestHost*>(h->host_data);
      return std::string_view(id) == CLAP_EXT_GUI ? &self->gui : nullptr;
    };
    host.request_restart = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->restart_requests; };
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t*) {};
    gui.resize_hints_changed = [](const clap_host_t*) {};
    gui.request_resize = [](const clap_host_t* h, std::uint32_t width, std::uint32_t height) {
      auto* self = static_cast<TestHost*>(h->host_data);
      self->resize_requests.emplace_back(width, height);
      if (self->resize == Resize::Refuse) return false;
      if (self->resize == Resize::SetSizeInside) {
        // The plug-in's guard refuses a GUI callback inside another one, as a
        // real host would learn; the size state notices the host's answer.
        self->plugin_gui->set_size(self->plugin, width, height);
      }
      return true;
    };
    gui.request_show = [](const clap_host_t*) { return true; };
    gui.request_hide = [](const clap_host_t*) { return true; };
    gui.closed = [](const clap_host_t*, bool) {};
  }
};

// A stand-in file manager first on PATH while it lives: the support and help
// commands open what they made with it.
class StandInFileManager {
 public:
  StandInFileManager() {
    test_support::write_text(bin_ / "xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
    const char* previous = std::getenv("PATH");
    previous_ = previous != nullptr ? previous : "/usr/bin:/bin";
    ::setenv("PATH", (bin_.path().string() + ":" + previous_).c_str(), 1);
  }
  ~StandInFileManager() { ::setenv("PATH", previous_.c_str(), 1); }
  StandInFileManager(const StandInFileManager&) = delete;
  StandInFileManager& operator=(const StandInFileManager&) = delete;

 private:
  test_support::TempDir bin_;
  std::string previous_;
};

// The plug-in's file logger outlives each load (the library stays mapped), so
// the whole program logs into one folder.
const std::filesystem::path& program_log_folder() {
  static const test_support::TempDir folder;
  return folder.path();
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts this test program again with `filter` and the variables of `extra`
// set over this process's environment, its output going to `output`; its
// process id, or -1.
pid_t spawn_this_program(const std::string& filter, const std::filesystem::path& output,
                         const Environment& extra = {}) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::none_of(extra, [&](const auto& variable) { return variable.first == name; })) {
      entries.emplace_back(text);
    }
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string program = "/proc/self/exe";
  std::string filter_option = "--gtest_filter=" + filter;
  char* argv[] = {program.data(), filter_option.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Runs this test program again as spawn_this_program does and expects its
// one test to pass.
void expect_this_program_passes(const std::string& filter, const std::filesystem::path& output,
                                const Environment& extra) {
  const pid_t pid = spawn_this_program(filter, output, extra);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string text = test_support::read_text(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

LRESULT parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The UTF-8 of a script the page is sent (code points in wide characters here).
std::string narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) foundation::text::append_utf8(out, static_cast<char32_t>(c));
  return out;
}

class EditorThroughClap : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    win32_shim::reset_desktop();
    if (log_into_program_folder_) ::setenv("JELT_LOG_DIR", program_log_folder().c_str(), 1);
    auto library = clap_host_tool::PluginLibrary::load(plugin_path_);
    ASSERT_TRUE(library) << library.error();
    library_.emplace(std::move(*library));
    auto* factory = library_->factory_as<clap_plugin_factory_t>(CLAP_PLUGIN_FACTORY_ID);
    host_.plugin = factory->create_plugin(factory, &host_.host, "com.orlenby.vantrel-pro");
    ASSERT_NE(host_.plugin, nullptr);
    ASSERT_TRUE(host_.plugin->init(host_.plugin));
    host_.plugin_gui = static_cast<const clap_plugin_gui_t*>(host_.plugin->get_extension(host_.plugin, CLAP_EXT_GUI));
    ASSERT_NE(host_.plugin_gui, nullptr);
    WNDCLASSW parent_class{};
    parent_class.lpfnWndProc = parent_proc;
    parent_class.lpszClassName = L"HostEditorFrame";
    RegisterClassW(&parent_class);
    parent_ = CreateWindowExW(0, L"HostEditorFrame", L"Vantrel Pro", WS_VISIBLE, 0, 0, 1600, 1000, nullptr, nullptr,
                              nullptr, nullptr);
  }
  void TearDown() override {
    host_.plugin->destroy(host_.plugin);
    win32_shim::pump_until_idle();
    DestroyWindow(parent_);
    win32_shim::pump_until_idle();
    library_.reset();
    fake::reset();
  }

  const clap_plugin_gui_t& gui() { return *host_.plugin_gui; }
  const clap_plugin_t* plugin() { return host_.plugin; }
  bool attach() {
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_WIN32;
    window.win32 = parent_;
    return gui().set_parent(plugin(), &window);
  }
  // The page sends an invoke request as the bootstrap script would.
  void invoke(const std::shared_ptr<fake::Page>& page, std::string cmd, Json inner) {
    const Json request{{"cmd", cmd}, {"callback", 1}, {"error", 2}, {"inner", std::move(inner)}};
    const std::string text = request.dump();
    page->simulate_web_message(L"http://quor-plugin.localhost/", std::wstring(text.begin(), text.end()));
  }
  // The messages the page received so far on one channel, as JSON: the
  // scripts that hand a value to that channel's callback.
  std::vector<Json> channel_messages(const std::shared_ptr<fake::Page>& page, std::uint32_t channel) {
    std::vector<Json> out;
    const std::string callback = "runCallback(" + std::to_string(channel) + ", {";
    for (const auto& script : page->executed_scripts()) {
      const std::string text = narrow(script);
      const auto at = text.find(callback);
      if (at == std::string::npos) continue;
      const auto json_start = at + callback.size() - 1;
      const auto json_end = text.rfind('}');
      if (json_end == std::string::npos || json_end < json_start) continue;
      auto parsed = Json::parse(text.substr(json_start, json_end - json_start + 1), nullptr, false);
      if (!parsed.is_discarded() && parsed.contains("message")) out.push_back(parsed["message"]);
    }
    return out;
  }

  // Whether the plug-in's log file (its writer drains every 20 ms) has `fragment`.
  bool log_contains(std::string_view fragment) {
    const std::string text =
        product_harness::log_text_when(program_log_folder() / "Vantrel Pro Latest.log",
                                       [&](const std::string& t) { return t.find(fragment) != std::string::npos; });
    return text.find(fragment) != std::string::npos;
  }

  product_harness::ScratchHome home_{"vantrel-gui"};
  // False: the plug-in logs where it does for a user who names no log folder.
  bool log_into_program_folder_ = true;
  std::filesystem::path plugin_path_ = VANTREL_PLUGIN_PATH;
  std::optional<clap_host_tool::PluginLibrary> library_;
  TestHost host_;
  HWND parent_ = nullptr;
};

TEST_F(EditorThroughClap, TheHostDrivesTheEditorAndThePageHearsTheDevice) {
  ASSERT_TRUE(gui().is_api_supported(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  std::uint32_t width = 0, height = 0;
  ASSERT_TRUE(gui().get_size(plugin(), &width, &height));
  EXPECT_EQ(width, 1151u);
  EXPECT_EQ(height, 658u);
  ASSERT_TRUE(attach());
  ASSERT_TRUE(gui().show(plugin()));
  EXPECT_TRUE(fake::pages().empty());  // built by the host's message loop, not inside its call
  ASSERT_TRUE(win32_shim::pump_until([] { return fake::last_page() && !fake::last_page()->navigations().empty(); }));
  auto page = fake::last_page();
  EXPECT_EQ(page->navigations().back(), L"http://quor-plugin.localhost/");
  auto index = page->simulate_resource_request(L"http://quor-plugin.localhost/", L"GET", {}, {});
  win32_shim::pump_until_idle();
  ASSERT_TRUE(index->status);
  EXPECT_EQ(*index->status, 200);
  EXPECT_NE(index->body.value_or("").find("Vantrel Pro"), std::string::npos);

  invoke(page, "subscribe_device_events", {{"channel", "__CHANNEL__:7"}});
  win32_shim::pump_for(std::chrono::milliseconds(60));
  auto messages = channel_messages(page, 7);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back()["type"], "parameter");
  EXPECT_EQ(messages.back()["payload"]["values"].size(), 10u);

  // A parameter edit from the page reaches the page as a device event.
  invoke(page, "execute_device_command",
         {{"request", {{"command", {{"type", "core.param_edit.value"}, {"param_id", 3}, {"value", 0.25}}}}}});
  win32_shim::pump_until_idle();
  messages = channel_messages(page, 7);
  bool single = false;
  for (const auto& m : messages) {
    if (m["type"] == "parameter" && m["payload"]["values"].size() == 1 && m["payload"]["values"][0]["param_id"] == 3)
      single = true;
  }
  EXPECT_TRUE(single);

  ASSERT_TRUE(gui().set_size(plugin(), 1300, 700));
  ASSERT_TRUE(gui().set_scale(plugin(), 1.5));
  win32_shim::pump_until_idle();
  // At 1.5 the stored 1300 x 700 is below the scaled minimum height, so the
  // attached window is asked to grow to the logical size at the new scale.
  ASSERT_FALSE(host_.resize_requests.empty());
  EXPECT_EQ(host_.resize_requests.back(), (std::pair<std::uint32_t, std::uint32_t>{1950, 1050}));
  EXPECT_EQ(page->bounds().right - page->bounds().left, 1950);
  ASSERT_TRUE(gui().get_size(plugin(), &width, &height));
  EXPECT_EQ(width, 1950u);
  ASSERT_TRUE(gui().hide(plugin()));
  EXPECT_FALSE(page->visible());
  const auto before_hidden = channel_messages(page, 7).size();
  win32_shim::pump_for(std::chrono::milliseconds(60));
  EXPECT_EQ(channel_messages(page, 7).size(), before_hidden);  // no snapshots while hidden
  ASSERT_TRUE(gui().show(plugin()));
  EXPECT_TRUE(page->visible());
  gui().destroy(plugin());
  win32_shim::pump_until_idle();
  EXPECT_TRUE(page->closed());
}

TEST_F(EditorThroughClap, WindowApisThisBuildHasNoEditorForAreDeclinedWithoutAWarning) {
  EXPECT_FALSE(gui().is_api_supported(plugin(), CLAP_WINDOW_API_X11, false));
  EXPECT_FALSE(gui().is_api_supported(plugin(), CLAP_WINDOW_API_X11, true));
  EXPECT_FALSE(gui().is_api_supported(plugin(), CLAP_WINDOW_API_WAYLAND, false));
  EXPECT_FALSE(gui().is_api_supported(plugin(), CLAP_WINDOW_API_WAYLAND, true));
  EXPECT_FALSE(gui().is_api_supported(plugin(), CLAP_WINDOW_API_COCOA, false));
  // A pointer that names no window API is still reported, and only it.
  EXPECT_FALSE(gui().is_api_supported(plugin(), nullptr, false));
  constexpr std::string_view kWarning = "gui.is_api_supported: invalid API pointer";
  ASSERT_TRUE(log_contains(kWarning));
  const std::string text = product_harness::log_text_when(program_log_folder() / "Vantrel Pro Latest.log",
                                                          [](const std::string&) { return true; });
  std::size_t warnings = 0;
  for (auto at = text.find(kWarning); at != std::string::npos; at = text.find(kWarning, at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << text;
}

TEST_F(EditorThroughClap, ReopeningInsideTheProtectionWaitsOnceAndBuildsOneEditor) {
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(attach());
  ASSERT_TRUE(win32_shim::pump_until([] { return fake::last_page() != nullptr; }));
  const auto first = fake::last_page();  // kept to be inspected after its editor closed
  gui().destroy(plugin());
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(attach());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(win32_shim::pump_until([&] { return fake::last_page() != first; }));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  win32_shim::pump_for(std::chrono::milliseconds(50));
  const auto pages = fake::pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(pages[1]->closed());
}

// The host's thread never stalls when the editor is reopened inside the
// pause after the last destroyed web view: each GUI call and each round of
// the host's message loop returns at once, and the editor comes up when the
// pause is over.
TEST_F(EditorThroughClap, ReopeningRightAfterADestroyNeverStallsTheHostsThread) {
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(attach());
  ASSERT_TRUE(win32_shim::pump_until([] { return fake::last_page() != nullptr; }));
  for (const int gap : {0, 100, 300}) {
    const auto previous = fake::last_page();
    gui().destroy(plugin());
    std::this_thread::sleep_for(std::chrono::milliseconds(gap));  // the host idles
    Clock::duration longest{};
    const auto timed = [&](const auto& call) {
      const auto start = Clock::now();
      call();
      longest = std::max(longest, Clock::now() - start);
    };
    bool reopened = false;
    timed([&] { reopened = gui().create(plugin(), CLAP_WINDOW_API_WIN32, false) && attach() && gui().show(plugin()); });
    ASSERT_TRUE(reopened) << gap;
    const auto since = Clock::now();
    std::shared_ptr<fake::Page> page;
    while (Clock::now() - since < std::chrono::seconds(10)) {
      timed([] { win32_shim::pump_until_idle(); });
      page = fake::last_page();
      if (page && page != previous && !page->navigations().empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("reopened %d ms after a destroy: the longest host call or loop round took %lld ms\n", gap,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_LT(longest, std::chrono::milliseconds(250)) << gap;
    ASSERT_TRUE(page && page != previous) << gap;
    EXPECT_FALSE(page->closed()) << gap;
    EXPECT_TRUE(previous->closed()) << gap;
  }
}

// Every editor opened and closed gives back the stand-in engine's objects
// (the controller, the web view and its page with everything it held).
// Instances opened one after another, as a host with many tracks does.
TEST_F(EditorThroughClap, OpeningAndClosingEditorsReleasesTheirWebViewObjects) {
  auto* factory = library_->factory_as<clap_plugin_factory_t>(CLAP_PLUGIN_FACTORY_ID);
  const auto open_and_close = [&] {
    const clap_plugin_t* other = factory->create_plugin(factory, &host_.host, "com.orlenby.vantrel-pro");
    ASSERT_TRUE(other != nullptr && other->init(other));
    const auto* other_gui = static_cast<const clap_plugin_gui_t*>(other->get_extension(other, CLAP_EXT_GUI));
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_WIN32;
    window.win32 = parent_;
    ASSERT_TRUE(other_gui->create(other, CLAP_WINDOW_API_WIN32, false));
    ASSERT_TRUE(other_gui->set_parent(other, &window));
    ASSERT_TRUE(other_gui->show(other));
    ASSERT_TRUE(win32_shim::pump_until([] {
      const auto page = fake::last_page();
      return page && !page->navigations().empty();
    }));
    other_gui->destroy(other);
    other->destroy(other);
    win32_shim::pump_until_idle();
  };
  for (int i = 0; i < 3; ++i) open_and_close();
  const auto objects = fake::live_objects();
  const auto bytes = ::mallinfo2().uordblks;
  constexpr int kCycles = 40;
  for (int i = 0; i < kCycles; ++i) open_and_close();
  const auto grown = static_cast<long long>(::mallinfo2().uordblks) - static_cast<long long>(bytes);
  std::printf("%d editors opened and closed: %lld engine objects and %lld heap bytes per editor kept\n", kCycles,
              static_cast<long long>(fake::live_objects() - objects) / kCycles, grown / kCycles);
  EXPECT_EQ(fake::live_objects(), objects);
  EXPECT_TRUE(fake::pages().empty());
  EXPECT_LE(fake::environments().size(), 16u);
  EXPECT_LE(fake::journal().size(), 4096u);
}

TEST_F(EditorThroughClap, AReparentBeforeTheFirstBuildLeavesTheEditorInTheLastParent) {
  HWND first =
      CreateWindowExW(0, L"HostEditorFrame", L"first", WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_WIN32;
  window.win32 = first;
  ASSERT_TRUE(gui().set_parent(plugin(), &window));
  ASSERT_TRUE(attach());  // the host moves the editor before its loop ran
  ASSERT_TRUE(gui().show(plugin()));
  win32_shim::pump_until_idle();
  ASSERT_TRUE(win32_shim::pump_until([] {
    const auto pages = fake::pages();
    return std::any_of(pages.begin(), pages.end(), [](const auto& p) { return !p->closed(); });
  }));
  win32_shim::pump_for(std::chrono::milliseconds(50));
  std::shared_ptr<fake::Page> live;
  for (const auto& page : fake::pages()) {
    if (!page->closed()) live = page;
  }
  ASSERT_TRUE(live);
  EXPECT_TRUE(IsChild(parent_, live->container()));
  EXPECT_FALSE(IsChild(first, live->container()));
  DestroyWindow(first);
  win32_shim::pump_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(live->closed());
  EXPECT_TRUE(IsChild(parent_, live->container()));
}

TEST_F(EditorThroughClap, GuiCallbacksFromAnotherThreadAreRefused) {
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  bool shown = true;
  std::thread([&] { shown = gui().show(plugin()); }).join();
  EXPECT_FALSE(shown);
  EXPECT_FALSE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, true));
}

// Editors of one process share one GUI thread: a second instance whose host
// parents its editor on another thread is refused, and the refusal reported.
TEST_F(EditorThroughClap, AnEditorParentedOnASecondGuiThreadIsRefusedAndReported) {
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(attach());
  bool created = false;
  bool attached = true;
  std::thread([&] {
    auto* factory = library_->factory_as<clap_plugin_factory_t>(CLAP_PLUGIN_FACTORY_ID);
    const clap_plugin_t* other = factory->create_plugin(factory, &host_.host, "com.orlenby.vantrel-pro");
    if (other == nullptr || !other->init(other)) return;
    const auto* other_gui = static_cast<const clap_plugin_gui_t*>(other->get_extension(other, CLAP_EXT_GUI));
    created = other_gui->create(other, CLAP_WINDOW_API_WIN32, false);
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_WIN32;
    window.win32 = parent_;
    attached = other_gui->set_parent(other, &window);
    other->destroy(other);
  }).join();
  ASSERT_TRUE(created);
  EXPECT_FALSE(attached);
  EXPECT_TRUE(log_contains("code=gui.unsupported_host_threading stage=set_parent instance="));
  EXPECT_TRUE(log_contains("reason=UnsupportedHostGuiThreadingModel"));
}

// The reply the page's invoke got: (false, value) for callback `id`,
// (true, error text) for error callback `id + 1`; none while pending.
std::optional<std::pair<bool, Json>> invoke_reply(const std::shared_ptr<fake::Page>& page, int id) {
  const std::string ok = "window.__QUOR_INTERNALS__.invoke[" + std::to_string(id) + "](";
  const std::string failed = "window.__QUOR_INTERNALS__.invoke[" + std::to_string(id + 1) + "](new Error(";
  for (const auto& script : page->executed_scripts()) {
    const std::string text = narrow(script);
    if (text.rfind(failed, 0) == 0) {
      return std::pair{true, Json::parse(text.substr(failed.size(), text.size() - failed.size() - 2))};
    }
    if (text.rfind(ok, 0) == 0) {
      return std::pair{false, Json::parse(text.substr(ok.size(), text.size() - ok.size() - 1))};
    }
  }
  return std::nullopt;
}

class EditorCommands : public EditorThroughClap {
 protected:
  std::shared_ptr<fake::Page> open() {
    EXPECT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
    EXPECT_TRUE(attach());
    EXPECT_TRUE(gui().show(plugin()));
    EXPECT_TRUE(win32_shim::pump_until([] { return fake::last_page() && !fake::last_page()->navigations().empty(); }));
    return fake::last_page();
  }
  // Invokes and pumps the loop until the page has its answer.
  std::pair<bool, Json> call(const std::shared_ptr<fake::Page>& page, std::string cmd, Json inner) {
    return call_text(page, cmd, inner.dump());
  }
  // The same with the arguments as the page wrote them (repeated members stay).
  std::pair<bool, Json> call_text(const std::shared_ptr<fake::Page>& page, const std::string& cmd,
                                  const std::string& inner_text) {
    const int id = next_id_;
    next_id_ += 2;
    const std::string text = R"({"cmd":")" + cmd + R"(","callback":)" + std::to_string(id) + R"(,"error":)" +
                             std::to_string(id + 1) + R"(,"inner":)" + inner_text + "}";
    page->simulate_web_message(L"http://quor-plugin.localhost/", std::wstring(text.begin(), text.end()));
    EXPECT_TRUE(win32_shim::pump_until([&] { return invoke_reply(page, id).has_value(); })) << cmd;
    return invoke_reply(page, id).value_or(std::pair{true, Json("no reply")});
  }
  // The editor with the browser bridge switched on in the settings; its
  // connection record goes to the scratch home's "run" folder.
  std::shared_ptr<fake::Page> open_with_bridge() {
    const auto settings = home_.path() / "Roaming" / "Orlenby" / "Vantrel Pro";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "settings.json") << R"({"enable_gui_bridge": true})";
    std::filesystem::create_directories(home_.path() / "run");
    std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (home_.path() / "run").c_str(), 1);
    auto page = open();
    ::unsetenv("XDG_RUNTIME_DIR");
    return page;
  }
  static Json device_command(Json command) { return {{"request", {{"command", std::move(command)}}}}; }
  // Sends a device command without waiting for its reply; its callback id.
  int send(const std::shared_ptr<fake::Page>& page, Json command) {
    const int id = next_id_;
    next_id_ += 2;
    const std::string text =
        Json{{"cmd", "execute_device_command"}, {"callback", id}, {"error", id + 1}, {"inner", device_command(command)}}
            .dump();
    page->simulate_web_message(L"http://quor-plugin.localhost/", std::wstring(text.begin(), text.end()));
    return id;
  }
  // A device command's reply: its result, or the error text; pumps until it came.
  std::pair<bool, Json> device_reply(const std::shared_ptr<fake::Page>& page, int id) {
    EXPECT_TRUE(win32_shim::pump_until([&] { return invoke_reply(page, id).has_value(); })) << id;
    auto [error, value] = invoke_reply(page, id).value_or(std::pair{true, Json("no reply")});
    return {error, error ? value : value["result"]};
  }
  std::pair<bool, Json> run(const std::shared_ptr<fake::Page>& page, Json command) {
    return device_reply(page, send(page, std::move(command)));
  }
  std::filesystem::path data_folder() const { return home_.path() / "Roaming" / "Orlenby" / "Vantrel Pro"; }
  std::size_t snapshots(const std::shared_ptr<fake::Page>& page, std::uint32_t channel) {
    std::size_t count = 0;
    for (const auto& m : channel_messages(page, channel)) {
      if (m["type"] == "parameter" && m["payload"]["values"].size() == 10) ++count;
    }
    return count;
  }

  int next_id_ = 10;
};

TEST_F(EditorCommands, ThePageServesTheEmbeddedArchive) {
  auto page = open();
  EXPECT_EQ(page->navigations().back(), L"http://quor-plugin.localhost/");
  auto index = page->simulate_resource_request(L"http://quor-plugin.localhost/index.html", L"GET", {}, {});
  win32_shim::pump_until_idle();
  ASSERT_TRUE(index->status);
  EXPECT_EQ(*index->status, 200);
  auto missing = page->simulate_resource_request(L"http://quor-plugin.localhost/nope.js", L"GET", {}, {});
  win32_shim::pump_until_idle();
  ASSERT_TRUE(missing->status);
  EXPECT_EQ(*missing->status, 404);
}

TEST_F(EditorCommands, EachCommandFamilyReachesTheDeviceAndAnswersExactly) {
  auto page = open();
  using Case = std::tuple<std::string, Json, bool, Json>;
  const Case cases[] = {
      {"get_plugin_info", Json::object(), false, {{"plugin_name", "Vantrel Pro"}}},
      {"execute_device_command", device_command({{"type", "vantrel.get_monitor"}}), false,
       Json::parse(R"({"ok":true,"result":{"loudness_match":true,"mode":"off"}})")},
      {"execute_device_command", device_command({{"type", "vantrel.set_monitor_mode"}, {"mode", "delta"}}), false,
       Json::parse(R"({"ok":true,"result":{"loudness_match":true,"mode":"delta"}})")},
      {"execute_device_command", device_command({{"type", "vantrel.nope"}}), true,
       "[INVALID_ARGUMENT] Unsupported Vantrel device command: vantrel.nope"},
      {"execute_device_command", device_command({{"type", "core.param_edit.begin"}, {"param_id", 3}}), false,
       Json::parse(R"({"ok":true,"result":{"ok":true}})")},
      {"execute_device_command", Json::object(), true, "Missing argument 'request'"},
      {"vantrel.notice_sequence", Json::object(), false, {{"sequence", 1}}},  // after "editor_shown"
      {"vantrel.log_gui_error", {{"code", 1}, {"message", "x"}}, true, "invalid type: integer `1`, expected a string"},
      {"vantrel.log_gui_error", {{"message", "x"}}, true, "Missing argument 'code'"},
      {"vantrel.log_gui_error", {{"code", "gui.render"}, {"message", "line\nforged"}}, false, {{"ok", true}}},
      {"vantrel.page_diagnostic", {{"event", "script_started"}}, false, {{"ok", true}}},
      {"set_gui_session_state", {{"request", {{"key", "k"}, {"value", 5}}}}, false, {{"ok", true}}},
  };
  for (const auto& [cmd, inner, is_error, expected] : cases) {
    const auto [error, value] = call(page, cmd, inner);
    EXPECT_EQ(error, is_error) << cmd << " " << inner << " -> " << value;
    EXPECT_EQ(value, expected) << cmd << " " << inner;
  }
  EXPECT_TRUE(log_contains("code=gui.render instance="));
  EXPECT_TRUE(log_contains("reason=line\\nforged"));
  const auto list = call(page, "execute_device_command", device_command({{"type", "core.param.list"}}));
  ASSERT_FALSE(list.first) << list.second;
  EXPECT_EQ(list.second["result"]["params"].size(), 10u);
}

TEST_F(EditorCommands, RequestRecordsAreReadStrictlyFromThePagesText) {
  auto page = open();
  // The typed resize commands quote their error text once more, as they always have.
  const std::tuple<std::string, std::string, Json> cases[] = {
      {"set_gui_session_state", R"({"request":{"key":"a","key":"b","value":1}})", "duplicate field `key`"},
      {"set_gui_session_state", R"({"request":{"key":"a","value":{"x":1,"x":2}}})", "duplicate field `x`"},
      {"execute_device_command",
       R"({"request":{"command":{"type":"core.param_edit.value","param_id":3,"param_id":4,"value":0.5}}})",
       "duplicate field `param_id`"},
      {"write_to_log", R"({"entry":["only the message"]})",
       "invalid length 1, expected struct WriteGuiLogRequest with 4 elements"},
      {"request_gui_resize", R"({"request":[1200,700]})",
       "\"Failed to deserialize request: invalid length 2, expected struct RequestGuiResizeRequest with 3 "
       "elements\""},
      {"begin_gui_resize_drag", R"({"request":{"dragId":1,"dragId":2,"width":1,"height":1}})",
       "\"Failed to deserialize request: duplicate field `dragId`\""},
  };
  for (const auto& [cmd, inner, expected] : cases) {
    const auto [error, value] = call_text(page, cmd, inner);
    EXPECT_TRUE(error) << cmd << " " << inner << " -> " << value;
    EXPECT_EQ(value, expected) << cmd << " " << inner;
  }
  // Full arrays are records as before; null leaves an optional field out.
  EXPECT_EQ(call_text(page, "write_to_log", R"({"entry":["message",null,null,null]})"),
            (std::pair<bool, Json>{false, {{"ok", true}}}));
}

TEST_F(EditorCommands, ASettingThatChangesTheLatencyIsHeardFromTheHostsRestart) {
  // A host that asks for the latency once activate has returned, and
  // restarts the plug-in at its request only at its next idle time, after
  // blocks went through: until then it compensates the latency it holds.
  auto page = open();
  constexpr std::uint32_t kFrames = 512;
  const auto* latency = static_cast<const clap_plugin_latency_t*>(plugin()->get_extension(plugin(), CLAP_EXT_LATENCY));
  ASSERT_NE(latency, nullptr);
  auto activate = [&] {
    return plugin()->activate(plugin(), 48000.0, kFrames, kFrames) && plugin()->start_processing(plugin());
  };
  ASSERT_TRUE(activate());
  std::uint32_t held = latency->get(plugin());
  // The impulse's peak is the latency on a linear-phase route; a
  // minimum-phase route peaks up to a sample after its rounded latency.
  std::optional<std::uint32_t> delay = product_harness::output_delay(*plugin(), kFrames);
  ASSERT_EQ(delay, held);

  const Json changes[] = {
      {{"type", "vantrel.set_oversampling"}, {"mode", "maximum"}},
      {{"type", "vantrel.set_oversampling"}, {"mode", "maximum"}, {"strict_ceiling", "hard_clip"}},
      {{"type", "vantrel.set_phase_mode"}, {"phase_mode", "minimum_phase"}},
      {{"type", "vantrel.set_oversampling"}, {"mode", "maximum"}, {"filter_order", 12}},
      {{"type", "vantrel.set_phase_mode"}, {"phase_mode", "linear_phase"}},
  };
  for (const Json& change : changes) {
    SCOPED_TRACE(change.dump());
    const int asked = host_.restart_requests;
    const auto [error, reply] = run(page, change);
    ASSERT_FALSE(error) << reply;
    EXPECT_EQ(host_.restart_requests, asked + 1);
    EXPECT_EQ(latency->get(plugin()), held);
    EXPECT_EQ(product_harness::output_delay(*plugin(), kFrames), delay) << "before the restart";

    plugin()->stop_processing(plugin());
    plugin()->deactivate(plugin());
    ASSERT_TRUE(activate());
    const std::uint32_t previous = std::exchange(held, latency->get(plugin()));
    EXPECT_NE(held, previous);
    delay = product_harness::output_delay(*plugin(), kFrames);
    ASSERT_TRUE(delay);
    EXPECT_LE(*delay - held, 1u) << "after the restart: " << *delay;
  }
  plugin()->stop_processing(plugin());
  plugin()->deactivate(plugin());
}

// Commands the page sends back to back, without waiting for replies (a fast
// double click), take effect in the order sent: the file and every later
// read keep the last change, and a listing sent behind a save carries the
// saved preset. Sent at once, the commands' file work would overlap; the
// device's own test of the same name holds that work to show that no later
// command can overtake it, and this one shows the order on the editor's road.
TEST_F(EditorCommands, CommandsSentBackToBackTakeEffectInTheOrderSent) {
  auto page = open();
  const auto data = home_.path() / "Roaming" / "Orlenby" / "Vantrel Pro";
  ASSERT_FALSE(
      call(page, "execute_device_command", device_command({{"type", "vantrel.save_user_preset"}, {"name", "mine"}}))
          .first);
  const std::string preset_id =
      Json::parse(test_support::read_text(data / "user_presets.json"))["presets"][0]["id"].get<std::string>();
  const auto send = [&](Json command) {
    const int id = next_id_;
    next_id_ += 2;
    const std::string text = Json{{"cmd", "execute_device_command"},
                                  {"callback", id},
                                  {"error", id + 1},
                                  {"inner", device_command(std::move(command))}}
                                 .dump();
    page->simulate_web_message(L"http://quor-plugin.localhost/", std::wstring(text.begin(), text.end()));
    return id;
  };
  constexpr int kBursts = 10;
  for (int burst = 0; burst < kBursts; ++burst) {
    const std::string label = "burst " + std::to_string(burst);
    // The last rate differs from the three before it (the rates are 30 and 60).
    const auto rate = [&](int i) { return (i == 4) == (burst % 2 == 0) ? 30 : 60; };
    const auto name = [&](int i) { return "name " + std::to_string(burst) + "." + std::to_string(i); };
    const std::string saved = "saved " + std::to_string(burst);
    std::vector<int> ids;
    for (int i = 1; i <= 4; ++i) ids.push_back(send({{"type", "vantrel.set_frame_rate"}, {"frame_rate", rate(i)}}));
    for (int i = 1; i <= 4; ++i)
      ids.push_back(send({{"type", "vantrel.rename_user_preset"}, {"preset_id", preset_id}, {"name", name(i)}}));
    ids.push_back(send({{"type", "vantrel.save_user_preset"}, {"name", saved}}));
    const int listing = send({{"type", "vantrel.list_presets"}});
    const int reading = send({{"type", "vantrel.get_frame_rate"}});
    ids.insert(ids.end(), {listing, reading});
    // Every reply came back, and each is a success (no error callback ran).
    const auto replied = [&] {
      std::size_t count = 0;
      for (const auto& script : page->executed_scripts()) {
        for (const int id : ids) {
          for (const int callback : {id, id + 1}) {
            const std::wstring start = L"window.__QUOR_INTERNALS__.invoke[" + std::to_wstring(callback) + L"](";
            if (script.starts_with(start)) count += callback == id ? 1 : ids.size() + 1;
          }
        }
      }
      return count;
    };
    ASSERT_TRUE(win32_shim::pump_until([&] { return replied() >= ids.size(); })) << label;
    ASSERT_EQ(replied(), ids.size()) << label << ": an error reply";
    EXPECT_EQ(invoke_reply(page, reading)->second, (Json{{"ok", true}, {"result", rate(4)}})) << label;
    EXPECT_EQ(Json::parse(test_support::read_text(data / "settings.json"))["frame_rate"], rate(4)) << label;
    EXPECT_EQ(Json::parse(test_support::read_text(data / "user_presets.json"))["presets"][0]["name"], name(4)) << label;
    EXPECT_NE(invoke_reply(page, listing)->second.dump().find(saved), std::string::npos) << label;
  }
}

// The advisory lock another process holds on one of the user's files
// ("." + name + ".lock" beside it), for as long as it lives or until let go.
class HeldFileLock {
 public:
  explicit HeldFileLock(const std::filesystem::path& file)
      : path_(file.parent_path() / ("." + file.filename().string() + ".lock")) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0) << path_;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path_;
  }
  ~HeldFileLock() { let_go(); }
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;
  void let_go() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Whether a job of this process has the lock file open beside ours: it is
  // then waiting for the lock.
  bool awaited() const {
    int opened = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec) == path_) ++opened;
    }
    return opened > 1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Whether every member `expected` names has its value in `actual` (objects recursively).
bool has_members(const Json& actual, const Json& expected) {
  if (!expected.is_object()) return actual == expected;
  if (!actual.is_object()) return false;
  return std::ranges::all_of(expected.items(), [&](const auto& member) {
    return actual.contains(member.key()) && has_members(actual[member.key()], member.value());
  });
}

// Two commands sent back to back while the first one's file work is held by
// another process's lock on the file: the second, of another family, is
// neither answered nor in effect before the first is, so the order sent is
// what the device, the files and the replies show, for every family pair.
TEST_F(EditorCommands, ACommandWaitsForTheFileWorkOfTheCommandSentBeforeIt) {
  auto page = open();
  const auto preset = [&](const std::string& name) {
    const auto saved = run(page, {{"type", "vantrel.save_user_preset"}, {"name", name}});
    EXPECT_FALSE(saved.first) << saved.second;
    return saved.second["active"]["preset_id"].get<std::string>();
  };
  const std::string overwritten = preset("overwritten");
  const std::string deleted = preset("deleted");
  ASSERT_FALSE(run(page, {{"type", "vantrel.apply_preset"}, {"preset_id", "initial-state"}}).first);
  const Json gentle = {{"active", {{"preset_id", "mastering-gentle"}, {"dirty", false}}}};
  struct Case {
    std::string label;
    std::string file;  // whose lock holds the first command
    Json first;
    Json second;
    bool second_fails;
    Json second_reply;  // members the second reply has
    Json active;        // members of the active preset afterwards
  };
  const Case cases[] = {
      {"save, then apply a factory preset",
       "user_presets.json",
       {{"type", "vantrel.save_user_preset"}, {"name", "X"}},
       {{"type", "vantrel.apply_preset"}, {"preset_id", "mastering-gentle"}},
       false,
       gentle,
       {{"preset_id", "mastering-gentle"}, {"dirty", false}}},
      {"overwrite, then apply",
       "user_presets.json",
       {{"type", "vantrel.overwrite_user_preset"}, {"preset_id", overwritten}},
       {{"type", "vantrel.apply_preset"}, {"preset_id", "mastering-gentle"}},
       false,
       gentle,
       {{"preset_id", "mastering-gentle"}, {"dirty", false}}},
      {"delete, then apply it",
       "user_presets.json",
       {{"type", "vantrel.delete_user_preset"}, {"preset_id", deleted}},
       {{"type", "vantrel.apply_preset"}, {"preset_id", deleted}},
       true,
       "[INVALID_ARGUMENT] Unknown preset id: " + deleted,
       {{"preset_id", "mastering-gentle"}}},
      {"set the meter scale, then read it",
       "settings.json",
       {{"type", "vantrel.set_meter_scale"}, {"meter_scale", "lufs"}},
       {{"type", "vantrel.get_meter_scale"}},
       false,
       "lufs",
       {{"preset_id", "mastering-gentle"}}},
      {"set loudness match, then the monitor mode",
       "settings.json",
       {{"type", "vantrel.set_monitor_loudness_match"}, {"enabled", false}},
       {{"type", "vantrel.set_monitor_mode"}, {"mode", "delta"}},
       false,
       {{"mode", "delta"}, {"loudness_match", false}},
       {{"preset_id", "mastering-gentle"}}},
  };
  for (const Case& c : cases) {
    HeldFileLock lock(data_folder() / c.file);
    const int first = send(page, c.first);
    const int second = send(page, c.second);
    win32_shim::pump_until_idle();
    EXPECT_FALSE(invoke_reply(page, second).has_value()) << c.label << ": answered before the command sent first";
    lock.let_go();
    const auto first_reply = device_reply(page, first);
    EXPECT_FALSE(first_reply.first) << c.label << ": " << first_reply.second;
    const auto second_reply = device_reply(page, second);
    EXPECT_EQ(second_reply.first, c.second_fails) << c.label << ": " << second_reply.second;
    EXPECT_TRUE(has_members(second_reply.second, c.second_reply)) << c.label << ": " << second_reply.second;
    const auto active = run(page, {{"type", "vantrel.get_active_preset"}});
    EXPECT_TRUE(has_members(active.second, c.active)) << c.label << ": " << active.second;
  }
  const Json presets = Json::parse(test_support::read_text(data_folder() / "user_presets.json"))["presets"];
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[1]["name"], "X");
}

// The editor and the plug-in closed while a command's file work waits for
// another process's lock: closing waits for neither the job nor the lock;
// the job, let go, finishes on its own once the lock is free.
TEST_F(EditorCommands, ClosingWaitsForNoJobAndNoLock) {
  auto page = open();
  HeldFileLock lock(data_folder() / "settings.json");
  const int set = send(page, {{"type", "vantrel.set_frame_rate"}, {"frame_rate", 60}});
  ASSERT_TRUE(win32_shim::pump_until([&] { return lock.awaited(); }));
  gui().destroy(plugin());
  win32_shim::pump_until_idle();
  host_.plugin->destroy(host_.plugin);
  win32_shim::pump_until_idle();
  // Still waiting for the lock: had closing waited for the job, the job would
  // have given the lock up by now and never written the file.
  EXPECT_TRUE(lock.awaited());
  EXPECT_FALSE(invoke_reply(page, set).has_value());
  lock.let_go();
  const auto settings = data_folder() / "settings.json";
  EXPECT_TRUE(win32_shim::pump_until([&] {
    return std::filesystem::exists(settings) &&
           Json::parse(test_support::read_text(settings), nullptr, false).value("frame_rate", 0) == 60;
  }));
  // TearDown's instance.
  auto* factory = library_->factory_as<clap_plugin_factory_t>(CLAP_PLUGIN_FACTORY_ID);
  host_.plugin = factory->create_plugin(factory, &host_.host, "com.orlenby.vantrel-pro");
  ASSERT_NE(host_.plugin, nullptr);
  ASSERT_TRUE(host_.plugin->init(host_.plugin));
}

// "Open product page" with an opener that does not end (as one that started
// the browser stays until the browser closes): the command is answered while
// the opener runs, and the opener is reaped once it ends. The opener (and a
// browser it starts) gets none of the host's descriptors: its standard
// streams are /dev/null, and a pipe the host left inheritable stays the host's
// alone, so nobody waiting for the pipe's end waits for the browser.
TEST_F(EditorCommands, TheProductPageIsAnsweredWhileItsOpenerRunsAndTheOpenerIsReaped) {
  const test_support::TempDir bin("vantrel-opener");
  const auto gate = bin.path() / "gate";
  const auto started = bin.path() / "started";
  int host_pipe[2];
  ASSERT_EQ(::pipe(host_pipe), 0);  // inheritable, as hosts leave some
  struct ClosePipe {
    int* fds;
    ~ClosePipe() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } close_pipe{host_pipe};
  // The opener says its process id, where its standard streams lead and
  // whether it holds the host's pipe, then waits until the gate is made.
  const std::string fds = "/proc/$$/fd/";
  test_support::write_text(
      bin / "xdg-open", "#!/bin/sh\necho \"$$ $(readlink " + fds + "0) $(readlink " + fds + "1) $(readlink " + fds +
                            "2) $([ -e " + fds + std::to_string(host_pipe[1]) + " ] && echo holds || echo free)\" > '" +
                            started.string() + ".tmp'\nmv '" + started.string() + ".tmp' '" + started.string() +
                            "'\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done\nexit 0\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.path().string() + ":" + path_before).c_str(), 1);
  // Whatever happens, the opener is let go before the test ends.
  struct Release {
    std::filesystem::path gate;
    ~Release() { test_support::write_text(gate, ""); }
  } release{gate};
  auto page = open();
  const int opened = send(page, {{"type", "vantrel.open_product_page"}});
  ASSERT_TRUE(win32_shim::pump_until([&] { return std::filesystem::exists(started); }));
  std::istringstream said(test_support::read_text(started));
  pid_t opener = 0;
  std::string in, out, err, pipe;
  said >> opener >> in >> out >> err >> pipe;
  EXPECT_EQ(in + " " + out + " " + err, "/dev/null /dev/null /dev/null");
  EXPECT_EQ(pipe, "free");
  const auto reply = device_reply(page, opened);
  ::setenv("PATH", path_before.c_str(), 1);
  EXPECT_FALSE(reply.first) << reply.second;
  // The opener still runs: it was not waited for.
  const auto proc = std::filesystem::path("/proc") / std::to_string(opener);
  EXPECT_TRUE(std::filesystem::exists(proc));
  { Release let_go{gate}; }
  // Once it ends nobody leaves it a zombie.
  EXPECT_TRUE(win32_shim::pump_until([&] { return !std::filesystem::exists(proc); }));
}

// A monitor mode the page sent before the editor was hidden, still waiting
// behind a file job, does not outlast the release of the monitor.
TEST_F(EditorCommands, AMonitorModeSentBeforeHidingDoesNotOutlastTheRelease) {
  auto page = open();
  HeldFileLock lock(data_folder() / "settings.json");
  const int held = send(page, {{"type", "vantrel.set_monitor_loudness_match"}, {"enabled", true}});
  const int delta = send(page, {{"type", "vantrel.set_monitor_mode"}, {"mode", "delta"}});
  win32_shim::pump_until_idle();
  ASSERT_TRUE(gui().hide(plugin()));
  lock.let_go();
  EXPECT_FALSE(device_reply(page, held).first);
  EXPECT_FALSE(device_reply(page, delta).first);
  win32_shim::pump_until_idle();
  EXPECT_EQ(run(page, {{"type", "vantrel.get_monitor"}}).second, (Json{{"loudness_match", true}, {"mode", "off"}}));
}

// A browser page that sends a setting and a preset save while another
// process holds the settings lock, then goes away: both commands still take
// effect in the order sent, the save with the active preset it makes.
TEST_F(EditorCommands, CommandsSentBeforeTheBrowserWentAwayAllTakeEffect) {
  auto page = open_with_bridge();
  std::string url;
  for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "run" / "orlenby_gui_bridge")) {
    std::ifstream file(entry.path());
    url = Json::parse(file).at("url").get<std::string>();
  }
  ASSERT_FALSE(url.empty());
  const auto log = program_log_folder() / "Vantrel Pro Latest.log";
  const auto count = [&](const std::string& text, std::string_view line) {
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
  };
  const auto closes = [&] { return count(test_support::read_text(log), "GUI browser connection closed"); };
  const auto drops = [&] { return count(test_support::read_text(log), "GUI browser connection dropped"); };
  const std::size_t closes_before = closes();
  const std::size_t drops_before = drops();
  {
    HeldFileLock lock(data_folder() / "settings.json");
    {
      bridge_test::WsClient browser(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
      browser.send_upgrade(url.substr(url.find('/', std::string_view("ws://").size())));
      ASSERT_TRUE(win32_shim::pump_until([&] {
        browser.pump();
        return browser.take_http_response().has_value();
      }));
      browser.send_text(
          R"({"id":1,"command":"execute_device_command","args":{"request":{"command":{"type":"vantrel.set_meter_scale","meter_scale":"lufs"}}}})");
      browser.send_text(
          R"({"id":2,"command":"execute_device_command","args":{"request":{"command":{"type":"vantrel.save_user_preset","name":"kept"}}}})");
      ASSERT_TRUE(win32_shim::pump_until([&] { return lock.awaited(); }));
    }
    // The bridge has seen the browser go (its log writer drains on its own
    // thread): a browser that leaves, as on a reload, is no failure.
    ASSERT_TRUE(win32_shim::pump_until([&] { return closes() > closes_before; }));
    EXPECT_EQ(drops(), drops_before);
    win32_shim::pump_until_idle();
  }
  const auto presets = data_folder() / "user_presets.json";
  EXPECT_TRUE(win32_shim::pump_until([&] {
    return std::filesystem::exists(presets) && test_support::read_text(presets).find("\"kept\"") != std::string::npos;
  }));
  // Asked after the save, the answer comes after it.
  const auto active = run(page, {{"type", "vantrel.get_active_preset"}});
  EXPECT_EQ(active.second.value("name", ""), "kept") << active.second;
  EXPECT_EQ(Json::parse(test_support::read_text(data_folder() / "settings.json"))["meter_scale"], "lufs");
}

// A second instance of the plug-in in the same process, with its editor open
// in a window of its own.
class SecondInstance {
 public:
  SecondInstance(clap_host_tool::PluginLibrary& library, TestHost& host) {
    auto* factory = library.factory_as<clap_plugin_factory_t>(CLAP_PLUGIN_FACTORY_ID);
    plugin_ = factory->create_plugin(factory, &host.host, "com.orlenby.vantrel-pro");
    EXPECT_NE(plugin_, nullptr);
    if (plugin_ == nullptr) return;
    EXPECT_TRUE(plugin_->init(plugin_));
    gui_ = static_cast<const clap_plugin_gui_t*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
    window_ = CreateWindowExW(0, L"HostEditorFrame", L"Vantrel Pro 2", WS_VISIBLE, 0, 0, 1600, 1000, nullptr, nullptr,
                              nullptr, nullptr);
    const auto before = fake::last_page();
    EXPECT_TRUE(gui_->create(plugin_, CLAP_WINDOW_API_WIN32, false));
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_WIN32;
    window.win32 = window_;
    EXPECT_TRUE(gui_->set_parent(plugin_, &window));
    EXPECT_TRUE(gui_->show(plugin_));
    EXPECT_TRUE(win32_shim::pump_until(
        [&] { return fake::last_page() && fake::last_page() != before && !fake::last_page()->navigations().empty(); }));
    page_ = fake::last_page();
  }
  ~SecondInstance() {
    if (plugin_ == nullptr) return;
    gui_->destroy(plugin_);
    plugin_->destroy(plugin_);
    win32_shim::pump_until_idle();
    DestroyWindow(window_);
    win32_shim::pump_until_idle();
  }
  SecondInstance(const SecondInstance&) = delete;
  SecondInstance& operator=(const SecondInstance&) = delete;
  const std::shared_ptr<fake::Page>& page() const { return page_; }

 private:
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_gui_t* gui_ = nullptr;
  HWND window_ = nullptr;
  std::shared_ptr<fake::Page> page_;
};

// What an instance shows as active or set follows the files, whichever
// instance changed them: a deleted active preset is no longer active (the
// default preset is, the sound unchanged), in the instance that deleted it
// and in another one open then; a renamed one shows its new name there and
// can be overwritten there; one overwritten elsewhere with another sound
// shows as changed; a preset deleted elsewhere cannot be applied; a meter
// scale set in one instance is the other's too.
TEST_F(EditorCommands, WhatAnInstanceShowsFollowsTheFilesWhoeverChangedThem) {
  auto a = open();
  SecondInstance other(*library_, host_);
  const auto b = other.page();
  ASSERT_NE(a, b);
  const auto save = [&](const std::shared_ptr<fake::Page>& page, const std::string& name) {
    const auto saved = run(page, {{"type", "vantrel.save_user_preset"}, {"name", name}});
    EXPECT_FALSE(saved.first) << saved.second;
    return saved.second["active"]["preset_id"].get<std::string>();
  };
  const Json fallen_back = {{"preset_id", "initial-state"}, {"name", "Default Preset"}};

  // Deleted where it is active.
  const std::string own = save(a, "own");
  const auto deleted_here = run(a, {{"type", "vantrel.delete_user_preset"}, {"preset_id", own}});
  EXPECT_TRUE(has_members(deleted_here.second, {{"active", fallen_back}})) << deleted_here.second["active"];
  EXPECT_TRUE(has_members(run(a, {{"type", "vantrel.get_active_preset"}}).second, fallen_back));

  // Deleted in another instance.
  const std::string shared = save(b, "shared");
  ASSERT_FALSE(run(a, {{"type", "vantrel.delete_user_preset"}, {"preset_id", shared}}).first);
  const auto after_delete = run(b, {{"type", "vantrel.get_active_preset"}});
  EXPECT_TRUE(has_members(after_delete.second, fallen_back)) << after_delete.second;

  // Renamed in another instance, then overwritten where it is active.
  const std::string renamed = save(b, "before");
  ASSERT_FALSE(run(a, {{"type", "vantrel.rename_user_preset"}, {"preset_id", renamed}, {"name", "after"}}).first);
  const auto after_rename = run(b, {{"type", "vantrel.get_active_preset"}});
  EXPECT_TRUE(has_members(after_rename.second, {{"preset_id", renamed}, {"name", "after"}})) << after_rename.second;
  const auto overwrite = run(b, {{"type", "vantrel.overwrite_user_preset"}, {"preset_id", renamed}});
  EXPECT_FALSE(overwrite.first) << overwrite.second;

  // Overwritten in another instance with another sound: no longer this sound.
  ASSERT_FALSE(run(a, {{"type", "vantrel.apply_preset"}, {"preset_id", "mastering-gentle"}}).first);
  ASSERT_FALSE(run(a, {{"type", "vantrel.overwrite_user_preset"}, {"preset_id", renamed}}).first);
  const auto after_overwrite = run(b, {{"type", "vantrel.get_active_preset"}});
  EXPECT_TRUE(has_members(after_overwrite.second, {{"preset_id", renamed}, {"dirty", true}})) << after_overwrite.second;

  // Listed in one instance, deleted in the other, then applied in the first.
  const std::string listed = save(a, "listed");
  ASSERT_FALSE(run(b, {{"type", "vantrel.list_presets"}}).first);
  ASSERT_FALSE(run(a, {{"type", "vantrel.delete_user_preset"}, {"preset_id", listed}}).first);
  EXPECT_EQ(run(b, {{"type", "vantrel.apply_preset"}, {"preset_id", listed}}),
            (std::pair<bool, Json>{true, "[INVALID_ARGUMENT] Unknown preset id: " + listed}));

  // The meter scale.
  ASSERT_EQ(run(b, {{"type", "vantrel.get_meter_scale"}}).second, "dbfs");
  ASSERT_FALSE(run(a, {{"type", "vantrel.set_meter_scale"}, {"meter_scale", "lufs"}}).first);
  EXPECT_EQ(run(b, {{"type", "vantrel.get_meter_scale"}}).second, "lufs");
}

// The user's files as saves leave them, with the process's umask at 000 (the
// widest): the data folders are the user's alone, a new file is 0600 and a
// file's own mode is kept; temporaries left by killed saves, with names a
// reused process id would pick again, neither fail a save nor stay behind,
// and the user's own files with names like theirs stay as they are.
TEST_F(EditorCommands, SavesKeepModesAndLeaveOnlyTheDataFilesAndTheirLocks) {
  const mode_t umask_before = ::umask(0);
  auto page = open();
  const auto save_preset = [&](const std::string& name) {
    return call(page, "execute_device_command", device_command({{"type", "vantrel.save_user_preset"}, {"name", name}}));
  };
  const auto set_language = [&](const std::string& language) {
    return call(page, "execute_device_command",
                device_command({{"type", "vantrel.set_language_settings"}, {"language", language}}));
  };
  const auto mode_of = [](const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  const auto roaming = home_.path() / "Roaming";
  const auto data = roaming / "Orlenby" / "Vantrel Pro";
  ASSERT_FALSE(save_preset("first").first);
  // The product's folders; APPDATA itself is the system's.
  for (const auto& folder : {roaming / "Orlenby", data}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(data / "user_presets.json"), 0600u);

  // Leftovers of killed saves: every name this process's id gives, and one
  // of another scheme.
  for (const std::string file : {"user_presets.json", "settings.json"}) {
    for (int n = 0; n < 200; ++n)
      test_support::write_text(data / ("." + file + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)),
                               "x");
    test_support::write_text(data / ("." + file + ".tmp-Xq3ZpA"), "x");
  }
  // The user's own files with names like those: not leftovers of a save.
  const std::set<std::string> users = {".user_presets.json.tmp-my notes.txt",
                                       ".settings.json.tmp-backup of my settings.json", ".user_presets.json.tmp-",
                                       ".settings.json.tmp-1234567", ".user_presets.json.tmp-12-"};
  for (const auto& name : users) test_support::write_text(data / name, "mine");
  ::chmod((data / "user_presets.json").c_str(), 0640);
  for (int i = 0; i < 3; ++i) {
    const auto saved = save_preset("again-" + std::to_string(i));
    EXPECT_FALSE(saved.first) << saved.second;
    const auto changed = set_language(i % 2 ? "fr" : "de");
    EXPECT_FALSE(changed.first) << changed.second;
  }
  ::umask(umask_before);
  EXPECT_EQ(mode_of(data / "user_presets.json"), 0640u);
  EXPECT_EQ(mode_of(data / "settings.json"), 0600u);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data)) names.insert(entry.path().filename().string());
  std::set<std::string> expected = {"settings.json", "user_presets.json", ".settings.json.lock",
                                    ".user_presets.json.lock"};
  expected.insert(users.begin(), users.end());
  EXPECT_EQ(names, expected);
  for (const auto& name : users) EXPECT_EQ(test_support::read_text(data / name), "mine") << name;
  EXPECT_EQ(Json::parse(test_support::read_text(data / "settings.json"))["language"], "de");
}

// A settings file that is a link the user made: a save writes through it in
// place, and creates, renames or sets aside nothing outside the data folder.
// A link to nothing (its target offline, say) names a file that cannot be
// read: the save fails and the link stays.
TEST_F(EditorCommands, ALinkedSettingsFileChangesNothingBesideItsTarget) {
  auto page = open();
  const auto data = home_.path() / "Roaming" / "Orlenby" / "Vantrel Pro";
  std::filesystem::create_directories(data);
  const test_support::TempDir elsewhere("vantrel-elsewhere");
  enum class Target { Good, Damaged, Missing };
  for (const Target target : {Target::Good, Target::Damaged, Target::Missing}) {
    const auto linked = elsewhere / "mine.json";
    const std::string before = target == Target::Good ? R"({"schema_version":5})" : "{ damaged";
    if (target != Target::Missing) {
      test_support::write_text(linked, before);
      ::chmod(linked.c_str(), 0640);
    }
    std::filesystem::create_symlink(linked, data / "settings.json");
    const std::string label = "target " + std::to_string(static_cast<int>(target));

    const auto changed = call(page, "execute_device_command",
                              device_command({{"type", "vantrel.set_language_settings"}, {"language", "fr"}}));
    ASSERT_EQ(changed.first, target == Target::Missing) << label << ": " << changed.second;
    if (target == Target::Missing) {
      EXPECT_NE(changed.second.dump().find("a symbolic link to nothing"), std::string::npos) << changed.second;
    }

    std::set<std::string> outside;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path()))
      outside.insert(entry.path().filename().string());
    std::set<std::string> set_aside;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("settings.json.corrupted-")) {
        EXPECT_TRUE(entry.is_symlink()) << label;
        set_aside.insert(name);
      }
    }
    const auto settings_status = std::filesystem::symlink_status(data / "settings.json");
    switch (target) {
      case Target::Good: {
        EXPECT_EQ(outside, std::set<std::string>{"mine.json"}) << label;
        EXPECT_TRUE(std::filesystem::is_symlink(settings_status)) << label;
        EXPECT_EQ(Json::parse(test_support::read_text(linked))["language"], "fr") << label;
        struct stat info {};
        ASSERT_EQ(::stat(linked.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u) << label;
        EXPECT_TRUE(set_aside.empty()) << label;
        break;
      }
      case Target::Damaged:
        EXPECT_EQ(outside, std::set<std::string>{"mine.json"}) << label;
        EXPECT_EQ(test_support::read_text(linked), before) << label;
        EXPECT_EQ(set_aside.size(), 1u) << label;
        EXPECT_TRUE(std::filesystem::is_regular_file(settings_status)) << label;
        break;
      case Target::Missing:
        EXPECT_TRUE(outside.empty()) << label;
        EXPECT_TRUE(std::filesystem::is_symlink(settings_status)) << label;
        EXPECT_TRUE(set_aside.empty()) << label;
        break;
    }
    for (const auto& name : set_aside) std::filesystem::remove(data / name);
    std::filesystem::remove(data / "settings.json");
    std::filesystem::remove_all(elsewhere.path());
    std::filesystem::create_directories(elsewhere.path());
  }
}

// A lock file this user may not write (left by a run as another user) does
// not block saves: it is locked through a descriptor opened for reading. Run
// as root, the writer drops to "nobody" first, so the root-owned 0444 lock
// files are as foreign to it as another user's; run as anyone else, its own
// 0444 lock files refuse it writing just the same.
constexpr std::string_view kLockedOutHomeVariable = "VANTREL_TEST_LOCKED_OUT_HOME";
constexpr std::string_view kLockedOutPluginVariable = "VANTREL_TEST_LOCKED_OUT_PLUGIN";
constexpr uid_t kNobody = 65534;

class LockedOutWriter : public EditorCommands {
 protected:
  void SetUp() override {
    const char* shared = std::getenv(kLockedOutHomeVariable.data());
    const char* plugin = std::getenv(kLockedOutPluginVariable.data());
    if (shared == nullptr || plugin == nullptr) GTEST_SKIP() << "started by LockFilesOfAnotherUser";
    shared_ = shared;
    plugin_path_ = plugin;
    if (::geteuid() == 0) {
      ASSERT_EQ(::setgroups(0, nullptr), 0);
      ASSERT_EQ(::setresgid(kNobody, kNobody, kNobody), 0);
      ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
    }
    ::setenv("HOME", shared_.c_str(), 1);
    ::setenv("APPDATA", (shared_ / "Roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (shared_ / "Local").c_str(), 1);
    EditorCommands::SetUp();
  }
  void TearDown() override {
    if (!shared_.empty()) EditorCommands::TearDown();
  }

  std::filesystem::path shared_;
};

TEST_F(LockedOutWriter, SavesAPresetAndASetting) {
  auto page = open();
  const auto saved =
      call(page, "execute_device_command", device_command({{"type", "vantrel.save_user_preset"}, {"name", "mine"}}));
  EXPECT_FALSE(saved.first) << saved.second;
  const auto changed = call(page, "execute_device_command",
                            device_command({{"type", "vantrel.set_language_settings"}, {"language", "fr"}}));
  EXPECT_FALSE(changed.first) << changed.second;
}

// The folder of a LockedOutWriter run: one the writer can enter wherever the
// build tree lies, with its own copy of the plug-in (and the libraries beside
// it) and its home, "home".
test_support::FolderForUser locked_out_folder(std::string_view prefix) {
  const bool root = ::geteuid() == 0;
  return test_support::FolderForUser(root ? kNobody : ::geteuid(), root ? kNobody : ::getegid(), prefix);
}

// Runs LockedOutWriter.* in a process of its own over the home in `folder`,
// as "nobody" when this program runs as root (the home is given to it first);
// `prepare` then readies the data folder. Fails when the writer does; answers
// the data folder.
template <typename Prepare>
std::filesystem::path run_locked_out_writer(const test_support::FolderForUser& folder, Prepare prepare) {
  const auto shared = folder / "home";
  const auto data = shared / "Roaming" / "Orlenby" / "Vantrel Pro";
  std::filesystem::create_directories(data);
  const auto plugin = folder.copy_in_plugin(VANTREL_PLUGIN_PATH);
  if (::geteuid() == 0) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shared))
      EXPECT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    EXPECT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
  }
  prepare(data);
  // The writer's own scratch folders go inside its home, removed with it.
  expect_this_program_passes("LockedOutWriter.*", folder / "writer.txt",
                             {{std::string(kLockedOutHomeVariable), shared.string()},
                              {std::string(kLockedOutPluginVariable), plugin.string()},
                              {"TMPDIR", shared.string()}});
  return data;
}

TEST(LockFilesOfAnotherUser, DoNotBlockSaves) {
  if (std::getenv(kLockedOutHomeVariable.data()) != nullptr) GTEST_SKIP() << "the writer process";
  const auto folder = locked_out_folder("vantrel-locked-out");
  const auto data = run_locked_out_writer(folder, [](const std::filesystem::path& given) {
    // Made after the folder was given away: root's, or this user's, 0444.
    for (const std::string name : {".user_presets.json.lock", ".settings.json.lock"}) {
      test_support::write_text(given / name, "");
      ASSERT_EQ(::chmod((given / name).c_str(), 0444), 0);
    }
  });
  EXPECT_EQ(Json::parse(test_support::read_text(data / "user_presets.json"))["presets"][0]["name"], "mine");
  EXPECT_EQ(Json::parse(test_support::read_text(data / "settings.json"))["language"], "fr");
}

// A data folder the user made write-only: it cannot be opened to sync it
// after a save's rename, yet the new file is in place, so the save is
// answered as done (an answered failure would have the user save again and
// find the preset twice).
TEST(AWriteOnlyDataFolder, SavesAreAnsweredAsDone) {
  if (std::getenv(kLockedOutHomeVariable.data()) != nullptr) GTEST_SKIP() << "the writer process";
  const auto folder = locked_out_folder("vantrel-write-only");
  const auto data = run_locked_out_writer(
      folder, [](const std::filesystem::path& given) { ASSERT_EQ(::chmod(given.c_str(), 0300), 0); });
  ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  const Json presets = Json::parse(test_support::read_text(data / "user_presets.json"))["presets"];
  ASSERT_EQ(presets.size(), 1u) << presets;
  EXPECT_EQ(presets[0]["name"], "mine");
  EXPECT_EQ(Json::parse(test_support::read_text(data / "settings.json"))["language"], "fr");
}

// Every folder the product makes for itself, with the process's umask at 000
// (the widest), is its user's alone: the data, log, support, help, web-view
// and bridge folders and every missing folder above them. A process of its
// own (started by the test after this one) logs where a user who names no log
// folder has it, and checks before its scratch folders go.
constexpr std::string_view kPrivateFoldersVariable = "VANTREL_TEST_PRIVATE_FOLDERS";

class PrivateFoldersProcess : public EditorCommands {
 protected:
  void SetUp() override {
    if (std::getenv(kPrivateFoldersVariable.data()) == nullptr) GTEST_SKIP() << "started by ProductFolders";
    ::umask(0);
    log_into_program_folder_ = false;
    for (const char* name : {"JELT_LOG_DIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) ::unsetenv(name);
    started_ = true;
    EditorCommands::SetUp();
  }
  void TearDown() override {
    if (started_) EditorCommands::TearDown();
  }

  bool started_ = false;
};

TEST_F(PrivateFoldersProcess, EveryFolderTheProductMakesIsOwnerOnly) {
  const StandInFileManager file_manager;
  auto page = open();
  for (const Json& command :
       {Json{{"type", "vantrel.set_language_settings"}, {"language", "fr"}},
        Json{{"type", "vantrel.save_user_preset"}, {"name", "mine"}}, Json{{"type", "vantrel.generate_support_file"}},
        Json{{"type", "vantrel.open_help_document"}, {"locale", "en"}}}) {
    const auto [error, value] = call(page, "execute_device_command", device_command(command));
    EXPECT_FALSE(error) << command << " -> " << value;
    EXPECT_EQ(value["ok"], true) << command << " -> " << value;
  }
  // The bridge switched on and the editor opened again: its connection record.
  const auto settings = home_.path() / "Roaming" / "Orlenby" / "Vantrel Pro" / "settings.json";
  Json record = Json::parse(test_support::read_text(settings));
  record["enable_gui_bridge"] = true;
  test_support::write_text(settings, record.dump());
  gui().destroy(plugin());
  win32_shim::pump_until_idle();
  const std::size_t before = fake::pages().size();
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(attach());
  ASSERT_TRUE(gui().show(plugin()));
  ASSERT_TRUE(win32_shim::pump_until([&] { return fake::pages().size() > before; }));
  const auto log = home_.path() / "Local" / "Orlenby" / "Logs" / "Vantrel Pro" / "Vantrel Pro Latest.log";
  EXPECT_FALSE(product_harness::log_text_when(log, [](const std::string& text) { return !text.empty(); }).empty());

  // Everything under the temporary folder is this test's or the product's.
  const std::filesystem::path scratch = std::getenv(kPrivateFoldersVariable.data());
  std::vector<std::string> folders;
  std::string wider;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    const std::string relative = entry.path().lexically_relative(scratch).string();
    folders.push_back(relative);
    std::ostringstream mode;
    mode << std::oct << (info.st_mode & 07777);
    if ((info.st_mode & 07777) != 0700) wider += relative + " " + mode.str() + "\n";
  }
  EXPECT_TRUE(wider.empty()) << wider;
  // The bridge's folder in the shared temporary folder carries the user's id.
  for (const std::string& made : std::vector<std::string>{
           "/Local/Orlenby/Vantrel Pro/Support", "/Local/Orlenby/Logs/Vantrel Pro", "/Roaming/Orlenby/Vantrel Pro",
           "/Roaming/orlenby/vantrel-pro/data/webview", "/.cache/Orlenby/Vantrel Pro/help",
           "orlenby_gui_bridge-" + std::to_string(::geteuid())}) {
    EXPECT_TRUE(std::ranges::any_of(folders, [&](const std::string& f) { return f.ends_with(made); }))
        << made << " was not made";
  }
}

TEST(ProductFolders, AreOwnerOnlyWhateverTheUmask) {
  if (std::getenv(kPrivateFoldersVariable.data()) != nullptr) GTEST_SKIP() << "the process that makes them";
  const test_support::TempDir scratch("vantrel-private-folders");
  expect_this_program_passes(
      "PrivateFoldersProcess.*", scratch / "output.txt",
      {{"TMPDIR", scratch.path().string()}, {std::string(kPrivateFoldersVariable), scratch.path().string()}});
}

// The guide of another version, extracted by an earlier run, goes when this
// version's guide is extracted; one a running instance of its version holds
// (its shared lock, as that instance keeps while it lives) stays, and so do
// another user's folder, a link under such a name with what it points to,
// and a folder that is no guide's.
TEST_F(EditorCommands, OpeningTheGuideRemovesTheGuidesOfOtherVersionsNoOneHolds) {
  const StandInFileManager file_manager;
  const test_support::TempDir runtime("vantrel-help-versions");
  const auto help = runtime.path() / "Orlenby" / "Vantrel Pro" / "help";
  const auto outside = runtime.path() / "outside";
  test_support::write_text(outside / "kept.html", "kept");
  struct Planted {
    const char* what;
    std::string name;
    bool stays;
  };
  const std::vector<Planted> planted = {
      {"an earlier version's", "0123456789abcdef", false},
      {"a version a running instance holds", "fedcba9876543210", true},
      {"another user's", "1111111111111111", true},
      {"a link", "2222222222222222", true},
      {"no guide's", "notes", true},
  };
  for (const Planted& p : planted) {
    if (p.name == "2222222222222222") {
      std::filesystem::create_directories(help);
      std::filesystem::create_directory_symlink(outside, help / p.name);
    } else {
      test_support::write_text(help / p.name / "en.html", "an older guide");
    }
  }
  const bool root = ::geteuid() == 0;
  if (root) {
    EXPECT_EQ(::chown((help / "1111111111111111").c_str(), 65534, 65534), 0);
  }
  const int held = ::open((help / "fedcba9876543210").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);

  auto page = open();
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto [error, value] =
      call(page, "execute_device_command", device_command({{"type", "vantrel.open_help_document"}, {"locale", "en"}}));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(error) << value;
  for (const Planted& p : planted) {
    if (p.name == "1111111111111111" && !root) continue;
    struct stat info {};
    EXPECT_EQ(::lstat((help / p.name).c_str(), &info) == 0, p.stays) << p.what;
  }
  EXPECT_EQ(test_support::read_text(outside / "kept.html"), "kept");
  std::size_t current = 0;
  for (const auto& entry : std::filesystem::directory_iterator(help))
    if (std::filesystem::exists(entry.path() / "en.html") &&
        test_support::read_text(entry.path() / "en.html") != "an older guide")
      ++current;
  EXPECT_EQ(current, 1u) << "this version's guide is extracted once";
  ::close(held);
}

TEST_F(EditorCommands, AFailedCreationIsReportedWithTheErrorsDebugForm) {
  fake::fail_call("CreateCoreWebView2EnvironmentWithOptions", E_ACCESSDENIED);
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(attach());
  ASSERT_TRUE(gui().show(plugin()));
  win32_shim::pump_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(log_contains("stage=create_webview"));
  EXPECT_TRUE(log_contains("reason=Message(\\\"failed to build webview\\\")"));
}

TEST_F(EditorCommands, AWebViewThatFailsAfterCreationIsReportedAndThePageHearsIt) {
  fake::fail_call("Controller.Completed", E_ACCESSDENIED);
  ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
  ASSERT_TRUE(attach());
  ASSERT_TRUE(gui().show(plugin()));
  ASSERT_TRUE(win32_shim::pump_until([] { return fake::held_completions().empty() && !fake::environments().empty(); }));
  win32_shim::pump_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(log_contains("code=gui.creation_failed stage=create_webview"));
  EXPECT_TRUE(log_contains("reason=Message(\\\"WebView2 async controller creation failed: "));
  gui().destroy(plugin());
  win32_shim::pump_until_idle();

  // The next editor's page hears the failure that nobody was listening for.
  auto page = open();
  call(page, "subscribe_backend_errors", {{"channel", "__CHANNEL__:3"}});
  const auto messages = channel_messages(page, 3);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["code"], "gui.webview_create_failed");
  EXPECT_TRUE(messages[0]["message"].get<std::string>().starts_with("WebView2 async controller creation failed: "))
      << messages[0];
}

TEST_F(EditorCommands, TheEmbeddedPageAndABrowserKeepTheirOwnSubscriptions) {
  auto page = open_with_bridge();
  call(page, "subscribe_device_events", {{"channel", "__CHANNEL__:7"}});

  std::string url;
  for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "run" / "orlenby_gui_bridge")) {
    std::ifstream file(entry.path());
    url = Json::parse(file).at("url").get<std::string>();
  }
  ASSERT_FALSE(url.empty());
  bridge_test::WsClient browser(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  browser.send_upgrade(url.substr(url.find('/', std::string_view("ws://").size())));
  std::size_t browser_messages = 0;
  bool subscribed = false;
  const auto pump_browser = [&] {
    browser.pump();
    while (auto frame = browser.take_frame()) {
      if (frame->payload.starts_with(R"({"channel":2,)")) ++browser_messages;
      if (frame->payload == R"({"id":1,"result":{"ok":true}})") subscribed = true;
    }
  };
  ASSERT_TRUE(win32_shim::pump_until([&] {
    browser.pump();
    return browser.take_http_response().has_value();
  }));
  browser.send_text(R"({"id":1,"command":"subscribe_device_events","args":{"channel":"__CHANNEL__:2"}})");
  ASSERT_TRUE(win32_shim::pump_until([&] {
    pump_browser();
    return subscribed;
  }));

  // The browser's subscription leaves the page's in place: a value changed
  // afterwards reaches both.
  const auto page_messages = [&](std::uint32_t channel) {
    return std::ranges::count_if(channel_messages(page, channel),
                                 [](const Json& m) { return m["type"] == "parameter"; });
  };
  // Waits, on a loaded machine as long as it takes, until the browser and
  // the page's channel have heard the value.
  const auto change_a_value = [&](double value, std::uint32_t channel) {
    pump_browser();
    browser_messages = 0;
    const auto before = page_messages(channel);
    call(page, "execute_device_command",
         device_command({{"type", "core.param_edit.value"}, {"param_id", 3}, {"value", value}}));
    return win32_shim::pump_until([&] {
      pump_browser();
      return browser_messages > 0 && page_messages(channel) > before;
    });
  };
  EXPECT_TRUE(change_a_value(0.25, 7));
  // A page reload subscribes again and leaves the browser's in place; the
  // page hears the value on its new channel alone.
  call(page, "subscribe_device_events", {{"channel", "__CHANNEL__:8"}});
  const auto old_channel = page_messages(7);
  EXPECT_TRUE(change_a_value(0.5, 8));
  EXPECT_EQ(page_messages(7), old_channel);
}

// With the browser bridge on, the web view still loads and runs the page: a
// page that began loading there and never renders is reported once the
// editor has been visible for 10 s (the watch's own time limit; the plug-in's
// clock is the real one), as without the bridge.
TEST_F(EditorCommands, WithTheBridgeOnAPageStalledInTheWebViewIsReported) {
  auto page = open_with_bridge();
  page->simulate_content_loading();
  EXPECT_EQ(call(page, "vantrel.page_diagnostic", {{"event", "html"}}).second, (Json{{"ok", true}}));
  const std::string report = "code=gui.page_load_timeout stage=html_started page_load=started";
  auto next_read = std::chrono::steady_clock::now();
  const auto reported = [&] {
    if (std::chrono::steady_clock::now() < next_read) return false;
    next_read += std::chrono::milliseconds(100);
    return test_support::read_text(program_log_folder() / "Vantrel Pro Latest.log").find(report) != std::string::npos;
  };
  EXPECT_TRUE(win32_shim::pump_until(reported, std::chrono::seconds(20))) << report;
}

TEST_F(EditorCommands, HidingReleasesTheMonitorAndNumbersTheEditorNotices) {
  auto page = open();
  call(page, "subscribe_device_events", {{"channel", "__CHANNEL__:5"}});
  ASSERT_FALSE(
      call(page, "execute_device_command", device_command({{"type", "vantrel.set_monitor_mode"}, {"mode", "delta"}}))
          .first);
  ASSERT_TRUE(gui().hide(plugin()));
  ASSERT_TRUE(gui().show(plugin()));
  EXPECT_EQ(call(page, "execute_device_command", device_command({{"type", "vantrel.get_monitor"}})).second,
            Json::parse(R"({"ok":true,"result":{"loudness_match":true,"mode":"off"}})"));
  EXPECT_EQ(call(page, "vantrel.notice_sequence", Json::object()).second, (Json{{"sequence", 3}}));
  std::vector<Json> notices;
  for (const auto& m : channel_messages(page, 5)) {
    if (m["type"] == "custom") notices.push_back(m["payload"]);
  }
  EXPECT_EQ(notices, (std::vector<Json>{{{"sequence", 1}, {"type", "vantrel.editor_shown.v1"}},
                                        {{"sequence", 2}, {"type", "vantrel.editor_hidden.v1"}},
                                        {{"sequence", 3}, {"type", "vantrel.editor_shown.v1"}}}));
}

// The editor's first meter frame after it shows again reads the audio since
// it showed, as an editor open all along would read the blocks since its last
// frame: a loud, clipped block played while it was hidden (and one played
// after its last frame, just before it hid) raises the held maxima but not
// the momentary peak, true peak, overs, gain reduction or clip activity.
TEST_F(EditorCommands, TheFirstMeterFrameAfterShowingReadsTheAudioSinceItShowed) {
  auto page = open();
  constexpr std::uint32_t kFrames = 256;
  ASSERT_TRUE(plugin()->activate(plugin(), 48000.0, kFrames, kFrames) && plugin()->start_processing(plugin()));
  std::int64_t steady_time = 0;
  const auto play = [&](float level, int blocks) {
    std::vector<float> in(std::size_t{kFrames} * 2 * blocks), out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = level * static_cast<float>(std::sin(0.05 * (i / 2)));
    ASSERT_EQ(product_harness::process_interleaved(*plugin(), kFrames, in, out, steady_time), CLAP_PROCESS_CONTINUE);
  };
  const auto telemetry = [&] {
    const auto [error, reply] = run(page, {{"type", "vantrel.get_telemetry"}});
    EXPECT_FALSE(error) << reply;
    return reply["telemetry"];
  };
  const auto quiet_db = 20.0 * std::log10(0.1);
  for (const bool loud_before_hiding : {false, true}) {
    SCOPED_TRACE(loud_before_hiding ? "loud before hiding" : "loud while hidden");
    play(0.1f, 4);
    (void)telemetry();
    if (loud_before_hiding) play(4.0f, 1);
    ASSERT_TRUE(gui().hide(plugin()));
    if (!loud_before_hiding) play(4.0f, 1);
    play(0.1f, 40);
    ASSERT_TRUE(gui().show(plugin()));
    play(0.1f, 1);
    const Json t = telemetry();
    ASSERT_TRUE(t.is_object()) << t;
    for (const char* side : {"input", "output"}) {
      EXPECT_LT(t[side]["peak_db"].get<double>(), quiet_db + 1.0) << side;
      EXPECT_FALSE(t[side]["over_dbfs"].get<bool>()) << side;
    }
    EXPECT_LT(t["output"]["true_peak_db"].get<double>(), quiet_db + 1.0);
    EXPECT_FALSE(t["output"]["over_true_peak"].get<bool>());
    EXPECT_EQ(t["gain_reduction"]["db"].get<double>(), 0.0);
    EXPECT_EQ(t["clip_activity"], Json::array({"none", "none"}));
    // The held maxima keep the loud block.
    EXPECT_GT(t["input"]["max_peak_db"].get<double>(), 11.0);
    EXPECT_GT(t["gain_reduction"]["max_db"].get<double>(), 1.0);
  }
  plugin()->stop_processing(plugin());
  plugin()->deactivate(plugin());
}

// Each meter frame's peaks are the largest magnitudes of the blocks since the
// last frame, wherever in a block the largest sample falls (first, last, among
// the last few a vector of four leaves over) and beside a NaN, which a peak
// never takes: the input's of what went in, the clip output's and the
// output's (the same at the defaults) of what came out.
TEST_F(EditorCommands, EveryMeterFramesPeaksAreTheLargestMagnitudesOfItsBlocks) {
  auto page = open();
  constexpr std::uint32_t kMaxFrames = 64;
  ASSERT_TRUE(plugin()->activate(plugin(), 48000.0, 1, kMaxFrames) && plugin()->start_processing(plugin()));
  std::int64_t steady_time = 0;
  std::mt19937 random(29);
  std::uniform_int_distribution<std::uint32_t> length(1, 13);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  // As the meters write a level: the floor at or below 1e-6.
  const auto db = [](float peak) { return peak > 1e-6f ? 20.0 * std::log10(static_cast<double>(peak)) : -120.0; };
  // Each poll reads the frames since the one before.
  Json seq = nullptr;
  const auto telemetry = [&] {
    const auto [error, reply] = run(page, {{"type", "vantrel.get_telemetry"}, {"after_seq", seq}});
    EXPECT_FALSE(error) << reply;
    if (reply["telemetry"].is_object()) seq = reply["telemetry"]["seq"];
    return reply["telemetry"];
  };
  (void)telemetry();
  for (int block = 0; block < 200; ++block) {
    const std::uint32_t frames = block % 50 == 49 ? kMaxFrames : length(random);
    std::vector<float> in(std::size_t{frames} * 2), out(in.size());
    for (float& x : in) x = noise(random);
    if (block % 7 == 3) in[2 * (frames / 2)] = std::nanf("");
    ASSERT_EQ(product_harness::process_interleaved(*plugin(), frames, in, out, steady_time), CLAP_PROCESS_CONTINUE);
    float in_peak = 0.0f, out_peak = 0.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (!std::isnan(in[i])) in_peak = std::max(in_peak, std::fabs(in[i]));
      out_peak = std::max(out_peak, std::fabs(out[i]));
    }
    const Json t = telemetry();
    ASSERT_TRUE(t.is_object()) << t;
    SCOPED_TRACE(::testing::Message() << "block " << block << " of " << frames);
    EXPECT_NEAR(t["input"]["peak_db"].get<double>(), db(in_peak), 1e-4);
    EXPECT_NEAR(t["output"]["peak_db"].get<double>(), db(out_peak), 1e-4);
    EXPECT_NEAR(t["clip_output"]["peak_db"].get<double>(), db(out_peak), 1e-4);
  }
  plugin()->stop_processing(plugin());
  plugin()->deactivate(plugin());
}

TEST_F(EditorCommands, SnapshotsSendWhatIsNewWhileShownAndDestroyEndsGesturesAndChannels) {
  auto page = open();
  call(page, "subscribe_device_events", {{"channel", "__CHANNEL__:9"}});
  // The new subscriber gets every value at the next tick; with nothing
  // changing, at most the keep-alive (every 64 ticks, over a second) follows
  // in the 200 ms after, where every tick used to send them all.
  ASSERT_TRUE(win32_shim::pump_until([&] { return snapshots(page, 9) > 0; }));
  const auto messages = [&] { return channel_messages(page, 9).size(); };
  const auto before = messages();
  win32_shim::pump_for(std::chrono::milliseconds(200));
  EXPECT_LE(messages() - before, 1u);
  ASSERT_TRUE(gui().hide(plugin()));
  const auto hidden_from = snapshots(page, 9);
  win32_shim::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(snapshots(page, 9), hidden_from);
  // Shown again, the ticks run again: the keep-alive comes.
  ASSERT_TRUE(gui().show(plugin()));
  EXPECT_TRUE(win32_shim::pump_until([&] { return snapshots(page, 9) > hidden_from; }));

  call(page, "execute_device_command", device_command({{"type", "core.param_edit.begin"}, {"param_id", 3}}));
  call(page, "execute_device_command", device_command({{"type", "vantrel.set_monitor_mode"}, {"mode", "bypass"}}));
  gui().destroy(plugin());
  win32_shim::pump_until_idle();
  EXPECT_TRUE(page->closed());
  const auto scripts = page->executed_scripts().size();
  win32_shim::pump_for(std::chrono::milliseconds(60));
  EXPECT_EQ(page->executed_scripts().size(), scripts);  // no snapshot timer, no channel left

  // The host hears the gesture end at the next flush; the monitor is off again.
  std::vector<std::uint16_t> kinds;
  clap_output_events_t out{&kinds, [](const clap_output_events_t* list, const clap_event_header_t* event) {
                             static_cast<std::vector<std::uint16_t>*>(list->ctx)->push_back(event->type);
                             return true;
                           }};
  clap_input_events_t in{
      nullptr, [](const clap_input_events_t*) -> std::uint32_t { return 0; },
      [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* { return nullptr; }};
  auto* params = static_cast<const clap_plugin_params_t*>(plugin()->get_extension(plugin(), CLAP_EXT_PARAMS));
  params->flush(plugin(), &in, &out);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), CLAP_EVENT_PARAM_GESTURE_END), kinds.end());
}

TEST_F(EditorCommands, TheSupportArchiveAndItsFolderArePrivate) {
  const StandInFileManager file_manager;
  auto page = open();
  const auto [error, value] =
      call(page, "execute_device_command", device_command({{"type", "vantrel.generate_support_file"}}));
  ASSERT_FALSE(error) << value;
  const auto folder = home_.path() / "Local" / "Orlenby" / "Vantrel Pro" / "Support";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "Vantrel Pro Support.zip").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// What stands at or in the Support folder: a link in place of the folder is
// refused and leads nowhere (its target keeps all it holds); a folder under
// the archive's name is cleared as any other entry of the folder.
TEST_F(EditorCommands, ALinkedSupportFolderIsRefusedAndAFolderNamedLikeTheArchiveCleared) {
  const StandInFileManager file_manager;
  const auto product = home_.path() / "Local" / "Orlenby" / "Vantrel Pro";
  const auto support = product / "Support";
  const auto archive = support / "Vantrel Pro Support.zip";
  const test_support::TempDir elsewhere("vantrel-elsewhere");
  test_support::write_text(elsewhere / "mine.txt", "mine");
  test_support::write_text(elsewhere.path() / "sub" / "deep.txt", "deep");
  std::filesystem::create_directories(product);
  std::filesystem::create_directory_symlink(elsewhere.path(), support);
  auto page = open();
  const auto generate = [&] {
    return call(page, "execute_device_command", device_command({{"type", "vantrel.generate_support_file"}}));
  };

  const auto refused = generate().second.dump();
  EXPECT_NE(refused.find("Failed to create Vantrel Pro support file folder: " + support.string() +
                         ": a symbolic link, not a folder (links are not followed)"),
            std::string::npos)
      << refused;
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(elsewhere.path()))
    left.insert(entry.path().lexically_relative(elsewhere.path()).string());
  EXPECT_EQ(left, (std::set<std::string>{"mine.txt", "sub", "sub/deep.txt"}));
  EXPECT_EQ(test_support::read_text(elsewhere / "mine.txt"), "mine");

  std::filesystem::remove(support);
  test_support::write_text(archive / "inner.txt", "not an archive");
  const auto [error, cleared] = generate();
  EXPECT_FALSE(error) << cleared;
  EXPECT_EQ(cleared["ok"], true) << cleared;
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(archive)));
  EXPECT_EQ(test_support::read_text(archive).substr(0, 2), "PK");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(support)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Vantrel Pro Support.zip"});
}

// A settings file that is no file: opening the editor reads it to learn
// whether the browser bridge is on, without waiting on a FIFO or reading a
// device without end (the bridge stays off).
TEST_F(EditorCommands, OpeningTheEditorReadsASpecialSettingsFileWithoutWaiting) {
  const auto settings = home_.path() / "Roaming" / "Orlenby" / "Vantrel Pro" / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  for (const std::string kind : {"a FIFO", "a link to /dev/zero"}) {
    if (kind == "a FIFO") {
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", settings);
    }
    {
      const product_harness::Watchdog watchdog(std::chrono::seconds(10),
                                               "opening the editor with settings.json " + kind);
      const std::size_t before = fake::pages().size();
      ASSERT_TRUE(gui().create(plugin(), CLAP_WINDOW_API_WIN32, false));
      ASSERT_TRUE(attach());
      ASSERT_TRUE(gui().show(plugin()));
      ASSERT_TRUE(win32_shim::pump_until([&] { return fake::pages().size() > before; })) << kind;
      const auto [error, info] = call(fake::last_page(), "get_plugin_info", Json::object());
      EXPECT_FALSE(error) << kind << ": " << info;
    }
    gui().destroy(plugin());
    win32_shim::pump_until_idle();
    std::filesystem::remove(settings);
  }
}

// A full disk while the support archive is written. The disk is a small tmpfs
// over the product's local folder, mounted in a mount namespace of its own by
// a child process of this program (started by the test after this one).
constexpr std::string_view kFullDiskVariable = "VANTREL_TEST_FULL_DISK";

class FullDiskProcess : public EditorCommands {
 protected:
  void SetUp() override {
    if (std::getenv(kFullDiskVariable.data()) == nullptr) GTEST_SKIP() << "started by SupportArchiveOnAFullDisk";
    disk_ = home_.path() / "Local" / "Orlenby" / "Vantrel Pro";
    std::filesystem::create_directories(disk_);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700"), 0)
        << std::strerror(errno);
    EditorCommands::SetUp();
  }
  void TearDown() override {
    if (disk_.empty()) return;
    EditorCommands::TearDown();
    ::umount2(disk_.c_str(), MNT_DETACH);
  }
  // Writes a file beside the support folder until the disk is full.
  void fill_the_disk() {
    const int fd = ::open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  std::vector<std::string> support_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(disk_ / "Support"))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  std::filesystem::path disk_;
};

TEST_F(FullDiskProcess, KeepsThePreviousArchiveAndSaysTheDiskIsFull) {
  const auto support = disk_ / "Support";
  const auto archive = support / "Vantrel Pro Support.zip";
  std::filesystem::create_directory(support);
  std::filesystem::permissions(support, std::filesystem::perms::owner_all);
  test_support::write_text(archive, "the previous archive");
  // A host's crash dump that does not compress: the new archive cannot fit in
  // the room the previous one takes.
  std::string dump(64 * 1024, '\0');
  std::mt19937 noise(45);
  for (char& c : dump) c = static_cast<char>(noise());
  test_support::write_text(home_.path() / "Local" / "CrashDumps" / "Cubase 13.exe.4242.dmp", dump);
  fill_the_disk();
  auto page = open();
  const auto [error, value] =
      call(page, "execute_device_command", device_command({{"type", "vantrel.generate_support_file"}}));
  const std::string text = value.dump();
  EXPECT_NE(text.find("Failed to create Vantrel Pro support file: " + archive.string() + ": No space left on device"),
            std::string::npos)
      << text;
  EXPECT_EQ(support_folder(), std::vector<std::string>{"Vantrel Pro Support.zip"});  // no partial file beside it
  EXPECT_EQ(test_support::read_text(archive), "the previous archive");

  // With room again the new archive replaces the old one.
  std::filesystem::remove(disk_ / "filler");
  const test_support::TempDir bin;
  test_support::write_text(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ::setenv("PATH", (bin.path().string() + ":" + std::getenv("PATH")).c_str(), 1);
  const auto [again_error, again] =
      call(page, "execute_device_command", device_command({{"type", "vantrel.generate_support_file"}}));
  EXPECT_NE(again.dump().find(R"("ok":true)"), std::string::npos) << again;
  EXPECT_EQ(support_folder(), std::vector<std::string>{"Vantrel Pro Support.zip"});
  EXPECT_EQ(test_support::read_text(archive).substr(0, 2), "PK");
}

TEST(SupportArchive, OnAFullDiskKeepsThePreviousArchive) {
  if (std::getenv(kFullDiskVariable.data()) != nullptr) GTEST_SKIP() << "the full-disk process";
  const test_support::TempDir dir("vantrel-full-disk");
  std::string self(4096, '\0');
  self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::readlink("/proc/self/exe", self.data(), self.size()))));
  // A mount namespace of its own: directly as root, else as root of a user namespace.
  std::vector<std::string> args{"unshare"};
  if (::geteuid() != 0) args.insert(args.end(), {"--user", "--map-root-user"});
  args.insert(args.end(), {"--mount", "--propagation", "private", self, "--gtest_filter=FullDiskProcess.*"});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string output = (dir / "output.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ::setenv(kFullDiskVariable.data(), "1", 1);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), environ);
  ::unsetenv(kFullDiskVariable.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string text = test_support::read_text(dir / "output.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

// Two plug-in processes (two hosts) share one user's settings and presets.
constexpr int kSavesPerWriter = 25;
constexpr std::string_view kWriterVariable = "VANTREL_TEST_WRITER";
constexpr std::string_view kSharedHomeVariable = "VANTREL_TEST_SHARED_HOME";

// One writer of the test below, in a process of its own; it runs only when
// that test starts it, with its share ("a" or "b") and the shared home.
class WriterProcess : public EditorCommands {
 protected:
  void SetUp() override {
    const char* role = std::getenv(kWriterVariable.data());
    const char* shared = std::getenv(kSharedHomeVariable.data());
    if (role == nullptr || shared == nullptr) GTEST_SKIP() << "started by TwoPluginProcesses";
    role_ = role;
    shared_ = shared;
    ::setenv("HOME", shared_.c_str(), 1);
    ::setenv("APPDATA", (shared_ / "Roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (shared_ / "Local").c_str(), 1);
    EditorCommands::SetUp();
  }
  void TearDown() override {
    if (!role_.empty()) EditorCommands::TearDown();
  }

  std::string role_;
  std::filesystem::path shared_;
};

TEST_F(WriterProcess, SavesItsPresetsAndChangesItsSetting) {
  auto page = open();
  test_support::write_text(shared_ / ("ready-" + role_), "");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(shared_ / "go") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < kSavesPerWriter; ++i) {
    const auto saved =
        call(page, "execute_device_command",
             device_command({{"type", "vantrel.save_user_preset"}, {"name", role_ + "-" + std::to_string(i)}}));
    EXPECT_FALSE(saved.first) << saved.second;
    // Each writer changes its own setting; the last value is the one it keeps.
    const Json change = role_ == "a"
                            ? Json{{"type", "vantrel.set_language_settings"}, {"language", i % 2 ? "fr" : "de"}}
                            : Json{{"type", "vantrel.set_hover_help"}, {"hover_help", i % 2 ? "shown" : "hidden"}};
    const auto changed = call(page, "execute_device_command", device_command(change));
    EXPECT_FALSE(changed.first) << changed.second;
  }
}

TEST(TwoPluginProcesses, SavingPresetsAndSettingsAtOnceLosesNothing) {
  if (std::getenv(kWriterVariable.data()) != nullptr) GTEST_SKIP() << "a writer process";
  const test_support::TempDir shared("vantrel-two-hosts");
  std::vector<pid_t> writers;
  for (const std::string role : {"a", "b"}) {
    const pid_t pid = spawn_this_program(
        "WriterProcess.*", shared / ("writer-" + role + ".txt"),
        {{std::string(kSharedHomeVariable), shared.path().string()}, {std::string(kWriterVariable), role}});
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  // Both start saving together, once both editors are open.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(std::filesystem::exists(shared / "ready-a") && std::filesystem::exists(shared / "ready-b")) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  test_support::write_text(shared / "go", "");
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << test_support::read_text(shared / "writer-a.txt") << test_support::read_text(shared / "writer-b.txt");
  }

  const auto data = shared.path() / "Roaming" / "Orlenby" / "Vantrel Pro";
  std::set<std::string> names;
  const Json presets = Json::parse(test_support::read_text(data / "user_presets.json"));
  for (const auto& preset : presets["presets"]) {
    names.insert(preset["name"].get<std::string>());
  }
  std::set<std::string> expected;
  for (int i = 0; i < kSavesPerWriter; ++i) {
    expected.insert("a-" + std::to_string(i));
    expected.insert("b-" + std::to_string(i));
  }
  EXPECT_EQ(names, expected);
  const Json settings = Json::parse(test_support::read_text(data / "settings.json"));
  EXPECT_EQ(settings["language"], "de");
  EXPECT_EQ(settings["hover_help"], "hidden");
}

}  // namespace
