// Hosts answer the plug-in's announcement of a new latency (made from inside
// activate, never on an instance's first activation) in different ways: some
// ask for the latency only after activate, some ask inside the announcement,
// and some restart the plug-in there and then, loading their state of it
// again; some also restart it from inside its restart request. Each must end
// with the plug-in active, the project's values back and the latency it
// compensates right, at the project's opening and after an oversampling
// change. A restart at the opening would cost a host that clears its
// automation of a restarted plug-in that automation, so the opening
// announces nothing: hosts ask for the latency once activate has returned.
// Nor does a saved state loaded into a new instance just activated ask for a
// restart while the host has neither asked for the latency nor had a block
// processed: it reads the state's latency when it asks. An inactive plug-in
// asks for none: its next activation's latency is the one the host reads.
// A host that restarts the plug-in late, or never, compensates the latency it
// holds meanwhile: the plug-in's output is delayed by that one until then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "device_plugin.hpp"
#include "interleaved_blocks.hpp"
#include "product_harness.hpp"

namespace {

using product_harness::DevicePlugin;

constexpr clap_id kCeiling = 5;
constexpr double kCeilingAtMinus6 = 0.75;
constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kFrames = 512;

// What a host does when the plug-in announces a new latency.
enum class Answer {
  AskAfterActivate,   // nothing: it asks latency.get once activate has returned
  AskInside,          // asks latency.get inside the announcement, and only there
  ValidatorChecks,    // checks it is inside its own activate call on its thread, then asks; and after activate
  RestartInside,      // activate again, then load its saved state (once): as a host whose
                      // activated flag is still unset while the first activate runs
  DeactivateRestart,  // deactivate, activate, then load its saved state (once)
};

// When a host that keeps the plug-in's restart request restarts it.
enum class Later {
  AfterTheCall,  // once the call that asked has returned
  AtIdle,        // at its next idle time, after some blocks went through
  Never,         // only when it re-activates the plug-in on its own
};

// One host and one instance of the shipped plug-in, driven from this thread.
class AnsweringHost {
 public:
  // `at_request`: the host restarts the plug-in from inside its restart
  // request, deactivating it only when its own activate has returned;
  // otherwise it keeps the request and restarts the plug-in once the call
  // that asked has returned and the plug-in is active. `lazy`: it asks for
  // the latency only once the first block of an activation went through the
  // plug-in (when it works out its compensation), not after activate.
  AnsweringHost(const clap_host_tool::PluginLibrary& library, Answer answer, bool at_request, bool lazy = false)
      : answer_(answer), at_request_(at_request), lazy_(lazy) {
    host_.clap_version = kClapVersion;
    host_.host_data = this;
    host_.name = "answering host";
    host_.vendor = "";
    host_.url = "";
    host_.version = "1.0";
    host_.get_extension = [](const clap_host_t*, const char* id) -> const void* {
      static const clap_host_latency_t latency{[](const clap_host_t* h) { self(h).announced(); }};
      static const clap_host_params_t params{
          [](const clap_host_t* h, clap_param_rescan_flags flags) { self(h).rescanned(flags); },
          [](const clap_host_t*, clap_id, clap_param_clear_flags) {}, [](const clap_host_t*) {}};
      static const clap_host_state_t state{[](const clap_host_t* h) { self(h).dirty_ = true; }};
      if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
      if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
      if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
      return nullptr;
    };
    host_.request_restart = [](const clap_host_t* h) { self(h).restart_requested(); };
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t* h) { self(h).callback_requested(); };
    const auto* factory = library.factory_as<clap_plugin_factory_t>(CLAP_PLUGIN_FACTORY_ID);
    plugin_ = factory->create_plugin(factory, &host_, factory->get_plugin_descriptor(factory, 0)->id);
    if (plugin_ != nullptr && !plugin_->init(plugin_)) {
      plugin_->destroy(plugin_);
      plugin_ = nullptr;
    }
  }
  ~AnsweringHost() { destroy(); }
  AnsweringHost(const AnsweringHost&) = delete;
  AnsweringHost& operator=(const AnsweringHost&) = delete;

