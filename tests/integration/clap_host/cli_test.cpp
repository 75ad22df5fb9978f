// clap_host as a person meets it: the built host binary run on the built
// plug-in, checked by exit status, messages and the files it leaves behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "clap_host/audio_file.hpp"
#include "host_process.hpp"
#include "pseudo_terminal.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/user_folder.hpp"

namespace {

namespace fs = std::filesystem;
using clap_host_tool::Audio;

struct HostRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the host's peak resident memory
};

// Where the host's standard output goes: a new file, the file stdout.txt the
// test wrote first (opened for appending, as `>>` does), a pipe, or /dev/full.
enum class Output { File, AppendedFile, Pipe, Full };

struct HostSpawn {
  std::optional<std::string> jelt_log;  // none: unset
  // Standard error is this terminal (what it shows is in terminal->seen()), else a file.
  clap_host_test::PseudoTerminal* terminal = nullptr;
  Output output = Output::File;
  // Run as this other user (through setpriv), the folder (not its files) handed to it first.
  std::optional<uid_t> user;
  // This clap_host; a copy finds the libraries it links beside it.
  fs::path host = CLAP_HOST_PATH;
  // Standard input: these bytes through a pipe; none: /dev/null.
  std::optional<std::string> input;
  // Standard descriptors closed at the start (0, 1, 2), as `>&-` leaves them.
  std::vector<int> closed;
  // Descriptors above the standard three left open for the host, each on a
  // file of the folder opened for writing (as `time -o` and ctest leave theirs).
  std::vector<std::pair<int, std::string>> inherited;
  // Signals the host starts with ignored, as the test ignores them; every
  // other one starts at its default action.
  std::vector<int> ignored;
  // The plug-in's log folder; none: `logs` in the host's folder.
  std::optional<fs::path> log_folder;

  static HostSpawn into(Output output) {
    HostSpawn spawn;
    spawn.output = output;
    return spawn;
  }
  static HostSpawn as(std::optional<uid_t> user, fs::path host) {
    HostSpawn spawn;
    spawn.user = user;
    spawn.host = std::move(host);
    return spawn;
  }
};

// Runs clap_host in `dir` with the plug-in's log and data folders inside it
// and standard input /dev/null; what it wrote to standard output (unless that
// is /dev/full) is in `out`, its standard error (unless a terminal) in `err`.
HostRun run_host(const fs::path& dir, const std::vector<std::string>& args, const HostSpawn& spawn) {
  std::vector<std::string> argv_text;
  if (spawn.user) {
    argv_text = {"/usr/bin/setpriv", fmt::format("--reuid={}", *spawn.user), fmt::format("--regid={}", *spawn.user),
                 "--clear-groups"};
  }
  argv_text.push_back(spawn.host.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = clap_host_test::pointers(argv_text);
  auto env_text = clap_host_test::host_environment(dir, spawn.jelt_log);
  if (spawn.log_folder) {
    std::erase_if(env_text, [](const std::string& entry) { return entry.starts_with("JELT_LOG_DIR="); });
    env_text.push_back("JELT_LOG_DIR=" + spawn.log_folder->string());
  }
  if (spawn.host != CLAP_HOST_PATH) {
    std::string libraries = "LD_LIBRARY_PATH=" + spawn.host.parent_path().string();
    if (const char* others = std::getenv("LD_LIBRARY_PATH"); others != nullptr && *others != '\0')
      libraries += std::string(":") + others;
    std::erase_if(env_text, [](const std::string& entry) { return entry.starts_with("LD_LIBRARY_PATH="); });
    env_text.push_back(std::move(libraries));
  }
  auto envp = clap_host_test::pointers(env_text);
  if (spawn.user) {
    for (const fs::path& folder : {dir, dir / "run"})
      EXPECT_EQ(::chown(folder.c_str(), *spawn.user, *spawn.user), 0) << folder;
  }

  const fs::path out_path = dir / "stdout.txt", err_path = dir / "stderr.txt";
  int pipe_ends[2] = {-1, -1};
  int input_ends[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spawn.input) {
    EXPECT_EQ(::pipe2(input_ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&actions, input_ends[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  switch (spawn.output) {
    case Output::File:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Output::AppendedFile:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_APPEND, 0);
      break;
    case Output::Pipe:
      EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
      break;
    case Output::Full:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
  }
  if (spawn.terminal) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, spawn.terminal->path().c_str(), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Nothing the test's caller left open reaches the host, only what the case passes.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  for (const auto& [fd, name] : spawn.inherited)
    posix_spawn_file_actions_addopen(&actions, fd, (dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (const int fd : spawn.closed) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const clap_host_test::DefaultSignals signals(spawn.ignored);
  HostRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  if (input_ends[0] >= 0) ::close(input_ends[0]);
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  if (spawned != 0) {
    for (int fd : {pipe_ends[0], input_ends[1]})
      if (fd >= 0) ::close(fd);
    return run;
  }
  // The input is fed while the output is read; a host that stops reading
  // fails the write instead of ending the test.
  std::thread feeder;
  if (input_ends[1] >= 0) {
    feeder = std::thread([fd = input_ends[1], bytes = std::string_view(*spawn.input)]() mutable {
      clap_host_test::block_pipe_signal();
      for (ssize_t n; !bytes.empty(); bytes.remove_prefix(static_cast<std::size_t>(n))) {
        n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) n = 0;
        if (n < 0) break;
      }
      ::close(fd);
    });
  }
  if (pipe_ends[0] >= 0) {
    char chunk[65536];
    for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      run.out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
  }
  int status = 0;
  rusage usage{};
  if (spawn.terminal) {
    while (wait4(pid, &status, WNOHANG, &usage) != pid) spawn.terminal->drain(std::chrono::milliseconds(10));
    spawn.terminal->drain();
  } else {
    wait4(pid, &status, 0, &usage);
  }
  if (feeder.joinable()) feeder.join();
  run.max_rss_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (spawn.output == Output::File || spawn.output == Output::AppendedFile) run.out = test_support::read_text(out_path);
  run.err = test_support::read_text(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return run;
}

HostRun run_host(const fs::path& dir, const std::vector<std::string>& args,
                 const std::optional<std::string>& jelt_log = std::nullopt,
                 clap_host_test::PseudoTerminal* terminal = nullptr) {
  HostSpawn spawn;
  spawn.jelt_log = jelt_log;
  spawn.terminal = terminal;
  return run_host(dir, args, spawn);
}

// A 16-bit PCM WAVE file whose header announces `announced` frames and
// which holds `held` of them.
void write_pcm_wav(const fs::path& path, std::uint32_t announced, std::uint32_t held, std::uint16_t channels = 2,
                   std::uint32_t rate = 44100) {
  const auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [](std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  const std::uint16_t block = channels * 2;
  std::string bytes = "RIFF";
  u32(bytes, 36 + announced * block);
  bytes += "WAVEfmt ";
  u32(bytes, 16);
  u16(bytes, 1);
  u16(bytes, channels);
  u32(bytes, rate);
  u32(bytes, rate * block);
  u16(bytes, block);
  u16(bytes, 16);
  bytes += "data";
  u32(bytes, announced * block);
  for (std::uint32_t i = 0; i < held * channels; ++i)
    u16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000.0 * std::sin(0.05 * i))));
  std::ofstream(path, std::ios::binary) << bytes;
}

class ClapHostCli : public ::testing::Test {
 protected:
  void SetUp() override {
    write_pcm_wav(dir_ / "in.wav", 4410, 4410);
    write_pcm_wav(dir_ / "truncated.wav", 441000, 12348);  // header says 10 s, the file holds 0.28 s
    write_pcm_wav(dir_ / "header-only.wav", 441000, 0);
    write_pcm_wav(dir_ / "empty.wav", 0, 0);
    write_pcm_wav(dir_ / "one-short.wav", 4410, 4409);
    std::ofstream(dir_ / "not-a-state.bin") << "not a state";
  }

  HostRun host(const std::vector<std::string>& args, const std::optional<std::string>& jelt_log = std::nullopt) {
    return run_host(dir_.path(), args, jelt_log);
  }
  bool exists(const std::string& name) const {
    std::error_code ec;  // a name too long is not there
    return fs::exists(dir_ / name, ec);
  }
  // Every file in the folder apart from the inputs and the plug-in's folders.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "logs" && name != "home" && name != "run" && name != "in.wav" && name != "truncated.wav" &&
          name != "header-only.wav" && name != "empty.wav" && name != "not-a-state.bin" && name != "one-short.wav")
        names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
  }

  test_support::TempDir dir_{"clap-host-cli"};
  const std::string plugin_ = VANTREL_PLUGIN_PATH;
};

struct CliCase {
  const char* what;
  std::vector<std::string> args;  // "PLUGIN" stands for the plug-in's path
  int exit_code;
  const char* message;               // expected in standard output (exit 0) or standard error
  std::vector<std::string> written;  // files left in the folder afterwards
};

TEST_F(ClapHostCli, CommandLineCases) {
  const std::vector<std::string> out{"out.wav"};
  const std::vector<std::string> nothing{};
  const std::string outside = "is outside its range -24.0 dB to 0.0 dB";
  const std::vector<CliCase> cases = {
      {"help", {"--help"}, 0, "usage: clap_host [describe] PLUGIN", nothing},
      {"short help after a command", {"render", "PLUGIN", "-h"}, 0, "--align", nothing},
      {"no command", {}, 2, "clap_host: no command given", nothing},
      {"unknown command", {"PLUGIN", "PLUGIN"}, 2, "unknown command", nothing},
      {"value in the plug-in's units",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=-6"},
       0,
       "output peak: 0.501187 (-6.00 dBFS)",
       out},
      {"value with its unit",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=-6 dB"},
       0,
       "output peak: 0.501187 (-6.00 dBFS)",
       out},
      {"value at the end of the range, to display precision",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=-24.04"},
       0,
       "output peak: 0.063096 (-24.00 dBFS)",
       out},
      {"normalised value",
       {"render", "PLUGIN", "--output", "out.wav", "--param=5=@0.5"},
       0,
       "output peak: 0.251189 (-12.00 dBFS)",
       out},
      {"above the range",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=100"},
       1,
       "parameter 5 (Ceiling): \"100\" is outside its range -24.0 dB to 0.0 dB",
       nothing},
      {"overflowing number",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=1e999"},
       1,
       outside.c_str(),
       nothing},
      {"infinity", {"render", "PLUGIN", "--output", "out.wav", "--param", "5=inf"}, 1, outside.c_str(), nothing},
      {"above with unit",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=+20 dB"},
       1,
       outside.c_str(),
       nothing},
      {"below with unit",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=-200 dB"},
       1,
       outside.c_str(),
       nothing},
      {"normalised value out of range",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=@1.5"},
       1,
       "is outside the normalised range @0 to @1",
       nothing},
      {"text the plug-in refuses",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "5=loud"},
       1,
       "parameter 5 (Ceiling) does not accept \"loud\"",
       nothing},
      {"unknown parameter",
       {"render", "PLUGIN", "--output", "out.wav", "--param", "99=0"},
       1,
       "the plug-in has no parameter with id 99",
       nothing},
      {"parameter set twice",
       {"render", "PLUGIN", "--param", "5=-6", "--param", "5=-3"},
       2,
       "--param sets parameter 5 twice",
       nothing},
      {"file ending before its header says",
       {"render", "PLUGIN", "--input", "truncated.wav", "--output", "out.wav"},
       1,
       "truncated.wav ends early: its header announces 441000 frames (10.000 s), the file holds 12348 (0.280 s)",
       nothing},
      {"one frame short",
       {"render", "PLUGIN", "--input", "one-short.wav", "--output", "out.wav"},
       1,
       "the file holds 4409 (0.100 s); 1 frame is missing",
       nothing},
      {"header without data",
       {"render", "PLUGIN", "--input", "header-only.wav", "--output", "out.wav"},
       1,
       "the file holds 0 (0.000 s); 441000 frames are missing",
       nothing},
      {"empty file",
       {"render", "PLUGIN", "--input", "empty.wav", "--output", "out.wav"},
       1,
       "empty.wav holds no audio frames; nothing to render",
       nothing},
      {"missing input",
       {"render", "PLUGIN", "--input", "missing.wav", "--output", "out.wav"},
       1,
       "cannot read missing.wav: no such file",
       nothing},
      {"huge block",
       {"render", "PLUGIN", "--block", "1000000000"},
       2,
       "--block expects a frame count from 1 to 1048576, got \"1000000000\"",
       nothing},
      {"state into a missing folder",
       {"render", "PLUGIN", "--output", "out.wav", "--save-state", "missing/state.bin"},
       1,
       "cannot write --save-state missing/state.bin: the folder missing does not exist",
       nothing},
      {"output into a missing folder",
       {"render", "PLUGIN", "--output", "missing/out.wav"},
       1,
       "the folder missing does not exist",
       nothing},
      {"state the plug-in refuses",
       {"render", "PLUGIN", "--output", "out.wav", "--state", "not-a-state.bin"},
       1,
       "the plug-in refused the state in not-a-state.bin",
       nothing},
      {"rate with an input file",
       {"render", "PLUGIN", "--input", "in.wav", "--rate", "44100"},
       2,
       "--rate and --input conflict",
       nothing},
      {"output over the input",
       {"render", "PLUGIN", "--input", "in.wav", "--output", "./in.wav"},
       2,
       "--output names the input file",
       nothing},
      {"option given twice",
       {"render", "PLUGIN", "--block", "64", "--block", "128"},
       2,
       "--block is given twice",
       nothing},
      {"unknown option", {"render", "PLUGIN", "--gain", "3"}, 2, "unknown option --gain", nothing},
      {"edit without the plug-in", {"edit", "--report"}, 2, "edit needs the plug-in file", nothing},
      {"edit on port 0",
       {"edit", "PLUGIN", "--port", "0"},
       2,
       "--port expects a port from 1 to 65535, got \"0\"",
       nothing},
      {"edit with rate and input",
       {"edit", "PLUGIN", "--input", "in.wav", "--rate", "44100"},
       2,
       "--rate and --input conflict",
       nothing},
      {"edit with a render option", {"edit", "PLUGIN", "--output", "x.wav"}, 2, "unknown option --output", nothing},
      {"edit without a page archive",
       {"edit", "PLUGIN", "--page", "missing.zip"},
       1,
       "the page archive missing.zip does not exist",
       nothing},
      {"edit with a truncated input",
       {"edit", "PLUGIN", "--input", "truncated.wav"},
       1,
       "truncated.wav ends early",
       nothing},
      {"render with saved state",
       {"render", "PLUGIN", "--input", "in.wav", "--output", "out.wav", "--save-state", "state.bin"},
       0,
       "frames: 4410 (2 channels, 44100 Hz)",
       {"out.wav", "state.bin"}},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "PLUGIN") a = plugin_;
    const HostRun run = host(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_NE((c.exit_code == 0 ? run.out : run.err).find(c.message), std::string::npos) << "stdout:\n"
                                                                                         << run.out << "stderr:\n"
                                                                                         << run.err;
    EXPECT_EQ(written(), c.written);
    for (const auto& name : written()) fs::remove(dir_ / name);
  }
}

// Every command shows the plug-in's warnings and errors on standard error,
// its other log records only when asked (--verbose, or a JELT_LOG filter of
// the user's); the log file keeps them all.
TEST_F(ClapHostCli, ThePluginsLogOnStandardErrorIsWarningsAndErrorsUnlessAsked) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> jelt_log;
    bool shows_info;
    const char* shown = "";  // also on standard error
    int exit_code = 0;
  };
  const std::vector<Case> cases = {
      {"params", {"params", "PLUGIN"}, std::nullopt, false},
      {"render", {"render", "PLUGIN", "--output", "out.wav"}, std::nullopt, false},
      {"edit", {"edit", "PLUGIN", "--seconds", "0.1"}, std::nullopt, false, "clap_host: stopping (0.1 s passed)"},
      {"a state the plug-in refuses, with a warning",
       {"render", "PLUGIN", "--output", "out.wav", "--state", "not-a-state.bin"},
       std::nullopt,
       false,
       "WARN  jelt_clap_adapter::abi::state_extension] state.load: plugin restore_state failed",
       1},
      {"params --verbose", {"params", "--verbose", "PLUGIN"}, std::nullopt, true},
      {"render --verbose", {"render", "PLUGIN", "--output", "out.wav", "--verbose"}, std::nullopt, true},
      {"edit --verbose", {"edit", "PLUGIN", "--seconds", "0.1", "--verbose"}, std::nullopt, true},
      {"render with JELT_LOG=info", {"render", "PLUGIN", "--output", "out.wav"}, "info", true},
  };
  const fs::path log_file = dir_ / "logs" / "Vantrel Pro Latest.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "PLUGIN") a = plugin_;
    const HostRun run = host(args, c.jelt_log);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.err.find(" INFO  ") != std::string::npos, c.shows_info) << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    EXPECT_NE(test_support::read_text(log_file).find(" INFO  "), std::string::npos);
    for (const auto& name : written()) fs::remove(dir_ / name);
  }
}

