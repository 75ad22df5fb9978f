// The README's test signal rendered through a plug-in library in a table of
// settings (16x and 64x oversampling, linear and minimum phase, ADAA on and
// off, the hard-clip and limiter strict ceilings, 44.1 to 192 kHz, 32- and
// 64-bit float), driven through `clap_entry` alone, as a host drives it.
// Built for Linux and for Windows from this one source: the Linux library's
// renders are the reference the Windows library's, run under wine64, are held
// to.
//
// render_table <plug-in> [--write-f64 <file>] [--f64-reference <file>] [--print]
//
// Every 32-bit render must hash to the value recorded for it
// (recorded_hashes.hpp): the two libraries agree bit for bit. Every 64-bit
// render must hash to its recorded value too, or, with --f64-reference, lie
// within 1e-12 of full scale of the render the file holds (a Windows library's:
// only the system's math library differs). --write-f64 writes the 64-bit
// renders to a file for that. --print prints the hashes as table rows instead
// of checking them. Exits 0 when every render holds.
#include <clap/clap.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clap_host/test_signal.hpp"
#include "plugin_module.hpp"
#include "recorded_hashes.hpp"

namespace system_renders {
namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBlock = 512;
constexpr std::uint64_t kFrames = 8192;
constexpr double kTolerance = 1e-12;  // of full scale, 64-bit renders

struct Case {
  std::string name;
  const char* mode;  // "quality" (16x) or "maximum" (64x)
  bool minimum_phase;
  bool adaa;
  const char* strict;  // "hard_clip" or "limiter"
  double rate;
  bool f64;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const auto& [mode, factor] : {std::pair{"quality", 16}, std::pair{"maximum", 64}})
    for (const bool minimum : {false, true})
      for (const bool adaa : {true, false})
        for (const char* strict : {"hard_clip", "limiter"})
          for (const double rate : {44100.0, 48000.0, 88200.0, 192000.0})
            for (const bool f64 : {false, true})
              all.push_back({fmt::format("x{}_{}_{}_{}_{}_{}", factor, minimum ? "min" : "lin",
                                         adaa ? "adaa" : "static", strict, rate, f64 ? "f64" : "f32"),
                             mode, minimum, adaa, strict, rate, f64});
  return all;
}

// The state a host project would hold for the case: its oversampling and
// phase settings, every parameter at its default.
std::string state_blob(const Case& c) {
  auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  nlohmann::json keys = nlohmann::json::object();
  keys["vantrel.state-meta"] = bytes(R"({"device_schema_version":4})");
  keys["vantrel.oversampling"] =
      bytes(fmt::format(R"({{"mode":"{}","custom_factor":8,"filter_order":8,"adaa_enabled":{},"strict_ceiling":"{}"}})",
                        c.mode, c.adaa, c.strict));
  if (c.minimum_phase) keys["vantrel.phase-mode"] = bytes(R"({"value":"minimum_phase"})");
  const nlohmann::json blob = {{"format_version", 1},
                               {"device_state_version", 1},
                               {"params", nlohmann::json::array()},
                               {"custom_properties", keys}};
  return blob.dump();
}

const void* no_extension(const clap_host_t*, const char*) { return nullptr; }
void no_request(const clap_host_t*) {}
std::uint32_t no_events(const clap_input_events_t*) { return 0; }
const clap_event_header_t* no_event(const clap_input_events_t*, std::uint32_t) { return nullptr; }
bool drop_event(const clap_output_events_t*, const clap_event_header_t*) { return true; }

struct Reader {
  const std::string* text;
  std::size_t at = 0;
};

std::int64_t read_text(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
  auto& r = *static_cast<Reader*>(stream->ctx);
  const std::size_t n = std::min<std::size_t>(size, r.text->size() - r.at);
  std::memcpy(buffer, r.text->data() + r.at, n);
  r.at += n;
  return static_cast<std::int64_t>(n);
}