  bool created() const { return plugin_ != nullptr; }

  // Opens the project: loads the saved state, then activates the plug-in.
  bool open(const std::vector<std::uint8_t>& saved) { return load(saved) && activate_now(); }

  // Opens the project the other way round: activates a new instance, then
  // loads the saved state into it.
  bool open_activated(const std::vector<std::uint8_t>& saved) { return activate_now() && load(saved); }

  // Loads a state, active or not (a project, a preset); the host keeps it to
  // load again on its restarts.
  bool load(const std::vector<std::uint8_t>& state) {
    saved_ = state;
    loading_ = true;
    const bool loaded = clap_host_tool::load_plugin_state(*plugin_, state);
    loading_ = false;
    return loaded && catch_up();
  }
  bool load_while_active(const std::vector<std::uint8_t>& state) { return load(state); }

  // The host activates or deactivates the plug-in on its own.
  bool activate_now() { return activate() && catch_up(); }
  // A request kept until then is served by the host's next activation.
  void deactivate() {
    plugin_->deactivate(plugin_);
    activated_ = false;
    restart_requested_ = false;
  }
  // Inside the next announcement, after its usual answer, the host loads
  // `state` (once): a preset picked, or its own state applied again.
  void load_inside_next_announcement(const std::vector<std::uint8_t>& state) { load_inside_ = state; }

  // The host's idle time on its main thread: the plug-in's callback when it
  // asked for one (or `always`).
  void idle(bool always = false) {
    if ((std::exchange(callback_requested_, false) || always) && plugin_ != nullptr) plugin_->on_main_thread(plugin_);
  }
  // Runs the plug-in's callback from inside its request, not later.
  void answer_callbacks_at_once() { callback_at_once_ = true; }
  // When a host that keeps restart requests serves them.
  void restart_later(Later later) { later_ = later; }
  // A restart request is kept, the plug-in active.
  bool restart_pending() const { return restart_requested_ && activated_; }
  // The host's idle time: the restarts it owes.
  bool restart_owed() { return serve_requests(); }
  // Removes the plug-in from inside its next rescan request.
  void destroy_at_rescan() { destroy_at_rescan_ = true; }
  bool destroyed() const { return plugin_ == nullptr; }
  // As a host that keeps a copy of the parameter values and compares it on
  // a rescan: one that comes while the host applies its own saved state (its
  // copy not yet updated) marks the project modified, as the plug-in's
  // mark_dirty does.
  bool dirty() const { return dirty_; }
  int value_rescans() const { return value_rescans_; }

  // The latency this host compensates.
  std::optional<std::uint32_t> compensated() const { return compensated_; }
  const std::string& inside() const { return inside_; }
  int announcements() const { return announcements_; }
  // Restart requests made while the host held the plug-in active.
  int restarts_asked() const { return restarts_asked_; }
  // Restart requests made while the host held the plug-in inactive.
  int restarts_asked_inactive() const { return restarts_asked_inactive_; }
  // Restarts the host performed for the plug-in's requests.
  int restarts() const { return restarts_; }
  // Both sides hold the plug-in active, and a block of silence went through it.
  bool started() {
    if (!activated_ || !plugin_->start_processing(plugin_)) return false;
    std::vector<float> silence(kFrames * 2, 0.0f), out(kFrames * 2);
    return process(silence, out) != CLAP_PROCESS_ERROR;
  }
  // Runs the interleaved stereo `in` through the started plug-in, block by
  // block, into `out` (as long).
  clap_process_status process(const std::vector<float>& in, std::vector<float>& out) {
    const clap_process_status status = product_harness::process_interleaved(*plugin_, kFrames, in, out, steady_time_);
    // The plug-in's latency is settled from the first block on.
    if (status != CLAP_PROCESS_ERROR && lazy_ && !asked_since_activation_) {
      asked_since_activation_ = true;
      compensated_ = latency();
    }
    return status;
  }
  std::optional<double> ceiling() const {
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    double value = 0.0;
    if (!params->get_value(plugin_, kCeiling, &value)) return std::nullopt;
    return value;
  }