// On a terminal a render shows its progress on standard error, one line
// redrawn in place and erased at the end; elsewhere it shows none.
TEST_F(ClapHostCli, ARenderShowsItsProgressOnATerminalOnly) {
  const std::vector<std::string> args{"render", plugin_, "--rate", "768000", "--output", "out.wav"};
  clap_host_test::PseudoTerminal terminal;
  const HostRun on_terminal = run_host(dir_.path(), args, std::nullopt, &terminal);
  EXPECT_EQ(on_terminal.exit_code, 0) << terminal.seen();
  EXPECT_NE(on_terminal.out.find("frames: 1536000 (2 channels, 768000 Hz)"), std::string::npos) << on_terminal.out;
  static const std::regex line(R"(\rrendering: \d{1,3} % at \d+(\.\d)?x real time, \d+ s left\x1b\[K)");
  EXPECT_TRUE(std::regex_search(terminal.seen(), line)) << terminal.seen();
  EXPECT_TRUE(terminal.seen().ends_with("\r\x1b[K")) << terminal.seen();  // erased

  const HostRun elsewhere = host(args);
  EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.err, "");

  // The summary of a render to standard output goes to the terminal too: on
  // a line of its own, the progress line erased first.
  clap_host_test::PseudoTerminal shared;
  HostSpawn spawn = HostSpawn::into(Output::Pipe);
  spawn.terminal = &shared;
  const HostRun piped = run_host(dir_.path(), {"render", plugin_, "--rate", "768000", "--output", "-"}, spawn);
  EXPECT_EQ(piped.exit_code, 0) << shared.seen();
  EXPECT_TRUE(std::regex_search(shared.seen(), line)) << shared.seen();
  EXPECT_NE(shared.seen().find("\r\x1b[Kframes: 1536000 (2 channels, 768000 Hz)"), std::string::npos) << shared.seen();
  static const std::regex written_onto(R"(rendering: [^\r\n]*\x1b\[K[^\r])");
  EXPECT_FALSE(std::regex_search(shared.seen(), written_onto)) << shared.seen();
}

