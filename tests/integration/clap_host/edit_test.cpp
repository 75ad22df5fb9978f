// `clap_host edit` as a browser meets it: the built host runs the built
// plug-in live, prints the page's address, and a WebSocket client with the
// address's bridge port and token drives the plug-in; the host reports the
// parameter it changed and exits cleanly however it is told to stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit_host.hpp"
#include "host_process.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "pseudo_terminal.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

using clap_host_test::connect_browser;
using clap_host_test::EditHost;
using clap_host_test::host_environment;
using clap_host_test::PageAddress;
using clap_host_test::pointers;
using clap_host_test::until;
using clap_host_test::waiting_connections;

TEST(ClapHostEdit, ABrowserClientDrivesThePluginThroughTheHostAndTheHostExitsCleanly) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {"--report"});
  const auto address = host.read_address();
  ASSERT_TRUE(address);
  EXPECT_TRUE(host.has_connection_record());
  // One report line per parameter follows the address: Dry/Wet (3) starts at 1.
  std::optional<Json> dry_wet;
  for (int i = 0; i < 10; ++i) {
    const auto report = host.read_line();
    ASSERT_TRUE(report);
    const Json param = Json::parse(*report).at("param");
    if (param.at("id") == 3) dry_wet = param;
  }
  ASSERT_TRUE(dry_wet);
  EXPECT_EQ(dry_wet->at("value"), 1.0);

  bridge_test::WsClient client(address->bridge_port);
  client.send_upgrade("/?token=" + address->token);
  ASSERT_TRUE(until([&] { return client.pump() && client.take_http_response().has_value(); }));
  client.send_text(R"({"id":1,"command":"get_plugin_info"})");
  std::optional<bridge_test::Frame> frame;
  ASSERT_TRUE(until([&] { return client.pump() && (frame = client.take_frame()).has_value(); }));
  EXPECT_EQ(frame->payload, R"({"id":1,"result":{"plugin_name":"Vantrel Pro"}})");

  // An edit from the browser is what the host reads back from the plug-in.
  client.send_text(R"({"id":2,"command":"execute_device_command","args":{"request":{"command":)"
                   R"({"type":"core.param_edit.value","param_id":3,"value":0.25}}}})");
  ASSERT_TRUE(until([&] { return client.pump() && (frame = client.take_frame()).has_value(); }));
  EXPECT_NE(frame->payload.find(R"("ok":true)"), std::string::npos) << frame->payload;
  const auto changed = host.read_line(std::chrono::seconds(5));
  ASSERT_TRUE(changed);
  EXPECT_EQ(Json::parse(*changed), Json::parse(R"({"param":{"id":3,"name":"Dry/Wet","value":0.25}})"));

  // A latency change makes the plug-in ask for a restart, which the host performs.
  client.send_text(R"({"id":3,"command":"execute_device_command","args":{"request":{"command":)"
                   R"({"type":"vantrel.set_oversampling","mode":"maximum"}}}})");
  ASSERT_TRUE(until([&] { return client.pump() && (frame = client.take_frame()).has_value(); }));
  EXPECT_NE(frame->payload.find(R"("ok":true)"), std::string::npos) << frame->payload;
  EXPECT_TRUE(until([&] {
    return host.err().find("clap_host: restarted the plug-in at its request") != std::string::npos;
  })) << host.err();

  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
  EXPECT_FALSE(host.has_connection_record());
  EXPECT_TRUE(until([&] { return !client.pump(); }));  // the bridge closed the browser's connection
  const std::string err = host.err();
  EXPECT_NE(err.find("clap_host: stopping (end of standard input)"), std::string::npos) << err;
  EXPECT_NE(err.find(" late, 0 failed"), std::string::npos) << err;
  EXPECT_EQ(err.find(address->token), std::string::npos);  // the token is only on stdout
}

// Asks for the plug-in's name over the browser's connection and expects the plug-in's answer.
void expect_plugin_info(bridge_test::WsClient& browser) {
  browser.send_text(R"({"id":1,"command":"get_plugin_info"})");
  std::optional<bridge_test::Frame> frame;
  ASSERT_TRUE(until([&] { return browser.pump() && (frame = browser.take_frame()).has_value(); }));
  EXPECT_EQ(frame->payload, R"({"id":1,"result":{"plugin_name":"Vantrel Pro"}})");
}