 private:
  static AnsweringHost& self(const clap_host_t* host) { return *static_cast<AnsweringHost*>(host->host_data); }

  std::uint32_t latency() const {
    const auto* ext = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
    return ext->get(plugin_);
  }

  bool activate() {
    activating_ = std::this_thread::get_id();
    asked_since_activation_ = false;
    const bool activated = plugin_->activate(plugin_, kSampleRate, kFrames, kFrames);
    activating_ = std::thread::id();
    activated_ = activated;
    if (activated && answer_ != Answer::AskInside && !lazy_) compensated_ = latency();
    return activated;
  }

  void destroy() {
    if (plugin_ == nullptr) return;
    plugin_->deactivate(plugin_);
    plugin_->destroy(std::exchange(plugin_, nullptr));
    activated_ = false;
  }

  void rescanned(clap_param_rescan_flags flags) {
    if ((flags & CLAP_PARAM_RESCAN_VALUES) == 0) return;
    ++value_rescans_;
    if (loading_) dirty_ = true;
    if (destroy_at_rescan_) destroy();
  }

  void callback_requested() {
    callback_requested_ = true;
    if (callback_at_once_) idle();
  }

  // A restart is of an active plug-in; an inactive one takes its new
  // configuration when it is activated.
  bool restart() {
    if (!activated_) return true;
    ++restarts_;
    deactivate();
    return activate();
  }

  // The restarts a host that keeps requests owes once the call that asked
  // has returned, when it serves them then.
  bool catch_up() { return later_ != Later::AfterTheCall || serve_requests(); }
  bool serve_requests() {
    for (int owed = 0; restart_requested_ && activated_; ++owed) {
      if (owed == 4) return false;  // a request after every restart
      restart_requested_ = false;
      if (!restart()) return false;
    }
    return true;
  }

  void restart_requested() {
    ++(activated_ ? restarts_asked_ : restarts_asked_inactive_);
    if (!at_request_) {
      restart_requested_ = true;
      return;
    }
    note("restart", restart());
  }

  void note(const char* what, bool result) {
    inside_ += inside_.empty() ? "" : " ";
    inside_ += std::string(what) + (result ? "=true" : "=false");
  }

  void announced() {
    ++announcements_;
    switch (answer_) {
      case Answer::AskAfterActivate:
        break;
      case Answer::AskInside:
        compensated_ = latency();
        break;
      case Answer::ValidatorChecks:
        note("inside-activate", activating_ == std::this_thread::get_id());
        compensated_ = latency();
        break;
      case Answer::DeactivateRestart:
        plugin_->deactivate(plugin_);
        note("deactivate", !plugin_->start_processing(plugin_));
        [[fallthrough]];
      case Answer::RestartInside:
        note("activate", plugin_->activate(plugin_, kSampleRate, kFrames, kFrames));
        note("state.load", clap_host_tool::load_plugin_state(*plugin_, saved_));
        break;
    }
    if (load_inside_) {
      saved_ = *std::exchange(load_inside_, std::nullopt);
      note("state.load", clap_host_tool::load_plugin_state(*plugin_, saved_));
    }
  }

  Answer answer_;
  bool at_request_;
  bool lazy_;
  Later later_ = Later::AfterTheCall;
  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  std::vector<std::uint8_t> saved_;  // the host's state of the plug-in, loaded again on its restarts
  std::thread::id activating_;
  std::optional<std::uint32_t> compensated_;
  std::string inside_;
  int announcements_ = 0;
  int restarts_asked_ = 0;
  int restarts_asked_inactive_ = 0;
  int restarts_ = 0;
  std::optional<std::vector<std::uint8_t>> load_inside_;
  std::int64_t steady_time_ = 0;
  bool restart_requested_ = false;
  bool activated_ = false;
  bool asked_since_activation_ = false;  // a lazy host asked in this activation
  bool loading_ = false;                 // inside the host's own state load
  bool callback_requested_ = false;
  bool dirty_ = false;
  bool callback_at_once_ = false;
  bool destroy_at_rescan_ = false;
  int value_rescans_ = 0;
};

