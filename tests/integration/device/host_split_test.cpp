// The shipped plug-in driven through `clap_entry` as DAWs drive it: the same
// input and the same automation rendered in different block splits and with
// the host's buffers shared in different ways. The audio must come out bit
// for bit the same whatever the split and whatever the aliasing.
#include <gtest/gtest.h>

#include <clap/clap.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

#ifndef VANTREL_PLUGIN_PATH
#define VANTREL_PLUGIN_PATH "vantrel-pro.clap"
#endif

const char* plugin_path() {
  const char* given = getenv("VANTREL_SPLIT_PLUGIN");
  return given != nullptr ? given : VANTREL_PLUGIN_PATH;
}

const clap_plugin_entry_t* entry() {
  static const clap_plugin_entry_t* loaded = [] {
    void* lib = dlopen(plugin_path(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return static_cast<const clap_plugin_entry_t*>(nullptr);
    auto* e = static_cast<const clap_plugin_entry_t*>(dlsym(lib, "clap_entry"));
    if (e != nullptr && !e->init(plugin_path())) return static_cast<const clap_plugin_entry_t*>(nullptr);
    return e;
  }();
  return loaded;
}

const void* host_get_extension(const clap_host_t*, const char*) { return nullptr; }
void host_nothing(const clap_host_t*) {}

const clap_host_t kHost{CLAP_VERSION,       nullptr,      "split host", "test",      "", "1",
                        host_get_extension, host_nothing, host_nothing, host_nothing};

// One automation point: a parameter's value from absolute sample `at` on.
struct Point {
  std::uint32_t at;
  clap_id id;
  double value;
};

struct EventList {
  std::vector<clap_event_param_value_t> events;
  std::vector<clap_event_transport_t> transports;  // placed before the parameter events of their time
  std::vector<const clap_event_header_t*> order;
  void seal() {
    order.clear();
    std::size_t t = 0;
    for (const auto& e : events) {
      while (t < transports.size() && transports[t].header.time <= e.header.time)
        order.push_back(&transports[t++].header);
      order.push_back(&e.header);
    }
    while (t < transports.size()) order.push_back(&transports[t++].header);
  }
  static std::uint32_t size(const clap_input_events_t* list) {
    return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->order.size());
  }
  static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t i) {
    return static_cast<const EventList*>(list->ctx)->order[i];
  }
};

bool push_nothing(const clap_output_events_t*, const clap_event_header_t*) { return true; }

enum class Sharing {
  Separate,     // every channel a buffer of its own
  InPlace,      // each output channel is its input channel
  Crossed,      // output left is input right and output right input left
  LeftOnRight,  // output left is input right; output right a buffer of its own
  MonoInput,    // the host gives one input channel (the right is silent)
  MonoOutput,   // the host takes one output channel
  SharedInput,  // both input channels are one buffer (the left); output left is that buffer too
  // The output overlapping an input from another start:
  AheadOfInput,      // output left starts inside input left, three samples on
  BehindInput,       // input left starts inside output left, three samples on
  FarAheadOfInput,   // output left starts inside input left, 700 samples on (beyond one range of the device)
  CrossedAhead,      // output left starts 5 samples into input right, output right 2 samples into input left
  SharedInputAhead,  // both input channels are one buffer (the left); output left starts three samples into it
  MonoInputAhead,    // the host gives one input channel; output left starts three samples into it
};

struct Render {
  bool f64 = false;
  std::uint32_t max_frames = 4096;
  std::vector<std::uint32_t> splits;  // block lengths; 0 is a block of no frames
  Sharing sharing = Sharing::Separate;
  bool events_in_empty_blocks = false;  // a block of 0 frames takes the events at its position
  bool flush_at_starts = false;         // the events at a block's first sample come by a flush before it
  bool stale_output_mask = false;       // the output's constant mask holds every bit when the block starts
  bool transport_inside = false;        // a transport event (playing on) in the middle of each block
  const char* oversampling = nullptr;   // the route's settings as the state keeps them (JSON), or the default
  const char* phase = nullptr;          // the phase mode's name, or the default
};