TEST(ClapHostEdit, ABrowserThatLeavesTakesItsSubscriptionsWithIt) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address);
  {
    bridge_test::WsClient client(address->bridge_port);
    ASSERT_TRUE(connect_browser(client, *address));
    client.send_text(R"({"id":1,"command":"subscribe_device_events","args":{"channel":"__CHANNEL__:4"}})");
    // The shown editor's snapshots reach the browser's channel.
    int channel_frames = 0;
    ASSERT_TRUE(until([&] {
      client.pump();
      while (auto frame = client.take_frame()) {
        if (frame->payload.find(R"("channel")") != std::string::npos) ++channel_frames;
      }
      return channel_frames >= 3;
    }));
  }
  // The browser is gone; snapshots keep being taken while the editor stays open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bridge_test::WsClient next(address->bridge_port);
  ASSERT_TRUE(connect_browser(next, *address));
  next.send_text(R"({"id":1,"command":"get_plugin_info"})");
  std::optional<bridge_test::Frame> frame;
  ASSERT_TRUE(until([&] { return next.pump() && (frame = next.take_frame()).has_value(); }));
  host.close_stdin();
  ASSERT_EQ(host.wait(), 0) << host.err();
  std::string log;
  for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) log += test_support::read_text(entry.path());
  EXPECT_FALSE(log.empty()) << "no plug-in log in " << dir.path();
  EXPECT_EQ(log.find("failed to send parameter update to GUI"), std::string::npos);
}

// Any local process can open the bridge's port. Connections that send
// nothing, or dribble a request they never finish, must not keep the browser
// with the token waiting: more of them than the bridge keeps pending are open
// while the browser connects.
TEST(ClapHostEdit, SilentAndDribblingConnectionsDoNotHoldUpTheBrowser) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address);

  std::vector<std::unique_ptr<bridge_test::WsClient>> silent, dribbling;
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<bridge_test::WsClient>(address->bridge_port));
  for (int i = 0; i < 20; ++i) dribbling.push_back(std::make_unique<bridge_test::WsClient>(address->bridge_port));
  const std::string request =
      "GET /?token=" + address->token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
  std::size_t dribbled = 0;
  const auto dribble = [&] {
    if (dribbled == request.size()) return;
    for (auto& client : dribbling) client->send_raw(request.substr(dribbled, 1));
    ++dribbled;
  };
  // The host takes them up meanwhile: they are ahead of the browser.
  for (int i = 0; i < 10; ++i) {
    dribble();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  bridge_test::WsClient browser(address->bridge_port);
  const auto started = Clock::now();
  browser.send_upgrade("/?token=" + address->token);
  std::optional<std::string> response;
  while (!response && Clock::now() - started < std::chrono::seconds(3)) {
    dribble();
    browser.pump();
    response = browser.take_http_response();
    if (!response) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  std::printf("handshake with %zu silent and %zu dribbling connections open: %lld ms\n", silent.size(),
              dribbling.size(), static_cast<long long>(took.count()));
  ASSERT_TRUE(response) << "no handshake within 3 s";
  EXPECT_EQ(response->rfind("HTTP/1.1 101", 0), 0u) << *response;
  EXPECT_LT(took, std::chrono::seconds(1));
  expect_plugin_info(browser);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

// A local process without the token floods the port with connections that
// send nothing. The browser connected among them and sent its request while
// the host could not run (stopped); when the host goes on, the flood's newer
// connections are taken up before the browser's request is read, and they
// must not push the browser out: it has sent its request, they nothing.
TEST(ClapHostEdit, ABrowserThatSentItsRequestKeepsItsPlaceAmongSilentConnections) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address);
  constexpr int kPending = 64;  // the handshakes the bridge keeps in progress
  std::vector<std::unique_ptr<bridge_test::WsClient>> silent;
  const auto flood = [&](int count) {
    for (int i = 0; i < count; ++i) silent.push_back(std::make_unique<bridge_test::WsClient>(address->bridge_port));
  };

  // The browser first, then the flood: the browser's connection is the oldest.
  ASSERT_TRUE(host.freeze());
  bridge_test::WsClient browser(address->bridge_port);
  flood(kPending - 1);
  host.thaw();
  ASSERT_TRUE(until([&] { return waiting_connections(address->bridge_port) == 0; }));

  ASSERT_TRUE(host.freeze());
  browser.send_upgrade("/?token=" + address->token);
  flood(kPending);
  host.thaw();
  std::optional<std::string> response;
  ASSERT_TRUE(until([&] { return !browser.pump() || (response = browser.take_http_response()).has_value(); }))
      << "no answer";
  ASSERT_TRUE(response) << "the bridge closed the browser's connection before reading its request";
  EXPECT_EQ(response->rfind("HTTP/1.1 101", 0), 0u) << *response;
  expect_plugin_info(browser);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

TEST(ClapHostEdit, EachWayOfStoppingClosesTheEditorAndExitsWithZero) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;  // 0: --seconds ends it
    const char* reason;
  };
  const Case cases[] = {
      {"SIGTERM", {}, SIGTERM, "clap_host: stopping (SIGTERM)"},
      {"SIGINT", {}, SIGINT, "clap_host: stopping (SIGINT)"},
      {"SIGHUP", {}, SIGHUP, "clap_host: stopping (SIGHUP)"},
      {"SIGQUIT", {}, SIGQUIT, "clap_host: stopping (SIGQUIT)"},
      {"SIGUSR1", {}, SIGUSR1, "clap_host: stopping (SIGUSR1)"},
      {"SIGALRM", {}, SIGALRM, "clap_host: stopping (SIGALRM)"},
      {"SIGRTMIN", {}, SIGRTMIN, "clap_host: stopping (SIGRTMIN"},
      {"--seconds", {"--seconds", "0.5"}, 0, "clap_host: stopping (0.5 s passed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    EditHost host(dir.path(), c.args);
    ASSERT_TRUE(host.read_address());
    if (c.signal != 0) host.signal(c.signal);
    EXPECT_EQ(host.wait(), 0) << host.err();
    EXPECT_FALSE(host.has_connection_record());
    EXPECT_NE(host.err().find(c.reason), std::string::npos) << host.err();
    EXPECT_FALSE(host.read_line(std::chrono::milliseconds(100)));  // nothing more on stdout
  }
}

