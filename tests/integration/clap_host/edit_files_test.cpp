// `clap_host edit` among other local users: what it and the plug-in it runs
// do with the folders and files others can reach (the bridge's folder in a
// shared temporary folder, a data folder, a shared log folder) and with a
// page port anyone may connect to. As root the tests make the other user's
// folders and files as "nobody" (65534); the cases that need another user
// are left out otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit_host.hpp"
#include "orlenby_gui_bridge_testing/ws_client.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using clap_host_test::Clock;
using clap_host_test::connect_browser;
using clap_host_test::EditHost;
using clap_host_test::PageAddress;
using clap_host_test::until;
using clap_host_test::waiting_connections;

constexpr uid_t kNobody = 65534;

bool root() { return ::geteuid() == 0; }

// Gives the entry (a link itself, not its target) to "nobody".
void give_away(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path; }

// Folders made on the way are the test's own (0700) whatever the caller's umask; the last gets `mode`.
void make_folder(const fs::path& path, mode_t mode) {
  std::vector<fs::path> made;
  for (fs::path p = path; !fs::exists(p); p = p.parent_path()) made.push_back(p);
  fs::create_directories(path);
  for (const fs::path& p : made) ASSERT_EQ(::chmod(p.c_str(), 0700), 0) << p;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void make_file(const fs::path& path, const std::string& text, mode_t mode) {
  test_support::write_text(path, text);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

struct Entry {
  uid_t owner = 0;
  mode_t mode = 0;  // type and permission bits
  std::string text;
};

// The entry as it stands (no link followed), with a regular file's text.
std::optional<Entry> entry_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return Entry{info.st_uid, info.st_mode, S_ISREG(info.st_mode) ? test_support::read_text(path) : std::string()};
}

// The entry at `path` is still `was`: its owner, mode and text.
void expect_unchanged(const fs::path& path, const Entry& was) {
  const auto now = entry_at(path);
  ASSERT_TRUE(now) << path;
  EXPECT_EQ(now->owner, was.owner) << path;
  EXPECT_EQ(now->mode, was.mode) << path;
  EXPECT_EQ(now->text, was.text) << path;
}

// Sends a device command over the browser's connection; its reply, or none after 15 s.
std::optional<Json> device_command(bridge_test::WsClient& browser, int id, const Json& command) {
  const Json request = {
      {"id", id}, {"command", "execute_device_command"}, {"args", {{"request", {{"command", command}}}}}};
  browser.send_text(request.dump());
  std::optional<Json> reply;
  until(
      [&] {
        browser.pump();
        while (auto frame = browser.take_frame()) {
          Json value = Json::parse(frame->payload, nullptr, false);
          if (value.is_object() && value.contains("id") && value["id"] == id) reply = std::move(value);
        }
        return reply.has_value();
      },
      std::chrono::seconds(15));
  return reply;
}

bool succeeded(const std::optional<Json>& reply) {
  return reply && reply->contains("result") && (*reply)["result"].value("ok", false);
}

std::string shown(const std::optional<Json>& reply) { return reply ? reply->dump() : std::string("no reply"); }

// The names in a ZIP archive, as Python's zipfile reads them.
std::set<std::string> archive_entries(const fs::path& archive) {
  const std::string command =
      fmt::format("python3 -c 'import sys, zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '{}'",
                  archive.string());
  std::set<std::string> names;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  std::string out;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  ::pclose(pipe);
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    names.insert(out.substr(start, end - start));
  return names;
}

// The host's environment without a runtime folder, with `tmp` as its temporary folder.
EditHost::AdjustEnvironment without_runtime_folder(const fs::path& tmp) {
  return [tmp](std::vector<std::string>& env) {
    std::erase_if(env, [](const std::string& entry) {
      return entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("TMPDIR=");
    });
    env.push_back("TMPDIR=" + tmp.string());
  };
}

// With no runtime folder the bridge's connection records go to the shared
// temporary folder, in a folder of the user's own: a folder another user
// made first under the shared name stands in no one's way. Whatever takes
// the user's name first (another user's folder, file or link, or a link of
// the user's) is never used, nor anything of another user's named like the
// folder made instead: the records go to a new private folder beside it, which
// no one could have made first, and the host says so and finds them there.
TEST(ClapHostEditFiles, WithoutARuntimeFolderTheBridgeAnnouncesItselfInAFolderOfItsUser) {
  const std::string mine = fmt::format("orlenby_gui_bridge-{}", ::geteuid());
  struct Case {
    const char* what;
    bool needs_another_user;
    std::function<void(const fs::path& tmp)> prepare;
    const char* passed_over;  // empty: the records go to the user's name
  };
  const auto theirs = [](const fs::path& entry) {
    if (root()) give_away(entry);
  };
  const Case cases[] = {
      {"nothing there yet", false, [](const fs::path&) {}, ""},
      {"another user's folder under the shared name", true,
       [&](const fs::path& tmp) {
         make_folder(tmp / "orlenby_gui_bridge", 0700);
         theirs(tmp / "orlenby_gui_bridge");
       },
       ""},
      {"another user's folder under the user's name", true,
       [&](const fs::path& tmp) {
         make_folder(tmp / mine, 0777);
         theirs(tmp / mine);
       },
       "a folder of another user"},
      {"another user's file under the user's name", true,
       [&](const fs::path& tmp) {
         make_file(tmp / mine, "", 0666);
         theirs(tmp / mine);
       },
       "Not a directory"},
      {"another user's link under the user's name, and their folder named like the one made instead", true,
       [&](const fs::path& tmp) {
         make_folder(tmp / "elsewhere", 0700);
         fs::create_directory_symlink(tmp / "elsewhere", tmp / mine);
         theirs(tmp / mine);
         make_folder(tmp / (mine + "-AAAAAA"), 0777);
         theirs(tmp / (mine + "-AAAAAA"));
       },
       "a symbolic link, not a folder (links are not followed)"},
      {"a link of the user's under the user's name", false,
       [&](const fs::path& tmp) {
         make_folder(tmp / "elsewhere", 0700);
         fs::create_directory_symlink(tmp / "elsewhere", tmp / mine);
       },
       "a symbolic link, not a folder (links are not followed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !root()) continue;
    test_support::TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    make_folder(tmp, 01777);
    c.prepare(tmp);
    std::map<fs::path, Entry> before;
    for (const auto& entry : fs::directory_iterator(tmp)) before[entry.path()] = *entry_at(entry.path());

    EditHost host(dir.path(), {}, without_runtime_folder(tmp));
    const auto address = host.read_address();
    ASSERT_TRUE(address) << host.err();
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(tmp)) {
      if (!before.contains(entry.path()) && entry.path().filename().string().starts_with(mine + "-"))
        made.push_back(entry.path());
    }
    fs::path records = tmp / mine;
    if (*c.passed_over != '\0') {
      ASSERT_EQ(made.size(), 1u);
      records = made.front();
      EXPECT_NE(host.err().find(fmt::format("cannot use the GUI bridge's folder {}: {}; using {} instead",
                                            (tmp / mine).string(), c.passed_over, records.string())),
                std::string::npos)
          << host.err();
    }
    const auto folder = entry_at(records);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->owner, ::geteuid());
    EXPECT_EQ(folder->mode, S_IFDIR | 0700u);
    EXPECT_FALSE(fs::is_empty(records)) << "no connection record";
    // The page it announced works.
    bridge_test::WsClient browser(address->bridge_port);
    EXPECT_TRUE(connect_browser(browser, *address));
    host.close_stdin();
    EXPECT_EQ(host.wait(), 0) << host.err();
    // What was there before is as it was, nothing written into it or through a link.
    for (const auto& [path, was] : before) {
      expect_unchanged(path, was);
      if (S_ISDIR(was.mode) && path != records) {
        EXPECT_TRUE(fs::is_empty(path)) << path;
      }
    }
  }
}

