/*
 * Carries out the archive's file operations with POSIX calls and returns failures as errno values
 * in an error_code. Names inside the archive's folder are resolved against its open descriptor,
 * while source files are opened by path and then checked and read through their own descriptor.
 * For minizip, an open descriptor is duplicated and wrapped in a stdio stream, so closing the
 * archive leaves the caller's descriptor open. Errors from that stream reach the caller through a
 * shared error_code.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "archive_files.hpp"
#include "foundation/regular_file.hpp"

namespace orlenby_support_file::os {
namespace {

// Must be called straight after the failing call, before another one can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<foundation::UniqueFd, std::error_code> create_new_file_at(int folder, const std::string& name) {
  // O_CREAT with O_EXCL makes the check for the name and the creation one step, so nothing can
  // take the name in between.
  foundation::UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(last_error());
  return file;
}

std::error_code remove_file_at(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0) return last_error();
  return {};
}

// The open file's descriptor goes unused, since renameat works on names alone.
std::error_code rename_at(int folder, int, const std::string& from, const std::string& to) {
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return last_error();
  return {};
}

std::error_code sync_file(int file) {
  if (::fsync(file) != 0) return last_error();
  return {};
}

std::error_code sync_folder(int folder) { return sync_file(folder); }

std::expected<SourceFile, std::error_code> open_source_file(const std::filesystem::path& path) {
  foundation::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(last_error());
  struct stat info {};
  // Asks the descriptor, not the path, so type, size and mode belong to the very file that was
  // opened. The size is that of this moment; the file may still grow or shrink.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(foundation::RegularFileError::NotRegular));
  return SourceFile{std::move(file), static_cast<std::uint64_t>(info.st_size),
                    static_cast<std::uint32_t>(info.st_mode)};
}

std::expected<std::size_t, std::error_code> read_at(int file, char* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    // pread leaves the descriptor's position alone, so reads do not depend on their order. A call
    // interrupted by a signal is repeated; a short read is returned as it is.
    const ssize_t got = ::pread(file, data, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Over a stdio stream of a copy of the descriptor.
zlib_filefunc64_def file_functions(std::error_code* error) {
  zlib_filefunc64_def functions;
  // Fills in the stdio versions first. The functions not replaced below keep working because the
  // stream is still a FILE pointer.
  fill_fopen64_filefunc(&functions);
  // The callbacks capture nothing, as minizip takes plain function pointers, so the error travels
  // through `opaque`. It must outlive the archive, and success does not clear it.
  functions.opaque = error;
  functions.zopen64_file = [](voidpf opaque, const void* descriptor, int) -> voidpf {
    const int copy = ::fcntl(*static_cast<const int*>(descriptor), F_DUPFD_CLOEXEC, 0);
    std::FILE* file = copy < 0 ? nullptr : ::fdopen(copy, "wb");
    if (file == nullptr) {
      *static_cast<std::error_code*>(opaque) = last_error();
      // A failed fdopen leaves the copy open, so it is closed here, after the error was saved,
      // because close may change errno.
      if (copy >= 0) ::close(copy);
    }
    return file;
  };
  functions.zwrite_file = [](voidpf opaque, voidpf stream, const void* bytes, uLong size) -> uLong {
    const std::size_t written = std::fwrite(bytes, 1, size, static_cast<std::FILE*>(stream));
    if (written != size) *static_cast<std::error_code*>(opaque) = last_error();
    return static_cast<uLong>(written);
  };
  // A seek flushes the buffered bytes: a full disk shows there too.
  functions.zseek64_file = [](voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) -> long {
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    if (::fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), whence) == 0) return 0;
    *static_cast<std::error_code*>(opaque) = last_error();
    return -1;
  };
  functions.zclose_file = [](voidpf opaque, voidpf stream) -> int {
    // fclose writes out what is still buffered, so a write error may show up only here. It also
    // closes the copied descriptor.
    const int closed = std::fclose(static_cast<std::FILE*>(stream));
    if (closed != 0) *static_cast<std::error_code*>(opaque) = last_error();
    return closed;
  };
  return functions;
}

}  // namespace orlenby_support_file::os