// One case rendered: the channels one after the other, widened to double.
template <class T>
std::vector<double> render(const clap_plugin_t& plugin, double rate) {
  std::vector<std::vector<T>> in(kChannels, std::vector<T>(kBlock)), out(kChannels, std::vector<T>(kBlock));
  T* ins[kChannels];
  T* outs[kChannels];
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    ins[c] = in[c].data();
    outs[c] = out[c].data();
  }
  clap_audio_buffer_t input{}, output{};
  input.channel_count = output.channel_count = kChannels;
  if constexpr (sizeof(T) == sizeof(double)) {
    input.data64 = ins;
    output.data64 = outs;
  } else {
    input.data32 = ins;
    output.data32 = outs;
  }
  const clap_input_events_t in_events{nullptr, no_events, no_event};
  const clap_output_events_t out_events{nullptr, drop_event};
  std::vector<double> rendered(kChannels * kFrames);
  for (std::uint64_t from = 0; from < kFrames; from += kBlock) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, kFrames - from));
    for (std::uint32_t i = 0; i < n; ++i) {
      const float sample = clap_host_tool::builtin_sample(rate, from + i);
      for (std::uint32_t c = 0; c < kChannels; ++c) in[c][i] = static_cast<T>(sample);
    }
    const clap_process_t process{
        static_cast<std::int64_t>(from), n, nullptr, &input, &output, 1, 1, &in_events, &out_events};
    if (plugin.process(&plugin, &process) == CLAP_PROCESS_ERROR) return {};
    for (std::uint32_t c = 0; c < kChannels; ++c)
      for (std::uint32_t i = 0; i < n; ++i) rendered[c * kFrames + from + i] = static_cast<double>(out[c][i]);
  }
  return rendered;
}

// FNV-1a over the bits of every sample in the case's own precision.
std::uint64_t hash(const std::vector<double>& samples, bool f64) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&](const auto& bytes) {
    for (const unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
  };
  for (const double v : samples) {
    if (f64) {
      add(std::bit_cast<std::array<unsigned char, 8>>(v));
    } else {
      add(std::bit_cast<std::array<unsigned char, 4>>(static_cast<float>(v)));
    }
  }
  return h;
}

// A file of 64-bit renders: per case its name's length (u32), its name, its
// sample count (u64) and its samples, all little-endian.
using Renders = std::map<std::string, std::vector<double>>;

bool write_renders(const char* file, const Renders& renders) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& [name, samples] : renders) {
    const auto length = static_cast<std::uint32_t>(name.size());
    const auto count = static_cast<std::uint64_t>(samples.size());
    out.write(reinterpret_cast<const char*>(&length), sizeof length).write(name.data(), length);
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(count * sizeof(double)));
  }
  return static_cast<bool>(out.flush());
}

bool read_renders(const char* file, Renders& renders) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::uint32_t length = 0;
  while (in.read(reinterpret_cast<char*>(&length), sizeof length)) {
    std::string name(length, '\0');
    std::uint64_t count = 0;
    if (length > 256 || !in.read(name.data(), length) || !in.read(reinterpret_cast<char*>(&count), sizeof count) ||
        count > kChannels * kFrames)
      return false;
    std::vector<double> samples(count);
    if (!in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(count * sizeof(double))))
      return false;
    renders[name] = std::move(samples);
  }
  return in.eof();
}

struct Options {
  const char* plugin = nullptr;
  const char* write_f64 = nullptr;
  const char* f64_reference = nullptr;
  bool print = false;
};