// The data folder named with --app-data holds the user's settings and
// presets: a folder another user owns, or may write in, is refused, and
// nothing of theirs changes; inside a folder of the user's, the editor runs
// and what another user owns is left alone (saves there are refused); a
// product folder of the user's own that others may write in is narrowed.
TEST(ClapHostEditFiles, ADataFolderOrFilesOfAnotherUserAreRefused) {
  struct Case {
    const char* what;
    bool needs_another_user;
    std::function<void(const fs::path& app)> prepare;
    const char* refusal;                                 // empty: the host starts
    const char* save_refusal = "owned by another user";  // where theirs is in the way
    // What the browser asks for that would write where theirs is.
    Json save = {{"type", "vantrel.save_user_preset"}, {"name", "mine"}};
  };
  const std::string settings = R"({"schema_version":5,"language":"de"})";
  const std::string presets = R"({"schema_version":2,"presets":[]})";
  const auto product = [](const fs::path& app) { return app / "Orlenby" / "Vantrel Pro"; };
  const Case cases[] = {
      {"a folder another user made for everyone, with their files", true,
       [&](const fs::path& app) {
         make_folder(product(app), 0777);
         make_folder(app / "Orlenby", 0777);
         make_folder(app, 0777);
         make_file(product(app) / "settings.json", settings, 0666);
         make_file(product(app) / "user_presets.json", presets, 0666);
         for (const auto& entry : fs::recursive_directory_iterator(app)) give_away(entry.path());
         give_away(app);
       },
       "cannot keep the plug-in's data in {app}: a folder of another user"},
      {"a folder of the user that others may write in", false, [](const fs::path& app) { make_folder(app, 0777); },
       "cannot keep the plug-in's data in {app}: a folder other users may write in"},
      {"the product's folder inside is another user's", true,
       [&](const fs::path& app) {
         make_folder(product(app), 0777);
         make_file(product(app) / "settings.json", settings, 0666);
         give_away(product(app));
         give_away(product(app) / "settings.json");
       },
       "", "a folder of another user"},
      {"the maker's folder inside is another user's, open to all", true,
       [&](const fs::path& app) {
         make_folder(app, 0700);
         make_folder(app / "Orlenby", 0777);
         give_away(app / "Orlenby");
       },
       "", "a folder of another user"},
      {"a settings file of another user",
       true,
       [&](const fs::path& app) {
         make_folder(product(app), 0700);
         make_file(product(app) / "settings.json", settings, 0666);
         give_away(product(app) / "settings.json");
       },
       "",
       "owned by another user",
       {{"type", "vantrel.set_frame_rate"}, {"frame_rate", 60}}},
      {"a presets file of another user", true,
       [&](const fs::path& app) {
         make_folder(product(app), 0700);
         make_file(product(app) / "user_presets.json", presets, 0666);
         give_away(product(app) / "user_presets.json");
       },
       ""},
      {"a product folder of the user's that others may write in", false,
       [&](const fs::path& app) { make_folder(product(app), 0777); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !root()) continue;
    test_support::TempDir dir;
    const fs::path app = dir.path() / "app data";
    c.prepare(app);
    std::map<fs::path, Entry> theirs;
    std::vector<fs::path> entries{app};
    for (const auto& entry : fs::recursive_directory_iterator(app)) entries.push_back(entry.path());
    for (const auto& path : entries) {
      if (auto found = entry_at(path); found && found->owner != ::geteuid()) theirs[path] = *found;
    }

    EditHost host(dir.path(), {"--app-data", app.string()});
    if (*c.refusal != '\0') {
      EXPECT_EQ(host.wait(), 1) << host.err();
      const std::string refusal = fmt::format(fmt::runtime(c.refusal), fmt::arg("app", app.string()),
                                              fmt::arg("product", product(app).string()));
      EXPECT_NE(host.err().find(refusal), std::string::npos) << host.err();
    } else {
      const auto address = host.read_address();
      ASSERT_TRUE(address) << host.err();
      bridge_test::WsClient browser(address->bridge_port);
      ASSERT_TRUE(connect_browser(browser, *address));
      const auto saved = device_command(browser, 1, c.save);
      if (theirs.empty()) {
        EXPECT_TRUE(succeeded(saved)) << shown(saved);
      } else {
        EXPECT_FALSE(succeeded(saved)) << shown(saved);
        EXPECT_NE(shown(saved).find(c.save_refusal), std::string::npos) << shown(saved);
      }
      host.close_stdin();
      EXPECT_EQ(host.wait(), 0) << host.err();
    }
    for (const auto& [path, before] : theirs) expect_unchanged(path, before);
    // What the user's own run made is the user's alone.
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
      const auto found = entry_at(entry.path());
      if (found && found->owner == ::geteuid() && !S_ISLNK(found->mode)) {
        EXPECT_EQ(found->mode & 022, 0u) << entry.path() << " is open to others";
      }
    }
  }
}

