// open_in_system_browser on Linux: xdg-open, started without a shell and
// without the host's descriptors (foundation::spawn_opener).
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/opener_spawn.hpp"
#include "wevel/builder.hpp"

namespace wevel {

namespace {

// Launched openers not yet reaped; each launch reaps the ones that ended, so
// no thread outlives the library and no zombie stays for long.
std::mutex g_openers_mutex;
std::vector<pid_t> g_openers;

void reap_finished_openers() {
  std::erase_if(g_openers, [](pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}

}  // namespace

void open_in_system_browser(std::string_view url) {
  if (!(url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:"))) return;
  std::string owned(url);
  char program[] = "xdg-open";
  char* argv[] = {program, owned.data(), nullptr};
  std::lock_guard lock(g_openers_mutex);
  reap_finished_openers();
  pid_t pid = 0;
  if (foundation::spawn_opener(pid, argv) == 0) g_openers.push_back(pid);
}

}  // namespace wevel