// The bytes of a JSON text as the state's custom properties hold them.
std::string byte_array(const std::string& text) {
  std::string out = "[";
  for (unsigned char c : text) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "]";
}

struct Stream {
  std::string bytes;
  std::size_t at = 0;
  static std::int64_t write(const clap_ostream_t* s, const void* data, std::uint64_t size) {
    static_cast<Stream*>(s->ctx)->bytes.append(static_cast<const char*>(data), size);
    return static_cast<std::int64_t>(size);
  }
  static std::int64_t read(const clap_istream_t* s, void* data, std::uint64_t size) {
    auto* self = static_cast<Stream*>(s->ctx);
    const std::uint64_t n = std::min<std::uint64_t>(size, self->bytes.size() - self->at);
    std::memcpy(data, self->bytes.data() + self->at, n);
    self->at += n;
    return static_cast<std::int64_t>(n);
  }
};

// Loads a state with the route's settings into `p` (not yet active).
bool load_route(const clap_plugin_t* p, const char* oversampling, const char* phase) {
  auto* state = static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE));
  if (state == nullptr) return false;
  Stream saved;
  const clap_ostream_t out{&saved, Stream::write};
  if (!state->save(p, &out)) return false;
  std::string text = saved.bytes;
  const std::string key = "\"vantrel.oversampling\":";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const std::size_t end = text.find(']', at);
  if (oversampling != nullptr) text.replace(at + key.size(), end + 1 - (at + key.size()), byte_array(oversampling));
  if (phase != nullptr) {
    const std::string props = "\"custom_properties\":{";
    const std::size_t p_at = text.find(props);
    if (p_at == std::string::npos) return false;
    text.insert(p_at + props.size(),
                "\"vantrel.phase-mode\":" + byte_array(std::string("{\"value\":\"") + phase + "\"}") + ",");
  }
  Stream input{text, 0};
  const clap_istream_t in{&input, Stream::read};
  return state->load(p, &in);
}

struct Instance {
  const clap_plugin_t* plugin = nullptr;
  explicit Instance(double rate, std::uint32_t max_frames, const char* oversampling = nullptr,
                    const char* phase = nullptr) {
    auto* factory = static_cast<const clap_plugin_factory_t*>(entry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    plugin = factory->create_plugin(factory, &kHost, d->id);
    if (plugin == nullptr || !plugin->init(plugin)) {
      plugin = nullptr;
      return;
    }
    if ((oversampling != nullptr || phase != nullptr) && !load_route(plugin, oversampling, phase)) {
      ADD_FAILURE() << "the route's state was refused";
    }
    if (!plugin->activate(plugin, rate, 1, max_frames) || !plugin->start_processing(plugin)) plugin = nullptr;
  }
  ~Instance() {
    if (plugin == nullptr) return;
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
  }
};

struct ParamInfo {
  clap_id id;
  double min, max;
  bool stepped;
};

std::vector<ParamInfo> parameters(bool with_bypass = false) {
  std::vector<ParamInfo> out;
  auto* factory = static_cast<const clap_plugin_factory_t*>(entry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
  const clap_plugin_t* p = factory->create_plugin(factory, &kHost, factory->get_plugin_descriptor(factory, 0)->id);
  p->init(p);
  auto* params = static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS));
  for (std::uint32_t i = 0; i < params->count(p); ++i) {
    clap_param_info_t info{};
    params->get_info(p, i, &info);
    if ((info.flags & CLAP_PARAM_IS_READONLY) || ((info.flags & CLAP_PARAM_IS_BYPASS) && !with_bypass)) continue;
    out.push_back({info.id, info.min_value, info.max_value, (info.flags & CLAP_PARAM_IS_STEPPED) != 0});
  }
  p->destroy(p);
  return out;
}

std::vector<std::vector<double>> input_signal(std::uint32_t frames) {
  std::vector<std::vector<double>> in(2, std::vector<double>(frames));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-1.4, 1.4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    in[0][i] = noise(rng) * (0.3 + 0.7 * std::sin(i * 0.003) * std::sin(i * 0.003));
    in[1][i] = (i % 997 == 0) ? 1.9 : 0.6 * std::sin(i * 0.05) + noise(rng) * 0.2;
  }
  return in;
}

