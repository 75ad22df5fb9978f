#include "clap_host/output_target.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "clap_host/standard_streams.hpp"

namespace clap_host_tool {

using foundation::UniqueFd;

namespace fs = std::filesystem;

namespace {

// Whether this process may replace another user's file in a sticky folder
// (CAP_FOWNER, which root has unless it was taken away).
bool may_replace_others_files() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return ::geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The folder and name under which the kernel opened `target`, from its entry
// in the descriptor folder; checked to name the same file still.
std::expected<std::pair<UniqueFd, std::string>, std::string> where_opened(int target) {
  std::array<char, PATH_MAX> text{};
  const std::string link = fmt::format("/proc/self/fd/{}", target);
  const ssize_t n = ::readlink(link.c_str(), text.data(), text.size() - 1);
  if (n <= 0) return std::unexpected(std::string(std::strerror(n < 0 ? errno : ENOENT)));
  const fs::path at(std::string(text.data(), static_cast<std::size_t>(n)));
  UniqueFd folder(::open(at.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(std::string(std::strerror(errno)));
  struct stat found {
  }, opened{};
  if (::fstatat(folder.get(), at.filename().c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(target, &opened) != 0 || found.st_dev != opened.st_dev || found.st_ino != opened.st_ino)
    return std::unexpected(std::string("it changed while it was opened"));
  return std::pair{std::move(folder), at.filename().string()};
}

}  // namespace

std::expected<OutputTarget, std::string> resolve_output(const fs::path& named, std::string_view option,
                                                        int standard_error) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot write {} {}: {}", option, named.string(), why));
  };
  const fs::path file = standard_stream_path(named, STDOUT_FILENO);
  if (auto fd = named_descriptor(file)) {
    // Only what the caller passed: a number the host made itself (its log
    // filter's, the plug-in's) is not open to the caller.
    if (!passed_by_caller(*fd)) return refuse(fmt::format("descriptor {} is not open", *fd));
    const int own = *fd == STDERR_FILENO ? standard_error : *fd;
    // Copied now, above the standard three: the number may name another
    // file by the time the render is written (the plug-in opens files too).
    const int flags = ::fcntl(own, F_GETFL);
    if (flags < 0) return refuse(fmt::format("descriptor {} is not open", *fd));
    if ((flags & O_ACCMODE) == O_RDONLY) return refuse(fmt::format("descriptor {} is not open for writing", *fd));
    OutputTarget target;
    target.kind = OutputTarget::Kind::Descriptor;
    target.path = file;
    target.descriptor = UniqueFd(::fcntl(own, F_DUPFD_CLOEXEC, 3));
    if (!target.descriptor) return refuse(std::strerror(errno));
    return target;
  }
  OutputTarget target;
  target.path = file;
  const fs::path folder_path = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  UniqueFd opened(::open(file.c_str(), O_PATH | O_CLOEXEC));
  struct stat status {};
  if (opened) {
    if (::fstat(opened.get(), &status) != 0) return refuse(std::strerror(errno));
    if (S_ISDIR(status.st_mode))
      return std::unexpected(fmt::format("{} {} is a folder; name a file", option, file.string()));
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
      if (::access(file.c_str(), W_OK) != 0) return refuse(std::strerror(errno));
      target.kind = OutputTarget::Kind::Device;
      return target;
    }
    if (!S_ISREG(status.st_mode)) return refuse("it is neither a regular file, a character device nor a FIFO");
    // Replaced only where it could be written in place: the kernel's own
    // answer for this user (root's included), as a tool that rewrites the
    // file would get it. Opening for writing changes nothing.
    const UniqueFd probe(
        ::open(fmt::format("/proc/self/fd/{}", opened.get()).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!probe) return refuse(std::strerror(errno));
    target.replaced = status;
  } else if (errno != ENOENT) {
    return refuse(std::strerror(errno));
  } else if (struct stat link{}; ::lstat(file.c_str(), &link) == 0) {
    // A link to nothing yet: the kernel creates its target, if it lets the
    // link be followed; the render then replaces that empty file.
    opened = UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!opened) return refuse(std::strerror(errno));
    target.created = true;
  }
  if (opened) {
    struct stat name_status {};
    if (::lstat(file.c_str(), &name_status) == 0 && S_ISLNK(name_status.st_mode)) {
      auto where = where_opened(opened.get());
      if (!where) return refuse(where.error());
      target.folder = std::move(where->first);
      target.name = std::move(where->second);
    }
  }
  if (!target.folder) {
    target.folder = UniqueFd(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.folder) {
      if (errno == ENOENT || errno == ENOTDIR)
        return refuse(fmt::format("the folder {} does not exist", folder_path.string()));
      return refuse(fmt::format("{}: {}", folder_path.string(), std::strerror(errno)));
    }
    target.name = file.filename().string();
  }
  if (::faccessat(target.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return refuse(fmt::format("{}: {}", folder_path.string(), std::strerror(errno)));
  // The rename's own rule: in a sticky folder (/tmp) only the file's owner,
  // the folder's or a process allowed to act as any owner may replace it.
  struct stat folder_status {};
  if (target.replaced && ::fstat(target.folder.get(), &folder_status) == 0 && (folder_status.st_mode & S_ISVTX) != 0 &&
      target.replaced->st_uid != ::geteuid() && folder_status.st_uid != ::geteuid() && !may_replace_others_files())
    return refuse(std::strerror(EPERM));
  return target;
}

bool is_standard_output(const OutputTarget& target) {
  struct stat out {};
  struct stat ours {};
  return target.descriptor && ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(target.descriptor.get(), &ours) == 0 &&
         out.st_dev == ours.st_dev && out.st_ino == ours.st_ino;
}

}  // namespace clap_host_tool
