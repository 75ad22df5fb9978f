// A plug-in core whose extensions are scriptable objects the test holds, and
// a library and instance over it, for driving the extension callbacks.
#pragma once

#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_clap_adapter/interface/process.hpp"
#include "jelt_clap_adapter/testing/fake_host.hpp"

namespace jelt_clap_adapter::testing::ext {

using namespace plugin_interface;

// Calls recorded as short texts, from any thread.
class CallLog {
 public:
  // Takes the text by value so that the caller's temporary is moved, not copied, into the list.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so the caller can walk the result while other threads go
  // on recording.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // Mutable because calls() is const and still has to take the lock.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The two containers are independent: count and get_info read `infos`, while the value and text
// calls look ids up in `values`. A parameter that should be both listed and readable has to be put
// in both.
struct FakeParams final : ParamsExtension {
  std::vector<ParamInfo> infos;
  std::map<std::uint32_t, double> values;
  std::string text = "-6.00 dB";  // what value_to_text answers for a known id
  // Affects count and get_info alone; the calls that take an id report failure through their
  // result instead.
  bool throws = false;

  std::uint32_t count() override {
    if (throws) throw std::runtime_error("params broke");
    return static_cast<std::uint32_t>(infos.size());
  }
  std::optional<ParamInfo> get_info(std::uint32_t index) override {
    if (throws) throw std::runtime_error("params broke");
    if (index >= infos.size()) return std::nullopt;
    return infos[index];
  }
  PluginResult<double> get_value(std::uint32_t id) override {
    auto it = values.find(id);
    if (it == values.end()) return std::unexpected(PluginError::invalid_parameter());
    return it->second;
  }
  // The number passed in is ignored: a known id gets `text` whatever the value, and an unknown id
  // gets an error.
  PluginResult<std::string> value_to_text(std::uint32_t id, double) override {
    if (!values.contains(id)) return std::unexpected(PluginError::invalid_parameter());
    return text;
  }
  PluginResult<double> text_to_value(std::uint32_t id, std::string_view input) override {
    double value = 0.0;
    const auto [end, error] = std::from_chars(input.data(), input.data() + input.size(), value);
    // The whole input has to be a number. "-6.00" parses to -6.0, but "-6.00 dB" stops at the
    // space, so `end` falls short of the input's end and the call fails; the default `text`
    // therefore does not convert back. Empty input fails through `error`, and an unknown id gets
    // the same message as bad text.
    if (!values.contains(id) || error != std::errc() || end != input.data() + input.size()) {
      return std::unexpected(PluginError::message("not a number"));
    }
    return value;
  }
};

struct FakeState final : StateExtension {
  std::vector<std::uint8_t> blob = {1, 2, 3, 4, 5};
  bool save_fails = false;
  bool with_completion = false;
  // One entry for each time a completion runs, in call order, holding the flag it was given.
  std::vector<bool> completions;
  bool load_fails = false;
  bool load_throws = false;
  std::size_t loads = 0;
  std::vector<std::uint8_t> loaded;
  std::function<void()> inside_load;