template <typename T>
std::vector<std::vector<T>> run(const clap_plugin_t* p, const Render& r, const std::vector<std::vector<double>>& source,
                                std::vector<Point> points, std::uint32_t input_constant_mask = 0) {
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
  const std::uint32_t total = static_cast<std::uint32_t>(source[0].size());
  std::vector<std::vector<T>> result(2, std::vector<T>(total, T(0)));
  // Host buffers: a block's channels live 2 * max_frames + 1024 apart,
  // with room before and after for outputs shifted against them.
  const std::uint32_t span = 2 * r.max_frames + 1024;
  std::vector<T> store(4 * span + 1024);
  std::size_t next_point = 0;
  bool mask_reported = false;
  std::uint32_t pos = 0;
  std::size_t split = 0;
  while (pos < total) {
    std::uint32_t frames = r.splits.empty() ? r.max_frames : r.splits[split++ % r.splits.size()];
    frames = std::min(frames, total - pos);
    EventList list;
    if (r.flush_at_starts && frames > 0) {
      EventList flushed;
      while (next_point < points.size() && points[next_point].at == pos) {
        clap_event_param_value_t e{};
        e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = points[next_point].id;
        e.note_id = -1, e.port_index = -1, e.channel = -1, e.key = -1;
        e.value = points[next_point].value;
        flushed.events.push_back(e);
        ++next_point;
      }
      auto* params = static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS));
      const clap_input_events_t flush_in{&flushed, EventList::size, EventList::get};
      const clap_output_events_t flush_out{nullptr, push_nothing};
      flushed.seal();
      if (!flushed.events.empty()) params->flush(p, &flush_in, &flush_out);
    }
    const bool take = frames > 0 || r.events_in_empty_blocks;
    while (take && next_point < points.size() && points[next_point].at < pos + std::max<std::uint32_t>(frames, 1)) {
      clap_event_param_value_t e{};
      e.header = {sizeof(e), points[next_point].at - pos, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      if (frames == 0) e.header.time = 0;
      e.param_id = points[next_point].id;
      e.note_id = -1;
      e.port_index = -1;
      e.channel = -1;
      e.key = -1;
      e.value = points[next_point].value;
      list.events.push_back(e);
      ++next_point;
    }
    if (r.transport_inside && frames > 1) {
      clap_event_transport_t t{};
      t.header = {sizeof(t), frames / 2, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
      t.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO;
      t.tempo = 120.0;
      list.transports.push_back(t);
    }
    list.seal();
    T* a = store.data() + 512;
    T* b = a + span;
    T* c = a + 2 * span;
    T* d = a + 3 * span;
    T* in[2] = {a, b};
    T* out[2] = {c, d};
    std::uint32_t in_channels = 2, out_channels = 2;
    switch (r.sharing) {
      case Sharing::Separate:
        break;
      case Sharing::InPlace:
        out[0] = a, out[1] = b;
        break;
      case Sharing::Crossed:
        out[0] = b, out[1] = a;
        break;
      case Sharing::LeftOnRight:
        out[0] = b;
        break;
      case Sharing::MonoInput:
        in_channels = 1;
        break;
      case Sharing::MonoOutput:
        out_channels = 1;
        break;
      case Sharing::SharedInput:
        in[1] = a, out[0] = a;
        break;
      case Sharing::AheadOfInput:
        out[0] = a + 3;
        break;
      case Sharing::BehindInput:
        out[0] = a - 3;
        break;
      case Sharing::FarAheadOfInput:
        out[0] = a + 700;
        break;
      case Sharing::CrossedAhead:
        out[0] = b + 5, out[1] = a + 2;
        break;
      case Sharing::SharedInputAhead:
        in[1] = a, out[0] = a + 3;
        break;
      case Sharing::MonoInputAhead:
        in_channels = 1, out[0] = a + 3;
        break;
    }
    const bool mono_input = r.sharing == Sharing::MonoInput || r.sharing == Sharing::MonoInputAhead;
    for (std::uint32_t i = 0; i < frames; ++i) {
      a[i] = static_cast<T>(source[0][pos + i]);
      b[i] = mono_input ? T(0) : static_cast<T>(source[1][pos + i]);
    }
    if (mono_input) b[0] = T(12345);  // never read
    clap_audio_buffer_t ib{}, ob{};
    ib.constant_mask = input_constant_mask;
    ob.constant_mask = r.stale_output_mask ? ~0ull : 0;  // what the host's buffer said last time
    ib.channel_count = in_channels;
    ob.channel_count = out_channels;
    if constexpr (sizeof(T) == 8) {
      ib.data64 = in;
      ob.data64 = out;
    } else {
      ib.data32 = in;
      ob.data32 = out;
    }
    const clap_input_events_t in_events{&list, EventList::size, EventList::get};
    const clap_output_events_t out_events{nullptr, push_nothing};
    clap_process_t process{};
    process.steady_time = pos;
    process.frames_count = frames;
    process.audio_inputs = &ib;
    process.audio_outputs = &ob;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = &in_events;
    process.out_events = &out_events;
    const auto status = p->process(p, &process);
    EXPECT_NE(status, CLAP_PROCESS_ERROR) << "block at " << pos << " of " << frames;
    if (frames > 0 && ob.constant_mask != 0 && !mask_reported) {
      mask_reported = true;
      ADD_FAILURE() << "the output's constant mask is " << ob.constant_mask << " after the block at " << pos;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
      result[0][pos + i] = out[0][i];
      result[1][pos + i] = out_channels > 1 ? out[1][i] : T(0);
    }
    pos += frames;
  }
  return result;
}

