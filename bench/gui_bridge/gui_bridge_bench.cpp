#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orlenby_gui_bridge/browser.hpp"
#include "orlenby_gui_bridge/connection_file.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "run_loop/run_loop.hpp"
#include "test_support/temp_dir.hpp"
#include "win32_shim/testing.hpp"

namespace {

using namespace orlenby_gui_bridge;
using quor::Json;

class EchoCommand final : public quor::UnifiedCommand {
 public:
  foundation::async::Future<quor::CommandResult> run(quor::UnifiedCall call) override {
    return foundation::async::ready(quor::CommandResult(std::move(call.args)));
  }
};

// A server with an "echo" command and one admitted raw client.
struct Bridge {
  Bridge() {
    auto table = std::make_shared<browser::MapCommandTable>();
    table->insert("echo", {std::make_shared<EchoCommand>(), false});
    browser::ServerOptions options;
    options.connection_folder.reset();
    server = std::move(*browser::BrowserServer::start(
        "bench", [table] { return table; }, options));
    client = std::make_unique<bridge_test::WsClient>(server->port());
    const std::string& url = server->url();
    client->send_upgrade(url.substr(url.find('/', 5)));
    while (!server->has_client()) server->poll();
    while (!client->take_http_response()) client->pump();
  }
  // Polls the server until `count` replies arrived.
  void drain(int count) {
    while (count > 0) {
      server->poll();
      client->pump();
      while (count > 0 && client->take_frame()) --count;
    }
  }
  std::unique_ptr<browser::BrowserServer> server;
  std::unique_ptr<bridge_test::WsClient> client;
};

// Processing time of one invoke: read, run, reply and write, without the
// timer's pacing (in the product each tick comes 10 ms after the last).
void BM_InvokeRoundTrip(benchmark::State& state) {
  Bridge bridge;
  const std::string request = R"({"id":1,"command":"echo","args":{"v":1}})";
  for (auto _ : state) {
    bridge.client->send_text(request);
    bridge.drain(1);
  }
}
BENCHMARK(BM_InvokeRoundTrip)->UseRealTime();

// The timer-driven bridge on this thread's run loop, with one admitted raw client.
class PacedBridge {
 public:
  PacedBridge() : loop_(run_loop::RunLoop::init().value()) {
    auto table = std::make_shared<browser::MapCommandTable>();
    table->insert("echo", {std::make_shared<EchoCommand>(), false});
    browser::ServerOptions options;
    options.connection_folder = dir_.path() / "bridge";
    auto started = browser::BrowserBridge::start(
        loop_, "bench", [table] { return table; }, options);
    if (!started) return;
    bridge_.emplace(std::move(*started));
    const auto record = *std::filesystem::directory_iterator(dir_.path() / "bridge");
    const auto info = connection_file::parse(test_support::read_text(record.path()));
    client_.emplace(info->port);
    client_->send_upgrade(info->url.substr(info->url.find('/', 5)));
    if (!win32_shim::pump_until([&] {
          client_->pump();
          return client_->take_http_response().has_value();
        })) {
      client_.reset();
    }
  }
  ~PacedBridge() {
    client_.reset();
    bridge_.reset();
    loop_.reset();
    run_loop::RunLoop::release();
    win32_shim::pump_until_idle();
  }
  bool ready() const { return client_.has_value(); }
  bridge_test::WsClient& client() { return *client_; }
  // Pumps the run loop until `count` replies arrived; false after 10 s.
  bool await_replies(int count) {
    return win32_shim::pump_until([&] {
      client_->pump();
      while (count > 0 && client_->take_frame()) --count;
      return count == 0;
    });
  }

