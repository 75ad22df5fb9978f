// The log files' Windows side: UTF-16 paths, entries looked up in their
// folder without following a link (foundation's file rooms), the live log
// made private to the user and claimed by its share mode, renames that never
// replace (MoveFileExW without MOVEFILE_REPLACE_EXISTING), and a standard
// error written by a thread of the library's own.
#include <windows.h>

#include <bcrypt.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "foundation/file_info.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/windows_files.hpp"
#include "internal.hpp"

namespace fs = std::filesystem;

namespace jelt_log::detail {

namespace {

using foundation::windows::kShareAll;

// Why the entry is no log file of ours, if it is not.
std::expected<LogFileFacts, NoLogFile> facts_of(const std::expected<foundation::FileInfo, std::error_code>& info) {
  if (!info) return std::unexpected(NoLogFile{info.error()});
  const auto odd = [](std::error_code code) { return std::unexpected(NoLogFile{code, true}); };
  if (info->kind != foundation::FileKind::Regular)
    return odd(make_error_code(foundation::RegularFileError::NotRegular));
  if (!info->ours) return odd(make_error_code(foundation::RegularFileError::NotOwned));
  if (info->links != 1) return odd(std::make_error_code(std::errc::too_many_links));
  return LogFileFacts{info->size, {info->modified.time_since_epoch().count(), 0}};
}

// The folder a log lives in, opened to look up names in it.
std::expected<foundation::UniqueFd, std::error_code> open_folder(const fs::path& folder, unsigned long share) {
  return foundation::windows::open_path(folder.native(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, share, OPEN_EXISTING,
                                        /*follow=*/true, foundation::windows::Access::Inherited);
}

std::shared_ptr<LogFile> log_file(foundation::UniqueFd handle) {
  auto file = std::make_shared<LogFile>();
  file->handle = std::move(handle);
  return file;
}

// The live log is written through FILE_APPEND_DATA alone (every write lands
// at the end), and shared for reading only: while the session runs no other
// session writes it, renames it or deletes it (log_in_use).
constexpr DWORD kLiveLogAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | SYNCHRONIZE;
constexpr DWORD kLiveLogShare = FILE_SHARE_READ;

// Standard error on Windows: a file on disk or a device such as NUL is
// written at once; but a console in selection mode and a pipe nobody reads
// block WriteFile, and a pipe cannot be made non-blocking for us alone (its
// mode belongs to the host's handle). So a thread of the library's own writes
// those: a caller hands it whole lines while its buffer has room and never
// waits for it. The thread ends once it has nothing to write for a while; it
// holds a reference on the library while it runs, so a library unloaded
// meanwhile stays in memory until the thread has left its code
// (FreeLibraryAndExitThread). The handle is read at every write: a host that
// changes or closes its standard error is followed; a process without one
// takes everything.
class StandardError {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  static constexpr DWORD kIdleMilliseconds = 500;

  std::size_t write(std::string_view bytes) noexcept {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return bytes.size();
    try {
      std::lock_guard lock(mutex_);
      if (pending_.empty() && takes_at_once(handle)) return write_now(handle, bytes);
      const std::size_t room = kBufferBytes - std::min(kBufferBytes, pending_.size());
      std::size_t taken = bytes.size();
      if (taken > room) {
        const std::size_t end = bytes.substr(0, room).rfind('\n');
        taken = end == std::string_view::npos ? 0 : end + 1;
      }
      if (taken == 0) return 0;
      if (!running_ && !start_pump()) return 0;
      pending_.append(bytes.substr(0, taken));
      wake_.notify_one();
      return taken;
    } catch (...) {
      return 0;
    }
  }

 private:
  // Under mutex_.
  bool start_pump() noexcept {
    HMODULE library = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&pump_entry), &library))
      return false;
    const HANDLE thread = CreateThread(nullptr, 64 * 1024, pump_entry, new PumpStart{this, library},
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
      FreeLibrary(library);
      return false;
    }
    CloseHandle(thread);
    running_ = true;
    return true;
  }