int run(const Options& options) {
  std::string why;
  const clap_plugin_entry_t* entry = load_clap_entry(options.plugin, why);
  if (entry == nullptr) {
    std::fprintf(stderr, "render_table: cannot load %s: %s\n", options.plugin, why.c_str());
    return 1;
  }
  // A host hands the plug-in its path as UTF-8, whatever the system's own
  // encoding of the command line (on Windows the ANSI code page).
  const std::u8string path = std::filesystem::path(options.plugin).u8string();
  if (!entry->init(reinterpret_cast<const char*>(path.c_str()))) {
    std::fprintf(stderr, "render_table: clap_entry.init failed\n");
    return 1;
  }
  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory == nullptr || factory->get_plugin_count(factory) == 0) {
    std::fprintf(stderr, "render_table: the library offers no plug-in\n");
    return 1;
  }
  const char* id = factory->get_plugin_descriptor(factory, 0)->id;
  const clap_host_t host{CLAP_VERSION, nullptr,      "render_table", "Orlenby",  "",
                         "1.0",        no_extension, no_request,     no_request, no_request};

  Renders reference;
  if (options.f64_reference != nullptr && !read_renders(options.f64_reference, reference)) {
    std::fprintf(stderr, "render_table: cannot read the 64-bit renders %s\n", options.f64_reference);
    return 1;
  }
  const auto recorded = recorded_hashes();
  Renders written;
  int failures = 0;
  double deviation = 0.0;
  std::size_t deviating = 0, f64_samples = 0;
  const auto fail = [&](const Case& c, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", c.name.c_str(), what.c_str());
    ++failures;
  };
  for (const Case& c : cases()) {
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, id);
    if (plugin == nullptr || !plugin->init(plugin)) {
      fail(c, "the plug-in was not created");
      continue;
    }
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    const std::string blob = state_blob(c);
    Reader reader{&blob};
    const clap_istream_t stream{&reader, read_text};
    std::vector<double> samples;
    bool started = false;
    if (state == nullptr || !state->load(plugin, &stream)) {
      fail(c, "the state was refused");
    } else if (!plugin->activate(plugin, c.rate, 1, kBlock) || !plugin->start_processing(plugin)) {
      fail(c, "activation failed");
    } else {
      started = true;
      samples = c.f64 ? render<double>(*plugin, c.rate) : render<float>(*plugin, c.rate);
      plugin->stop_processing(plugin);
      plugin->deactivate(plugin);
    }
    plugin->destroy(plugin);
    if (samples.empty()) {
      if (started) fail(c, "processing failed");
      continue;
    }
    double peak = 0.0;
    for (const double v : samples) peak = std::max(peak, std::fabs(v));
    if (!(peak > 0.05)) fail(c, fmt::format("the signal did not come through (peak {})", peak));
    const std::uint64_t h = hash(samples, c.f64);
    if (options.print) {
      std::printf("      {\"%s\", 0x%016llxull},\n", c.name.c_str(), static_cast<unsigned long long>(h));
    } else if (c.f64 && options.f64_reference != nullptr) {
      const auto it = reference.find(c.name);
      if (it == reference.end() || it->second.size() != samples.size()) {
        fail(c, "no reference render of its length");
      } else {
        double worst = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
          const double d = std::fabs(samples[i] - it->second[i]);
          deviating += d != 0.0 || std::isnan(d);
          worst = std::isnan(d) ? d : std::max(worst, d);
        }
        f64_samples += samples.size();
        deviation = std::max(deviation, worst);
        if (!(worst <= kTolerance)) fail(c, fmt::format("deviates from the reference by {:.3g}", worst));
      }
    } else {
      const auto it = recorded.find(c.name);
      if (it == recorded.end()) {
        fail(c, "no recorded hash");
      } else if (h != it->second) {
        fail(c, fmt::format("hash 0x{:016x}, recorded 0x{:016x}", h, it->second));
      }
    }
    if (c.f64 && options.write_f64 != nullptr) written[c.name] = std::move(samples);
  }
  entry->deinit();
  if (options.write_f64 != nullptr && !write_renders(options.write_f64, written)) {
    std::fprintf(stderr, "render_table: cannot write %s\n", options.write_f64);
    return 1;
  }
  if (options.f64_reference != nullptr) {
    std::printf("64-bit renders: %zu of %zu samples differ from the reference, by at most %.3g\n", deviating,
                f64_samples, deviation);
  }
  std::printf("%zu renders, %d failed\n", cases().size(), failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace system_renders

int main(int argc, char** argv) {
  system_renders::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--write-f64" && i + 1 < argc) {
      options.write_f64 = argv[++i];
    } else if (arg == "--f64-reference" && i + 1 < argc) {
      options.f64_reference = argv[++i];
    } else if (arg == "--print") {
      options.print = true;
    } else if (options.plugin == nullptr && !arg.starts_with("--")) {
      options.plugin = argv[i];
    } else {
      options.plugin = nullptr;
      break;
    }
  }
  if (options.plugin == nullptr) {
    std::fprintf(stderr, "usage: render_table <plug-in> [--write-f64 <file>] [--f64-reference <file>] [--print]\n");
    return 2;
  }
  try {
    return system_renders::run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_table: %s\n", e.what());
    return 1;
  }
}