// The project the tests open: the plug-in's own state with Ceiling at -6 dB.
std::expected<std::vector<std::uint8_t>, std::string> ceiling_project(clap_host_tool::HostedPlugin& author) {
  const std::pair<clap_id, double> ceiling{kCeiling, kCeilingAtMinus6};
  if (!author.set_params({&ceiling, 1})) return std::unexpected(std::string("Ceiling refused"));
  return author.save_state();
}

TEST_F(DevicePlugin, EveryHostGetsTheProjectBackWithItsLatencyWhateverItDoesOnTheAnnouncement) {
  // The project: Ceiling at -6 dB, saved by the plug-in itself; then the same
  // project with the largest oversampling, loaded while it plays.
  auto author = instance();
  ASSERT_TRUE(author);
  const auto saved = ceiling_project(*author);
  ASSERT_TRUE(saved) << saved.error();
  auto blob = product_harness::decode(*saved);
  ASSERT_EQ(blob.params.at(kCeiling), kCeilingAtMinus6);
  const auto opened_latency = latency_after_activation(*author, kSampleRate);
  blob.keys["vantrel.oversampling"] =
      R"({"mode":"maximum","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"})";
  const auto maximum = product_harness::encode(blob);
  ASSERT_TRUE(author->load_state(maximum));
  const auto maximum_latency = latency_after_activation(*author, kSampleRate);
  ASSERT_NE(opened_latency, 0u);
  ASSERT_NE(maximum_latency, opened_latency);

  struct Case {
    const char* name;
    Answer answer;
    bool at_request;
    const char* inside_after_change;  // what the host's calls inside the announcement answered
  };
  const Case cases[] = {
      {"asks after activate", Answer::AskAfterActivate, false, ""},
      {"asks after activate, restarts at the request", Answer::AskAfterActivate, true, "restart=true"},
      {"asks inside the announcement", Answer::AskInside, false, ""},
      {"validator", Answer::ValidatorChecks, false, "inside-activate=true"},
      // The instance is already active inside the announcement: the host's
      // second activate is refused as such, its state load is served.
      {"restarts inside the announcement and at the request", Answer::RestartInside, true,
       "activate=false state.load=true restart=true"},
      {"deactivates and restarts inside", Answer::DeactivateRestart, false,
       "deactivate=true activate=true state.load=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringHost host(*library_, c.answer, c.at_request);
    ASSERT_TRUE(host.created());
    ASSERT_TRUE(host.open(*saved));
    EXPECT_EQ(host.announcements(), 0);
    EXPECT_TRUE(host.started());
    EXPECT_EQ(host.ceiling(), kCeilingAtMinus6);
    // A host that learns a latency only from announcements has none for the
    // first activation; every other host asked once activate returned.
    EXPECT_EQ(host.compensated(), c.answer == Answer::AskInside ? std::nullopt : std::optional(opened_latency));

    ASSERT_TRUE(host.load_while_active(maximum));
    EXPECT_EQ(host.inside(), c.inside_after_change);
    EXPECT_EQ(host.announcements(), 1);
    EXPECT_TRUE(host.started());
    EXPECT_EQ(host.ceiling(), kCeilingAtMinus6);
    EXPECT_EQ(host.compensated(), maximum_latency);
  }
}

// Interleaved stereo, well under the ceiling and the soft clip, where the
// plug-in passes its input through unchanged, only delayed.
std::vector<float> quiet_signal(std::uint32_t frames) {
  std::vector<float> signal(frames * 2);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    signal[i] = static_cast<float>(0.05 * std::sin(0.03 * static_cast<double>(i)) + 0.02 * (noise >> 8) / 16777216.0);
  }
  return signal;
}

