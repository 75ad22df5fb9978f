// What a run killed with SIGKILL leaves, and the next run reclaims: the
// bridge's connection records, the APPDATA folder of `clap_host edit` and
// the partial output of `clap_host render`. Only this user's, never through
// a link, never a live run's: beside them lie another user's entries (the
// test runs as root and hands them to uid 65534), links and entries of other
// kinds under the same names, and the files of a run that is still going.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "edit_host.hpp"
#include "host_process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using clap_host_test::EditHost;
using clap_host_test::until;

constexpr uid_t kOtherUser = 65534;

// The id of a process that has ended and been reaped.
pid_t ended_process_id() {
  pid_t pid = 0;
  char true_path[] = "/bin/true";
  char* argv[] = {true_path, nullptr};
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A loopback socket: listening (a live bridge's port), or bound and closed
// again (a port nothing answers at).
struct LoopbackPort {
  explicit LoopbackPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd, 4), 0);
    } else {
      ::close(std::exchange(fd, -1));
    }
  }
  ~LoopbackPort() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint16_t port = 0;
};

bool present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The entries of `folder` whose names start with `prefix`.
std::vector<std::string> entries_named(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// What lies beside a run's leftovers under names like theirs and must stay:
// another user's (when the test may hand one over), a link to a file or a
// folder of the test's, and an entry of the other kind.
struct Bystanders {
  std::vector<fs::path> paths;
  fs::path target_file;
  fs::path target_folder;

  Bystanders(const fs::path& folder, const std::vector<std::string>& names, bool folders, const fs::path& outside) {
    target_file = outside / "target.txt";
    target_folder = outside / "target";
    test_support::write_text(target_file, "kept");
    test_support::write_text(target_folder / "inside.txt", "kept");
    const fs::path others = folder / names[0], link = folder / names[1], other_kind = folder / names[2];
    if (folders) {
      fs::create_directories(others);
      test_support::write_text(others / "settings.json", "{}");
      fs::create_directory_symlink(target_folder, link);
      test_support::write_text(other_kind, "a file");
    } else {
      test_support::write_text(others, "another user's");
      fs::create_symlink(target_file, link);
      fs::create_directories(other_kind);
    }
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
      paths.push_back(others);
    } else {
      fs::remove_all(others);
    }
    paths.push_back(link);
    paths.push_back(other_kind);
  }

  void expect_kept() const {
    for (const fs::path& path : paths) EXPECT_TRUE(present(path)) << path << " was removed";
    EXPECT_EQ(test_support::read_text(target_file), "kept");
    EXPECT_EQ(test_support::read_text(target_folder / "inside.txt"), "kept");
  }
};

// A bridge start removes the records of bridges that are gone, whether their
// process ended or only their port closed, with a writer's temporary left by
// a process that ended mid-write; a live bridge's record, another user's and
// files that are no records stay.
TEST(ClapHostLeftovers, ABridgeStartRemovesTheRecordsOfBridgesThatAreGone) {
  test_support::TempDir dir;
  const fs::path records = dir.path() / "run" / "orlenby_gui_bridge";
  fs::create_directories(records);
  fs::permissions(records, fs::perms::owner_all);
  const LoopbackPort live(true), closed(false);
  const pid_t ended = ended_process_id();
  const auto record = [](pid_t pid, std::uint16_t port) {
    return fmt::format(R"({{"pid":{},"plugin_id":"p","port":{},"url":"ws://127.0.0.1:{}/"}})", pid, port, port);
  };
  struct Planted {
    const char* what;
    std::string name;
    std::string text;
    bool stays;
    bool others = false;
  };
  const Planted planted[] = {
      {"its process ended", fmt::format("{}-{}.json", ended, live.port), record(ended, live.port), false},
      {"its port closed", fmt::format("{}-{}.json", ::getpid(), closed.port), record(::getpid(), closed.port), false},
      {"a temporary of an ended writer", fmt::format(".{}-{}.json.tmp", ended, closed.port), "{", false},
      {"a live bridge's", fmt::format("{}-{}.json", ::getpid(), live.port), record(::getpid(), live.port), true},
      {"a temporary of a live writer", fmt::format(".{}-{}.json.tmp", ::getpid(), closed.port), "{", true},
      {"no record", fmt::format("{}-{}.json", ended, closed.port + 1), "notes", true},
      {"another user's", fmt::format("{}-{}.json", ended, closed.port + 2), record(ended, closed.port + 2), true, true},
  };
  for (const Planted& p : planted) {
    if (p.others && ::geteuid() != 0) continue;
    test_support::write_text(records / p.name, p.text);
    if (p.others) EXPECT_EQ(::chown((records / p.name).c_str(), kOtherUser, kOtherUser), 0);
  }

  EditHost host(dir.path(), {});
  ASSERT_TRUE(host.read_address());
  for (const Planted& p : planted) {
    if (p.others && ::geteuid() != 0) continue;
    SCOPED_TRACE(p.what);
    if (p.stays) {
      EXPECT_TRUE(present(records / p.name));
    } else {
      EXPECT_TRUE(until([&] { return !present(records / p.name); })) << host.err();
    }
  }
  // Its own record stays as well.
  EXPECT_EQ(entries_named(records, fmt::format("{}-", host.pid())).size(), 1u);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

// `clap_host edit` killed leaves its APPDATA folder and its bridge record;
// the next start removes both, and leaves a live run's folder, another
// user's, and links and files under such names.
TEST(ClapHostLeftovers, AKilledEditLeavesItsFolderAndRecordToTheNextStart) {
  test_support::TempDir dir;
  const fs::path temp = dir.path() / "tmp dir";
  fs::create_directories(temp);
  const auto with_temp = [&](std::vector<std::string>& env) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("TMPDIR="); });
    env.push_back("TMPDIR=" + temp.string());
  };
  const Bystanders bystanders(temp, {"clap_host-edit-OTHERS", "clap_host-edit-LINKED", "clap_host-edit-A-FILE"}, true,
                              dir.path());
  const fs::path records = dir.path() / "run" / "orlenby_gui_bridge";
  const auto own_folders = [&] {
    std::vector<std::string> names = entries_named(temp, "clap_host-edit-");
    std::erase_if(names, [&](const std::string& name) {
      return std::ranges::any_of(bystanders.paths, [&](const fs::path& p) { return p.filename() == name; });
    });
    return names;
  };

  std::string killed_folder;
  fs::path killed_record;
  {
    EditHost killed(dir.path(), {}, with_temp);
    ASSERT_TRUE(killed.read_address());
    ASSERT_EQ(own_folders().size(), 1u);
    killed_folder = own_folders()[0];
    const auto record = entries_named(records, fmt::format("{}-", killed.pid()));
    ASSERT_EQ(record.size(), 1u);
    killed_record = records / record[0];
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  }
  EXPECT_TRUE(present(temp / killed_folder));
  EXPECT_TRUE(present(killed_record));

  EditHost live(dir.path(), {}, with_temp);
  ASSERT_TRUE(live.read_address());
  EXPECT_FALSE(present(temp / killed_folder)) << "the killed run's folder stayed";
  EXPECT_TRUE(until([&] { return !present(killed_record); })) << "the killed run's bridge record stayed";
  const std::vector<std::string> live_folder = own_folders();
  ASSERT_EQ(live_folder.size(), 1u);

  // A start beside the live run leaves its folder.
  EditHost next(dir.path(), {}, with_temp);
  ASSERT_TRUE(next.read_address());
  EXPECT_TRUE(present(temp / live_folder[0])) << "a live run's folder was removed";
  EXPECT_EQ(own_folders().size(), 2u);
  bystanders.expect_kept();
  for (EditHost* host : {&live, &next}) {
    host->close_stdin();
    EXPECT_EQ(host->wait(), 0) << host->err();
  }
  EXPECT_TRUE(own_folders().empty());
}