template <typename T>
std::vector<std::vector<T>> render(const Render& r, const std::vector<std::vector<double>>& source,
                                   const std::vector<Point>& points) {
  Instance instance(48000.0, r.max_frames, r.oversampling, r.phase);
  if (instance.plugin == nullptr) {
    ADD_FAILURE() << "no instance";
    return {};
  }
  return run<T>(instance.plugin, r, source, points);
}

// The first sample where two renders differ, or -1.
template <typename T>
long first_difference(const std::vector<std::vector<T>>& x, const std::vector<std::vector<T>>& y,
                      std::size_t channels) {
  for (std::size_t i = 0; i < x[0].size(); ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      if (std::memcmp(&x[c][i], &y[c][i], sizeof(T)) != 0) return static_cast<long>(i);
    }
  }
  return -1;
}

// Automation of every continuous parameter at once: points at block starts,
// at last frames, several at one sample, and a run of one per sample.
std::vector<Point> automation(const std::vector<ParamInfo>& params, std::uint32_t total, bool stepped_too) {
  std::vector<Point> points;
  std::mt19937 rng(11);
  for (const ParamInfo& p : params) {
    if (p.stepped && !stepped_too) continue;
    std::uniform_real_distribution<double> value(p.min, p.max);
    const auto v = [&] { return p.stepped ? std::round(value(rng)) : value(rng); };
    for (std::uint32_t at : {0u, 63u, 64u, 511u, 512u, 1000u, 1000u, 1023u, 2047u, 3000u}) {
      points.push_back({at, p.id, v()});
    }
  }
  // One parameter moving every sample for a while.
  for (const ParamInfo& p : params) {
    if (p.stepped) continue;
    for (std::uint32_t at = 1500; at < 1700; ++at) {
      points.push_back({at, p.id, p.min + (p.max - p.min) * (0.5 + 0.5 * std::sin(at * 0.1))});
    }
    break;
  }
  (void)total;
  return points;
}

std::vector<std::uint32_t> random_splits(unsigned seed, std::uint32_t max, bool zeros) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> length(1, max);
  std::vector<std::uint32_t> out;
  for (int i = 0; i < 400; ++i) {
    out.push_back(length(rng));
    if (zeros && i % 3 == 0) out.push_back(0);
  }
  return out;
}

struct Case {
  const char* name;
  Render render;
  std::size_t channels_compared = 2;
};