// A line written to standard error while the progress line is shown (the
// plug-in's, a library's, a log record let through, with or without
// --verbose) is on a line of its own, whole, and the progress line goes on
// below it; the screen ends clean, after an abort too.
TEST_F(ClapHostCli, ALineWrittenDuringARenderIsNotWrittenOntoTheProgressLine) {
  // The lines the terminal shows at the end: a carriage return goes to the
  // start of the line, a newline to the next one, ESC [ K erases to the end.
  const auto screen = [](std::string_view seen) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      std::string& line = lines.back();
      if (seen[i] == '\r') {
        column = 0;
      } else if (seen[i] == '\n') {
        lines.emplace_back();
      } else if (seen.substr(i, 3) == "\x1b[K") {
        line.resize(std::min(column, line.size()));
        i += 2;
      } else {
        if (line.size() <= column) line.resize(column + 1, ' ');
        line[column++] = seen[i];
      }
    }
    return lines;
  };
  struct Case {
    const char* what;
    const char* says;  // SLOW_PLUGIN_SAYS
    std::vector<std::string> flags;
    std::vector<std::string> lines;  // shown whole
    bool ends_well;
  };
  const std::string record = "[12:00:00.000 WARN  slow_plugin] half way";
  const Case cases[] = {
      {"the plug-in's lines", "lines", {}, {record, "clap_host: slow plugin: half way"}, true},
      {"--verbose", "lines", {"--verbose"}, {record, "slow plugin: half way"}, true},
      {"an abort after them", "abort", {}, {record, "clap_host: slow plugin: half way"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"render", SLOW_PLUGIN_PATH, "--rate", "96000", "--output", "out.wav"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    clap_host_test::PseudoTerminal terminal;
    ::setenv("SLOW_PLUGIN_SAYS", c.says, 1);
    const HostRun run = run_host(dir_.path(), args, std::nullopt, &terminal);
    ::unsetenv("SLOW_PLUGIN_SAYS");
    const std::string& seen = terminal.seen();
    EXPECT_EQ(run.exit_code == 0, c.ends_well) << seen;
    EXPECT_NE(seen.find("\rrendering: "), std::string::npos) << seen;
    static const std::regex written_onto(R"(rendering: [^\r\n]*\x1b\[K[^\r])");
    EXPECT_FALSE(std::regex_search(seen, written_onto)) << seen;
    const std::vector<std::string> shown = screen(seen);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(std::ranges::find(shown, line) != shown.end()) << line << " is no line of\n" << seen;
    for (const std::string& line : shown)
      EXPECT_EQ(line.find("rendering: "), std::string::npos) << line << " stays on the screen\n" << seen;
    EXPECT_EQ(shown.back(), "") << seen;
  }
}

// The speed and the time left measure the rendering alone: a plug-in that
// takes a second to activate does not make the first line say "0.0x real
// time, 6 min 15 s left" for a render that takes half a second.
TEST_F(ClapHostCli, TheProgressLineLeavesTheLoadingOut) {
  clap_host_test::PseudoTerminal terminal;
  const HostRun run = run_host(dir_.path(), {"render", SLOW_PLUGIN_PATH, "--rate", "96000", "--output", "out.wav"},
                               std::nullopt, &terminal);
  ASSERT_EQ(run.exit_code, 0) << terminal.seen();
  static const std::regex line(R"(\rrendering: (\d{1,3}) % at (\d+(\.\d)?)x real time, ([^\x1b]+) left\x1b\[K)");
  const std::string& seen = terminal.seen();
  int lines = 0;
  for (auto it = std::sregex_iterator(seen.begin(), seen.end(), line); it != std::sregex_iterator(); ++it) {
    ++lines;
    SCOPED_TRACE(it->str(0).substr(1));
    EXPECT_NE((*it)[2].str(), "0.0");
    EXPECT_TRUE(std::regex_match((*it)[4].str(), std::regex(R"(\d s)"))) << "the render takes about half a second";
  }
  EXPECT_GE(lines, 1) << seen;
}

// The line of the table that starts with `id`.
std::string param_line(const std::string& table, std::string_view id) {
  std::size_t start = 0;
  while (start < table.size()) {
    const std::size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    if (line.starts_with(std::string(id) + " ")) return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

TEST_F(ClapHostCli, ParamsListsIdNameRangeDefaultAndFlags) {
  const HostRun run = host({"params", plugin_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("parameters: 10\n"), std::string::npos) << run.out;
  const std::string ceiling = param_line(run.out, "5");
  for (const char* field : {"Ceiling", "0 .. 1", "-24.0 dB .. 0.0 dB", "0.0 dB", "automatable"})
    EXPECT_NE(ceiling.find(field), std::string::npos) << field << " in " << ceiling;
  const std::string bypass = param_line(run.out, "2");
  for (const char* field : {"Bypass", "Off .. On", "Off", "stepped bypass automatable enum"})
    EXPECT_NE(bypass.find(field), std::string::npos) << field << " in " << bypass;
}

// A log folder the user named and shares with their own files: the plug-in
// adds its live log and archives, keeps the folder's mode and prunes only the
// archives it wrote itself.
TEST_F(ClapHostCli, ALogFolderTheUserNamedKeepsItsModeAndTheUsersFiles) {
  for (const fs::perms mode : {static_cast<fs::perms>(01777), static_cast<fs::perms>(0775)}) {
    SCOPED_TRACE(fmt::format("mode {:o}", static_cast<unsigned>(mode)));
    test_support::TempDir dir("clap-host-log-folder");
    const fs::path logs = dir / "logs";
    fs::create_directory(logs);
    fs::permissions(logs, mode);
    std::vector<std::string> users_files;
    for (int i = 0; i < 35; ++i) users_files.push_back(fmt::format("Vantrel Pro session {:02}.log", i));
    users_files.push_back("Vantrel Pro .log");
    // 31 archives of earlier runs, oldest first, and the live log of the last one.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (int i = 0; i < 31; ++i) {
      const fs::path archive = logs / fmt::format("Vantrel Pro 20261201_10{:02}00_000.log", i);
      test_support::write_text(archive, "earlier run\n");
      fs::last_write_time(archive, base + std::chrono::minutes(i));
    }
    test_support::write_text(logs / "Vantrel Pro Latest.log", "last run\n");
    for (const std::string& name : users_files) {
      test_support::write_text(logs / name, "mine\n");
      fs::last_write_time(logs / name, base - std::chrono::hours(1));  // older than every archive
    }

    const HostRun run = run_host(dir.path(), {"params", plugin_});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    EXPECT_EQ(fs::status(logs).permissions(), mode);
    for (const std::string& name : users_files) EXPECT_EQ(test_support::read_text(logs / name), "mine\n") << name;
    static const std::regex archive_name(R"(Vantrel Pro \d{8}_\d{6}_\d{3}(-\d+)?\.log)");
    std::size_t archives = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
      if (std::regex_match(entry.path().filename().string(), archive_name)) ++archives;
    }
    EXPECT_EQ(archives, 30u);  // 31 + the last run's live log, pruned to 30
    EXPECT_FALSE(fs::exists(logs / "Vantrel Pro 20261201_100000_000.log"));
    EXPECT_FALSE(fs::exists(logs / "Vantrel Pro 20261201_100100_000.log"));
    EXPECT_TRUE(fs::exists(logs / "Vantrel Pro Latest.log"));
  }
}

TEST_F(ClapHostCli, AlignedOutputIsTheDelayedOutputWithoutTheLatency) {
  const HostRun delayed = host({"render", plugin_, "--input", "in.wav", "--output", "delayed.wav", "--param", "5=-6"});
  ASSERT_EQ(delayed.exit_code, 0) << delayed.err;
  EXPECT_NE(delayed.out.find("latency: 84 samples\n"), std::string::npos) << delayed.out;
  EXPECT_NE(delayed.out.find("delayed by the latency; --align removes it"), std::string::npos) << delayed.out;
  const HostRun aligned =
      host({"render", plugin_, "--input", "in.wav", "--output", "aligned.wav", "--param", "5=-6", "--align"});
  ASSERT_EQ(aligned.exit_code, 0) << aligned.err;
  EXPECT_NE(aligned.out.find("aligned with the input"), std::string::npos) << aligned.out;

  const auto input = clap_host_tool::read_audio(dir_ / "in.wav");
  const auto late = clap_host_tool::read_audio(dir_ / "delayed.wav");
  const auto early = clap_host_tool::read_audio(dir_ / "aligned.wav");
  ASSERT_TRUE(input && late && early);
  ASSERT_EQ(late->frames(), input->frames());
  ASSERT_EQ(early->frames(), input->frames());
  constexpr std::size_t kLatency = 84;
  const std::size_t channels = input->channels;
  // The delayed output starts with the latency's worth of silence.
  for (std::size_t i = 0; i < kLatency * channels; ++i) ASSERT_EQ(late->samples[i], 0.0f) << i;
  for (std::size_t i = 0; i + kLatency * channels < late->samples.size(); ++i)
    ASSERT_EQ(early->samples[i], late->samples[i + kLatency * channels]) << i;
  // Below the ceiling the plug-in passes the input through unchanged: aligned, sample for sample.
  for (std::size_t i = 0; i < input->samples.size(); ++i) ASSERT_EQ(early->samples[i], input->samples[i]) << i;
}

// A stereo 16-bit file of `frames` frames in the given libsndfile format.
void write_sound_file(const fs::path& path, int format, sf_count_t frames, int rate = 48000) {
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    samples[i] = static_cast<float>(0.4 * std::sin(0.03 * static_cast<double>(i)) + 0.1 * (noise >> 8) / 16777216.0);
  }
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

// A character device for the host to use: a node of the test's own, `name`
// in `dir`, with the numbers of the system's `device` where this user may
// make one (as root: a host that wrongly replaced it would replace nothing of
// the system's), else that device itself, which this user cannot replace.
// The path to give the host, from `dir`.
std::string character_device(const fs::path& dir, const std::string& name, const fs::path& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    ADD_FAILURE() << device << " is no character device";
    return device.string();
  }
  if (::mknod((dir / name).c_str(), S_IFCHR | 0666, info.st_rdev) == 0) return name;
  EXPECT_EQ(errno, EPERM) << std::strerror(errno);
  return device.string();
}

// Cuts a file to the first half of its bytes.
void keep_first_half(const fs::path& path) { fs::resize_file(path, fs::file_size(path) / 2); }

// A FLAC file whose stream header claims `frames` frames (36 bits at byte 21).
void claim_flac_frames(const fs::path& path, std::uint64_t frames) {
  std::string bytes = test_support::read_text(path);
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  bytes[21] = static_cast<char>((static_cast<unsigned char>(bytes[21]) & 0xF0) | ((frames >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>((frames >> (24 - 8 * i)) & 0xFF);
  test_support::write_text(path, bytes);
}

// Files that lie about their length, that end early, or that would feed
// without end are refused with exit 1 and a message, in moments and
// without taking the memory a header claims.
TEST_F(ClapHostCli, InputsAreReadByWhatTheyHoldAndRefusedWhenShort) {
  const fs::path dir = dir_.path();
  write_sound_file(dir / "huge.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 24000);
  claim_flac_frames(dir / "huge.flac", (std::uint64_t{1} << 36) - 1);
  write_sound_file(dir / "long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 24000);
  claim_flac_frames(dir / "long.flac", std::uint64_t{1} << 31);
  write_sound_file(dir / "half.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 96000);
  keep_first_half(dir / "half.ogg");
  write_sound_file(dir / "half.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 96000);
  keep_first_half(dir / "half.aiff");
  write_sound_file(dir / "half.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 96000);
  keep_first_half(dir / "half.w64");
  const std::string zero = character_device(dir, "zero", "/dev/zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  { std::ofstream big(dir / "big-state.bin"); }
  fs::resize_file(dir / "big-state.bin", 65 << 20);  // sparse: no disk is used

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"FLAC claiming 2^36 - 1 frames",
       {"--input", "huge.flac"},
       "huge.flac ends early: its header announces 68719476735 frames (1431655.765 s), the file holds 24000"},
      {"FLAC claiming 2^31 frames", {"--input", "long.flac"}, "long.flac ends early: its header announces 2147483648"},
      {"Ogg Vorbis cut in half",
       {"--input", "half.ogg"},
       "half.ogg ends early: it does not end as its format requires"},
      {"AIFF cut in half", {"--input", "half.aiff"}, "half.aiff ends early: its header announces 96000 frames"},
      {"Wave64 cut in half", {"--input", "half.w64"}, "half.w64 ends early: its header announces 96000 frames"},
      {"state from a device", {"--state", zero}, "cannot read --state " + zero + ": it is not a regular file"},
      {"state from a FIFO", {"--state", "fifo"}, "cannot read --state fifo: it is not a regular file"},
      {"state too large",
       {"--state", "big-state.bin"},
       "cannot read --state big-state.bin: it holds 68157440 bytes; a saved state holds at most 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"render", plugin_, "--output", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(exists("out.wav"));
    fs::remove(dir / "out.wav");
  }
}

// The render's output may be a character device or a FIFO, written into
// directly and left as it is, or a link, whose target is replaced; what is
// neither a regular file, a device nor a FIFO is never replaced.
TEST_F(ClapHostCli, OutputIntoADeviceAFifoOrThroughALink) {
  const fs::path dir = dir_.path();
  constexpr std::size_t kWavBytes = 96000 * 2 * 4;  // two seconds of 48 kHz stereo float, without the header
  // Two devices that take what is written, one for each role.
  const std::string null = character_device(dir, "null", "/dev/null");
  const std::string zero = character_device(dir, "zero", "/dev/zero");
  HostRun run = host({"render", plugin_, "--output", null, "--save-state", zero});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::is_character_file(dir / null));
  EXPECT_TRUE(fs::is_character_file(dir / zero));

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::string from_fifo;
  std::thread reader([&] {
    std::ifstream in(dir / "fifo", std::ios::binary);
    from_fifo.assign(std::istreambuf_iterator<char>(in), {});
  });
  run = host({"render", plugin_, "--output", "fifo"});
  reader.join();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(from_fifo.starts_with("RIFF")) << from_fifo.substr(0, 16);
  EXPECT_GT(from_fifo.size(), kWavBytes);
  EXPECT_LT(from_fifo.size(), kWavBytes + 200);

  fs::create_directory(dir / "takes");
  test_support::write_text(dir / "takes" / "target.wav", "old take");
  fs::create_symlink("takes/target.wav", dir / "link.wav");
  fs::create_symlink("takes/new.wav", dir / "dangling.wav");
  for (const char* link : {"link.wav", "dangling.wav"}) {
    SCOPED_TRACE(link);
    run = host({"render", plugin_, "--output", link});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / link));
    const auto rendered = clap_host_tool::read_audio(dir / link);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(rendered->frames(), 96000u);
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "takes" / "new.wav"));

  // A socket is neither: refused before the render, and left in place.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  run = host({"render", plugin_, "--output", "socket"});
  ::close(listener);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot write --output socket: it is neither a regular file, a character device nor a FIFO"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::is_socket(dir / "socket"));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// A plug-in that dies while it loads, or the host's own abort: everything
// written to standard error before the end reaches it without --verbose,
// the last line without its newline included, and the INFO record is still
// kept off it.
TEST_F(ClapHostCli, FatalMessagesReachStandardErrorWithoutVerbose) {
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"abort",
       "clap_host: crashing plugin: giving up (abort)\nclap_host: crashing plugin: last words without a newline"},
      {"throw", "what():  the crashing plugin's exception"},
      {"segv",
       "clap_host: crashing plugin: giving up (segv)\nclap_host: crashing plugin: last words without a newline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("CRASHING_PLUGIN_MODE", c.mode, 1);
    const HostRun run = host({"describe", CRASHING_PLUGIN_PATH});
    ::unsetenv("CRASHING_PLUGIN_MODE");
    EXPECT_NE(run.exit_code, 0);  // a signal's status, or a sanitizer's 1 for its report of the crash
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" INFO  crashing_plugin"), std::string::npos) << run.err;
  }
}

// The plug-in passes NaN and infinity through; the render succeeds and says
// how many output samples are not finite.
TEST_F(ClapHostCli, NonFiniteOutputIsCountedOnStandardError) {
  Audio input{std::vector<float>(4410 * 2, 0.25f), 2, 44100.0, {}};
  input.samples[1000] = std::numeric_limits<float>::quiet_NaN();
  input.samples[3001] = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(clap_host_tool::write_float_wav(dir_ / "odd.wav", input));
  const HostRun run = host({"render", plugin_, "--input", "odd.wav", "--output", "out.wav"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto output = clap_host_tool::read_audio(dir_ / "out.wav");
  ASSERT_TRUE(output) << output.error();
  const auto count = std::ranges::count_if(output->samples, [](float s) { return !std::isfinite(s); });
  EXPECT_GT(count, 0);
  EXPECT_NE(run.err.find(fmt::format("clap_host: warning: the output holds {} non-finite sample{} (NaN or infinity)\n",
                                     count, count == 1 ? "" : "s")),
            std::string::npos)
      << run.err;
}

// Whether a temporary file of the host's is in the folder.
bool holds_partial_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".partial") != std::string::npos) return true;
  return false;
}

// A signal while the final files are written leaves no temporary file, and
// one the caller ignores (nohup, a script's background job) is ignored
// there too: the saved state goes to a FIFO, so the host waits there with the
// rendered output under its temporary name until the test reads it.
TEST_F(ClapHostCli, ASignalDuringTheFinalWriteLeavesNoTemporaryFileUnlessIgnored) {
  struct Case {
    const char* what;
    int signal;
    const char* shell_trap;  // the signals the starting shell ignores
    bool completes;          // else ended by the signal
    const char* output = "out.wav";
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, "", false},
      {"SIGHUP under nohup", SIGHUP, "HUP", true},
      {"SIGINT in a script's background job", SIGINT, "INT", true},
      {"SIGHUP with SIGINT ignored", SIGHUP, "INT", false},
      {"SIGQUIT", SIGQUIT, "", false},
      {"SIGUSR1", SIGUSR1, "", false},
      {"SIGALRM", SIGALRM, "", false},
      {"SIGRTMIN", SIGRTMIN, "", false},
      {"SIGTERM, the output a link to nothing", SIGTERM, "", false, "link.wav"},
  };
  const fs::path dir = dir_.path();
  ASSERT_EQ(::mkfifo((dir / "state-fifo").c_str(), 0600), 0);
  fs::create_symlink("made.wav", dir / "link.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The shell ignores the signals and replaces itself with the host, as nohup does.
    std::vector<std::string> argv_text{
        "/bin/sh",      "-c",           fmt::format("trap '' {}; exec \"$0\" \"$@\"", c.shell_trap),
        CLAP_HOST_PATH, "render",       plugin_,
        "--rate",       "8000",         "--output",
        c.output,       "--save-state", "state-fifo"};
    if (c.shell_trap[0] == '\0') argv_text[2] = "exec \"$0\" \"$@\"";
    auto argv = clap_host_test::pointers(argv_text);
    auto env_text = clap_host_test::host_environment(dir);
    auto envp = clap_host_test::pointers(env_text);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    const clap_host_test::DefaultSignals signals;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
      seen = holds_partial_file(dir);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen) << "the host never waited at the FIFO with its output pending";
    ::kill(pid, c.signal);
    // Reads the state until the host has ended: a host that is gone never opens the FIFO.
    const int fifo = ::open((dir / "state-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    std::string state;
    int status = 0;
    for (bool ended = false; !ended;) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      pollfd p{fifo, POLLIN, 0};
      if (::poll(&p, 1, ended ? 0 : 20) <= 0) continue;
      char chunk[4096];
      for (ssize_t n; (n = ::read(fifo, chunk, sizeof chunk)) > 0;) state.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fifo);
    if (c.completes) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_FALSE(state.empty());
      EXPECT_TRUE(exists("out.wav"));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_FALSE(exists("out.wav"));
      EXPECT_FALSE(exists("made.wav")) << "the file made through the link was left";
    }
    EXPECT_FALSE(holds_partial_file(dir));
    EXPECT_TRUE(fs::is_fifo(dir / "state-fifo"));
    fs::remove(dir / "out.wav");
  }
}

