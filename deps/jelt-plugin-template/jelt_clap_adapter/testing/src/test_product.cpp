/*
 * Implements a small product whose behaviour is steered by one shared TestScript. TestLibrary
 * builds the script, the entry hooks and the entry, and its create() goes through the C factory to
 * TestProductFactory, which makes a TestCore. The core hands out a TestInactive, trades it for a
 * TestActive on activation and goes back on deactivation. Factory, core, processors and GUI hold
 * the script by shared pointer, so its records can still be read after the plug-in is gone. Set
 * the switches before the call they should affect.
 */
#include "jelt_clap_adapter/testing/test_product.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/descriptor/plugin_descriptor.hpp"

namespace jelt_clap_adapter::testing {

using plugin_interface::PluginError;

std::vector<std::string> TestScript::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Takes a lock and may allocate, so it is meant for the main-thread calls; the processors write to
// counters and fixed fields of the script instead.
void TestScript::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

namespace {

template <typename Sample>
void copy_scaled(const plugin_interface::ChannelList<Sample>& in, const plugin_interface::ChannelList<Sample>& out,
                 std::uint32_t frames, Sample gain) {
  // Goes by the output channels: an output without a matching input is filled with silence, and
  // surplus inputs are ignored. For mono in and stereo out with gain 2, a sample of 0.25 gives 0.5
  // on the left and 0 on the right.
  for (std::uint32_t c = 0; c < out.count; ++c) {
    if (c < in.count) {
      const Sample* source = in.channels[c];
      Sample* destination = out.channels[c];
      for (std::uint32_t i = 0; i < frames; ++i) destination[i] = source[i] * gain;
    } else {
      std::fill_n(out.channels[c], frames, Sample(0));
    }
  }
}

// Replaces the record of the previous block or flush. The fields it writes are not atomic, so a
// test should read them only while no block or flush is running.
void record_events(TestScript& script, const plugin_interface::InputEvents& input) {
  script.event_count = 0;
  script.sysex_bytes = 0;
  script.param_values = 0;
  auto it = input.iter();
  while (auto event = it.next()) {
    // Events past kMaxEvents are left out of the kind and time arrays, which keeps the writes in
    // bounds, yet they still add to the sysex and parameter totals below.
    if (script.event_count < TestScript::kMaxEvents) {
      // Stores the position of the event's type in the variant, so reordering the variant's
      // alternatives changes the numbers that tests compare.
      script.event_kinds[script.event_count] = static_cast<std::uint8_t>(event->index());
      script.event_times[script.event_count] = plugin_interface::time_of(*event);
      ++script.event_count;
    }
    if (auto* sysex = std::get_if<plugin_interface::MidiSysex>(&*event)) script.sysex_bytes += sysex->bytes.size();
    if (std::holds_alternative<plugin_interface::ParamValue>(*event)) ++script.param_values;
    // The last transport event wins over the value that process() stored at the start of the
    // block. A flush without such an event leaves the earlier transport in place.
    if (auto* transport = std::get_if<plugin_interface::TransportEvent>(&*event))
      script.transport = transport->transport;
  }
}

// The processor held while the plug-in is not active. It can only flush parameters, and its
// flushes go to the same counter and event records as those of TestActive.
class TestInactive final : public plugin_interface::InactiveProcessor {
 public:
  explicit TestInactive(std::shared_ptr<TestScript> script) : script_(std::move(script)) {}
  // The any holds exactly a TestInactive*, and a cast has to name that same type; a base class
  // pointer type would not match.
  std::any as_any() noexcept override { return this; }
  plugin_interface::PluginStatus flush_params(const plugin_interface::InputEvents& input,
                                              plugin_interface::OutputEvents&) override {
    ++script_->flushes;
    record_events(*script_, input);
    return {};
  }

 private:
  std::shared_ptr<TestScript> script_;
};

class TestActive final : public plugin_interface::ActiveProcessor {
 public:
  explicit TestActive(std::shared_ptr<TestScript> script) : script_(std::move(script)) {}
  std::any as_any() noexcept override { return this; }
  void reset() override { ++script_->resets; }