TEST_F(DevicePlugin, AProjectWithAnotherOversamplingOpensWithItsOwnLatencyWhateverTheHostDoesOnTheAnnouncement) {
  // Saved with an oversampling that differs from a new instance's: the one a
  // saved state names by leaving it out, and the largest. Loading either
  // changes the latency; a host that loads it into an instance it has
  // already activated, before asking for the latency or running a block,
  // reads the project's latency when it asks and is asked for no restart.
  auto author = instance();
  ASSERT_TRUE(author);
  const std::uint32_t new_instance_latency = latency_after_activation(*author, kSampleRate);
  const auto saved = ceiling_project(*author);
  ASSERT_TRUE(saved) << saved.error();
  auto blob = product_harness::decode(*saved);
  ASSERT_EQ(blob.keys.erase("vantrel.oversampling"), 1u);
  const auto unnamed = product_harness::encode(blob);
  blob.keys["vantrel.oversampling"] =
      R"({"mode":"maximum","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"})";
  const auto maximum = product_harness::encode(blob);

  struct Case {
    const char* name;
    Answer answer;
    bool at_request;
    bool lazy;
    bool activated_first;  // activate, then load the project
    int restarts;          // asked of the host while it held the plug-in active
  };
  const Case cases[] = {
      {"asks after activate", Answer::AskAfterActivate, false, false, false, 0},
      {"asks inside the announcement", Answer::AskInside, false, false, false, 0},
      {"restarts inside the announcement and at the request", Answer::RestartInside, true, false, false, 0},
      {"deactivates and restarts inside", Answer::DeactivateRestart, false, false, false, 0},
      // Activated first: a host that asked for the latency of the new
      // instance is asked to restart; one that did not reads the project's.
      {"activates first, asks after activate", Answer::AskAfterActivate, false, false, true, 1},
      {"activates first, asks after activate, restarts at the request", Answer::AskAfterActivate, true, false, true, 1},
      {"activates first, asks once it ran a block", Answer::AskAfterActivate, false, true, true, 0},
      {"activates first, asks inside the announcement", Answer::AskInside, false, false, true, 0},
      // As Qtractor: restarts inside the announcement and at any request
      // (dropping its automation of the plug-in), asks for the latency when
      // it works out its compensation.
      {"activates first, restarts at any request, asks once it ran a block", Answer::RestartInside, true, true, true,
       0},
  };
  for (const auto* project : {&unnamed, &maximum}) {
    ASSERT_TRUE(author->load_state(*project));
    const std::uint32_t project_latency = latency_after_activation(*author, kSampleRate);
    ASSERT_NE(project_latency, new_instance_latency);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", latency " + std::to_string(project_latency));
      AnsweringHost host(*library_, c.answer, c.at_request, c.lazy);
      ASSERT_TRUE(host.created());
      ASSERT_TRUE(c.activated_first ? host.open_activated(*project) : host.open(*project));
      EXPECT_EQ(host.restarts_asked(), c.restarts);
      EXPECT_EQ(host.announcements(), c.restarts);  // the restart's activation announces the latency
      EXPECT_TRUE(host.started());
      EXPECT_EQ(host.ceiling(), kCeilingAtMinus6);
      // A host that learns a latency only from announcements has none of an opening.
      EXPECT_EQ(host.compensated(), c.answer == Answer::AskInside ? std::nullopt : std::optional(project_latency));

      // What the plug-in runs is the project's: its output is its input
      // delayed by the project's latency, sample for sample.
      constexpr std::uint32_t kSignalFrames = 4 * kFrames;
      const auto in = quiet_signal(kSignalFrames);
      std::vector<float> out(in.size());
      ASSERT_NE(host.process(in, out), CLAP_PROCESS_ERROR);
      const std::size_t delay = std::size_t{project_latency} * 2;
      for (std::size_t i = 0; i < delay; ++i) ASSERT_EQ(out[i], 0.0f) << i;
      for (std::size_t i = delay; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - delay]) << i;
    }
  }
}

// The saved state `blob` with the oversampling `mode` (a custom factor of 8,
// filter order 8, ADAA on) and `strict_ceiling`.
std::vector<std::uint8_t> with_oversampling(product_harness::Blob blob, std::string_view mode,
                                            std::string_view strict_ceiling) {
  blob.keys["vantrel.oversampling"] = nlohmann::json{
      {"mode", mode},
      {"custom_factor", 8},
      {"filter_order", 8},
      {"adaa_enabled", true},
      {"strict_ceiling", strict_ceiling}}.dump();
  return product_harness::encode(blob);
}

