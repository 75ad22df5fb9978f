#include "clap_host/edit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clap_host/audio_file.hpp"
#include "clap_host/hosted_plugin.hpp"
#include "clap_host/live_audio.hpp"
#include "clap_host/page_server.hpp"
#include "clap_host/plugin_library.hpp"
#include "clap_host/standard_streams.hpp"
#include "clap_host/stdin_watch.hpp"
#include "clap_host/write_all.hpp"
#include "foundation/folder_entries.hpp"
#include "foundation/leftovers.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/seams.hpp"
#include "foundation/unique_fd.hpp"
#include "orlenby_gui_bridge/connection_file.hpp"
#include "orlenby_gui_bridge/host_extension.hpp"
#include "win32_shim/windows.h"

namespace clap_host_tool {

#ifdef CLAP_HOST_PAGE_ARCHIVE
const std::string_view kDefaultPageArchive = CLAP_HOST_PAGE_ARCHIVE;
#else
const std::string_view kDefaultPageArchive = "web-interface.zip";
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Unexpected = std::unexpected<std::string>;

constexpr std::uint32_t kChannels = 2;
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMilliseconds = 10;
constexpr auto kReportPeriod = std::chrono::milliseconds(50);
constexpr auto kBridgeWait = std::chrono::seconds(10);

// The signal that asked us to stop (any that would end the process), or 0.
std::atomic<int> g_stop_signal{0};

extern "C" void on_stop_signal(int signal) { g_stop_signal.store(signal, std::memory_order_relaxed); }

constexpr std::string_view kTempFolderPrefix = "clap_host-edit-";

// A private folder for the plug-in's APPDATA, removed when dropped. The run
// holds its lock while it lives, so the folder of a run that was killed is
// told from a live run's by its free lock, and the next start removes it.
class TempFolder {
 public:
  static std::expected<TempFolder, std::string> create() {
    const fs::path base = foundation::temp_folder();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::string pattern = (base / fmt::format("{}XXXXXX", kTempFolderPrefix)).string();
      if (::mkdtemp(pattern.data()) == nullptr) break;
      foundation::UniqueFd held(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!held) {
        ::rmdir(pattern.c_str());
        continue;
      }
      // Taken by another start's sweep before it was held: that sweep removes it.
      if (foundation::hold_for_run(held.get())) continue;
      remove_gone_runs(base);
      return TempFolder(fs::path(pattern), std::move(held));
    }
    return Unexpected(fmt::format("cannot create a temporary folder in {}", base.string()));
  }
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})), held_(std::move(other.held_)) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static constexpr int kAttempts = 8;

  TempFolder(fs::path path, foundation::UniqueFd held) : path_(std::move(path)), held_(std::move(held)) {}

  // The folders of this user's runs that are gone (foundation/leftovers.hpp):
  // "clap_host-edit-" and the six letters mkdtemp picks, whose lock is free.
  static void remove_gone_runs(const fs::path& base) {
    const foundation::UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    std::vector<std::string> gone;
    foundation::for_each_entry(folder.get(), [&](const foundation::FolderEntry& entry) {
      const std::string_view name = entry.name();
      if (name.size() == kTempFolderPrefix.size() + 6 && name.starts_with(kTempFolderPrefix)) gone.emplace_back(name);
    });
    for (const std::string& name : gone)
      foundation::remove_leftover_at(folder.get(), name, foundation::LeftoverKind::Folder);
  }

  fs::path path_;
  foundation::UniqueFd held_;  // the run's lock, let go after the folder is removed
};

// Points the plug-in's APPDATA at the folder. The folder holds the user's
// settings and presets: one of another user, or one that others may write
// in, is refused (it keeps its mode). Nothing in it is written for the run:
// the bridge is asked for through the host (kOfferedExtensions).
std::expected<void, std::string> use_app_data(const fs::path& app_data) {
  std::error_code ec = foundation::create_private_folders(app_data);
  if (ec) return Unexpected(fmt::format("cannot create {}: {}", app_data.string(), ec.message()));
  if (ec = foundation::check_own_folder(app_data, false); ec)
    return Unexpected(fmt::format("cannot keep the plug-in's data in {}: {}", app_data.string(), ec.message()));
  const fs::path absolute = fs::absolute(app_data, ec);
  if (::setenv("APPDATA", absolute.c_str(), 1) != 0) return Unexpected(std::string("cannot set APPDATA"));
  return {};
}