  PluginResult<StateSaveResult> save() override {
    if (save_fails) return std::unexpected(PluginError::static_message("device is gone"));
    StateSaveResult result{blob, {}};
    // The completion captures `this`, so this object has to live until the completion has run or
    // been dropped.
    if (with_completion) result.completion = [this](bool all) { completions.push_back(all); };
    return result;
  }
  PluginStatus load(std::vector<std::uint8_t> bytes) override {
    // Counted before the hook and the failure switches, so `loads` is the number of attempts,
    // while `loaded` changes only when a load succeeds.
    ++loads;
    // Runs ahead of the switches below, so a hook can still set load_throws or load_fails for the
    // very call it runs in. If both are set, the throw wins.
    if (inside_load) inside_load();
    if (load_throws) throw std::runtime_error("state codec broke");
    if (load_fails) return std::unexpected(PluginError::invalid_state());
    loaded = std::move(bytes);
    return {};
  }
};

// Reads `value` afresh on each call, so a test can change the answer between two queries.
struct FakeLatency final : LatencyExtension {
  std::uint32_t value = 128;
  std::uint32_t get() override { return value; }
};

struct FakeTail final : TailExtension {
  // The largest 32-bit value, so a narrowing or signed conversion on the way to the host would
  // show.
  std::uint32_t value = 0xFFFF'FFFFu;
  std::uint32_t get() override { return value; }
};

struct FakeRender final : RenderExtension {
  bool hard = true;
  bool set_fails = false;
  std::vector<RenderMode> modes;
  bool has_hard_realtime_requirement() override { return hard; }
  PluginStatus set(RenderMode mode) override {
    // Recorded before the failure switch is looked at, so a refused mode appears in `modes` too.
    modes.push_back(mode);
    if (set_fails) return std::unexpected(PluginError::requires_inactive());
    return {};
  }
};

// Inputs and outputs are separate lists with their own indices: index 0 exists on both sides if
// both are filled. An index at or past the end gives nullopt, so an empty list has no valid index.
struct FakeAudioPorts final : AudioPortsExtension {
  std::vector<AudioPortInfo> inputs, outputs;
  std::uint32_t count(bool is_input) override {
    return static_cast<std::uint32_t>((is_input ? inputs : outputs).size());
  }
  std::optional<AudioPortInfo> get(std::uint32_t index, bool is_input) override {
    // Both branches are lvalues of one type, so this binds to the chosen list without copying it.
    const auto& ports = is_input ? inputs : outputs;
    if (index >= ports.size()) return std::nullopt;
    return ports[index];
  }
};

// Works like FakeAudioPorts, with is_input choosing the list and nullopt past its end.
struct FakeNotePorts final : NotePortsExtension {
  std::vector<NotePortInfo> inputs, outputs;
  std::uint32_t count(bool is_input) override {
    return static_cast<std::uint32_t>((is_input ? inputs : outputs).size());
  }
  std::optional<NotePortInfo> get(std::uint32_t index, bool is_input) override {
    const auto& ports = is_input ? inputs : outputs;
    if (index >= ports.size()) return std::nullopt;
    return ports[index];
  }
};

struct FakeConfigurablePorts final : ConfigurableAudioPortsExtension {
  bool can_apply = true;
  bool apply_fails = false;
  // One inner vector per call. The requests arrive as a span, which only views the caller's
  // memory, so they are copied out to stay readable after the call.
  std::vector<std::vector<AudioPortConfigurationRequest>> asked, applied;
  std::function<void()> inside_apply;
  bool can_apply_configuration(std::span<const AudioPortConfigurationRequest> requests) override {
    asked.emplace_back(requests.begin(), requests.end());
    return can_apply;
  }
  PluginStatus apply_configuration(std::span<const AudioPortConfigurationRequest> requests) override {
    // Recorded before the hook and the failure switch, so `applied` lists attempts, including
    // refused ones. can_apply is not consulted here; a test can have the query say no and the
    // apply succeed, or the reverse.
    applied.emplace_back(requests.begin(), requests.end());
    if (inside_apply) inside_apply();
    if (apply_fails) return std::unexpected(PluginError::message("layout not offered"));
    return {};
  }
};

// One object behind all three GUI views; records every call it gets.
struct FakeGui final : GuiExtension, GuiApiSupport, GuiSizing, GuiLifecycle {
  CallLog log;
  // The pair holds the floating flag first, then the API. Empty means the editor has no
  // preference.
  std::optional<std::pair<bool, GuiApi>> preferred;
  std::optional<GuiSize> size = GuiSize{800, 600};
  std::optional<GuiResizeHints> hints;
  bool fails = false;  // every fallible lifecycle call fails
  std::function<void()> inside_show;
  std::function<void()> inside_create;

  // The three views return the same object, so calls made through different views land in one log
  // in the order they happened.
  GuiApiSupport& api_support() override { return *this; }
  GuiSizing& sizing() override { return *this; }
  GuiLifecycle& lifecycle() override { return *this; }