// A write that fails names the user's output, not the temporary file, and
// leaves nothing behind. The file size limit makes the write fail.
TEST_F(ClapHostCli, AFailedWriteNamesTheOutputAndLeavesNothing) {
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct sigaction ignore {
  }, previous_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous_action);
  rlimit small = previous;
  small.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  HostSpawn spawn;
  spawn.ignored = {SIGXFSZ};
  const HostRun run = run_host(dir_.path(), {"render", plugin_, "--output", "out.wav"}, spawn);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::sigaction(SIGXFSZ, &previous_action, nullptr);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("clap_host: cannot write out.wav: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(".partial"), std::string::npos) << run.err;
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// Messages that read cleanly: a missing plug-in's path said once, a factory
// field the plug-in leaves out not shown as C's "(null)", and `edit` with its
// standard output redirected pointing there rather than "above".
TEST_F(ClapHostCli, MessagesNameThingsOnceAndPlainly) {
  const HostRun missing = host({"describe", "missing.clap"});
  EXPECT_EQ(missing.exit_code, 1);
  const std::string absolute = (dir_ / "missing.clap").string();
  EXPECT_NE(missing.err.find("cannot open " + absolute + ": "), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find(absolute + ": " + absolute), std::string::npos) << missing.err;

  const HostRun described = host({"describe", plugin_});
  EXPECT_EQ(described.exit_code, 0) << described.err;
  EXPECT_EQ(described.out.find("(null)"), std::string::npos) << described.out;
  EXPECT_NE(described.out.find("email_contact=(not given)"), std::string::npos) << described.out;

  const HostRun edit = host({"edit", plugin_, "--seconds", "0.1"});
  EXPECT_EQ(edit.exit_code, 0) << edit.err;
  EXPECT_NE(edit.out.find("http://"), std::string::npos) << edit.out;
  EXPECT_NE(edit.err.find("open the address written to standard output in a browser"), std::string::npos) << edit.err;
}

// A render file is written into standard output when a path names it
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1), whatever it is: a pipe gets the
// file, a file standard output was appended to keeps what it held, and the
// summary goes to standard error. A descriptor that cannot take the file is
// refused before the render.
TEST_F(ClapHostCli, StandardOutputNamedByAPathIsWrittenIntoAsItIs) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Output output;
    int exit_code;
    const char* message;  // on standard error
    const char* carries;  // "wav" or "state" on standard output, after `before`; "" nothing (a render: the WAV on
                          // standard error)
    std::string before;
  };
  const std::string summary = "frames: 16000 (2 channels, 8000 Hz)";
  const std::vector<Case> cases = {
      {"/dev/stdout into a pipe", {"--output", "/dev/stdout"}, Output::Pipe, 0, summary.c_str(), "wav", ""},
      {"/dev/fd/1 into a pipe", {"--output", "/dev/fd/1"}, Output::Pipe, 0, summary.c_str(), "wav", ""},
      {"/proc/self/fd/1 into a pipe", {"--output", "/proc/self/fd/1"}, Output::Pipe, 0, summary.c_str(), "wav", ""},
      {"the state to /dev/stdout",
       {"--output", "out.wav", "--save-state", "/dev/stdout"},
       Output::Pipe,
       0,
       "state: /dev/stdout",
       "state",
       ""},
      {"/dev/stdout appended to a file",
       {"--output", "/dev/stdout"},
       Output::AppendedFile,
       0,
       summary.c_str(),
       "wav",
       "earlier lines\n"},
      {"/dev/stderr, a file", {"--output", "/dev/stderr"}, Output::File, 0, "RIFF", "", ""},
      {"standard input, read-only",
       {"--output", "/dev/stdin"},
       Output::Pipe,
       1,
       "cannot write --output /dev/stdin: descriptor 0 is not open for writing",
       "",
       ""},
      {"a descriptor not open", {"--output", "/dev/fd/9"}, Output::Pipe, 1, "descriptor 9 is not open", "", ""},
  };
  ASSERT_EQ(host({"render", plugin_, "--rate", "8000", "--output", "reference.wav"}).exit_code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::write_text(dir_ / "stdout.txt", c.before);
    std::vector<std::string> args{"render", plugin_, "--rate", "8000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = run_host(dir_.path(), args, HostSpawn::into(c.output));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.starts_with(c.before)) << run.out.substr(0, 32);
    const std::string carried = run.out.substr(std::min(c.before.size(), run.out.size()));
    test_support::write_text(dir_ / "carried.bin", carried);
    if (std::string_view(c.carries) == "wav") {
      const auto rendered = clap_host_tool::read_audio(dir_ / "carried.bin");
      ASSERT_TRUE(rendered) << rendered.error();
      EXPECT_EQ(rendered->frames(), 16000u);
    } else if (std::string_view(c.carries) == "state") {
      const HostRun again =
          host({"render", plugin_, "--rate", "8000", "--state", "carried.bin", "--output", "again.wav"});
      EXPECT_EQ(again.exit_code, 0) << again.err;
    } else if (c.exit_code == 0) {
      // Standard error carries the file alone, written past the host's own filter of it.
      test_support::write_text(dir_ / "carried.bin", run.err);
      const auto rendered = clap_host_tool::read_audio(dir_ / "carried.bin");
      ASSERT_TRUE(rendered) << rendered.error();
      EXPECT_EQ(rendered->frames(), 16000u);
      EXPECT_EQ(run.err.size(), test_support::read_text(dir_ / "reference.wav").size());
    } else {
      EXPECT_EQ(carried, "");
    }
    EXPECT_FALSE(holds_partial_file(dir_.path()));
    for (const char* name : {"out.wav", "again.wav", "carried.bin"}) fs::remove(dir_ / name);
  }
}