// The host asks the plug-in for its browser bridge for this run alone,
// whatever the user's settings say, and leaves them as they are.
const orlenby_gui_bridge::clap_host_browser_bridge kBrowserBridge{[](const clap_host_t*) { return true; }};
const OfferedExtension kOfferedExtensions[] = {{orlenby_gui_bridge::kHostBrowserBridgeExtension, &kBrowserBridge}};

// The source, stereo, as one interleaved loop.
std::expected<Audio, std::string> source_audio(const EditOptions& options) {
  if (!options.input) {
    Audio audio;
    audio.channels = kChannels;
    audio.sample_rate = options.sample_rate;
    audio.samples = builtin_test_signal(options.sample_rate, kChannels,
                                        static_cast<std::uint64_t>(std::llround(options.sample_rate * 2.0)));
    return audio;
  }
  if (auto why = host_descriptor_named(standard_stream_path(*options.input, STDIN_FILENO)))
    return Unexpected(fmt::format("cannot read {}: {}", options.input->string(), *why));
  auto audio = read_audio(*options.input);
  if (!audio) return Unexpected(audio.error());
  if (audio->notice) print_message(fmt::format("clap_host: warning: {}\n", *audio->notice));
  if (audio->channels == 1) {
    std::vector<float> stereo(audio->samples.size() * 2);
    for (std::size_t i = 0; i < audio->samples.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = audio->samples[i];
    audio->samples = std::move(stereo);
    audio->channels = 2;
  }
  return audio;
}

// The page's bridge port and token from the plug-in's connection record
// ("ws://127.0.0.1:<port>/?token=<token>").
struct BridgeAddress {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<BridgeAddress> find_bridge(std::string_view plugin_id) {
  const auto records = orlenby_gui_bridge::connection_file::read_records(
      orlenby_gui_bridge::connection_file::default_folder(), static_cast<std::uint32_t>(::getpid()));
  for (const auto& record : records) {
    const auto at = record.url.find("?token=");
    if (record.plugin_id != plugin_id || at == std::string::npos) continue;
    return BridgeAddress{record.port, record.url.substr(at + 7)};
  }
  return std::nullopt;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Dispatches what the thread's queue holds now; a quit request stays queued.
void pump_pending() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The host's main thread while the editor is open: the stand-in parent
// window, its 10 ms tick (stop requests, the plug-in's main-thread callback,
// restart requests, the parameter report) and the message loop the plug-in's
// GUI work runs in.
//
// Thread: the main thread only. Ownership: run_edit owns it; it borrows the
// plug-in and its audio.
class EditSession {
 public:
  EditSession(HostedPlugin& plugin, LiveAudio& audio, double sample_rate, const EditOptions& options)
      : plugin_(plugin), audio_(audio), sample_rate_(sample_rate), options_(options), stdin_(options.ignore_stdin) {}
  ~EditSession() {
    if (frame_ != nullptr) DestroyWindow(frame_);
  }

  std::expected<void, std::string> open_editor(std::string_view title);
  // Pumps messages until the plug-in's bridge announces itself.
  // `folder` is where the record is looked for, for the message on failure.
  std::expected<BridgeAddress, std::string> wait_for_bridge(std::string_view plugin_id, const fs::path& folder);
  // The message loop, until a stop request.
  void run();
  void close_editor();
  // The frame's tick: the plug-in's requested main-thread callback, the
  // report; true when the host is to stop.
  bool on_timer();
  // One report line per parameter whose value changed (all: every one), then
  // the plug-in's gesture counts when they changed.
  void report_params(bool all);
  const std::string& stop_reason() const { return stop_reason_; }
  // "Ctrl+C, SIGTERM or ...": what stops this session.
  std::string ways_to_stop() const;

 private:
  bool stop_requested();
  // Deactivates and activates the plug-in (audio stopped meanwhile) when it
  // asked for a restart, as after a latency change.
  void restart_if_requested();

  HostedPlugin& plugin_;
  LiveAudio& audio_;
  const double sample_rate_;
  const EditOptions& options_;
  int restarts_seen_ = 0;
  const clap_plugin_gui_t* gui_ = nullptr;
  HWND frame_ = nullptr;
  bool created_ = false;
  bool running_ = false;  // in run(): stop requests and reports count from here
  Clock::time_point started_{};
  Clock::time_point last_report_{};
  std::map<clap_id, double> reported_;
  std::pair<int, int> reported_gestures_{0, 0};  // begun, ended
  StdinWatch stdin_;
  std::string stop_reason_;
};

LRESULT frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* session = reinterpret_cast<EditSession*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_TIMER && wparam == kTickTimer && session != nullptr) {
    if (session->on_timer()) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The host GUI extension: the frame follows the editor's size requests.
const clap_host_gui_t kHostGui{
    [](const clap_host_t*) {},
    [](const clap_host_t* host, std::uint32_t width, std::uint32_t height) {
      auto frame = static_cast<HWND>(HostedPlugin::from_host(host).user_data());
      return frame != nullptr && MoveWindow(frame, 0, 0, static_cast<int>(width), static_cast<int>(height), TRUE) != 0;
    },
    [](const clap_host_t*) { return true; },
    [](const clap_host_t*) { return true; },
    [](const clap_host_t*, bool) {},
};

std::expected<void, std::string> EditSession::open_editor(std::string_view title) {
  gui_ = static_cast<const clap_plugin_gui_t*>(plugin_.plugin().get_extension(&plugin_.plugin(), CLAP_EXT_GUI));
  if (gui_ == nullptr) return Unexpected(std::string("the plug-in has no editor (no GUI extension)"));
  if (!gui_->is_api_supported(&plugin_.plugin(), CLAP_WINDOW_API_WIN32, false))
    return Unexpected(std::string("the plug-in's editor cannot be embedded in a win32 window"));

  WNDCLASSW frame_class{};
  frame_class.lpfnWndProc = frame_proc;
  frame_class.hInstance = GetModuleHandleW(nullptr);
  frame_class.lpszClassName = L"ClapHostEditFrame";
  if (RegisterClassW(&frame_class) == 0) return Unexpected(std::string("cannot register the frame window class"));
  const std::wstring wide_title(title.begin(), title.end());
  frame_ = CreateWindowExW(0, L"ClapHostEditFrame", wide_title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1200,
                           700, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (frame_ == nullptr) return Unexpected(std::string("cannot create the frame window"));
  plugin_.set_user_data(frame_);
  if (SetTimer(frame_, kTickTimer, kTickMilliseconds, nullptr) == 0)
    return Unexpected(std::string("cannot start the frame's timer"));

  if (!gui_->create(&plugin_.plugin(), CLAP_WINDOW_API_WIN32, false))
    return Unexpected(std::string("the plug-in refused to create its editor (its log may say why)"));
  created_ = true;
  std::uint32_t width = 0, height = 0;
  if (gui_->get_size(&plugin_.plugin(), &width, &height))
    MoveWindow(frame_, 0, 0, static_cast<int>(width), static_cast<int>(height), TRUE);
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_WIN32;
  window.win32 = frame_;
  if (!gui_->set_parent(&plugin_.plugin(), &window))
    return Unexpected(std::string("the plug-in's editor refused the host window"));
  if (!gui_->show(&plugin_.plugin())) return Unexpected(std::string("the plug-in's editor refused to show"));
  return {};
}

std::expected<BridgeAddress, std::string> EditSession::wait_for_bridge(std::string_view plugin_id,
                                                                       const fs::path& folder) {
  const auto limit = Clock::now() + kBridgeWait;
  while (true) {
    pump_pending();
    if (auto found = find_bridge(plugin_id)) return *found;
    if (g_stop_signal.load() != 0) return Unexpected(std::string("stopped before the GUI bridge started"));
    if (Clock::now() >= limit) {
      return Unexpected(
          fmt::format("the plug-in's GUI bridge did not announce itself within {} s (no connection record in {}; "
                      "the plug-in's log may say why)",
                      kBridgeWait.count(), folder.string()));
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void EditSession::run() {
  started_ = Clock::now();
  running_ = true;
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool EditSession::stop_requested() {
  if (const int signal = g_stop_signal.load(); signal != 0) {
    stop_reason_ = signal_name(signal);
    return true;
  }
  if (options_.seconds && Clock::now() - started_ >= std::chrono::duration<double>(*options_.seconds)) {
    stop_reason_ = fmt::format("{} s passed", *options_.seconds);
    return true;
  }
  if (stdin_.ended()) {
    stop_reason_ = "end of standard input";
    return true;
  }
  return false;
}

std::string EditSession::ways_to_stop() const {
  switch (stdin_.kind()) {
    case StdinWatch::Kind::Stream:
      return "Ctrl+C, SIGTERM or the end of standard input stops";
    case StdinWatch::Kind::Terminal:
      return "Ctrl+C, SIGTERM or Ctrl+D in the foreground stops";
    case StdinWatch::Kind::Ignored:
      break;
  }
  return "Ctrl+C or SIGTERM stops";
}

bool EditSession::on_timer() {
  plugin_.run_requested_callback();
  restart_if_requested();
  if (!running_) return false;
  if (options_.report && Clock::now() - last_report_ >= kReportPeriod) report_params(false);
  return stop_requested();
}

void EditSession::restart_if_requested() {
  const int requested = plugin_.requests().restart.load();
  if (requested == restarts_seen_) return;
  restarts_seen_ = requested;
  audio_.stop();
  plugin_.deactivate();
  if (!plugin_.activate(sample_rate_, options_.block_size)) {
    print_message(
        fmt::format("clap_host: the plug-in refused to activate again after its restart request; audio stopped\n"));
    return;
  }
  print_message(fmt::format("clap_host: restarted the plug-in at its request (latency now {} samples)\n",
                            plugin_.latency().value_or(0)));
  audio_.start();
}

void EditSession::report_params(bool all) {
  last_report_ = Clock::now();
  for (const auto& info : plugin_.params()) {
    const auto value = plugin_.param_value(info.id);
    if (!value) continue;
    auto known = reported_.find(info.id);
    if (!all && known != reported_.end() && known->second == *value) continue;
    reported_[info.id] = *value;
    print_line(nlohmann::json{{"param", {{"id", info.id}, {"name", info.name}, {"value", *value}}}}.dump());
  }
  const std::pair gestures{plugin_.gestures().begun.load(), plugin_.gestures().ended.load()};
  if (gestures == reported_gestures_) return;
  reported_gestures_ = gestures;
  print_line(nlohmann::json{{"gestures", {{"begun", gestures.first}, {"ended", gestures.second}}}}.dump());
}

void EditSession::close_editor() {
  if (frame_ != nullptr) KillTimer(frame_, kTickTimer);
  if (created_) {
    gui_->hide(&plugin_.plugin());
    gui_->destroy(&plugin_.plugin());
    created_ = false;
  }
  pump_pending();
}

}  // namespace

std::expected<void, std::string> run_edit(const EditOptions& options) {
  if (options.block_size == 0) return Unexpected(std::string("the block size must be at least 1"));
  // A stop signal is a request to stop from the start, so that the temporary
  // folder and the plug-in's connection record go with the host whenever it
  // comes. One the caller ignores (nohup, a script's background job) stays
  // ignored, and one somebody handles stays theirs.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : ending_signals()) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0)
      ::sigaction(signal, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A background job that touches the terminal's input gets an error, not stopped.
  ::signal(SIGTTIN, SIG_IGN);
  std::error_code ec;
  if (!fs::is_regular_file(options.page, ec))
    return Unexpected(fmt::format("the page archive {} does not exist (build the plug-in, or name it with --page)",
                                  options.page.string()));
  auto source = source_audio(options);
  if (!source) return Unexpected(source.error());

  std::optional<TempFolder> temp_app_data;
  fs::path app_data;
  if (options.app_data) {
    app_data = *options.app_data;
  } else {
    auto temp = TempFolder::create();
    if (!temp) return Unexpected(temp.error());
    temp_app_data.emplace(std::move(*temp));
    app_data = temp_app_data->path();
  }
  if (auto used = use_app_data(app_data); !used) return used;
  // The plug-in's bridge announces itself in this folder, made here before
  // the plug-in looks for it: when its name is taken by something not the
  // user's (a link, another user's folder or file), in a private folder
  // beside it, which the plug-in then finds too; said now, as is a folder
  // that cannot be had at all.
  const fs::path bridge_folder = orlenby_gui_bridge::connection_file::default_folder();
  const auto record_folder = orlenby_gui_bridge::connection_file::record_folder(bridge_folder);
  if (!record_folder) {
    return Unexpected(fmt::format("cannot use the GUI bridge's folder {}: {}", bridge_folder.string(),
                                  record_folder.error().message()));
  }
  if (record_folder->passed_over) {
    print_message(fmt::format("clap_host: cannot use the GUI bridge's folder {}: {}; using {} instead\n",
                              bridge_folder.string(), record_folder->passed_over.message(),
                              record_folder->path.string()));
  }

  auto library = PluginLibrary::load(options.plugin);
  if (!library) return Unexpected(library.error());
  auto hosted = HostedPlugin::create(*library, {}, &kHostGui, kOfferedExtensions);
  if (!hosted) return Unexpected(hosted.error());
  HostedPlugin& plugin = **hosted;
  const std::string plugin_id =
      plugin.plugin().desc != nullptr && plugin.plugin().desc->id != nullptr ? plugin.plugin().desc->id : "";
  const std::string plugin_name =
      plugin.plugin().desc != nullptr && plugin.plugin().desc->name != nullptr ? plugin.plugin().desc->name : "plug-in";
  plugin.set_render_mode(false);  // optional extension; realtime is the default anyway
  if (!plugin.activate(source->sample_rate, options.block_size)) {
    return Unexpected(
        fmt::format("the plug-in refused to activate at {} Hz with blocks of up to {} frames (its log may say why)",
                    source->sample_rate, options.block_size));
  }

  std::expected<void, std::string> result;
  LiveAudio audio(plugin, *source, options.block_size);
  {
    EditSession session(plugin, audio, source->sample_rate, options);
    audio.start();
    auto opened = session.open_editor(plugin_name);
    std::expected<BridgeAddress, std::string> bridge =
        opened ? session.wait_for_bridge(plugin_id, record_folder->path)
               : std::expected<BridgeAddress, std::string>(Unexpected(opened.error()));
    std::unique_ptr<PageServer> server;
    if (bridge) {
      auto started = PageServer::start(PageServerOptions{options.page, options.port, bridge->port, print_message});
      if (started) {
        server = std::move(*started);
      } else {
        bridge = Unexpected(fmt::format("cannot serve the page: {}", started.error()));
      }
    }
    if (bridge) {
      print_line(page_address(server->port(), bridge->port, bridge->token));
      if (std::ferror(stdout) != 0) bridge = Unexpected(std::string("cannot write the address to standard output"));
    }
    if (bridge) {
      // The address went to standard output: above on a terminal, else wherever it was sent.
      print_message(fmt::format(
          "clap_host: {} is running with its editor open; open the address {} in a browser ({})\n", plugin_name,
          ::isatty(STDOUT_FILENO) != 0 ? "above" : "written to standard output", session.ways_to_stop()));
      if (options.report) session.report_params(true);
      session.run();
      print_message(fmt::format("clap_host: stopping ({})\n", session.stop_reason()));
    } else {
      result = Unexpected(bridge.error());
    }
    session.close_editor();
    server.reset();
    audio.stop();
    if (options.report && bridge) session.report_params(false);
  }
  plugin.deactivate();
  print_message(fmt::format("clap_host: audio: {} blocks of {} frames at {} Hz, {} late, {} failed\n", audio.blocks(),
                            options.block_size, source->sample_rate, audio.late_blocks(), audio.failed_blocks()));
  hosted->reset();
  pump_pending();  // what the plug-in's teardown posted
  return result;
}

}  // namespace clap_host_tool