  // The shared answer of the lifecycle calls that can fail. They record themselves before asking
  // for it, so a refused call still shows in the log.
  PluginStatus result() const {
    if (fails) return std::unexpected(PluginError::message("editor refused"));
    return {};
  }
  bool is_api_supported(GuiApi api, bool floating) override {
    log.record(fmt::format("is_api_supported({},{})", static_cast<int>(api), floating));
    // Win32 embedded is the one supported combination; create does not check it, so a test can
    // create with another API.
    return api == GuiApi::Win32 && !floating;
  }
  // Leaves no entry in the log, and neither do can_resize, get_resize_hints and adjust_size.
  std::optional<std::pair<bool, GuiApi>> get_preferred_api() override { return preferred; }
  PluginResult<GuiSize> get_size() override {
    log.record("get_size");
    if (!size) return std::unexpected(PluginError::invalid_state());
    return *size;
  }
  bool can_resize() override { return true; }
  std::optional<GuiResizeHints> get_resize_hints() override { return hints; }
  PluginResult<GuiSize> adjust_size(std::uint32_t w, std::uint32_t h) override {
    if (fails) return std::unexpected(PluginError::invalid_parameter());
    // Integer division rounds each side down to a multiple of ten: 1234 by 567 becomes 1230 by
    // 560, and anything below 10 becomes 0.
    return GuiSize{w / 10 * 10, h / 10 * 10};
  }
  PluginStatus create(GuiConfig config) override {
    log.record(fmt::format("create({},{})", static_cast<int>(config.api), config.is_floating));
    // Runs after the entry is recorded, so if the hook throws, the log still shows that create was
    // reached.
    if (inside_create) inside_create();
    return result();
  }
  void destroy() override { log.record("destroy"); }
  PluginStatus set_scale(double scale) override {
    log.record(fmt::format("set_scale({})", scale));
    return result();
  }
  PluginStatus set_size(std::uint32_t w, std::uint32_t h) override {
    log.record(fmt::format("set_size({},{})", w, h));
    return result();
  }
  PluginStatus set_parent(ParentWindow parent) override {
    // The variant holds one alternative, so at most one of the tests below fills `text`. Pointers
    // are printed as addresses and the X11 window as a decimal number, so 0x1234 reads "x11:4660".
    std::string text;
    if (auto* cocoa = std::get_if<CocoaView>(&parent)) text = fmt::format("cocoa:{}", cocoa->view);
    if (auto* win = std::get_if<Win32Window>(&parent)) text = fmt::format("win32:{}", win->hwnd);
    if (auto* x11 = std::get_if<X11Window>(&parent)) text = fmt::format("x11:{}", x11->window);
    log.record(fmt::format("set_parent({})", text));
    return result();
  }
  PluginStatus show() override {
    log.record("show");
    // Runs while the adapter's own show callback is still on the stack, which is what lets tests
    // call back into the adapter from here.
    if (inside_show) inside_show();
    return result();
  }
  PluginStatus hide() override {
    log.record("hide");
    return result();
  }
};

// What the core offers: a null handle is an extension it does not offer.
struct Script {
  // The one extension present by default; the others stay null until a test assigns them.
  std::shared_ptr<FakeParams> params = std::make_shared<FakeParams>();
  std::shared_ptr<FakeState> state;
  std::shared_ptr<FakeLatency> latency;
  std::shared_ptr<FakeTail> tail;
  std::shared_ptr<FakeRender> render;
  std::shared_ptr<FakeAudioPorts> audio_ports;
  std::shared_ptr<FakeNotePorts> note_ports;
  std::shared_ptr<FakeConfigurablePorts> configurable;
  std::shared_ptr<FakeGui> gui;
  // Run on the audio thread inside every process call and every flush.
  std::function<void()> inside_process;
  std::function<void()> inside_flush;
};

// Holds a reference to the script, as do the other classes below, so the script has to outlive the
// processors, the core and the library built on it.
class Inactive final : public InactiveProcessor {
 public:
  explicit Inactive(Script& script) : script_(script) {}
  // The any holds an `Inactive*`, so a cast back has to name exactly that pointer type.
  std::any as_any() noexcept override { return this; }
  PluginStatus flush_params(const InputEvents&, OutputEvents&) override {
    if (script_.inside_flush) script_.inside_flush();
    return {};
  }

 private:
  Script& script_;
};

// The hooks are looked up in the script on each call, so one installed after activation still
// takes effect. Both hooks may be empty.
class Active final : public ActiveProcessor {
 public:
  explicit Active(Script& script) : script_(script) {}
  std::any as_any() noexcept override { return this; }
  void reset() override {}
  PluginResult<ProcessStatus> process(ProcessContext&) override {
    if (script_.inside_process) script_.inside_process();
    return ProcessStatus::Continue;
  }
  PluginStatus flush_params(const InputEvents&, OutputEvents&) override {
    if (script_.inside_flush) script_.inside_flush();
    return {};
  }

 private:
  Script& script_;
};

class Core final : public PluginCore {
 public:
  explicit Core(Script& script) : script_(script) {}
  PluginResult<std::unique_ptr<InactiveProcessor>> create_inactive_processor() override {
    return std::make_unique<Inactive>(script_);
  }
  // Takes ownership of the inactive processor and lets it go on return; nothing is carried over,
  // since the state lives in the script. deactivate does the same in the other direction.
  PluginResult<ActivateResult> activate(ActivateConfig, std::unique_ptr<InactiveProcessor>) override {
    return ActivateResult{std::make_unique<Active>(script_), false};
  }
  PluginResult<std::unique_ptr<InactiveProcessor>> deactivate(std::unique_ptr<ActiveProcessor>) override {
    return std::make_unique<Inactive>(script_);
  }
  void destroy() override {}
  void on_main_thread() override {}
  // This and the getters below read the script at the time of the call, and a null handle stays
  // null when converted to the interface type.
  std::shared_ptr<AudioPortsExtension> audio_ports() override { return script_.audio_ports; }
  std::shared_ptr<ConfigurableAudioPortsExtension> configurable_audio_ports() override { return script_.configurable; }
  std::shared_ptr<NotePortsExtension> note_ports() override { return script_.note_ports; }
  std::shared_ptr<ParamsExtension> params() override { return script_.params; }
  std::shared_ptr<StateExtension> state() override { return script_.state; }
  std::shared_ptr<GuiExtension> gui() override { return script_.gui; }
  std::shared_ptr<RenderExtension> render() override { return script_.render; }
  std::shared_ptr<TailExtension> tail() override { return script_.tail; }
  std::shared_ptr<LatencyExtension> latency() override { return script_.latency; }