  // Runs one block in a fixed order: count, probe, optional throw, events, audio, parameter
  // output, optional error. An early exit leaves the records of later steps as the previous block
  // set them.
  plugin_interface::PluginResult<plugin_interface::ProcessStatus> process(
      plugin_interface::ProcessContext& context) override {
    TestScript& script = *script_;
    ++script.blocks;
    if (script.probe) script.probe();
    // Thrown before the events are read or the audio is touched, but after the block has been
    // counted.
    if (script.process_throws) throw std::runtime_error("test processor broke");
    // Has to come before record_events, which may overwrite it with a transport event from the
    // same block.
    script.transport = context.transport;
    record_events(script, context.inputs());
    const plugin_interface::AudioBuffers& audio = context.audio;
    // Covers the longer of the two port lists. With one input and two outputs there are two pairs,
    // the second with a null input. Zero pairs means that the output buffers are not written at
    // all.
    const std::uint32_t pairs = script.touch_audio ? std::max(audio.input_count, audio.output_count) : 0;
    for (std::uint32_t p = 0; p < pairs; ++p) {
      const clap_audio_buffer_t* in = p < audio.input_count ? &audio.inputs[p] : nullptr;
      const clap_audio_buffer_t* out = p < audio.output_count ? &audio.outputs[p] : nullptr;
      auto view = plugin_interface::AudioPortBuffer::from_clap(in, out, context.frames_count);
      // Ends the block at the first port pair without a usable view; pairs before it have already
      // been written.
      if (!view) return std::unexpected(PluginError::invalid_state());
      // With several ports, the type of the last one remains in the script.
      script.sample_type = view->sample_type;
      if (view->sample_type == plugin_interface::SampleType::F64) {
        // The float gain is widened here. 2.0 is exact, but 0.1f becomes about 0.1000000015, which
        // matters when a test compares 64-bit output.
        copy_scaled<double>(view->input64, view->output64, context.frames_count, script.gain);
      } else {
        copy_scaled<float>(view->input32, view->output32, context.frames_count, script.gain);
      }
    }
    script.pushes_accepted = 0;
    const plugin_interface::OutputEvents output = context.outputs();
    for (std::uint32_t i = 0; i < script.output_params_per_block; ++i) {
      plugin_interface::ParamValue value;
      // Times rise by one per value, which keeps the pushed events in the sorted order that CLAP
      // requires.
      value.time = i;
      value.param_id = 1;
      value.value = 0.5;
      // A refused push doesn't stop the loop, so pushes_accepted may end up below
      // output_params_per_block.
      if (output.try_push(value)) ++script.pushes_accepted;
    }
    // Checked last, so a failing block has already written its audio and pushed its parameters.
    // This shows what a caller does with output that comes along with an error.
    if (script.process_fails) return std::unexpected(PluginError::static_message("test processor failed"));
    return script.status;
  }

  plugin_interface::PluginStatus flush_params(const plugin_interface::InputEvents& input,
                                              plugin_interface::OutputEvents&) override {
    ++script_->flushes;
    record_events(*script_, input);
    return {};
  }