template <typename T>
void run_cases(bool stepped_too) {
  ASSERT_NE(entry(), nullptr) << plugin_path();
  const std::uint32_t total = 4096 * 2;
  const auto source = input_signal(total);
  const auto params = parameters(stepped_too);
  ASSERT_FALSE(params.empty());
  const auto points = automation(params, total, stepped_too);
  constexpr bool f64 = sizeof(T) == 8;
  const auto reference = render<T>(Render{f64, 4096, {4096}, Sharing::Separate, false}, source, points);
  const std::vector<Case> cases = {
      {"one frame at a time", {f64, 4096, {1}, Sharing::Separate, false}},
      {"blocks of 7", {f64, 4096, {7}, Sharing::Separate, false}},
      {"blocks of 32", {f64, 32, {32}, Sharing::Separate, false}},
      {"longest block 1", {f64, 1, {1}, Sharing::InPlace, false}},
      {"transport inside each block",
       {f64, 4096, random_splits(8, 900, false), Sharing::InPlace, false, false, false, true}},
      {"transport inside each block, one output channel",
       {f64, 4096, random_splits(8, 1500, false), Sharing::MonoOutput, false, false, false, true},
       1},
      {"longest block 3", {f64, 3, {3, 2, 0, 1}, Sharing::Crossed, true}},
      {"511 and 513", {f64, 4096, {511, 513}, Sharing::Separate, false}},
      {"random lengths", {f64, 4096, random_splits(3, 4096, false), Sharing::Separate, false}},
      {"random short lengths with empty blocks", {f64, 64, random_splits(5, 64, true), Sharing::Separate, false}},
      {"empty blocks carrying the events", {f64, 64, random_splits(9, 64, true), Sharing::Separate, true}},
      {"a flush before each block", {f64, 64, random_splits(9, 64, false), Sharing::Separate, false, true}},
      {"in place", {f64, 4096, random_splits(4, 700, false), Sharing::InPlace, false}},
      {"crossed", {f64, 4096, random_splits(4, 700, false), Sharing::Crossed, false}},
      {"output left on input right", {f64, 4096, random_splits(4, 700, false), Sharing::LeftOnRight, false}},
      {"one output channel", {f64, 4096, {1000, 24, 3072}, Sharing::MonoOutput, false}, 1},
      {"output ahead of its input", {f64, 4096, {4096}, Sharing::AheadOfInput, false}},
      {"output ahead of its input, random lengths",
       {f64, 4096, random_splits(6, 1500, true), Sharing::AheadOfInput, false}},
      {"output behind its input", {f64, 4096, random_splits(6, 1500, true), Sharing::BehindInput, false}},
      {"output far ahead of its input", {f64, 4096, random_splits(6, 3000, false), Sharing::FarAheadOfInput, false}},
      {"crossed, outputs ahead", {f64, 4096, random_splits(6, 1500, true), Sharing::CrossedAhead, false}},
  };
  for (const Case& c : cases) {
    const auto got = render<T>(c.render, source, points);
    EXPECT_EQ(first_difference(reference, got, c.channels_compared), -1) << c.name;
  }
  // A host that gives one input channel: the right one is silence, in any split.
  auto mono_source = source;
  std::fill(mono_source[1].begin(), mono_source[1].end(), 0.0);
  const auto mono_reference = render<T>(Render{f64, 4096, {4096}, Sharing::Separate, false}, mono_source, points);
  for (const Sharing sharing : {Sharing::MonoInput, Sharing::MonoInputAhead}) {
    for (const auto& splits : {std::vector<std::uint32_t>{4096}, std::vector<std::uint32_t>{700, 1, 3000}}) {
      const auto got = render<T>(Render{f64, 4096, splits, sharing, false}, mono_source, points);
      EXPECT_EQ(first_difference(mono_reference, got, 2), -1)
          << "one input channel, sharing " << static_cast<int>(sharing) << ", first block " << splits[0];
    }
  }
  // A host that feeds one buffer to both input channels, and takes the left output there.
  auto twin_source = source;
  twin_source[1] = twin_source[0];
  const auto twin_reference = render<T>(Render{f64, 4096, {4096}, Sharing::Separate, false}, twin_source, points);
  for (const Sharing sharing : {Sharing::SharedInput, Sharing::SharedInputAhead}) {
    for (const auto& splits : {std::vector<std::uint32_t>{4096}, std::vector<std::uint32_t>{700, 1, 3000}}) {
      const auto got = render<T>(Render{f64, 4096, splits, sharing, false}, twin_source, points);
      EXPECT_EQ(first_difference(twin_reference, got, 2), -1)
          << "one buffer for both inputs, sharing " << static_cast<int>(sharing) << ", first block " << splits[0];
    }
  }
}

