// Channel posts (inline and bulk) and serving the page set from the embedded archive.
#include <benchmark/benchmark.h>

#include <random>

#include <nlohmann/json.hpp>

#include "quor/channel.hpp"
#include "quor/embedded_ui.hpp"
#include "quor/webview.hpp"
#include "run_loop/run_loop.hpp"
#include "win32_shim/testing.hpp"
#include "zip_maker.hpp"

namespace {

// Times two paths between the plug-in and its page: posting a JSON message through a channel, and
// answering a request for each file of a made-up zip archive. The post benchmark needs a view but
// no browser, so this backend reports success for every call, and its evaluate_script only keeps
// the script from being optimised away. The serving benchmark uses neither a view nor a run loop:
// it builds the archive and the requests first, then times serve_embedded_ui alone.
class NullView final : public quor::WebViewBackend {
 public:
  std::expected<void, wevel::WevelError> set_bounds(const wevel::ViewRect&) override { return {}; }
  std::expected<void, wevel::WevelError> set_visible(bool) override { return {}; }
  std::expected<void, wevel::WevelError> focus_parent() override { return {}; }
  std::expected<void, wevel::WevelError> evaluate_script(std::string_view script) override {
    benchmark::DoNotOptimize(script.data());
    return {};
  }
  std::expected<void, wevel::WevelError> set_keyboard_routing(wevel::KeyRoutingConfig) override { return {}; }
};

// A message whose JSON text is about `bytes` long, posted on the loop thread;
// for bulk sizes the page's fetch is included, so the registry stays empty.
void BM_ChannelPost(benchmark::State& state) {
  auto loop = run_loop::RunLoop::init().value();
  {
    // The view and the channel live in this inner block so that both are gone before the run loop
    // is released below.
    auto view = quor::WebView::create(std::make_unique<NullView>(), quor::new_page_load_state_cell()).value();
    quor::Channel channel(view.downgrade(), 1);
    const nlohmann::json message{{"pad", std::string(static_cast<std::size_t>(state.range(0)), 'x')}};
    // Of the two sizes registered, 100 is below 8192 and stays inline, while 64 * 1024 = 65536
    // counts as bulk.
    const bool bulk = state.range(0) >= 8192;
    // Static because the library may call this function several times in one process while the
    // registry is global: starting again from 0 would ask for ids that were already taken.
    static std::uint32_t next_id = 0;  // the data ids of this program, in order
    for (auto _ : state) {
      benchmark::DoNotOptimize(channel.post_message(message));
      if (bulk) {
        // The page fetches every parked payload (ids are consecutive within this program).
        while (quor::ChannelDataRegistry::global().size() != 0)
          (void)quor::ChannelDataRegistry::global().take(++next_id);
      }
    }
    // Counts the pad text only; the JSON around it adds about ten bytes per message.
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }
  run_loop::RunLoop::release();
}
BENCHMARK(BM_ChannelPost)->Arg(100)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// The page and its assets, ~5 MB compressed like the product's archive.
std::vector<quor_test::ZipEntry> page_set() {
  // The fixed seed gives the same archive on every run. Both lambdas draw from this one generator,
  // so reordering the entries changes their contents.
  std::mt19937 random(7);
  auto text = [&](std::size_t size) {
    // Single characters are drawn from this text, not whole words; the index leaves out the
    // terminating zero that sizeof counts.
    static constexpr char kWords[] = "const let function return window invoke channel meter clip ceiling ";
    std::string out;
    out.reserve(size);
    while (out.size() < size) out += kWords[random() % (sizeof(kWords) - 1)];
    return out;
  };
  auto binary = [&](std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
  };
  std::vector<quor_test::ZipEntry> entries{{"index.html", text(2'000)},
                                           {"assets/", ""},
                                           {"assets/index-Ce8Auh8K.js", text(900'000)},
                                           {"assets/index-Ce8Auh8K.css", text(60'000)},
                                           {"assets/third-party-licenses-x1.js", text(120'000)},
                                           {"assets/logo.png", binary(40'000), false}};
  // Five weights of 400,000 + 500,000 random bytes make 4.5 MB that hardly compresses, which is
  // the bulk of the archive.
  for (int weight : {400, 500, 600, 700, 900}) {
    entries.push_back({"assets/inter-latin-" + std::to_string(weight) + "-normal-h.woff2", binary(400'000), false});
    entries.push_back({"assets/inter-latin-" + std::to_string(weight) + "-normal-h.woff", binary(500'000), false});
  }
  return entries;
}

void BM_ServePageSet(benchmark::State& state) {
  const auto entries = page_set();
  const auto archive = quor::EmbeddedUiArchive::open_copy(quor_test::make_zip(entries)).value();
  std::vector<wevel::http::Request> requests;
  for (const auto& entry : entries) {
    // A directory entry has no content to request; without "assets/" 15 requests remain.
    if (entry.name.ends_with('/')) continue;
    wevel::http::Request request;
    request.uri = "http://quor-plugin.localhost/" + entry.name;
    requests.push_back(std::move(request));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& request : requests) {
      const auto response = quor::serve_embedded_ui(*archive, "view", request);
      bytes += response.body.bytes().size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["files"] = static_cast<double>(requests.size());
}
BENCHMARK(BM_ServePageSet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