 private:
  std::shared_ptr<TestScript> script_;
};

// An extension with no parameters: the count is 0, and value and text requests return an error for
// any id.
class TestParams final : public plugin_interface::ParamsExtension {
 public:
  std::uint32_t count() override { return 0; }
  std::optional<plugin_interface::ParamInfo> get_info(std::uint32_t) override { return std::nullopt; }
  plugin_interface::PluginResult<double> get_value(std::uint32_t) override {
    return std::unexpected(PluginError::invalid_parameter());
  }
  plugin_interface::PluginResult<std::string> value_to_text(std::uint32_t, double) override {
    return std::unexpected(PluginError::invalid_parameter());
  }
  plugin_interface::PluginResult<double> text_to_value(std::uint32_t, std::string_view) override {
    return std::unexpected(PluginError::invalid_parameter());
  }
};

class TestLatency final : public plugin_interface::LatencyExtension {
 public:
  std::uint32_t get() override { return 64; }
};

class TestTail final : public plugin_interface::TailExtension {
 public:
  std::uint32_t get() override { return 0; }
};

class TestAudioPorts final : public plugin_interface::AudioPortsExtension {
 public:
  std::uint32_t count(bool) override { return 1; }
  std::optional<plugin_interface::AudioPortInfo> get(std::uint32_t, bool) override { return std::nullopt; }
};

class TestConfigurablePorts final : public plugin_interface::ConfigurableAudioPortsExtension {
 public:
  bool can_apply_configuration(std::span<const plugin_interface::AudioPortConfigurationRequest>) override {
    return false;
  }
  plugin_interface::PluginStatus apply_configuration(
      std::span<const plugin_interface::AudioPortConfigurationRequest>) override {
    return std::unexpected(PluginError::invalid_state());
  }
};

// One object plays all the GUI roles. The three part interfaces are private bases, so callers
// reach them through the accessors, and the references they get are valid only as long as this
// object lives. Of the GUI calls, only destroy() leaves a record.
class TestGuiImpl final : public plugin_interface::GuiExtension,
                          plugin_interface::GuiApiSupport,
                          plugin_interface::GuiSizing,
                          plugin_interface::GuiLifecycle {
 public:
  explicit TestGuiImpl(std::shared_ptr<TestScript> script) : script_(std::move(script)) {}
  plugin_interface::GuiApiSupport& api_support() override { return *this; }
  plugin_interface::GuiSizing& sizing() override { return *this; }
  plugin_interface::GuiLifecycle& lifecycle() override { return *this; }

  bool is_api_supported(plugin_interface::GuiApi, bool) override { return true; }
  std::optional<std::pair<bool, plugin_interface::GuiApi>> get_preferred_api() override { return std::nullopt; }
  plugin_interface::PluginResult<plugin_interface::GuiSize> get_size() override {
    return plugin_interface::GuiSize{100, 100};
  }
  bool can_resize() override { return false; }
  std::optional<plugin_interface::GuiResizeHints> get_resize_hints() override { return std::nullopt; }
  plugin_interface::PluginResult<plugin_interface::GuiSize> adjust_size(std::uint32_t w, std::uint32_t h) override {
    return plugin_interface::GuiSize{w, h};
  }
  plugin_interface::PluginStatus create(plugin_interface::GuiConfig) override { return {}; }
  void destroy() override { script_->record("gui.destroy"); }
  plugin_interface::PluginStatus set_scale(double) override { return {}; }
  plugin_interface::PluginStatus set_size(std::uint32_t, std::uint32_t) override { return {}; }
  plugin_interface::PluginStatus set_parent(plugin_interface::ParentWindow) override { return {}; }
  plugin_interface::PluginStatus show() override { return {}; }
  plugin_interface::PluginStatus hide() override { return {}; }

 private:
  std::shared_ptr<TestScript> script_;
};

// The main-thread side of the product. Calls are recorded before any failure is decided, so a
// failed attempt shows up in the script too.
class TestCore final : public plugin_interface::PluginCore {
 public:
  explicit TestCore(std::shared_ptr<TestScript> script) : script_(std::move(script)) {}
  // Recorded separately from destroy(), which lets a test check that destroy came first and that
  // the object was really freed.
  ~TestCore() override { script_->record("core deleted"); }