// A FIFO as the input is opened once and read to its end: the render neither
// waits for a second writer nor misses a file that ends early. A host still
// running long after the file was written is waiting in a second open: the
// writer then meets it, so that the test ends.
TEST_F(ClapHostCli, AFifoInputIsReadOnce) {
  struct Case {
    const char* file;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"in.wav", 0, "frames: 4410 (2 channels, 44100 Hz)"},
      {"one-short.wav", 0,
       "clap_host: warning: fifo ended after 4409 frames (0.100 s) where its header announced 4410 (0.100 s)"},
  };
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = test_support::read_text(dir_ / c.file);
    std::atomic<bool> host_ended{false}, released{false};
    std::thread writer([&] {
      // A host that stops reading fails this write instead of ending the test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        for (std::string_view rest = bytes; !rest.empty();) {
          const ssize_t n = ::write(fd, rest.data(), rest.size());
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
      }
      for (int i = 0; i < 3000 && !host_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (host_ended) return;
      released = true;
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
    const HostRun run = host({"render", plugin_, "--input", "fifo", "--output", "out.wav"});
    host_ended = true;
    writer.join();
    EXPECT_FALSE(released.load()) << "the host waited at the FIFO after reading it";
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    EXPECT_EQ(exists("out.wav"), c.exit_code == 0);
    fs::remove(dir_ / "out.wav");
  }
}

// One file in two roles, however it is named (a link, another spelling, a
// hard link), is refused before anything is read or written, except --state
// and --save-state: the state is read first and replaced as a whole after.
TEST_F(ClapHostCli, OneFileInTwoRolesIsRefused) {
  const fs::path dir = dir_.path();
  ASSERT_EQ(host({"render", plugin_, "--rate", "8000", "--output", "out.wav", "--save-state", "state.bin"}).exit_code,
            0);
  fs::create_symlink("state.bin", dir / "state-link.bin");
  fs::create_hard_link(dir / "in.wav", dir / "in-hard.wav");
  fs::create_hard_link(dir / "out.wav", dir / "out-hard.wav");
  const std::string state = test_support::read_text(dir / "state.bin");
  const std::string input = test_support::read_text(dir / "in.wav");
  const std::string output = test_support::read_text(dir / "out.wav");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the state as the output",
       {"--state", "state.bin", "--output", "state.bin"},
       2,
       "--output names the --state file"},
      {"the state's link as the output",
       {"--state", "state.bin", "--output", "./state-link.bin"},
       2,
       "--output names the --state file"},
      {"the input's hard link as the output",
       {"--input", "in.wav", "--output", "in-hard.wav"},
       2,
       "--output names the input file"},
      {"the input's hard link as the state to save",
       {"--input", "in.wav", "--output", "new.wav", "--save-state", "in-hard.wav"},
       2,
       "--save-state names the input file"},
      {"the output's hard link as the state to save",
       {"--output", "out.wav", "--save-state", "out-hard.wav"},
       2,
       "--save-state and --output name the same file"},
      {"standard output twice",
       {"--output", "/dev/stdout", "--save-state", "/dev/fd/1"},
       2,
       "--save-state and --output name the same file"},
      {"the state saved over itself",
       {"--rate", "8000", "--state", "state.bin", "--output", "new.wav", "--save-state", "state-link.bin"},
       0,
       "state: state-link.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"render", plugin_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE((c.exit_code == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
    // Compared whole, shown by name: a saved state is the same state again.
    EXPECT_TRUE(test_support::read_text(dir / "state.bin") == state) << "state.bin changed";
    EXPECT_TRUE(test_support::read_text(dir / "in.wav") == input) << "in.wav changed";
    EXPECT_TRUE(test_support::read_text(dir / "out.wav") == output) << "out.wav changed";
    EXPECT_EQ(exists("new.wav"), c.exit_code == 0);
    fs::remove(dir / "new.wav");
  }
}

// A replaced output keeps its mode; a new one gets the umask's. An existing
// output the user cannot write is refused before the render, as a tool that
// rewrites it in place would fail, even in a folder the user may write: as
// root the test runs the host as another user on a file of root's, else on
// a read-only file of the user's own. That user runs its own copies of the
// host and the plug-in, in a folder it can enter wherever the build tree lies.
TEST_F(ClapHostCli, ReplacedOutputsKeepTheirModeAndUnwritableOnesAreRefused) {
  const fs::path dir = dir_.path();
  for (const unsigned mode : {0600u, 0604u}) {
    SCOPED_TRACE(fmt::format("mode {:o}", mode));
    for (const char* name : {"out.wav", "state.bin"}) {
      test_support::write_text(dir / name, "old");
      ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
    }
    const HostRun run = host({"render", plugin_, "--rate", "8000", "--output", "out.wav", "--save-state", "state.bin"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* name : {"out.wav", "state.bin"}) {
      struct stat status {};
      ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, mode) << name;
      EXPECT_NE(test_support::read_text(dir / name), "old") << name;
    }
  }
  const mode_t umask = ::umask(022);
  ::umask(umask);
  fs::remove(dir / "out.wav");
  ASSERT_EQ(host({"render", plugin_, "--rate", "8000", "--output", "out.wav"}).exit_code, 0);
  struct stat created {};
  ASSERT_EQ(::stat((dir / "out.wav").c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 07777, 0666u & ~umask);

  const bool root = ::geteuid() == 0;
  std::optional<uid_t> user;
  if (root) user = 65534;  // nobody
  const test_support::FolderForUser staged(user.value_or(::geteuid()), root ? 65534 : ::getegid(), "clap-host-theirs");
  const fs::path host_copy = staged.copy_in(CLAP_HOST_PATH);
  const fs::path plugin_copy = staged.copy_in_plugin(plugin_);
  for (const std::string option : {"--output", "--save-state"}) {
    SCOPED_TRACE(option);
    const fs::path folder = staged / option.substr(2);
    fs::create_directory(folder);
    const fs::path theirs = folder / "theirs.bin";
    test_support::write_text(theirs, "not yours");
    ASSERT_EQ(::chmod(theirs.c_str(), root ? 0644 : 0444), 0);
    std::vector<std::string> args{"render", plugin_copy.string(), "--rate", "8000", "--output", "out.wav"};
    if (std::string_view(option) == "--output") {
      args.back() = "theirs.bin";
    } else {
      args.insert(args.end(), {"--save-state", "theirs.bin"});
    }
    // The folder becomes the other user's; the file stays root's.
    const HostRun run = run_host(folder, args, HostSpawn::as(user, host_copy));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(fmt::format("cannot write {} theirs.bin: Permission denied", option)), std::string::npos)
        << run.err;
    EXPECT_TRUE(test_support::read_text(theirs) == "not yours") << "theirs.bin was replaced";
    EXPECT_FALSE(fs::exists(folder / "out.wav"));
  }
}

// Every output name the file system takes works, up to the longest: the
// temporary file beside it has a short name of its own. A longer one is
// refused before the render.
TEST_F(ClapHostCli, TheLongestOutputNamesWork) {
  const std::string longest = std::string(NAME_MAX - 4, 'a') + ".wav";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"state of 250 bytes, output of 255",
       {"--save-state", longest.substr(5), "--output", longest},
       0,
       "frames: 16000"},
      {"output of 256 bytes", {"--output", "b" + longest}, 1, "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"render", plugin_, "--rate", "8000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE((c.exit_code == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
    for (std::size_t i = 1; i < c.args.size(); i += 2) EXPECT_EQ(c.exit_code == 0, exists(c.args[i])) << c.args[i];
    EXPECT_FALSE(holds_partial_file(dir_.path()));
    for (const auto& name : written()) fs::remove(dir_ / name);
  }
}

// What a command writes to standard output must get there: a write that
// fails (here /dev/full) fails the command with a message on standard error.
TEST_F(ClapHostCli, AFailedWriteToStandardOutputFailsTheCommand) {
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},
      {"describe", "PLUGIN"},
      {"params", "PLUGIN"},
      {"render", "PLUGIN", "--rate", "8000", "--output", "out.wav"},
      {"edit", "PLUGIN", "--seconds", "2"},
  };
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[0]);
    for (auto& a : args)
      if (a == "PLUGIN") a = plugin_;
    const HostRun run = run_host(dir_.path(), args, HostSpawn::into(Output::Full));
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("clap_host: cannot write "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
    // Exit status 1 of a render leaves no file made (--help says so).
    EXPECT_FALSE(exists("out.wav"));
    EXPECT_FALSE(holds_partial_file(dir_.path()));
    fs::remove(dir_ / "out.wav");
  }
}

