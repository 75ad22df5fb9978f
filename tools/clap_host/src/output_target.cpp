#include "clap_host/output_target.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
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

// What an existing file of each type is to an output; any other type is refused.
enum class Use {
  Folder,   // refused: a file is to be named
  Stream,   // written into by the name the user gave: nothing there can be replaced
  Replace,  // replaced by a file written under a temporary name in its folder
};
struct TypeRow {
  mode_t type;
  Use use;
};
constexpr TypeRow kExistingFiles[] = {
    {S_IFDIR, Use::Folder},
    {S_IFCHR, Use::Stream},
    {S_IFIFO, Use::Stream},
    {S_IFREG, Use::Replace},
};

using Refuse = std::function<std::unexpected<std::string>(std::string_view)>;

// A descriptor the caller passed (/dev/stdout, /dev/fd/N), written into as it is.
std::expected<OutputTarget, std::string> descriptor_target(const fs::path& file, int fd, int standard_error,
                                                           const Refuse& refuse) {
  // Only what the caller passed: a number the host made itself (its log
  // filter's, the plug-in's) is not open to the caller.
  if (!passed_by_caller(fd)) return refuse(fmt::format("descriptor {} is not open", fd));
  const int own = fd == STDERR_FILENO ? standard_error : fd;
  // Copied now, above the standard three: the number may name another
  // file by the time the render is written (the plug-in opens files too).
  const int flags = ::fcntl(own, F_GETFL);
  if (flags < 0) return refuse(fmt::format("descriptor {} is not open", fd));
  if ((flags & O_ACCMODE) == O_RDONLY) return refuse(fmt::format("descriptor {} is not open for writing", fd));
  OutputTarget target;
  target.kind = OutputTarget::Kind::Descriptor;
  target.path = file;
  target.descriptor = UniqueFd(::fcntl(own, F_DUPFD_CLOEXEC, 3));
  if (!target.descriptor) return refuse(std::strerror(errno));
  return target;
}

// The folder a file is replaced in, and its name there: where the kernel
// opened it when the name is a link, else the name's own folder.
std::expected<void, std::string> find_folder(OutputTarget& target, const fs::path& file, const UniqueFd& opened,
                                             const fs::path& folder_path, const Refuse& refuse) {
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
  return {};
}

}  // namespace

std::expected<OutputTarget, std::string> resolve_output(const fs::path& named, std::string_view option,
                                                        int standard_error) {
  const Refuse refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot write {} {}: {}", option, named.string(), why));
  };
  const fs::path file = standard_stream_path(named, STDOUT_FILENO);
  if (auto fd = named_descriptor(file)) return descriptor_target(file, *fd, standard_error, refuse);
  OutputTarget target;
  target.path = file;
  const fs::path folder_path = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  UniqueFd opened(::open(file.c_str(), O_PATH | O_CLOEXEC));
  struct stat status {};
  if (opened) {
    if (::fstat(opened.get(), &status) != 0) return refuse(std::strerror(errno));
    const auto row = std::ranges::find(kExistingFiles, status.st_mode & S_IFMT, &TypeRow::type);
    if (row == std::end(kExistingFiles)) return refuse("it is neither a regular file, a character device nor a FIFO");
    switch (row->use) {
      case Use::Folder:
        return std::unexpected(fmt::format("{} {} is a folder; name a file", option, file.string()));
      case Use::Stream:
        if (::access(file.c_str(), W_OK) != 0) return refuse(std::strerror(errno));
        target.kind = OutputTarget::Kind::Device;
        return target;
      case Use::Replace: {
        // Replaced only where it could be written in place: the kernel's own
        // answer for this user (root's included), as a tool that rewrites the
        // file would get it. Opening for writing changes nothing.
        const UniqueFd probe(::open(fmt::format("/proc/self/fd/{}", opened.get()).c_str(),
                                    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe) return refuse(std::strerror(errno));
        target.replaced = status;
        break;
      }
    }
  } else if (errno != ENOENT) {
    return refuse(std::strerror(errno));
  } else if (struct stat link{}; ::lstat(file.c_str(), &link) == 0) {
    // A link to nothing yet: the kernel creates its target, if it lets the
    // link be followed; the render then replaces that empty file.
    opened = UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!opened) return refuse(std::strerror(errno));
    target.created = true;
  }
  if (auto placed = find_folder(target, file, opened, folder_path, refuse); !placed)
    return std::unexpected(placed.error());
  return target;
}

bool is_standard_output(const OutputTarget& target) {
  struct stat out {};
  struct stat ours {};
  return target.descriptor && ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(target.descriptor.get(), &ours) == 0 &&
         out.st_dev == ours.st_dev && out.st_ino == ours.st_ino;
}

}  // namespace clap_host_tool