  plugin_interface::PluginResult<std::unique_ptr<plugin_interface::InactiveProcessor>> create_inactive_processor()
      override {
    script_->record("create_inactive");
    // Counts down one failure per call: with 2, the first two calls fail and the third succeeds.
    if (script_->create_inactive_failures > 0) {
      --script_->create_inactive_failures;
      return std::unexpected(PluginError::static_message("no inactive processor today"));
    }
    return std::make_unique<TestInactive>(script_);
  }
  plugin_interface::PluginResult<plugin_interface::ActivateResult> activate(
      plugin_interface::ActivateConfig config, std::unique_ptr<plugin_interface::InactiveProcessor> inactive) override {
    // The text ends in tail=true or tail=false, depending on whether the config has a host tail,
    // and an expected string must include that part.
    script_->record(fmt::format("activate({},{},{},tail={})", config.sample_rate, config.min_frames, config.max_frames,
                                config.host_tail != nullptr));
    // This call owns the inactive processor and frees it on return, whether activation succeeds or
    // fails. After a failure the caller has neither processor and needs
    // create_inactive_processor() for a new one.
    if (!inactive || std::any_cast<TestInactive*>(inactive->as_any()) == nullptr) {
      return std::unexpected(PluginError::invalid_state());
    }
    // Runs after the call is recorded and before the result is settled, so the hook can still set
    // activate_fails for this same activation.
    if (script_->inside_activate) script_->inside_activate();
    if (script_->activate_fails) return std::unexpected(PluginError::message("device refused to start"));
    return plugin_interface::ActivateResult{std::make_unique<TestActive>(script_),
                                            script_->latency_changed_on_activate};
  }
  plugin_interface::PluginResult<std::unique_ptr<plugin_interface::InactiveProcessor>> deactivate(
      std::unique_ptr<plugin_interface::ActiveProcessor> active) override {
    script_->record("deactivate");
    if (std::any_cast<TestActive*>(active->as_any()) == nullptr) return std::unexpected(PluginError::invalid_state());
    // The active processor was passed by value and is freed on this path as well, so the caller
    // can't retry with it.
    if (script_->deactivate_fails) return std::unexpected(PluginError::requires_inactive());
    return std::make_unique<TestInactive>(script_);
  }
  void destroy() override { script_->record("destroy"); }
  void on_main_thread() override { script_->record("on_main_thread"); }
  // The optional extensions follow the same pattern: the switch is read at each call, null means
  // not offered, and a positive answer is a new object, so no state carries over from one request
  // to the next.
  std::shared_ptr<plugin_interface::AudioPortsExtension> audio_ports() override {
    return script_->offer_audio_ports ? std::make_shared<TestAudioPorts>() : nullptr;
  }
  std::shared_ptr<plugin_interface::ConfigurableAudioPortsExtension> configurable_audio_ports() override {
    return script_->offer_configurable_audio_ports ? std::make_shared<TestConfigurablePorts>() : nullptr;
  }
  std::shared_ptr<plugin_interface::NotePortsExtension> note_ports() override { return nullptr; }
  std::shared_ptr<plugin_interface::ParamsExtension> params() override { return std::make_shared<TestParams>(); }
  std::shared_ptr<plugin_interface::StateExtension> state() override { return nullptr; }
  std::shared_ptr<plugin_interface::GuiExtension> gui() override {
    return script_->offer_gui ? std::make_shared<TestGuiImpl>(script_) : nullptr;
  }
  std::shared_ptr<plugin_interface::RenderExtension> render() override { return nullptr; }
  std::shared_ptr<plugin_interface::TailExtension> tail() override {
    return script_->offer_tail ? std::make_shared<TestTail>() : nullptr;
  }
  std::shared_ptr<plugin_interface::LatencyExtension> latency() override {
    return script_->offer_latency ? std::make_shared<TestLatency>() : nullptr;
  }

 private:
  std::shared_ptr<TestScript> script_;
};

}  // namespace

std::optional<plugin_interface::PluginDescriptor> TestProductFactory::descriptor(std::uint32_t index) {
  // Index 0 is the sole valid one, in line with a plugin_count() of 1.
  if (index != 0) return std::nullopt;
  static constexpr std::array<descriptor::PluginFeature, 1> kFeatures = {descriptor::PluginFeature::AudioEffect};
  plugin_interface::PluginDescriptor d;
  d.id = kTestPluginId;
  d.name = "Instances Test";
  d.vendor = "Example";
  d.url = "https://example.com/";
  d.manual_url = "https://example.com/manual";
  d.support_url = "https://example.com/support";
  d.version = "1.0.0";
  d.description = "Adapter test product";
  d.features = kFeatures;
  return d;
}

std::unique_ptr<plugin_interface::PluginCore> TestProductFactory::create_plugin_core(
    std::string_view plugin_id, plugin_interface::PluginCreateContext context) {
  // The id goes into the text, as in "create_core(com.example.instances)". It is not checked here,
  // so any id that gets this far yields a core.
  script_->record(fmt::format("create_core({})", plugin_id));
  // Stored before inside_create runs, so the hook can already use the context through the script.
  script_->context = std::move(context);
  if (script_->inside_create) script_->inside_create();
  // Comes after the hook, which means the record and the context exist even when no core is
  // returned.
  if (script_->factory_returns_none) return nullptr;
  return std::make_unique<TestCore>(script_);
}

// The members are built in declaration order: the script first, then the hooks that share it, then
// the entry that is given the hooks. Reordering them in the class would pass unbuilt objects
// along.
TestLibrary::TestLibrary() : script_(std::make_shared<TestScript>()), hooks_(script_), entry_(hooks_) {
  // Copies the entry's table and then sets create_plugin in the copy only; the entry's own table
  // stays as it was.
  factory_ = entry_.tables().plugin_factory;
  factory_.factory.create_plugin = abi::create_plugin;
}

TestLibrary::~TestLibrary() = default;

const clap_plugin_t* TestLibrary::create(const clap_host_t* host, const char* id) const {
  // Calls through the function pointer with the table's own address, as a host would. Under CLAP's
  // rules the caller owns the returned plug-in and releases it with the plug-in's destroy
  // function.
  return factory_.factory.create_plugin(&factory_.factory, host, id);
}

}  // namespace jelt_clap_adapter::testing