// A 16-bit stereo 48 kHz WAVE header of `frames` frames, the rest of the
// file a hole: a long input that takes no disk and no time to make.
void write_sparse_wav(const fs::path& path, std::uint64_t frames) {
  std::string header = "RIFF";
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&](std::uint16_t v) { header += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  u32(static_cast<std::uint32_t>(36 + frames * 4));
  header += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  header += "data";
  u32(static_cast<std::uint32_t>(frames * 4));
  test_support::write_text(path, header);
  fs::resize_file(path, header.size() + frames * 4);
}

// The frame count a WAVE file's header gives, read from its first bytes only.
std::optional<std::uint64_t> header_frames(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return clap_host_tool::announced_frames(in);
}

// A render reads, processes and writes a block at a time: a long input takes
// no more memory than a short one, and the output has every frame.
TEST_F(ClapHostCli, MemoryDoesNotGrowWithTheInput) {
  struct Case {
    const char* what;
    std::uint64_t frames;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"2 s", 96000, {}},
      {"100 s", 48000 * 100, {}},
      {"100 s aligned", 48000 * 100, {"--align"}},
  };
  long short_rss = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_sparse_wav(dir_ / "long.wav", c.frames);
    std::vector<std::string> args{"render", plugin_, "--input", "long.wav", "--output", "out.wav"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const HostRun run = host(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(fmt::format("frames: {} (2 channels, 48000 Hz)", c.frames)), std::string::npos) << run.out;
    EXPECT_EQ(header_frames(dir_ / "out.wav"), c.frames);
    EXPECT_EQ(fs::file_size(dir_ / "out.wav"), clap_host_tool::FloatWavWriter::kHeaderBytes + c.frames * 8);
    if (short_rss == 0) short_rss = run.max_rss_kib;
    // 100 s of stereo hold 38 MB as 32-bit samples, in and out each.
    EXPECT_LT(run.max_rss_kib - short_rss, 16 * 1024)
        << "peak memory " << run.max_rss_kib << " KiB against " << short_rss << " KiB for 2 s";
    fs::remove(dir_ / "out.wav");
  }
}

// The bytes of a 16-bit stereo 44.1 kHz WAVE file of `frames` frames whose
// RIFF and data sizes are the given ones, `chunk` before its data.
std::string streamed_wav(std::uint32_t riff_size, std::uint32_t data_size, std::uint32_t frames,
                         const std::string& chunk = "") {
  std::string bytes;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  bytes = "RIFF";
  u32(riff_size);
  bytes += "WAVE";
  bytes += std::string("fmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0", 24);
  bytes += chunk;
  bytes += "data";
  u32(data_size);
  for (std::uint32_t i = 0; i < frames * 2; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(8000.0 * std::sin(0.05 * i)));
    bytes += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  }
  return bytes;
}