  // A file on disk or a device such as NUL; not a pipe, nor a console.
  static bool takes_at_once(HANDLE handle) noexcept {
    DWORD mode = 0;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || (type == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode));
  }

  static std::size_t write_now(HANDLE handle, std::string_view bytes) noexcept {
    std::size_t taken = 0;
    DWORD written = 0;
    while (taken < bytes.size() &&
           WriteFile(handle, bytes.data() + taken, static_cast<DWORD>(bytes.size() - taken), &written, nullptr) &&
           written > 0)
      taken += written;
    return taken;
  }

  struct PumpStart {
    StandardError* stream;
    HMODULE library;
  };

  static DWORD WINAPI pump_entry(void* argument) {
    const PumpStart start = *static_cast<PumpStart*>(argument);
    delete static_cast<PumpStart*>(argument);
    start.stream->pump();
    FreeLibraryAndExitThread(start.library, 0);
  }

  void pump() noexcept {
    std::string chunk;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, std::chrono::milliseconds(kIdleMilliseconds), [&] { return !pending_.empty(); })) {
          running_ = false;
          return;
        }
        chunk.swap(pending_);
      }
      const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
      std::string_view rest = chunk;
      DWORD written = 0;
      // A failed write (a pipe whose reader is gone) drops the rest.
      while (!rest.empty() && handle != nullptr && handle != INVALID_HANDLE_VALUE &&
             WriteFile(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) && written > 0)
        rest.remove_prefix(written);
      chunk.clear();
      if (chunk.capacity() > kBufferBytes) std::string().swap(chunk);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;   // under mutex_
  bool running_ = false;  // under mutex_
};

}  // namespace

std::expected<LogFileFacts, NoLogFile> log_file_facts(const fs::path& path) {
  const auto folder = open_folder(path.has_parent_path() ? path.parent_path() : fs::path(L"."), kShareAll);
  if (!folder) return std::unexpected(NoLogFile{folder.error()});
  return facts_of(foundation::file_info_at(folder->get(), utf8_of(path.filename()).c_str()));
}

// Held open without delete sharing while it is listed: neither the folder
// nor a folder above it can be renamed or replaced meanwhile.
std::expected<foundation::UniqueFd, std::error_code> open_log_folder(const fs::path& folder) {
  return open_folder(folder, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

std::expected<LogFileFacts, NoLogFile> log_entry_facts(foundation::FileHandle folder,
                                                       const foundation::FolderEntry& entry) {
  auto facts = facts_of(entry.info());
  // A file this user may not read cannot go into an archive either.
  if (facts) {
    const auto readable = foundation::windows::open_at(folder, foundation::windows::widen(entry.name()), GENERIC_READ,
                                                       kShareAll, FILE_OPEN, 0);
    if (!readable) facts = std::unexpected(NoLogFile{readable.error()});
  }
  return facts;
}

bool log_in_use(const fs::path& path) {
  const auto probe = foundation::windows::open_path(path.native(), DELETE, kShareAll, OPEN_EXISTING,
                                                    /*follow=*/false, foundation::windows::Access::Inherited);
  return !probe && probe.error() == std::errc::device_or_resource_busy;
}

std::error_code rename_log_without_replacing(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(foundation::windows::extended_path(from.native()).c_str(),
                  foundation::windows::extended_path(to.native()).c_str(), 0))
    return {};
  return foundation::windows::last_error();
}

void remove_log_file(const fs::path& path) {
  (void)DeleteFileW(foundation::windows::extended_path(path.native()).c_str());
}

std::expected<std::shared_ptr<LogFile>, std::error_code> open_live_log(const fs::path& path) {
  // Looked at first: what stands there is refused as what it is.
  if (const auto facts = log_file_facts(path); !facts && facts.error().odd) return std::unexpected(facts.error().code);
  auto opened = foundation::windows::open_path(path.native(), kLiveLogAccess, kLiveLogShare, OPEN_ALWAYS,
                                               /*follow=*/false, foundation::windows::Access::Private);
  // A sharing violation: another running session holds it.
  if (!opened) return std::unexpected(opened.error());
  if (const auto facts = facts_of(foundation::file_info(opened->get())); !facts)
    return std::unexpected(facts.error().code);
  (void)foundation::windows::make_private(opened->get(), /*folder=*/false);
  return log_file(std::move(*opened));
}

std::optional<std::pair<fs::path, std::shared_ptr<LogFile>>> create_private_log(const fs::path& folder,
                                                                                std::string_view prefix,
                                                                                std::string_view suffix) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return std::nullopt;
    std::string tag;
    for (const unsigned char r : random) tag += kLetters[r % kLetters.size()];
    fs::path path = folder / path_from_utf8(fmt::format("{}{}{}", prefix, tag, suffix));
    auto created = foundation::windows::open_path(path.native(), kLiveLogAccess, kLiveLogShare, CREATE_NEW,
                                                  /*follow=*/false, foundation::windows::Access::Private);
    if (created) return std::pair{std::move(path), log_file(std::move(*created))};
    if (created.error() != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

std::size_t write_standard_error(std::string_view bytes) noexcept {
  static StandardError* const stream = new StandardError();  // used until the process ends
  return stream->write(bytes);
}

}  // namespace jelt_log::detail