 private:
  test_support::TempDir dir_;
  std::shared_ptr<run_loop::RunLoop> loop_;
  std::optional<browser::BrowserBridge> bridge_;
  std::optional<bridge_test::WsClient> client_;
};

// What a browser waits for one invoke on the run loop, paced by the bridge's
// 10 ms timer: each request goes out right after the previous reply came in.
void BM_InvokeLatencyPaced(benchmark::State& state) {
  PacedBridge bridge;
  if (!bridge.ready()) return state.SkipWithError("the bridge did not start");
  for (auto _ : state) {
    bridge.client().send_text(R"({"id":1,"command":"echo","args":{"v":1}})");
    if (!bridge.await_replies(1)) return state.SkipWithError("no reply within 10 s");
  }
}
BENCHMARK(BM_InvokeLatencyPaced)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Throughput on the run loop: 320 invokes sent at once, answered at up to 32
// per tick: about 3,200 replies a second.
void BM_ThroughputPaced(benchmark::State& state) {
  PacedBridge bridge;
  if (!bridge.ready()) return state.SkipWithError("the bridge did not start");
  constexpr int kBurst = 320;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) bridge.client().send_text(fmt::format(R"({{"id":{},"command":"echo"}})", i));
    if (!bridge.await_replies(kBurst)) return state.SkipWithError("not every reply within 10 s");
  }
  state.counters["replies"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBurst, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThroughputPaced)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One tick that finds 32 invokes waiting: its CPU time, and 32 replies per tick.
void BM_TickWith32Queued(benchmark::State& state) {
  Bridge bridge;
  std::string burst;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 32; ++i)
      bridge.client->send_text(fmt::format(R"({{"id":{},"command":"echo","args":[1,2,3]}})", i));
    ::usleep(200);
    state.ResumeTiming();
    bridge.server->poll();
    state.PauseTiming();
    bridge.drain(32);
    state.ResumeTiming();
  }
  state.counters["invokes_per_tick"] = 32;
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_TickWith32Queued);

// A browser that stops reading while a subscription floods it with 64 KiB
// messages: the peak of bytes held for it before it is dropped.
void BM_NonReadingClientPeakBytes(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<quor::ChannelSubscriber> subscriber;
    auto table = std::make_shared<browser::MapCommandTable>();
    table->insert(
        "subscribe",
        {quor::subscribe_channel_command([&subscriber](quor::ChannelSubscriber s) -> std::expected<void, Json> {
           subscriber = std::move(s);
           return {};
         }),
         true});
    browser::ServerOptions options;
    options.connection_folder.reset();
    auto server = std::move(*browser::BrowserServer::start(
        "bench", [table] { return table; }, options));
    bridge_test::WsClient client(server->port(), 4096);
    const std::string& url = server->url();
    client.send_upgrade(url.substr(url.find('/', 5)));
    while (!server->has_client()) server->poll();
    client.send_text(R"({"id":1,"command":"subscribe","args":{"channel":"__CHANNEL__:1"}})");
    while (!subscriber) server->poll();
    const Json chunk(std::string(64 * 1024, 'x'));
    std::size_t peak = 0;
    while (server->has_client()) {
      (void)subscriber->sender(chunk);
      server->poll();
      peak = std::max(peak, server->outgoing_bytes());
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_NonReadingClientPeakBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sweeping k stale records (ports with no listener) to the end.
void BM_StaleSweep(benchmark::State& state) {
  const auto k = static_cast<std::uint32_t>(state.range(0));
  test_support::TempDir dir;
  const auto folder = dir.path() / "bridge";
  // A port that was free a moment ago.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t dead = ntohs(address.sin_port);
  ::close(probe);
  std::size_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::create_directories(folder);
    for (std::uint32_t pid = 1; pid <= k; ++pid) {
      const connection_file::ConnectionInfo info{pid, "p", dead, "u"};
      test_support::write_text(folder / connection_file::file_name(info), connection_file::to_text(info));
    }
    state.ResumeTiming();
    connection_file::StaleRecordSweep sweep(folder, "");
    while (!sweep.step()) ++steps;
    ++steps;
    if (sweep.removed() != k) state.SkipWithError("not every record was removed");
  }
  state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StaleSweep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