// The page port is open to every local process. However many connections
// sit on it sending nothing, or part of a request, the host keeps its descriptors (here limited to
// 512) for its own work: a new page loads, and the connected page's commands
// that need a file work.
TEST(ClapHostEditFiles, SilentConnectionsToThePageServerLeaveThePageAndItsFilesWorking) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {"--app-data", (dir.path() / "app data").string()});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  rlimit limit{};
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 512);
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  const auto http_port = static_cast<std::uint16_t>(address->http_port);
  std::vector<std::unique_ptr<bridge_test::WsClient>> silent;
  for (int i = 0; i < 700; ++i) silent.push_back(std::make_unique<bridge_test::WsClient>(http_port));
  // And more than the server keeps that send part of a request and no more.
  std::vector<std::unique_ptr<bridge_test::WsClient>> partial;
  for (int i = 0; i < 100; ++i) {
    partial.push_back(std::make_unique<bridge_test::WsClient>(http_port));
    partial.back()->send_raw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // Until the host has taken them up, or as many as it could.
  until([&] { return waiting_connections(http_port) == 0; }, std::chrono::seconds(3));

  bridge_test::WsClient page(http_port);
  page.send_raw(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", http_port));
  EXPECT_TRUE(until([&] { return !page.pump() || page.received().find("</html>") != std::string::npos; }));
  EXPECT_EQ(page.received().rfind("HTTP/1.1 200 OK", 0), 0u) << page.received().substr(0, 200);
  EXPECT_NE(page.received().find("</html>"), std::string::npos);

  bridge_test::WsClient browser(address->bridge_port);
  ASSERT_TRUE(connect_browser(browser, *address));
  const auto set = device_command(browser, 1, {{"type", "vantrel.set_frame_rate"}, {"frame_rate", 60}});
  EXPECT_TRUE(succeeded(set)) << shown(set);
  const auto read = device_command(browser, 2, {{"type", "vantrel.get_frame_rate"}});
  EXPECT_TRUE(succeeded(read) && (*read)["result"]["result"] == 60) << shown(read);
  const auto saved = device_command(browser, 3, {{"type", "vantrel.save_user_preset"}, {"name", "mine"}});
  EXPECT_TRUE(succeeded(saved)) << shown(saved);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

// Another local user's process (nobody's, when the test runs as root) that
// floods a port: each round it opens `per_round` connections, sends on each
// its requests, and never reads what comes back. The connections stay open
// until it ends, with the test.
class UnreadRequests {
 public:
  UnreadRequests(std::uint16_t port, std::string requests, int per_round, int rounds)
      : requests_(std::move(requests)), per_round_(per_round), sockets_(static_cast<std::size_t>(per_round * rounds)) {
    int to_child[2], to_parent[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(to_parent, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) _exit(run(port, to_child[0], to_parent[1]));
    ::close(to_child[0]);
    ::close(to_parent[1]);
    command_ = to_child[1];
    report_ = to_parent[0];
  }
  ~UnreadRequests() {
    ::close(command_);
    ::close(report_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Starts a round; true once half of its connections have sent their requests.
  bool start_round() {
    const char go = 'r';
    return ::write(command_, &go, 1) == 1 && reported('h');
  }
  // True once the round's every connection has sent its requests.
  bool finish_round() { return reported('d'); }

 private:
  bool reported(char expected) {
    pollfd p{report_, POLLIN, 0};
    char got = 0;
    return ::poll(&p, 1, 60'000) == 1 && ::read(report_, &got, 1) == 1 && got == expected;
  }

  // The child: only system calls, on memory the parent set aside; none of
  // the test's descriptors (the host's standard input among them) kept.
  int run(std::uint16_t port, int command, int report) {
    if (::dup2(command, 3) != 3 || ::dup2(report, 4) != 4 || ::close_range(5, ~0U, 0) != 0) return 1;
    command = 3;
    report = 4;
    rlimit limit{static_cast<rlim_t>(sockets_.size()) + 64, static_cast<rlim_t>(sockets_.size()) + 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    if (root() && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                   ::setresuid(kNobody, kNobody, kNobody) != 0))
      return 3;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t opened = 0;
    char go = 0;
    while (::read(command, &go, 1) == 1) {
      for (const char step : {'h', 'd'}) {
        const std::size_t first = opened;
        for (int i = 0; i < per_round_ / 2 && opened < sockets_.size(); ++i) {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          if (fd < 0) return 4;
          (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
          sockets_[opened++] = fd;
        }
        // The requests go out once each connection is made, as far as the socket takes them.
        for (std::size_t i = first; i < opened; ++i) {
          pollfd p{sockets_[i], POLLOUT, 0};
          if (::poll(&p, 1, 5'000) == 1) (void)::send(sockets_[i], requests_.data(), requests_.size(), MSG_NOSIGNAL);
        }
        if (::write(report, &step, 1) != 1) return 5;
      }
    }
    return 0;
  }

  std::string requests_;
  int per_round_;
  std::vector<int> sockets_;
  pid_t pid_ = -1;
  int command_ = -1;
  int report_ = -1;
};

// GET `target` from the page server on a new connection: the answer, once
// the server closed it. Behind a flood the connection waits in the listen
// queue until the server has taken up every one ahead of it, which takes as
// long as the machine's load makes it: the wait lasts while the server moves
// (the queue shortens or the answer grows), and ends only once it has stood
// still for 10 s.
std::string fetch(std::uint16_t port, std::string_view target) {
  bridge_test::WsClient client(port);
  client.send_raw(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", target, port));
  std::optional<int> queued = waiting_connections(port);
  std::size_t received = 0;
  auto looked = Clock::now();
  for (;;) {
    const bool moved = until([&] {
      if (!client.pump() || client.received().size() != received) return true;
      // The socket table is long under a flood: read it a few times a second.
      if (Clock::now() - looked < std::chrono::milliseconds(100)) return false;
      looked = Clock::now();
      const std::optional<int> waiting = waiting_connections(port);
      const bool shortened = waiting < queued;
      queued = waiting;
      return shortened;
    });
    if (!moved || client.peer_closed()) return client.received();
    received = client.received().size();
  }
}

// Whether `answer` is a whole 200 answer, its body as long as it says.
bool whole_answer(const std::string& answer) {
  static const std::regex length(R"(\r\nContent-Length: (\d+)\r\n)", std::regex::icase);
  std::smatch match;
  const auto head_end = answer.find("\r\n\r\n");
  return answer.starts_with("HTTP/1.1 200 OK\r\n") && head_end != std::string::npos &&
         std::regex_search(answer, match, length) && answer.size() - head_end - 4 == std::stoul(match[1].str());
}

// Another user floods the page port with connections that each send many
// complete requests for the page's script and never read the answers,
// and a page loads meanwhile. Answers no one reads hold the server up no
// longer than they take to drain, and a new connection whose request has
// come is never the one closed to make room: in every round the page's
// document, script and stylesheet are answered whole.
TEST(ClapHostEditFiles, RequestsWhoseAnswersAreNeverReadLeaveThePageServed) {
  test_support::TempDir dir;
  EditHost host(dir.path(), {});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  const auto port = static_cast<std::uint16_t>(address->http_port);
  const std::string index = fetch(port, "/");
  ASSERT_TRUE(whole_answer(index)) << index.substr(0, 200);
  std::smatch script, style;
  ASSERT_TRUE(std::regex_search(index, script, std::regex(R"re(src="(/assets/index-[^"]+\.js)")re")));
  ASSERT_TRUE(std::regex_search(index, style, std::regex(R"re(href="(/assets/index-[^"]+\.css)")re")));

  std::string requests;
  for (int i = 0; i < 50; ++i)
    requests += fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", script[1].str(), port);
  constexpr int kRounds = 3;
  UnreadRequests flood(port, requests, 1500, kRounds);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(flood.start_round());
    for (const std::string& target : {std::string("/"), script[1].str(), style[1].str()}) {
      const std::string answer = fetch(port, target);
      EXPECT_TRUE(whole_answer(answer)) << target << ": " << answer.substr(0, 200);
    }
    ASSERT_TRUE(flood.finish_round());
  }
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

// A read of the settings that fails is answered as a failure by every
// command that reports what the file holds, never as the defaults; so is a
// read of the presets by the preset list, never as an empty library.
TEST(ClapHostEditFiles, ASettingsFileThatCannotBeReadIsAnsweredAsAFailure) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "app data" / "Orlenby" / "Vantrel Pro";
  EditHost host(dir.path(), {"--app-data", (dir.path() / "app data").string()});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  bridge_test::WsClient browser(address->bridge_port);
  ASSERT_TRUE(connect_browser(browser, *address));
  // A folder, or a link to nothing, stands where each file was: no read of it can succeed.
  const std::pair<std::function<void(const fs::path&)>, const char*> kinds[] = {
      {[](const fs::path& file) { fs::create_directory(file); }, "Is a directory"},
      {[&](const fs::path& file) { fs::create_symlink(dir.path() / "gone.json", file); }, "a symbolic link to nothing"},
  };
  int id = 0;
  fs::create_directories(data);
  for (const auto& [make, reason] : kinds) {
    SCOPED_TRACE(reason);
    for (const char* name : {"settings.json", "user_presets.json"}) {
      fs::remove_all(data / name);
      make(data / name);
    }
    for (const char* type :
         {"vantrel.get_frame_rate", "vantrel.get_hover_help", "vantrel.get_language_settings",
          "vantrel.get_loudness_reference", "vantrel.get_preset_change_snap_adjust", "vantrel.get_diagnostic_settings",
          "vantrel.get_monitor", "vantrel.get_meter_scale", "vantrel.list_presets", "vantrel.set_frame_rate"}) {
      SCOPED_TRACE(type);
      const auto reply = device_command(browser, ++id, {{"type", type}, {"frame_rate", 60}});
      ASSERT_TRUE(reply);
      EXPECT_FALSE(succeeded(reply)) << shown(reply);
      EXPECT_NE(shown(reply).find(reason), std::string::npos) << shown(reply);
    }
    // A setter that failed left the entry as it was.
    EXPECT_EQ(fs::is_symlink(data / "settings.json"), std::string_view(reason) != "Is a directory");
  }
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

// Every command that reads the presets file answers a failure that names it
// when the file cannot be read (a folder, a FIFO, a file its owner may not
// read in its place), changes nothing, and leaves the entry where it is: once
// the file is back, the user's preset is listed and still active.
TEST(ClapHostEditFiles, APresetsFileThatCannotBeReadIsAFailureForEveryCommandThatReadsIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> prepare;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& file) { make_folder(file, 0700); }, "Is a directory"},
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a file no one may read", [](const fs::path& file) { make_file(file, "{}", 0); }, "Permission denied"},
      {"a link to nothing", [](const fs::path& file) { fs::create_symlink(file.parent_path() / "gone.json", file); },
       "a symbolic link to nothing"},
  };
  test_support::TempDir dir;
  const fs::path data = dir.path() / "app data" / "Orlenby" / "Vantrel Pro";
  const fs::path file = data / "user_presets.json";
  EditHost host(dir.path(), {"--app-data", (dir.path() / "app data").string()});
  const auto address = host.read_address();
  ASSERT_TRUE(address) << host.err();
  bridge_test::WsClient browser(address->bridge_port);
  ASSERT_TRUE(connect_browser(browser, *address));
  int id = 0;
  const auto saved = device_command(browser, ++id, {{"type", "vantrel.save_user_preset"}, {"name", "mine"}});
  ASSERT_TRUE(succeeded(saved)) << shown(saved);
  const auto active = device_command(browser, ++id, {{"type", "vantrel.get_active_preset"}});
  ASSERT_TRUE(succeeded(active)) << shown(active);
  const Json mine = (*active)["result"]["result"];
  ASSERT_EQ(mine.value("name", ""), "mine") << mine;
  const std::string kept = test_support::read_text(file);

  // A listing and every change of the file fail with the reason; the active
  // preset, apply and step answer from the list the instance holds, so the
  // rest of the editor keeps working.
  const Json failing[] = {
      {{"type", "vantrel.list_presets"}},
      {{"type", "vantrel.save_user_preset"}, {"name", "another"}},
      {{"type", "vantrel.overwrite_user_preset"}, {"preset_id", mine["preset_id"]}},
      {{"type", "vantrel.rename_user_preset"}, {"preset_id", mine["preset_id"]}, {"name", "renamed"}},
      {{"type", "vantrel.delete_user_preset"}, {"preset_id", mine["preset_id"]}},
  };
  const Json answered[] = {
      {{"type", "vantrel.get_active_preset"}},
      {{"type", "vantrel.apply_preset"}, {"preset_id", "mastering-gentle"}},
      {{"type", "vantrel.step_active_preset"}, {"step", "next"}},
      {{"type", "vantrel.apply_preset"}, {"preset_id", mine["preset_id"]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Root reads a file whatever its mode.
    if (root() && std::string_view(c.reason) == "Permission denied") continue;
    fs::remove(file);
    c.prepare(file);
    const auto before = entry_at(file);
    for (const Json& command : failing) {
      SCOPED_TRACE(command.dump());
      const auto reply = device_command(browser, ++id, command);
      ASSERT_TRUE(reply);
      EXPECT_FALSE(succeeded(reply)) << shown(reply);
      EXPECT_NE(
          shown(reply).find(fmt::format("Failed to read Vantrel Pro user presets: {}: {}", file.string(), c.reason)),
          std::string::npos)
          << shown(reply);
    }
    for (const Json& command : answered) {
      SCOPED_TRACE(command.dump());
      const auto reply = device_command(browser, ++id, command);
      EXPECT_TRUE(succeeded(reply)) << shown(reply);
    }
    const auto after = entry_at(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->mode, before->mode);
    fs::remove_all(file);
    make_file(file, kept, 0600);
    const auto still = device_command(browser, ++id, {{"type", "vantrel.get_active_preset"}});
    EXPECT_TRUE(succeeded(still) && (*still)["result"]["result"] == mine) << shown(still);
    const auto listed = device_command(browser, ++id, {{"type", "vantrel.list_presets"}});
    EXPECT_NE(shown(listed).find("\"mine\""), std::string::npos) << shown(listed);
  }
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
}

constexpr std::string_view kLatestLog = "Vantrel Pro Latest.log";
constexpr std::string_view kArchivedName = "Vantrel Pro 20250101_000000_000.log";

// The names in the log folder that look like archived logs.
std::set<std::string> archived_names(const fs::path& logs) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Vantrel Pro ") && name != kLatestLog) names.insert(name);
  }
  return names;
}

// The host's environment with an opener that does nothing first on PATH: a
// support archive's folder is shown to the user once made.
EditHost::AdjustEnvironment with_quiet_opener(const fs::path& dir) {
  make_file(dir / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n", 0755);
  return [bin = dir / "bin"](std::vector<std::string>& env) {
    for (std::string& entry : env) {
      if (entry.starts_with("PATH=")) entry.insert(5, bin.string() + ":");
    }
  };
}

// The support archive the host at `address` makes, or none when it fails.
std::optional<fs::path> make_support_archive(const fs::path& dir, const PageAddress& address) {
  bridge_test::WsClient browser(address.bridge_port);
  if (!connect_browser(browser, address)) return std::nullopt;
  const auto made = device_command(browser, 1, {{"type", "vantrel.generate_support_file"}});
  EXPECT_TRUE(succeeded(made)) << shown(made);
  if (!succeeded(made)) return std::nullopt;
  return dir / "home" / "AppData" / "Local" / "Orlenby" / "Vantrel Pro" / "Support" / "Vantrel Pro Support.zip";
}

// What stands at the latest log's name, in the user's own log folder or in
// one shared with others, is opened without waiting or following a link and
// appended to only when it is a log file of the user's; anything else stays
// as it is, is not archived, and the refusal is said on standard error. The
// session then logs to a file of its own beside it, named like an archived
// log, which no one else could have made first: the support archive takes it
// as the live log, and the next session's as an archived one.
TEST(ClapHostEditFiles, AnOddLatestLogIsLeftAsItIs) {
  struct Case {
    const char* what;
    bool needs_another_user;
    mode_t folder_mode;
    std::function<void(const fs::path& latest, const fs::path& secret)> prepare;
    const char* refusal;
  };
  const Case cases[] = {
      {"another user's FIFO in a shared folder", true, 01777,
       [](const fs::path& latest, const fs::path&) {
         ASSERT_EQ(::mkfifo(latest.c_str(), 0666), 0);
         give_away(latest);
       },
       "not a regular file"},
      {"the user's own FIFO", false, 0700,
       [](const fs::path& latest, const fs::path&) { ASSERT_EQ(::mkfifo(latest.c_str(), 0600), 0); },
       "not a regular file"},
      {"another user's file open to all in a shared folder", true, 01777,
       [](const fs::path& latest, const fs::path&) {
         make_file(latest, "theirs\n", 0666);
         give_away(latest);
       },
       "owned by another user"},
      {"another user's link to the user's private file in a shared folder", true, 01777,
       [](const fs::path& latest, const fs::path& secret) {
         fs::create_symlink(secret, latest);
         give_away(latest);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !root()) continue;
    test_support::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    const fs::path latest = logs / std::string(kLatestLog);
    const fs::path secret = dir.path() / "id_private";
    make_file(secret, "PRIVATE KEY\n", 0600);
    make_folder(logs, c.folder_mode);
    c.prepare(latest, secret);
    const auto before = entry_at(latest);
    std::set<std::string> earlier;  // the sessions' own logs so far
    for (int session = 0; session < 2; ++session) {
      SCOPED_TRACE(session);
      EditHost host(dir.path(), {}, with_quiet_opener(dir.path()));
      const auto address = host.read_address();
      ASSERT_TRUE(address) << host.err();
      const auto archive = make_support_archive(dir.path(), *address);
      host.close_stdin();
      EXPECT_EQ(host.wait(), 0) << host.err();
      EXPECT_NE(host.err().find(fmt::format("Failed to open log file '{}': {}", latest.string(), c.refusal)),
                std::string::npos)
          << host.err();

      std::set<std::string> own = archived_names(logs);
      for (const std::string& name : earlier) own.erase(name);
      ASSERT_EQ(own.size(), 1u) << "no log of the session's own";
      const std::string name = *own.begin();
      const auto log = entry_at(logs / name);
      ASSERT_TRUE(log);
      EXPECT_EQ(log->owner, ::geteuid());
      EXPECT_EQ(log->mode, S_IFREG | 0600u);
      EXPECT_NE(host.err().find(fmt::format("Logging to '{}' instead", (logs / name).string())), std::string::npos)
          << host.err();
      ASSERT_TRUE(archive);
      const auto entries = archive_entries(*archive);
      EXPECT_TRUE(entries.contains("logs/" + name)) << name;
      for (const std::string& old : earlier) EXPECT_TRUE(entries.contains("logs/archived/" + old)) << old;
      EXPECT_FALSE(entries.contains("logs/" + std::string(kLatestLog)));
      earlier.insert(name);
    }
    expect_unchanged(latest, *before);
    EXPECT_EQ(test_support::read_text(secret), "PRIVATE KEY\n");
  }
}

// A session's live log, the latest log or its own log beside a latest name
// that was taken, stays its own while it runs: a session started meanwhile
// neither archives it nor prunes it among the older logs (here 30 newer
// ones), and logs to a file of its own; the first session's support archive
// still takes its own log as the live one.
TEST(ClapHostEditFiles, ALiveLogStaysItsSessionsWhileItRuns) {
  struct Case {
    const char* what;
    bool latest_taken;  // by the user's own FIFO
  };
  for (const Case& c : {Case{"the latest log", false}, Case{"a log of its own beside a taken name", true}}) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    const fs::path latest = logs / std::string(kLatestLog);
    make_folder(logs, 0700);
    if (c.latest_taken) {
      ASSERT_EQ(::mkfifo(latest.c_str(), 0600), 0);
    }
    EditHost first(dir.path(), {}, with_quiet_opener(dir.path()));
    const auto address = first.read_address();
    ASSERT_TRUE(address) << first.err();
    const std::set<std::string> own = archived_names(logs);
    ASSERT_EQ(own.size(), c.latest_taken ? 1u : 0u);
    const fs::path live = c.latest_taken ? logs / *own.begin() : latest;
    const auto before = entry_at(live);
    ASSERT_TRUE(before && S_ISREG(before->mode));
    // Thirty newer archived logs: the first session's live log is the oldest.
    const auto newer = fs::file_time_type::clock::now() + std::chrono::hours(1);
    for (int i = 0; i < 30; ++i) {
      const fs::path old = logs / fmt::format("Vantrel Pro 20300101_0000{:02}_000.log", i);
      make_file(old, "old\n", 0600);
      fs::last_write_time(old, newer);
    }

    EditHost second(dir.path(), {});
    ASSERT_TRUE(second.read_address()) << second.err();
    second.close_stdin();
    EXPECT_EQ(second.wait(), 0) << second.err();
    // A log another session holds is no failure: nothing is said of it.
    if (!c.latest_taken) {
      EXPECT_EQ(second.err().find("Failed"), std::string::npos) << second.err();
      EXPECT_EQ(second.err().find(latest.string()), std::string::npos) << second.err();
    }

    const auto after = entry_at(live);
    ASSERT_TRUE(after) << live << " is gone";
    EXPECT_EQ(after->mode, before->mode);
    const auto archive = make_support_archive(dir.path(), *address);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive_entries(*archive).contains("logs/" + live.filename().string()));
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0) << first.err();
  }
}

// One entry named like an archived log that is no log of the user's (a
// FIFO, a folder, a file that cannot be read, a dangling link, a link or a
// second name for a private file, another user's file in a shared folder) is
// skipped: the support archive is made, with the user's logs and nothing
// through or of the entry, which stays where it is.
TEST(ClapHostEditFiles, OddEntriesNamedLikeArchivedLogsAreLeftOutOfTheSupportArchive) {
  struct Case {
    const char* what;
    bool needs_another_user;
    mode_t folder_mode;
    std::function<void(const fs::path& entry, const fs::path& secret)> prepare;
  };
  const Case cases[] = {
      {"a FIFO", false, 0700, [](const fs::path& entry, const fs::path&) { ::mkfifo(entry.c_str(), 0600); }},
      {"a folder", false, 0700, [](const fs::path& entry, const fs::path&) { make_folder(entry, 0700); }},
      {"a file no one may read", false, 0700,
       [](const fs::path& entry, const fs::path&) { make_file(entry, "hidden\n", 0); }},
      {"a dangling link", false, 0700,
       [](const fs::path& entry, const fs::path&) { fs::create_symlink("nowhere", entry); }},
      {"another user's link to the user's private file in a shared folder", true, 01777,
       [](const fs::path& entry, const fs::path& secret) {
         fs::create_symlink(secret, entry);
         give_away(entry);
       }},
      {"another name for the user's private file", false, 0700,
       [](const fs::path& entry, const fs::path& secret) { fs::create_hard_link(secret, entry); }},
      {"another user's file in a shared folder", true, 01777,
       [](const fs::path& entry, const fs::path&) {
         make_file(entry, "theirs\n", 0644);
         give_away(entry);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !root()) continue;
    test_support::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    const fs::path secret = dir.path() / "id_private";
    make_file(secret, "PRIVATE KEY\n", 0600);
    make_folder(logs, c.folder_mode);
    const fs::path odd = logs / std::string(kArchivedName);
    c.prepare(odd, secret);
    const auto before = entry_at(odd);
    ASSERT_TRUE(before);

    EditHost host(dir.path(), {}, with_quiet_opener(dir.path()));
    const auto address = host.read_address();
    ASSERT_TRUE(address) << host.err();
    const auto archive = make_support_archive(dir.path(), *address);
    host.close_stdin();
    EXPECT_EQ(host.wait(), 0) << host.err();

    ASSERT_TRUE(archive);
    const auto entries = archive_entries(*archive);
    EXPECT_TRUE(entries.contains("logs/" + std::string(kLatestLog))) << *archive;
    // Root may read a file of mode 0000: for it that one is an ordinary log.
    const bool readable_by_root = root() && std::string_view(c.what) == "a file no one may read";
    if (!readable_by_root) {
      EXPECT_FALSE(entries.contains("logs/archived/" + std::string(kArchivedName)));
    }
    const auto after = entry_at(odd);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->mode, before->mode);
    EXPECT_EQ(after->text, before->text);
  }
}

// The README's example that runs the host in the background with the
// address in a file keeps the file, and the token in it, to its user under
// the usual umask 022, also where an older file of wider mode was.
TEST(ClapHostEditFiles, TheReadmesBackgroundExampleKeepsTheAddressToItsUser) {
  const std::string readme = test_support::read_text(VANTREL_README_PATH);
  const auto at = readme.find("> address.txt");
  ASSERT_NE(at, std::string::npos) << "no background example in the README";
  const auto start = readme.rfind('\n', at) + 1;
  std::string example = readme.substr(start, readme.find('\n', at) - start);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"build/release/bin/clap_host", "\"$0\""},
                                 {"~/.clap/vantrel-pro.clap", "\"$1\""}}) {
    const auto found = example.find(from);
    ASSERT_NE(found, std::string::npos) << example;
    example.replace(found, from.size(), to);
  }
  test_support::TempDir dir;
  const fs::path address = dir.path() / "address.txt";
  make_file(address, "old\n", 0644);
  EditHost shell(
      dir.path(), EditHost::InShell{},
      fmt::format("cd '{}' || exit 1; umask 022; {} echo \"pid $!\"; wait $!", dir.path().string(), example));
  const pid_t host = shell.read_host_pid();
  ASSERT_GT(host, 0) << shell.err();
  EXPECT_TRUE(until([&] { return test_support::read_text(address).starts_with("http://"); })) << shell.err();
  const auto written = entry_at(address);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->mode & 07777, 0600u) << example;
  ::kill(host, SIGTERM);
  EXPECT_EQ(shell.wait(), 0) << shell.err();
}

}  // namespace