// The delay from the plug-in's input to its output, measured with a quiet
// impulse once the host's last change has settled: the latency it applies.
std::optional<std::uint32_t> measured_delay(AnsweringHost& host) {
  for (int settle = 0; settle < 8; ++settle)
    if (!host.started()) return std::nullopt;
  constexpr std::uint32_t kImpulseFrames = 4 * kFrames;
  std::vector<float> in(kImpulseFrames * 2, 0.0f), out(in.size());
  in[0] = in[1] = 0.05f;
  if (host.process(in, out) == CLAP_PROCESS_ERROR) return std::nullopt;
  std::uint32_t peak = 0;
  for (std::uint32_t i = 1; i < kImpulseFrames; ++i)
    if (std::abs(out[i * 2]) > std::abs(out[peak * 2])) peak = i;
  if (out[peak * 2] == 0.0f) return std::nullopt;
  return peak;
}

TEST_F(DevicePlugin, TheLatencyEveryHostHoldsIsTheOneThePluginAppliesInEverySequence) {
  // Three projects with three latencies: the default oversampling, the
  // largest, and a small one; each plug-in's figure as it reports it.
  auto author = instance();
  ASSERT_TRUE(author);
  const auto saved = author->save_state();
  ASSERT_TRUE(saved);
  const auto blob = product_harness::decode(*saved);
  auto with_mode = [&](std::string_view mode) { return with_oversampling(blob, mode, "limiter"); };
  const auto standard = with_mode("quality");
  const auto maximum = with_mode("maximum");
  const auto balanced = with_mode("balanced");
  std::vector<std::uint32_t> latencies;
  for (const auto* project : {&standard, &maximum, &balanced}) {
    ASSERT_TRUE(author->load_state(*project));
    latencies.push_back(latency_after_activation(*author, kSampleRate));
  }
  ASSERT_NE(latencies[0], latencies[1]);
  ASSERT_NE(latencies[0], latencies[2]);
  ASSERT_NE(latencies[1], latencies[2]);

  // What the host does, step by step.
  enum class Do { Activate, Deactivate, Reactivate, Block, Load, LoadInsideNextAnnouncement };
  struct Step {
    Do what;
    const std::vector<std::uint8_t>* state = nullptr;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
    // No block, no announcement and no other latency before the last
    // change: a host that did not ask after activate holds no latency.
    bool nothing_held = false;
  };
  const Step activate{Do::Activate}, deactivate{Do::Deactivate}, reactivate{Do::Reactivate}, block{Do::Block};
  auto load = [](const std::vector<std::uint8_t>& state) { return Step{Do::Load, &state}; };
  const Sequence sequences[] = {
      {"open", {activate, load(maximum)}, true},
      // As hosts that activate again at the opening, with another block size.
      {"open, activated twice", {activate, reactivate, load(maximum)}, true},
      {"open, then another oversampling before any block", {activate, load(maximum), load(balanced)}, true},
      {"open, a block, load", {activate, load(maximum), block, load(balanced)}},
      // Before the host restarts the plug-in: back to the latency it holds.
      {"open, a block, load, load back", {activate, block, load(maximum), load(standard)}},
      // The host restarts the plug-in on its own between the announced
      // change and the next, with the latency unchanged.
      {"open, a block, load, the host restarts, load before a block",
       {activate, load(standard), block, load(maximum), reactivate, load(standard)}},
      {"open, a block, load, two unchanged re-activations, load before a block",
       {activate, load(maximum), block, load(standard), reactivate, reactivate, load(maximum)}},
      {"load, activate, load", {load(maximum), activate, load(balanced)}, true},
      {"open, load before any block, deactivate, load back, activate",
       {activate, load(maximum), deactivate, load(standard), activate},
       true},
      {"load while deactivated", {activate, load(maximum), block, deactivate, load(balanced), activate}},
      {"load inside the announcement",
       {activate, load(standard), block, Step{Do::LoadInsideNextAnnouncement, &balanced}, load(maximum)}},
  };
  struct Behaviour {
    const char* name;
    Answer answer;
    bool lazy;
  };
  const Behaviour behaviours[] = {
      {"asks after every activate", Answer::AskAfterActivate, false},
      {"asks only inside the announcement", Answer::AskInside, false},
      {"asks once the first block went through", Answer::AskAfterActivate, true},
  };
  struct Restart {
    const char* name;
    bool at_request;
    Later later;
  };
  const Restart restarts[] = {
      {"restarts at the request", true, Later::AfterTheCall},
      {"restarts once the call that asked returned", false, Later::AfterTheCall},
      {"restarts at its next idle, after some blocks", false, Later::AtIdle},
      {"never restarts", false, Later::Never},
  };

  for (const Behaviour& b : behaviours) {
    for (const Restart& r : restarts) {
      for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(std::string(b.name) + ", " + r.name + "; " + sequence.name);
        AnsweringHost host(*library_, b.answer, r.at_request, b.lazy);
        ASSERT_TRUE(host.created());
        host.restart_later(r.later);
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
          SCOPED_TRACE("step " + std::to_string(i));
          const Step& step = sequence.steps[i];
          const int asked = host.restarts_asked(), restarted = host.restarts();
          const bool pending = host.restart_pending();
          switch (step.what) {
            case Do::Activate:
              ASSERT_TRUE(host.activate_now());
              break;
            case Do::Deactivate:
              host.deactivate();
              break;
            case Do::Reactivate:
              host.deactivate();
              ASSERT_TRUE(host.activate_now());
              break;
            case Do::Block:
              ASSERT_TRUE(host.started());
              break;
            case Do::Load:
              ASSERT_TRUE(host.load(*step.state));
              break;
            case Do::LoadInsideNextAnnouncement:
              host.load_inside_next_announcement(*step.state);
              break;
          }
          // Until the host restarts the plug-in it asked to, the plug-in
          // runs on the latency the host holds, however many blocks go by.
          if (host.restarts_asked() > asked && host.restart_pending()) {
            const std::optional<std::uint32_t> meanwhile = measured_delay(host);
            ASSERT_TRUE(meanwhile);
            if (host.compensated()) {
              EXPECT_EQ(meanwhile, host.compensated()) << "before the restart";
            }
            if (r.later == Later::AtIdle) {
              ASSERT_TRUE(host.restart_owed());
            }
          }
          // One change asks for one restart at most, and the host restarts
          // the plug-in once at most; an inactive plug-in asks for none.
          EXPECT_LE(host.restarts_asked() - asked, 1);
          EXPECT_LE(host.restarts() - restarted, 1);
          // The restart already asked for applies any later change.
          if (pending && step.what == Do::Load) {
            EXPECT_EQ(host.restarts_asked(), asked);
          }
          EXPECT_EQ(host.restarts_asked_inactive(), 0);
        }
        // Nor is it asked for a restart, which some hosts pay for with their
        // automation of the plug-in.
        if (sequence.nothing_held && (b.lazy || b.answer == Answer::AskInside)) {
          EXPECT_EQ(host.restarts_asked(), 0);
          EXPECT_EQ(host.announcements(), 0);
        }
        const std::optional<std::uint32_t> applied = measured_delay(host);
        ASSERT_TRUE(applied);
        // A host that learns a latency only from announcements holds none
        // until one is made; every other holds the one the plug-in applies.
        if (b.answer == Answer::AskInside && host.announcements() == 0) {
          EXPECT_EQ(host.compensated(), std::nullopt);
        } else {
          EXPECT_EQ(host.compensated(), applied);
        }
      }
    }
  }
}