TEST(HostSplit, ContinuousAutomation32) { run_cases<float>(false); }
TEST(HostSplit, ContinuousAutomation64) { run_cases<double>(false); }
TEST(HostSplit, EveryParameter32) { run_cases<float>(true); }
TEST(HostSplit, EveryParameter64) { run_cases<double>(true); }

// An instance used before, then deactivated and activated again (with
// another longest block), or reset, plays as a fresh one.
template <typename T>
void run_again() {
  ASSERT_NE(entry(), nullptr) << plugin_path();
  const std::uint32_t total = 4096;
  const auto source = input_signal(total);
  const auto points = automation(parameters(), total, false);
  constexpr bool f64 = sizeof(T) == 8;
  const Render standard{f64, 4096, {100, 1, 411, 0, 512, 1024}, Sharing::InPlace, false};
  const auto fresh = render<T>(standard, source, points);
  // Before: loud input, blocks of up to 64, at defaults.
  auto loud = input_signal(3000);
  for (auto& channel : loud)
    for (double& x : channel) x *= 4.0;
  for (const char* how : {"reactivated", "reset", "stopped and started"}) {
    Instance instance(48000.0, 64);
    ASSERT_NE(instance.plugin, nullptr);
    const clap_plugin_t* p = instance.plugin;
    (void)run<T>(p, Render{f64, 64, {64, 13}, Sharing::Separate, false}, loud, {});
    if (std::string(how) == "reactivated") {
      p->stop_processing(p);
      p->deactivate(p);
      ASSERT_TRUE(p->activate(p, 48000.0, 1, 4096));
      ASSERT_TRUE(p->start_processing(p));
    } else if (std::string(how) == "reset") {
      p->reset(p);
    } else {
      p->stop_processing(p);
      ASSERT_TRUE(p->start_processing(p));
      p->reset(p);
    }
    if (std::string(how) != "reactivated") {
      // The longest block is still 64.
      const auto again = run<T>(p, Render{f64, 64, {64, 7, 0, 33}, Sharing::InPlace, false}, source, points);
      EXPECT_EQ(first_difference(fresh, again, 2), -1) << how;
    } else {
      const auto again = run<T>(p, standard, source, points);
      EXPECT_EQ(first_difference(fresh, again, 2), -1) << how;
    }
  }
}

// The plug-in says which output channels are constant: a host that reads the
// mask (and sample 0 alone of a constant channel) hears what was played.
TEST(HostSplit, OutputConstantMask) {
  ASSERT_NE(entry(), nullptr) << plugin_path();
  Render r{false, 512, {512}, Sharing::Separate, false};
  r.stale_output_mask = true;
  (void)render<float>(r, input_signal(1024), {});
}

// Routes loaded from a state: the oversampling settings (JSON) and the phase mode's name (or the default).
struct Route {
  const char* oversampling;
  const char* phase;
};
constexpr Route kRoutes[] = {
    {R"({"mode":"off","custom_factor":8,"filter_order":8,"adaa_enabled":false,"strict_ceiling":"off"})", nullptr},
    {R"({"mode":"off","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"hard_clip"})", nullptr},
    {R"({"mode":"balanced","custom_factor":8,"filter_order":6,"adaa_enabled":true,"strict_ceiling":"limiter"})",
     "minimum_phase"},
    {R"({"mode":"custom","custom_factor":2,"filter_order":12,"adaa_enabled":false,"strict_ceiling":"hard_clip"})",
     "minimum_phase"},
    {R"({"mode":"maximum","custom_factor":8,"filter_order":10,"adaa_enabled":true,"strict_ceiling":"limiter"})",
     "linear_phase"},
    {R"({"mode":"ultra","custom_factor":8,"filter_order":8,"adaa_enabled":false,"strict_ceiling":"off"})",
     "minimum_phase"},
};