// WAVE files as other tools stream them, through a pipe: a pipe carries no
// length, so placeholders in the header (0xFFFFFFFF, 0x7FFFF000) are read
// to the stream's end, and so is an RF64 file; a stated length still counts.
// "-" is standard input and standard output.
TEST_F(ClapHostCli, StreamedWaveFilesAreReadToTheirEnd) {
  // More than a mebibyte each: more than the reader keeps of a stream's start.
  constexpr std::uint32_t kFrames = 300000;
  write_sound_file(dir_ / "rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, kFrames, 44100);
  write_sound_file(dir_ / "whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kFrames, 44100);
  // As a writer that cannot seek back leaves RF64: every ds64 size 0.
  std::string rf64 = test_support::read_text(dir_ / "rf64.wav");
  ASSERT_EQ(rf64.substr(12, 4), "ds64");
  std::fill_n(rf64.begin() + 20, 24, '\0');
  test_support::write_text(dir_ / "rf64-streamed.wav", rf64);
  const std::string big_list = "LIST" + std::string("\x60\xE3\x16\0", 4) + "INFO" + std::string(1500000 - 4, '\0');
  const std::string list = std::string("LIST\x1A\0\0\0INFOISFT\x0E\0\0\0", 20) + std::string("Lavf59.27.100\0", 14);
  struct Case {
    const char* what;
    std::string bytes;
    const char* input;
    int exit_code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"0xFFFFFFFF sizes after a LIST chunk", streamed_wav(0xFFFFFFFFu, 0xFFFFFFFFu, kFrames, list), "-", 0, ""},
      {"0xFFFFFFFF sizes", streamed_wav(0xFFFFFFFFu, 0xFFFFFFFFu, kFrames), "/dev/stdin", 0, ""},
      {"data size 0x7FFFF000", streamed_wav(0x7FFFF024u, 0x7FFFF000u, kFrames), "/dev/stdin", 0, ""},
      {"RF64", test_support::read_text(dir_ / "rf64.wav"), "/dev/stdin", 0, ""},
      {"a whole file", test_support::read_text(dir_ / "whole.wav"), "/dev/stdin", 0, ""},
      {"data size 0", streamed_wav(0, 0, kFrames), "-", 0, ""},
      {"RF64 with its ds64 sizes 0", test_support::read_text(dir_ / "rf64-streamed.wav"), "-", 0, ""},
      {"a chunk of 1.5 MB before the audio", streamed_wav(0xFFFFFFFFu, 0xFFFFFFFFu, kFrames, big_list), "-", 0, ""},
      {"a stated length cut short: the stream's end counts, and is told", streamed_wav(36 + 4410 * 4, 4410 * 4, 4400),
       "-", 0, "clap_host: warning: - ended after 4400 frames (0.100 s) where its header announced 4410 (0.100 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSpawn spawn = HostSpawn::into(Output::Pipe);
    spawn.input = c.bytes;
    const HostRun run = run_host(dir_.path(), {"render", plugin_, "--input", c.input, "--output", "-"}, spawn);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (c.exit_code != 0) continue;
    if (*c.message != '\0') continue;
    EXPECT_NE(run.err.find(fmt::format("frames: {} (2 channels, 44100 Hz)", kFrames)), std::string::npos) << run.err;
    test_support::write_text(dir_ / "carried.wav", run.out);
    const auto rendered = clap_host_tool::read_audio(dir_ / "carried.wav");
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(rendered->frames(), kFrames);
    EXPECT_FALSE(exists("-"));
  }
  // A stream's render appended to a file (`>>`) gets its true sizes in the
  // header when it ends, where the header landed.
  test_support::write_text(dir_ / "stdout.txt", "earlier lines\n");
  HostSpawn spawn = HostSpawn::into(Output::AppendedFile);
  spawn.input = streamed_wav(0xFFFFFFFFu, 0xFFFFFFFFu, kFrames);
  const HostRun run = run_host(dir_.path(), {"render", plugin_, "--input", "-", "--output", "-"}, spawn);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.out.starts_with("earlier lines\n"));
  std::istringstream appended(run.out.substr(14));
  EXPECT_EQ(clap_host_tool::announced_frames(appended), kFrames);
}

// `path` quoted for /bin/sh.
std::string quoted(const fs::path& path) {
  std::string text = "'";
  for (const char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// What `command` writes to its standard output, run by /bin/sh in `dir`;
// none when it fails.
std::optional<std::string> shell(const fs::path& dir, const std::string& command) {
  std::FILE* pipe = ::popen(("cd " + quoted(dir) + " && " + command).c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Files and streams as sox, ffmpeg and arecord write them are read to their
// last frame: MPEG without a Xing or Info header (whose length the reader
// only estimates), FLAC written into a pipe (no length in its header),
// through a pipe the streamed headers of a recorder (a data size of
// 0x7FFFFF00 for "unknown", of 0x80000000 for "2 GiB or more") and sox's
// streamed AIFF (0x7F000000 bytes of frames). A stream that ends elsewhere
// than its header said is read whole and the difference told.
TEST_F(ClapHostCli, FilesAndStreamsOfOtherToolsAreReadToTheirLastFrame) {
  const fs::path dir = dir_.path();
  const char* const makes[] = {
      "sox -n -r 44100 -c 2 -b 16 src.wav synth 1 sine 440 sine 660 vol 0.5",
      "ffmpeg -v error -i src.wav -c:a libmp3lame -q:a 2 -write_xing 0 vbr.mp3",
      "ffmpeg -v error -i src.wav -c:a libmp3lame -b:a 128k -write_xing 0 cbr.mp3",
      "ffmpeg -v error -i src.wav -c:a libmp3lame -q:a 2 xing.mp3",
      "ffmpeg -v error -i src.wav -f mp3 - > piped.mp3",
      "sox src.wav sox.mp3",
      "ffmpeg -v error -i src.wav -f flac - > piped.flac",
      "sox src.wav -t raw - | sox -t raw -r 44100 -c 2 -e signed -b 16 - -t aiff - | cat > streamed.aiff",
  };
  for (const char* make : makes) ASSERT_TRUE(shell(dir, make)) << make;
  constexpr std::uint32_t kFrames = 44100;
  // What ffmpeg decodes.
  const auto decoded = [&](const char* file) -> std::uint64_t {
    const auto pcm = shell(dir, fmt::format("ffmpeg -v error -i {} -f s16le -ac 2 -", file));
    return pcm ? pcm->size() / 4 : 0;
  };
  struct Case {
    const char* what;
    const char* file;
    bool through_pipe;
    std::optional<std::string> bytes;  // fed through the pipe instead of the file
    std::uint64_t frames;
    const char* warning;  // on standard error; "": none
  };
  const std::string capped_warning = fmt::format(
      "clap_host: warning: - ended after {} frames (1.000 s) where its header announced 536870912 (12173.944 s)",
      kFrames);
  const std::vector<Case> cases = {
      {"VBR MP3 without a Xing header", "vbr.mp3", false, std::nullopt, decoded("vbr.mp3"), ""},
      {"CBR MP3 without a Xing header", "cbr.mp3", false, std::nullopt, decoded("cbr.mp3"), ""},
      {"MP3 with a Xing header", "xing.mp3", false, std::nullopt, decoded("xing.mp3"), ""},
      {"ffmpeg's MP3 written into a pipe", "piped.mp3", false, std::nullopt, decoded("piped.mp3"), ""},
      {"sox's MP3", "sox.mp3", false, std::nullopt, decoded("sox.mp3"), ""},
      {"VBR MP3 without a Xing header through a pipe", "vbr.mp3", true, std::nullopt, decoded("vbr.mp3"), ""},
      {"FLAC written into a pipe", "piped.flac", false, std::nullopt, kFrames, ""},
      {"sox's streamed AIFF through a pipe", "streamed.aiff", true, std::nullopt, kFrames, ""},
      {"sox's streamed AIFF kept in a file", "streamed.aiff", false, std::nullopt, kFrames, ""},
      {"a recorder's header of unknown length through a pipe", "-", true,
       streamed_wav(0x7FFFFF24u, 0x7FFFFF00u, kFrames), kFrames, ""},
      {"a recorder's header capped at 2 GiB through a pipe", "-", true, streamed_wav(0x80000024u, 0x80000000u, kFrames),
       kFrames, capped_warning.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.frames, kFrames - 1);
    HostSpawn spawn;
    if (c.through_pipe) spawn.input = c.bytes ? *c.bytes : test_support::read_text(dir / c.file);
    const HostRun run =
        run_host(dir, {"render", plugin_, "--input", c.through_pipe ? "-" : c.file, "--output", "out.wav"}, spawn);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(fmt::format("frames: {} (2 channels, 44100 Hz)", c.frames)), std::string::npos) << run.out;
    EXPECT_EQ(header_frames(dir / "out.wav"), c.frames);
    if (*c.warning == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }
    fs::remove(dir / "out.wav");
  }
}

// MPEG audio is read to its last frame, whatever its Xing or Info header
// counts: files put one after another and a count patched low are read whole
// (with a notice of the count), zero bytes after the last frame end the audio,
// an ID3v2 tag larger than any look-back goes by in a pipe, a file cut short
// of its count is refused, and a cut pipe says where it ended. The decoder
// itself writes nothing. Counts are ffmpeg's, exact where both decoders cut
// the same encoder delay and padding; in a stitched or cut stream, ffmpeg
// keeps the last file's padding and decodes the cut frame, so the count lies
// up to one MPEG frame (1152) below its.
TEST_F(ClapHostCli, MpegAudioIsReadToItsLastFrameWhateverItsXingHeaderCounts) {
  const fs::path dir = dir_.path();
  const char* const makes[] = {
      "sox -n -r 44100 -c 2 -b 16 src.wav synth 1 sine 440 sine 660 vol 0.5",
      "ffmpeg -v error -i src.wav -c:a libmp3lame -q:a 2 -id3v2_version 0 xing.mp3",
      "ffmpeg -v error -i src.wav -c:a libmp3lame -q:a 2 -write_xing 0 plain.mp3",
      "cat xing.mp3 xing.mp3 > twice.mp3",
      "sox -n -r 44100 -c 2 -b 16 brief.wav synth 0.3 sine 440 vol 0.5",
      "ffmpeg -v error -i brief.wav -c:a libmp3lame -q:a 2 -id3v2_version 0 brief.mp3",
  };
  for (const char* make : makes) ASSERT_TRUE(shell(dir, make)) << make;
  const std::string xing = test_support::read_text(dir / "xing.mp3");
  // The Xing header's frame count (its flags' bit 0), halved.
  std::string low = xing;
  const std::size_t tag = std::min(low.find("Xing"), low.find("Info"));
  ASSERT_NE(tag, std::string::npos);
  ASSERT_TRUE(low[tag + 7] & 1);
  std::uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count = count << 8 | static_cast<unsigned char>(low[tag + 8 + i]);
  for (int i = 0; i < 4; ++i) low[tag + 8 + i] = static_cast<char>((count / 2) >> (8 * (3 - i)));
  test_support::write_text(dir / "low.mp3", low);
  // No count at all (a recording killed before its writer could count).
  std::string uncounted = xing;
  for (int i = 0; i < 4; ++i) uncounted[tag + 8 + i] = '\0';
  test_support::write_text(dir / "uncounted.mp3", uncounted);
  // Bytes of no kind (another file's, a tag's) between two files.
  std::minstd_rand noise(7);
  std::string junk(20000, '\0');
  for (char& byte : junk) byte = static_cast<char>(noise());
  test_support::write_text(dir / "junk-between.mp3", xing + junk + xing);
  std::string tail(50000, '\0');
  for (char& byte : tail) byte = static_cast<char>(noise());
  test_support::write_text(dir / "junk-after.mp3", xing + tail);
  // Three files of a few frames each (fewer than the decoder trusts past
  // junk alone), zero bytes between them.
  const std::string brief = test_support::read_text(dir / "brief.mp3");
  test_support::write_text(dir / "brief-thrice.mp3", brief + brief + brief);
  test_support::write_text(dir / "gapped.mp3",
                           brief + std::string(2000, '\0') + brief + std::string(2000, '\0') + brief);
  // A first frame that states no bit rate (free format), found only by seeking back.
  std::string free_format = xing;
  free_format[2] = static_cast<char>(free_format[2] & 0x0F);
  const std::string zeros(5000, '\0');
  test_support::write_text(dir / "xing-zeros.mp3", xing + zeros);
  test_support::write_text(dir / "plain-zeros.mp3", test_support::read_text(dir / "plain.mp3") + zeros);
  test_support::write_text(dir / "cut.mp3", xing.substr(0, xing.size() * 2 / 3));
  // An ID3v2.3 tag of 1.5 MiB (a private frame, as cover art would be) before the audio.
  const std::size_t body = 3 << 19;
  std::string id3 = "ID3\x03";
  id3 += '\0';
  id3 += '\0';
  for (int shift : {21, 14, 7, 0}) id3 += static_cast<char>(((body + 10) >> shift) & 0x7F);
  id3 += "PRIV";
  for (int shift : {24, 16, 8, 0}) id3 += static_cast<char>((body >> shift) & 0xFF);
  id3 += std::string(2, '\0') + "cover" + std::string(body - 5, '\x5A');
  const auto decoded = [&](const char* file) -> std::uint64_t {
    const auto pcm = shell(dir, fmt::format("ffmpeg -v error -i {} -f s16le -ac 2 - 2>/dev/null", file));
    return pcm ? pcm->size() / 4 : 0;
  };
  const std::uint64_t single = decoded("xing.mp3");
  ASSERT_EQ(single, 44100u);
  struct Case {
    const char* what;
    const char* file;
    bool through_pipe;
    std::optional<std::string> bytes;  // fed through the pipe instead of the file
    std::uint64_t frames;              // what ffmpeg decodes; 0: refused
    bool within_a_frame;               // up to one MPEG frame fewer
    const char* err;                   // on standard error; "": nothing
  };
  const std::string counted = "where its header announced ";
  const std::string short_count = fmt::format("where its header announced {} (1.000 s); all of them were read", single);
  const std::vector<Case> cases = {
      {"two files one after another", "twice.mp3", false, std::nullopt, decoded("twice.mp3"), true,
       short_count.c_str()},
      {"two files one after another through a pipe", "twice.mp3", true, std::nullopt, decoded("twice.mp3"), true,
       short_count.c_str()},
      {"a count patched to half", "low.mp3", false, std::nullopt, decoded("low.mp3"), false, counted.c_str()},
      {"a count patched to half through a pipe", "low.mp3", true, std::nullopt, decoded("low.mp3"), false,
       counted.c_str()},
      {"zero bytes after the last frame", "xing-zeros.mp3", false, std::nullopt, single, false, ""},
      {"zero bytes after the last frame without a Xing header", "plain-zeros.mp3", false, std::nullopt,
       decoded("plain.mp3"), false, ""},
      {"zero bytes after the last frame without a Xing header through a pipe", "plain-zeros.mp3", true, std::nullopt,
       decoded("plain.mp3"), false, ""},
      {"an ID3v2 tag of 1.5 MiB through a pipe", "-", true, id3 + xing, single, false, ""},
      {"random bytes after the last frame, which hold frame headers by chance", "junk-after.mp3", false, std::nullopt,
       single, false, ""},
      {"zero bytes between files of a few frames", "gapped.mp3", false, std::nullopt, decoded("brief-thrice.mp3"), true,
       counted.c_str()},
      {"a Xing header that counts no frames, as one without", "uncounted.mp3", false, std::nullopt,
       decoded("plain.mp3"), false, ""},
      {"random bytes between two files", "junk-between.mp3", false, std::nullopt, decoded("twice.mp3"), true,
       counted.c_str()},
      {"free-format frames through a pipe", "-", true, free_format, 0, false,
       "cannot read -: its frames are free-format (they state no bit rate), which is read from a regular file only"},
      {"a file cut short of its count", "cut.mp3", false, std::nullopt, 0, false,
       "cut.mp3 ends early: its header announces 44100 frames (1.000 s), the file holds "},
      {"a cut stream", "cut.mp3", true, std::nullopt, decoded("cut.mp3"), true, short_count.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSpawn spawn;
    if (c.through_pipe) spawn.input = c.bytes ? *c.bytes : test_support::read_text(dir / c.file);
    const HostRun run =
        run_host(dir, {"render", plugin_, "--input", c.through_pipe ? "-" : c.file, "--output", "out.wav"}, spawn);
    if (c.frames == 0) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::smatch rendered;
    const bool counted_frames =
        std::regex_search(run.out, rendered, std::regex(R"(frames: (\d+) \(2 channels, 44100 Hz\))"));
    EXPECT_TRUE(counted_frames) << run.out;
    if (!counted_frames) continue;
    const std::uint64_t frames = std::stoull(rendered[1].str());
    if (c.within_a_frame) {
      EXPECT_LE(frames, c.frames);
      EXPECT_GE(frames + 1152, c.frames);
    } else {
      EXPECT_EQ(frames, c.frames);
    }
    EXPECT_EQ(header_frames(dir / "out.wav"), frames);
    if (*c.err == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(fmt::format("ended after {} frames", frames)), std::string::npos) << run.err;
    }
    fs::remove(dir / "out.wav");
  }
}

// Renders run side by side with one log folder: each session whose log
// another holds logs to a file of its own beside it, which is nothing to
// report; what reaches standard error carries the host's prefix or is a log
// record; and each session has an id of its own in the logs.
TEST_F(ClapHostCli, RendersSideBySideShareALogFolderQuietly) {
  constexpr int kRenders = 8;
  const fs::path logs = dir_ / "shared-logs";
  std::vector<HostRun> runs(kRenders);
  std::vector<std::thread> renders;
  for (int i = 0; i < kRenders; ++i) {
    renders.emplace_back([&, i] {
      const fs::path own = dir_ / fmt::format("render-{}", i);
      fs::create_directories(own);
      HostSpawn spawn;
      spawn.log_folder = logs;
      runs[i] = run_host(own, {"render", plugin_, "--rate", "96000", "--output", "out.wav"}, spawn);
    });
  }
  for (auto& render : renders) render.join();
  for (int i = 0; i < kRenders; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].exit_code, 0) << runs[i].err;
    EXPECT_EQ(runs[i].err.find("Failed"), std::string::npos) << runs[i].err;
    std::istringstream lines(runs[i].err);
    // The host's lines, or the plug-in's log records ("[time] LEVEL ...").
    static const std::regex attributed(R"((clap_host: |\[\d).*)");
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, attributed)) << line;
  }
  std::set<std::string> sessions;
  std::size_t headers = 0;
  static const std::regex session(R"(session_header .* diagnostic_session_id=(\S+))");
  for (const auto& entry : fs::recursive_directory_iterator(logs)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = test_support::read_text(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), session); it != std::sregex_iterator(); ++it) {
      ++headers;
      sessions.insert((*it)[1].str());
    }
  }
  EXPECT_EQ(headers, std::size_t{kRenders});
  EXPECT_EQ(sessions.size(), std::size_t{kRenders});
}