// The loudest output sample of a loud square wave near Nyquist (its
// intersample peaks far above its samples), once it went through for a while.
float loud_peak(AnsweringHost& host) {
  constexpr std::uint32_t kBlocks = 24;
  std::vector<float> in(std::size_t{kFrames} * 2 * kBlocks), out(in.size());
  for (std::size_t i = 0; i < in.size() / 2; ++i)
    in[i * 2] = in[i * 2 + 1] = (i % 2 != 0 ? 0.9f : -0.9f) * (i % 7 == 0 ? 0.3f : 1.0f);
  if (host.process(in, out) == CLAP_PROCESS_ERROR) return -1.0f;
  float peak = 0.0f;
  for (std::size_t i = out.size() / 2; i < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
  return peak;
}

TEST_F(DevicePlugin, WhatAChangeAltersBesideTheLatencyIsHeardAtOnceWhileTheLatencyWaitsForTheRestart) {
  // Input Gain at its top, so that the clipper's output overshoots the
  // ceiling between samples where no strict ceiling catches it.
  auto author = instance();
  ASSERT_TRUE(author);
  const auto saved = author->save_state();
  ASSERT_TRUE(saved);
  auto blob = product_harness::decode(*saved);
  blob.params[0] = 1.0;
  const auto unguarded = with_oversampling(blob, "quality", "off");
  const auto clipped_longer = with_oversampling(blob, "maximum", "hard_clip");

  // A host that holds the latency and restarts the plug-in only on its own.
  AnsweringHost host(*library_, Answer::AskAfterActivate, false);
  ASSERT_TRUE(host.created());
  host.restart_later(Later::Never);
  ASSERT_TRUE(host.open(unguarded));
  ASSERT_TRUE(host.started());
  const std::optional<std::uint32_t> held = host.compensated();
  ASSERT_TRUE(held);
  EXPECT_GT(loud_peak(host), 1.5f);

  // The oversampling waits for the restart; the hard clip does not.
  ASSERT_TRUE(host.load(clipped_longer));
  EXPECT_EQ(host.restarts_asked(), 1);
  EXPECT_LE(loud_peak(host), 1.0f);
  EXPECT_EQ(measured_delay(host), held);

  host.deactivate();
  ASSERT_TRUE(host.activate_now());
  EXPECT_NE(host.compensated(), held);
  EXPECT_EQ(measured_delay(host), host.compensated());
  EXPECT_LE(loud_peak(host), 1.0f);
}

TEST_F(DevicePlugin, AReopenedProjectIsNotModifiedAndTheHostRereadsItsValuesAfterItsLoad) {
  // A project with the plug-in at values other than a new instance's.
  auto author = instance();
  ASSERT_TRUE(author);
  const auto saved = ceiling_project(*author);
  ASSERT_TRUE(saved) << saved.error();

  for (const bool activated_first : {false, true}) {
    for (const bool at_once : {false, true}) {
      SCOPED_TRACE(std::string(activated_first ? "activated, then loaded" : "loaded, then activated") +
                   (at_once ? ", callbacks run inside their request" : ""));
      AnsweringHost host(*library_, Answer::AskAfterActivate, true);
      ASSERT_TRUE(host.created());
      if (at_once) host.answer_callbacks_at_once();
      ASSERT_TRUE(activated_first ? host.open_activated(*saved) : host.open(*saved));
      EXPECT_FALSE(host.dirty());
      EXPECT_EQ(host.value_rescans(), 0);
      EXPECT_EQ(host.ceiling(), kCeilingAtMinus6);
      // Once its load has returned, a host that re-reads values only on a
      // rescan is asked for one, on its main thread (one that ran the
      // callback inside its load gets it at its next).
      host.idle(at_once);
      EXPECT_EQ(host.value_rescans(), 1);
      host.idle(true);
      EXPECT_EQ(host.value_rescans(), 1);
      EXPECT_FALSE(host.dirty());
    }
  }

  // A host may remove the plug-in from inside the rescan.
  AnsweringHost host(*library_, Answer::AskAfterActivate, true);
  ASSERT_TRUE(host.created());
  ASSERT_TRUE(host.open_activated(*saved));
  ASSERT_TRUE(host.started());
  host.destroy_at_rescan();
  host.idle();
  EXPECT_TRUE(host.destroyed());
}

}  // namespace