// Every route: the host's buffers in place, crossed and with a fallback
// channel, and any split, play what one block in separate buffers plays.
template <typename T>
void run_routes() {
  ASSERT_NE(entry(), nullptr) << plugin_path();
  const auto source = input_signal(6000);
  const auto points = automation(parameters(true), 6000, true);
  constexpr bool f64 = sizeof(T) == 8;
  std::vector<std::uint32_t> latencies;  // the routes took: they differ in latency
  for (const Route& route : kRoutes) {
    {
      Instance probe(48000.0, 4096, route.oversampling, route.phase);
      ASSERT_NE(probe.plugin, nullptr);
      auto* latency =
          static_cast<const clap_plugin_latency_t*>(probe.plugin->get_extension(probe.plugin, CLAP_EXT_LATENCY));
      ASSERT_NE(latency, nullptr);
      latencies.push_back(latency->get(probe.plugin));
    }
    Render whole{f64, 4096, {4096}, Sharing::Separate, false};
    whole.oversampling = route.oversampling;
    whole.phase = route.phase;
    const auto reference = render<T>(whole, source, points);
    for (const Sharing sharing : {Sharing::InPlace, Sharing::Crossed, Sharing::LeftOnRight, Sharing::MonoOutput,
                                  Sharing::AheadOfInput, Sharing::CrossedAhead}) {
      Render r{f64, 4096, random_splits(17, 1500, true), sharing, false};
      r.oversampling = route.oversampling;
      r.phase = route.phase;
      const auto got = render<T>(r, source, points);
      EXPECT_EQ(first_difference(reference, got, sharing == Sharing::MonoOutput ? 1 : 2), -1)
          << route.oversampling << " " << (route.phase ? route.phase : "") << " sharing " << static_cast<int>(sharing);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  EXPECT_GE(std::unique(latencies.begin(), latencies.end()) - latencies.begin(), 4)
      << "the routes' states took no effect";
}

TEST(HostSplit, EveryRoute32) { run_routes<float>(); }
TEST(HostSplit, EveryRoute64) { run_routes<double>(); }

// An output that starts inside one input and runs into another cannot take
// the first one's samples without overwriting the second's before they are
// read: the block is refused and its outputs are silent, never wrong.
TEST(HostSplit, OutputOverInputsOfTwoStartsIsRefused) {
  ASSERT_NE(entry(), nullptr) << plugin_path();
  Instance instance(48000.0, 512);
  ASSERT_NE(instance.plugin, nullptr);
  std::vector<float> store(4096, 0.5f);
  float* a = store.data() + 64;
  float* in[2] = {a, a + 5};
  float* out[2] = {a + 3, store.data() + 2048};
  clap_audio_buffer_t ib{}, ob{};
  ib.channel_count = ob.channel_count = 2;
  ib.data32 = in;
  ob.data32 = out;
  EventList none;
  const clap_input_events_t in_events{&none, EventList::size, EventList::get};
  const clap_output_events_t out_events{nullptr, push_nothing};
  clap_process_t process{};
  process.frames_count = 512;
  process.audio_inputs = &ib;
  process.audio_outputs = &ob;
  process.audio_inputs_count = process.audio_outputs_count = 1;
  process.in_events = &in_events;
  process.out_events = &out_events;
  EXPECT_EQ(instance.plugin->process(instance.plugin, &process), CLAP_PROCESS_ERROR);
  for (const float* o : out) EXPECT_EQ(std::count(o, o + 512, 0.0f), 512);
}

// A host that sends a parameter many times at one sample (more events than
// any queue holds) plays what the last value of each says, and a queue's
// worth of events on distinct samples plays each at its sample.
template <typename T>
void run_dense() {
  ASSERT_NE(entry(), nullptr) << plugin_path();
  const std::uint32_t total = 4096;
  const auto source = input_signal(total);
  const auto params = parameters();
  std::vector<Point> last, every;
  std::mt19937 rng(5);
  for (std::uint32_t at : {0u, 5u, 511u, 512u, 2049u, 4095u}) {
    for (int round = 0; round < 40; ++round) {
      for (const ParamInfo& p : params) {
        if (p.stepped) continue;
        const double v = std::uniform_real_distribution<double>(p.min, p.max)(rng);
        every.push_back({at, p.id, v});
        if (round == 39) last.push_back({at, p.id, v});
      }
    }
  }
  // One parameter on 3000 distinct samples.
  for (std::uint32_t at = 600; at < 3600; ++at) {
    const Point point{at, params.front().id,
                      params.front().min + (params.front().max - params.front().min) * ((at * 7919u) % 1000u) / 1000.0};
    every.push_back(point);
    last.push_back(point);
  }
  constexpr bool f64 = sizeof(T) == 8;
  const auto reference = render<T>(Render{f64, 4096, {4096}, Sharing::Separate, false}, source, last);
  for (const auto& splits :
       {std::vector<std::uint32_t>{4096}, std::vector<std::uint32_t>{64}, random_splits(2, 900, true)}) {
    const auto got = render<T>(Render{f64, 4096, splits, Sharing::InPlace, false}, source, every);
    EXPECT_EQ(first_difference(reference, got, 2), -1) << "first block " << splits[0];
  }
}

TEST(HostSplit, DenseEvents32) { run_dense<float>(); }
TEST(HostSplit, DenseEvents64) { run_dense<double>(); }

TEST(HostSplit, PlaysAsFreshAgain32) { run_again<float>(); }
TEST(HostSplit, PlaysAsFreshAgain64) { run_again<double>(); }

// Non-finite input (NaN, infinities, a value beyond the float range, a NaN
// run longer than the device's ranges) under automation: no block split
// changes what comes out, on any route, and the output is finite again once
// the input is.
template <typename T>
void run_non_finite() {
  ASSERT_NE(entry(), nullptr) << plugin_path();
  const std::uint32_t total = 8192;
  auto source = input_signal(total);
  for (std::uint32_t i = 1000; i < 1003; ++i) source[0][i] = std::numeric_limits<double>::quiet_NaN();
  source[1][2000] = std::numeric_limits<double>::infinity();
  source[0][2500] = -std::numeric_limits<double>::infinity();
  source[1][2600] = 1e300;
  for (std::uint32_t i = 3100; i < 3800; ++i) source[1][i] = std::numeric_limits<double>::quiet_NaN();
  const auto points = automation(parameters(), total, false);
  constexpr bool f64 = sizeof(T) == 8;
  std::vector<Route> routes(std::begin(kRoutes), std::end(kRoutes));
  routes.push_back({nullptr, nullptr});
  routes.push_back(
      {R"({"mode":"quality","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"off"})", nullptr});
  routes.push_back(
      {R"({"mode":"balanced","custom_factor":8,"filter_order":6,"adaa_enabled":true,"strict_ceiling":"hard_clip"})",
       "linear_phase"});
  for (const Route& route : routes) {
    const char* name = route.oversampling != nullptr ? route.oversampling : "the default route";
    Render whole{f64, 4096, {4096}, Sharing::Separate, false};
    whole.oversampling = route.oversampling;
    whole.phase = route.phase;
    const auto a = render<T>(whole, source, points);
    for (const auto& splits : {random_splits(21, 300, true), std::vector<std::uint32_t>{7}}) {
      Render split{f64, 4096, splits, Sharing::InPlace, false};
      split.oversampling = route.oversampling;
      split.phase = route.phase;
      const auto b = render<T>(split, source, points);
      const long at = first_difference(a, b, 2);
      EXPECT_EQ(at, -1) << name << " " << (route.phase ? route.phase : "") << ", first block " << splits[0]
                        << ": one block " << a[0][std::max(at, 0L)] << ", split " << b[0][std::max(at, 0L)];
    }
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::uint32_t i = 6000; i < total; ++i) {
        ASSERT_TRUE(std::isfinite(static_cast<double>(a[c][i]))) << name << " channel " << c << " sample " << i;
      }
    }
  }
}

TEST(HostSplit, NonFiniteInput32) { run_non_finite<float>(); }
TEST(HostSplit, NonFiniteInput64) { run_non_finite<double>(); }

}  // namespace