// /dev/fd/N and /proc/self/fd/N name a descriptor the caller passed, never
// one the host made (its log filter's copy of standard error, its stop
// socket), whatever the caller left open.
TEST_F(ClapHostCli, OnlyTheCallersDescriptorsAreWrittenInto) {
  using Inherited = std::vector<std::pair<int, std::string>>;
  const Inherited three_and_four = {{3, "three.bin"}, {4, "four.bin"}};
  struct Case {
    const char* what;
    Inherited inherited;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"3, none passed",
       Inherited{},
       {"--output", "/dev/fd/3"},
       1,
       "cannot write --output /dev/fd/3: descriptor 3 is not open"},
      {"7, none passed",
       Inherited{},
       {"--output", "/dev/fd/7"},
       1,
       "cannot write --output /dev/fd/7: descriptor 7 is not open"},
      {"5 with 3 and 4 passed", three_and_four, {"--output", "/proc/self/fd/5"}, 1, "descriptor 5 is not open"},
      {"9 with 3 and 4 passed", three_and_four, {"--output", "/dev/fd/9"}, 1, "descriptor 9 is not open"},
      {"4 passed", three_and_four, {"--output", "/dev/fd/4"}, 0, "output: /dev/fd/4"},
      {"input from 3, none passed",
       Inherited{},
       {"--input", "/dev/fd/3", "--output", "out.wav"},
       1,
       "cannot read /dev/fd/3: descriptor 3 is not open"},
      {"state from 7, none passed",
       Inherited{},
       {"--state", "/dev/fd/7", "--output", "out.wav"},
       1,
       "cannot read --state /dev/fd/7: descriptor 7 is not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSpawn spawn;
    spawn.inherited = c.inherited;
    std::vector<std::string> args{"render", plugin_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::ranges::find(c.args, "--input") == c.args.end()) args.insert(args.end(), {"--rate", "8000"});
    const HostRun run = run_host(dir_.path(), args, spawn);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE((c.exit_code == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.err.find("RIFF"), std::string::npos) << "the render went into standard error";
    if (c.exit_code == 0) {
      const auto rendered = clap_host_tool::read_audio(dir_ / "four.bin");
      ASSERT_TRUE(rendered) << rendered.error();
      EXPECT_EQ(rendered->frames(), 16000u);
    }
    EXPECT_FALSE(exists("out.wav"));
    for (const auto& [fd, name] : c.inherited) fs::remove(dir_ / name);
  }
}

// Standard input, output or error closed at the start (`<&-`, `>&-`, as
// daemons start programs): the host runs as with /dev/null there, and a
// message it cannot write is lost, not an abort.
TEST_F(ClapHostCli, ClosedStandardDescriptorsAreTakenForDevNull) {
  struct Case {
    const char* what;
    std::vector<int> closed;
    std::vector<std::string> args;
    int exit_code;
    const char* message;  // on standard error, where it is open
  };
  const std::vector<Case> cases = {
      {"output closed", {1}, {"render", plugin_, "--rate", "8000", "--output", "out.wav"}, 0, ""},
      {"input closed", {0}, {"render", plugin_, "--rate", "8000", "--output", "out.wav"}, 0, ""},
      {"all three closed", {0, 1, 2}, {"render", plugin_, "--rate", "8000", "--output", "out.wav"}, 0, ""},
      {"error closed, a failing command", {2}, {"describe", "missing.clap"}, 1, ""},
      {"output closed, then named",
       {1},
       {"render", plugin_, "--rate", "8000", "--output", "/dev/stdout"},
       1,
       "cannot write --output /dev/stdout: descriptor 1 is not open"},
      {"output closed, params", {1}, {"params", plugin_}, 0, ""},
      {"output closed, then named as -",
       {1},
       {"render", plugin_, "--rate", "8000", "--output", "-"},
       1,
       "cannot write --output -: descriptor 1 is not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostSpawn spawn;
    spawn.closed = c.closed;
    const HostRun run = run_host(dir_.path(), c.args, spawn);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    const bool renders = c.args[0] == "render";
    EXPECT_EQ(exists("out.wav"), renders && c.exit_code == 0);
    fs::remove(dir_ / "out.wav");
  }
}

// The output is opened by the name the user gave, so the kernel follows its
// links with its own protections: with fs.protected_symlinks on, a link
// another user planted in a sticky world-writable folder is not followed,
// and the file it points to stays as it was.
TEST_F(ClapHostCli, LinksInTheOutputPathAreFollowedByTheKernel) {
  // A machine-wide setting: the test reads it and never changes it.
  if (!test_support::read_text("/proc/sys/fs/protected_symlinks").starts_with("1"))
    GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
  const fs::path dir = dir_.path();
  test_support::write_text(dir / "victim.wav", "the victim's take");
  fs::create_directory(dir / "shared");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  fs::create_symlink("../victim.wav", dir / "shared" / "out.wav");
  ASSERT_EQ(::lchown((dir / "shared" / "out.wav").c_str(), 65534, 65534), 0);
  const HostRun run = host({"render", plugin_, "--rate", "8000", "--output", "shared/out.wav"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("cannot write --output shared/out.wav: Permission denied"), std::string::npos) << run.err;
  EXPECT_EQ(test_support::read_text(dir / "victim.wav"), "the victim's take");
  EXPECT_TRUE(fs::is_symlink(dir / "shared" / "out.wav"));
  EXPECT_FALSE(holds_partial_file(dir) || holds_partial_file(dir / "shared"));
}

// A replaced output keeps its owner and group where the user may give them; an output
// path near PATH_MAX works, its temporary file named relative to its folder.
TEST_F(ClapHostCli, ReplacedOutputsKeepTheirGroupAndLongPathsWork) {
  const fs::path dir = dir_.path();
  test_support::write_text(dir / "grouped.wav", "old");
  // As root, another user's file: its owner is kept as well.
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  ASSERT_EQ(::chown((dir / "grouped.wav").c_str(), owner, group), 0);
  ASSERT_EQ(::chmod((dir / "grouped.wav").c_str(), 0660), 0);
  HostRun run = host({"render", plugin_, "--rate", "8000", "--output", "grouped.wav"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  struct stat status {};
  ASSERT_EQ(::stat((dir / "grouped.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, owner);
  EXPECT_EQ(status.st_gid, group);
  EXPECT_EQ(status.st_mode & 07777, 0660u);

  // Folders of 200 bytes down to a relative path a few bytes short of PATH_MAX.
  std::string relative;
  const std::string folder(200, 'f');
  while (relative.size() + folder.size() + 1 + 16 < PATH_MAX) {
    relative += folder + "/";
    ASSERT_EQ(::mkdirat(AT_FDCWD, (dir / relative).c_str(), 0755), 0) << std::strerror(errno);
  }
  relative += std::string(PATH_MAX - 1 - relative.size() - 4, 'o') + ".wav";
  ASSERT_EQ(relative.size(), static_cast<std::size_t>(PATH_MAX - 1));
  run = host({"render", plugin_, "--rate", "8000", "--output", relative});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Read relative to the test's folder: the whole path is longer than PATH_MAX.
  const int folder_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int rendered = ::openat(folder_fd, relative.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(rendered, 0) << std::strerror(errno);
  std::string header(256, '\0');
  header.resize(static_cast<std::size_t>(std::max<ssize_t>(::read(rendered, header.data(), header.size()), 0)));
  ::close(rendered);
  ::close(folder_fd);
  std::istringstream in(header);
  EXPECT_EQ(clap_host_tool::announced_frames(in), 16000u);
  fs::remove_all(dir / folder);
}

// Another user's file in a sticky folder (/tmp) cannot be renamed over: it
// is refused before the plug-in is even loaded, as the rename would refuse
// it, not after the render. The host runs as that other user where the test
// is root, in a folder of its own holding a sticky folder of root's.
TEST_F(ClapHostCli, AnotherUsersFileInAStickyFolderIsRefusedBeforeTheRender) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
  const test_support::FolderForUser staged(65534, 65534, "clap-host-sticky");
  const fs::path host_copy = staged.copy_in(CLAP_HOST_PATH);
  const fs::path plugin_copy = staged.copy_in_plugin(plugin_);
  const fs::path folder = staged / "work";
  fs::create_directory(folder);
  fs::create_directory(folder / "shared");
  ASSERT_EQ(::chmod((folder / "shared").c_str(), 01777), 0);
  test_support::write_text(folder / "shared" / "theirs.wav", "not yours");
  ASSERT_EQ(::chmod((folder / "shared" / "theirs.wav").c_str(), 0666), 0);
  const HostRun run =
      run_host(folder, {"render", plugin_copy.string(), "--rate", "8000", "--output", "shared/theirs.wav"},
               HostSpawn::as(65534, host_copy));
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("cannot write --output shared/theirs.wav: Operation not permitted"), std::string::npos)
      << run.err;
  EXPECT_EQ(test_support::read_text(folder / "shared" / "theirs.wav"), "not yours");
  // The plug-in never ran: it left no log.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(folder / "logs") || fs::is_empty(folder / "logs", ec)) << "the plug-in was loaded";
  EXPECT_FALSE(holds_partial_file(folder / "shared"));
}

}  // namespace