// A render started in `dir` that waits, with its output under its partial
// name, at the FIFO its state goes to until it is killed.
class WaitingRender {
 public:
  WaitingRender(const fs::path& dir, const std::string& fifo) {
    EXPECT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    std::vector<std::string> argv_text{CLAP_HOST_PATH, "render",  VANTREL_PLUGIN_PATH, "--rate", "8000",
                                       "--output",     "out.wav", "--save-state",      fifo};
    auto argv = clap_host_test::pointers(argv_text);
    auto env_text = clap_host_test::host_environment(dir);
    auto envp = clap_host_test::pointers(env_text);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const clap_host_test::DefaultSignals signals;
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, signals.get(), argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::string prefix = fmt::format(".clap_host-{}-", pid_);
    EXPECT_TRUE(until([&] { return !entries_named(dir, prefix).empty(); }, std::chrono::seconds(30)))
        << "no partial output appeared";
    const auto names = entries_named(dir, prefix);
    if (!names.empty()) partial_ = dir / names[0];
  }
  ~WaitingRender() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  const fs::path& partial() const { return partial_; }

 private:
  pid_t pid_ = 0;
  fs::path partial_;
};

// A render that runs to its end in `dir`; its exit status.
int finished_render(const fs::path& dir) {
  std::vector<std::string> argv_text{CLAP_HOST_PATH, "render",   VANTREL_PLUGIN_PATH, "--rate",
                                     "8000",         "--output", "other.wav"};
  auto argv = clap_host_test::pointers(argv_text);
  auto env_text = clap_host_test::host_environment(dir);
  auto envp = clap_host_test::pointers(env_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const clap_host_test::DefaultSignals signals;
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `clap_host render` killed leaves its partial output; the next render into
// the folder removes it, and leaves a live render's, another user's, links
// and entries of other kinds under such names.
TEST(ClapHostLeftovers, AKilledRenderLeavesItsPartialOutputToTheNextRender) {
  test_support::TempDir dir;
  const Bystanders bystanders(
      dir.path(), {".clap_host-1-0.partial", ".clap_host-2-0.partial", ".clap_host-3-0.partial"}, false, dir.path());
  WaitingRender killed(dir.path(), "state-1");
  killed.kill();
  ASSERT_TRUE(present(killed.partial()));

  WaitingRender live(dir.path(), "state-2");
  EXPECT_FALSE(present(killed.partial())) << "the killed render's partial output stayed";
  EXPECT_EQ(finished_render(dir.path()), 0);
  EXPECT_TRUE(present(live.partial())) << "a live render's partial output was removed";
  live.kill();
  EXPECT_EQ(finished_render(dir.path()), 0);
  EXPECT_FALSE(present(live.partial()));
  bystanders.expect_kept();
}

}  // namespace