 private:
  Script& script_;
};

// Shared by the factory's descriptor and by Instance, which asks for the plug-in by this id; the
// two have to agree.
inline constexpr const char* kPluginId = "com.example.extensions";

class Factory final : public ProductFactory {
 public:
  explicit Factory(Script& script) : script_(script) {}
  std::uint32_t plugin_count() override { return 1; }
  std::optional<PluginDescriptor> descriptor(std::uint32_t index) override {
    if (index != 0) return std::nullopt;
    PluginDescriptor d;
    d.id = kPluginId;
    d.name = "Extensions Test";
    d.vendor = "Example";
    d.version = "1.0.0";
    return d;
  }
  // The requested id is ignored, so each call gives a new core over the same script.
  std::unique_ptr<PluginCore> create_plugin_core(std::string_view, PluginCreateContext) override {
    return std::make_unique<Core>(script_);
  }

 private:
  Script& script_;
};

// Owns the factory it hands out by pointer, so that pointer is valid as long as the hooks are.
class Hooks final : public EntryHooks {
 public:
  explicit Hooks(Script& script) : factory_(script) {}
  const EntryInfo* entry_info() override { return nullptr; }
  PluginStatus on_entry_init(std::optional<std::string_view>) override { return {}; }
  void on_entry_deinit() override {}
  void on_main_thread_attached() override {}
  void on_main_thread_detached() override {}
  ProductFactory* plugin_factory() override { return &factory_; }

 private:
  Factory factory_;
};

// The instance's extension tables through the host's own lookups.
template <typename Table>
const Table& table(const clap_plugin_t* plugin, const char* id) {
  // The lookup returns an untyped pointer, and nothing checks that `id` and `Table` belong
  // together; the caller has to pass a matching pair.
  const void* found = plugin->get_extension(plugin, id);
  // Throwing ends the test with the extension's name instead of going on to dereference null.
  if (found == nullptr) throw std::runtime_error(fmt::format("extension {} not offered", id));
  return *static_cast<const Table*>(found);
}

// One library with one plug-in instance over the script; `init` false leaves it created only.
class Instance {
 public:
  explicit Instance(Script& script, FakeHostOptions options = {}, bool init = true)
      : hooks_(script), entry_(hooks_), host_(std::move(options)) {
    // Works on a copy kept as a member, because create_plugin is handed a pointer into it.
    factory_ = entry_.tables().plugin_factory;
    factory_.factory.create_plugin = abi::create_plugin;
    plugin_ = factory_.factory.create_plugin(&factory_.factory, host_.host(), kPluginId);
    if (plugin_ == nullptr) throw std::runtime_error("create_plugin failed");
    // With `init` false this step is skipped, which gives tests a plug-in that exists but was
    // never initialised.
    if (init && !plugin_->init(plugin_)) throw std::runtime_error("plugin.init failed");
  }
  ~Instance() {
    if (plugin_ != nullptr) plugin_->destroy(plugin_);
  }
  // A copy would hold the same plug-in pointer and destroy it a second time.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const clap_plugin_t* plugin() const noexcept { return plugin_; }
  FakeHost& host() noexcept { return host_; }
  // Valid only while the plug-in exists, so not after destroy().
  abi::InstanceState& state() const { return *abi::InstanceState::from(plugin_); }
  void destroy() {
    plugin_->destroy(plugin_);
    // Tells the destructor that the plug-in is already gone. From here on plugin() returns null,
    // so a test that needs the old pointer has to keep its own copy.
    plugin_ = nullptr;
  }

 private:
  // The order matters: entry_ is constructed from hooks_, so hooks_ has to come first. Members go
  // in reverse order after the destructor body has destroyed the plug-in, so the plug-in goes
  // before its host and library.
  Hooks hooks_;
  abi::EntryState entry_;
  FakeHost host_;
  abi::FactoryWithEntry<clap_plugin_factory_t> factory_{};
  const clap_plugin_t* plugin_ = nullptr;
};

// The host-side plug-in pointer with no instance behind it.
inline const clap_plugin_t* orphan_plugin() {
  // Zero-initialised, so its plugin_data and its function pointers are null. It can be passed to
  // an extension callback, but calling through its own members is not possible.
  static const clap_plugin_t orphan{};
  return &orphan;
}

}  // namespace jelt_clap_adapter::testing::ext