// The signals a process ignores, from its /proc status.
std::uint64_t ignored_signals(pid_t pid) {
  const std::string status = test_support::read_text(fs::path("/proc") / std::to_string(pid) / "status");
  const auto at = status.find("\nSigIgn:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 8, 24), nullptr, 16);
}

// A stop signal the caller ignores (a script's background job ignores
// SIGINT) stays ignored while the host runs; the other one still stops it.
TEST(ClapHostEdit, AStopSignalTheCallerIgnoresStaysIgnored) {
  struct Case {
    const char* ignored;
    int ignored_signal;
    int stop_signal;
    const char* reason;
  };
  const Case cases[] = {
      {"INT", SIGINT, SIGTERM, "clap_host: stopping (SIGTERM)"},
      {"TERM", SIGTERM, SIGINT, "clap_host: stopping (SIGINT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ignored);
    test_support::TempDir dir;
    EditHost host(dir.path(), EditHost::InShell{}, fmt::format("trap '' {}; exec \"$0\" edit \"$1\"", c.ignored));
    ASSERT_TRUE(host.read_address());
    EXPECT_NE(ignored_signals(host.pid()) & (std::uint64_t{1} << (c.ignored_signal - 1)), 0u);
    host.signal(c.ignored_signal);
    host.signal(c.stop_signal);
    EXPECT_EQ(host.wait(), 0) << host.err();
    EXPECT_NE(host.err().find(c.reason), std::string::npos) << host.err();
  }
}

// The state letter of /proc/PID/stat: 'T' is stopped.
char process_state(pid_t pid) {
  const std::string stat = test_support::read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The bytes the process has read so far, from files, pipes and devices.
std::uint64_t bytes_read(pid_t pid) {
  const std::string io = test_support::read_text(fs::path("/proc") / std::to_string(pid) / "io");
  const auto at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Standard input ends the host only where its end is a request to stop: a
// pipe that closes. A background job of a script (/dev/null), endless input
// and a pipe the option says to ignore leave it running until a signal, which
// ends it within a second. The shell's background job is the host itself.
TEST(ClapHostEdit, StandardInputStopsTheHostOnlyWhereItsEndIsARequest) {
  struct Case {
    const char* what;
    const char* command;  // run as `command & ...` in bash
    bool ends_by_itself;
  };
  const Case cases[] = {
      {"a background job of a script", R"("$0" edit "$1")", false},
      {"endless input from a pipe", R"(yes | "$0" edit "$1")", false},
      {"endless input from a device", R"("$0" edit "$1" </dev/zero)", false},
      {"a pipe that ends", R"(printf 'typed\n' | "$0" edit "$1")", true},
      {"a pipe that ends, ignored on request", R"(true | "$0" edit "$1" --ignore-stdin)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    EditHost shell(dir.path(), EditHost::InShell{},
                   fmt::format(R"({} & echo "pid $!"; wait $!; echo "status $?")", c.command));
    const pid_t host = shell.read_host_pid();
    ASSERT_GT(host, 0) << shell.err();
    ASSERT_TRUE(shell.read_address());
    if (c.ends_by_itself) {
      EXPECT_EQ(shell.read_line(std::chrono::seconds(10)), "status 0") << shell.err();
      EXPECT_NE(shell.err().find("clap_host: stopping (end of standard input)"), std::string::npos) << shell.err();
    } else {
      // Still running, and not spinning on its input: it reads at most a
      // small chunk of it per 10 ms tick (4 KiB: 164 KiB in 0.4 s).
      const std::uint64_t read_before = bytes_read(host);
      EXPECT_FALSE(shell.read_line(std::chrono::milliseconds(400))) << shell.err();
      EXPECT_LT(bytes_read(host) - read_before, 1u << 20);
      ::kill(host, SIGTERM);
      EXPECT_EQ(shell.read_line(std::chrono::seconds(1)), "status 0") << shell.err();
      EXPECT_NE(shell.err().find("clap_host: stopping (SIGTERM)"), std::string::npos) << shell.err();
    }
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_FALSE(shell.has_connection_record());
  }
}

// In an interactive shell on a terminal, the host started in the background
// leaves the terminal to the foreground: typing there neither stops the job
// nor ends the host.
TEST(ClapHostEdit, ABackgroundJobOfAnInteractiveShellKeepsRunningWhileTheTerminalIsUsed) {
  test_support::TempDir dir;
  clap_host_test::PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  auto env_text = host_environment(dir.path());
  for (const char* extra : {"PS1=$ ", "TERM=dumb", "HISTFILE=/dev/null"}) env_text.emplace_back(extra);
  env_text.push_back(std::string("H=") + CLAP_HOST_PATH);
  env_text.push_back(std::string("P=") + VANTREL_PLUGIN_PATH);
  env_text.push_back("D=" + dir.path().string());
  auto envp = pointers(env_text);
  std::vector<std::string> argv_text{"/bin/bash", "--norc", "--noprofile", "-i"};
  auto argv = pointers(argv_text);
  // The terminal becomes the shell's; every signal starts at its default.
  clap_host_test::DefaultSignals attributes;
  attributes.add_flags(POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.path().c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  pid_t shell = 0;
  ASSERT_EQ(posix_spawn(&shell, argv[0], &actions, attributes.get(), argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  pid_t host = 0;
  struct Cleanup {
    pid_t& shell;
    pid_t& host;
    ~Cleanup() {
      if (host > 0) ::kill(host, SIGKILL);
      ::kill(shell, SIGKILL);
      ::waitpid(shell, nullptr, 0);
    }
  } cleanup{shell, host};

  const fs::path out = dir.path() / "out.txt", err = dir.path() / "err.txt";
  const auto file_has = [&](const fs::path& file, std::string_view text) {
    return until([&] {
      terminal.drain();
      return test_support::read_text(file).find(text) != std::string::npos;
    });
  };
  terminal.type("\"$H\" edit \"$P\" >\"$D/out.txt\" 2>\"$D/err.txt\" & echo \"pid $!\" >\"$D/pid.txt\"\n");
  ASSERT_TRUE(file_has(dir.path() / "pid.txt", "\n")) << terminal.seen();
  host = std::stoi(test_support::read_text(dir.path() / "pid.txt").substr(4));
  ASSERT_TRUE(file_has(out, "http://")) << terminal.seen() << test_support::read_text(err);
  // Its standard input is the terminal, which belongs to the shell's foreground.
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(host) / "fd" / "0"), fs::path(terminal.path()));

  // Typed while a foreground command runs: on the terminal, for the foreground.
  terminal.type("sleep 0.3; echo \"slept\" >\"$D/slept.txt\"\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  terminal.type(": typed\n");
  ASSERT_TRUE(file_has(dir.path() / "slept.txt", "slept")) << terminal.seen();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(process_state(host), 'T') << terminal.seen();  // not stopped
  EXPECT_EQ(test_support::read_text(err).find("clap_host: stopping"), std::string::npos)
      << test_support::read_text(err);

  ::kill(host, SIGTERM);
  terminal.type("wait $(cut -c5- \"$D/pid.txt\"); echo \"status $?\" >\"$D/status.txt\"\n");
  EXPECT_TRUE(file_has(dir.path() / "status.txt", "status 0")) << terminal.seen() << test_support::read_text(err);
  host = 0;
  EXPECT_NE(test_support::read_text(err).find("clap_host: stopping (SIGTERM)"), std::string::npos);
}

}  // namespace
