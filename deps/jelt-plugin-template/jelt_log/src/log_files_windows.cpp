// The log files' Windows side: UTF-16 paths, handles that never follow a
// link (FILE_FLAG_OPEN_REPARSE_POINT), the live log claimed by its share mode,
// renames that never replace (MoveFileExW without MOVEFILE_REPLACE_EXISTING),
// and a standard error written by a thread of the library's own.
#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "foundation/regular_file.hpp"
#include "internal.hpp"

namespace fs = std::filesystem;

namespace jelt_log::detail {

struct LogFile {
  explicit LogFile(HANDLE opened) noexcept : handle(opened) {}
  ~LogFile() { CloseHandle(handle); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  std::mutex mutex;  // one write at a time
  HANDLE handle;
};

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Closes the handle it holds when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_;
};

// Every handle the logger opens only to look shares everything, so that it
// never keeps another session from archiving or pruning a log.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_entry(const fs::path& path, DWORD access) {
  // Backup semantics: a folder opens too, to be refused as a folder.
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The token's user, and the owner it gives what it creates (the
// Administrators group for an elevated administrator): a file of this user's
// is owned by one of them.
struct ProcessUser {
  std::unique_ptr<unsigned char[]> user;
  std::unique_ptr<unsigned char[]> owner;

  static std::unique_ptr<unsigned char[]> query(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    if (size == 0) return nullptr;
    auto data = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token, what, data.get(), size, &size)) return nullptr;
    return data;
  }
  PSID user_sid() const noexcept { return user ? reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid : nullptr; }
  PSID owner_sid() const noexcept { return owner ? reinterpret_cast<TOKEN_OWNER*>(owner.get())->Owner : nullptr; }
};

const ProcessUser& process_user() {
  static const ProcessUser* const user = [] {
    auto* found = new ProcessUser();
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      found->user = ProcessUser::query(token, TokenUser);
      found->owner = ProcessUser::query(token, TokenOwner);
      CloseHandle(token);
    }
    return found;
  }();
  return *user;
}

bool owned_by_this_user(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  const ProcessUser& user = process_user();
  const bool ours = owner != nullptr && ((user.user_sid() != nullptr && EqualSid(owner, user.user_sid())) ||
                                         (user.owner_sid() != nullptr && EqualSid(owner, user.owner_sid())));
  LocalFree(descriptor);
  return ours;
}

// The facts of an open entry, or why it is no log file of ours.
std::expected<LogFileFacts, NoLogFile> facts_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::unexpected(NoLogFile{last_error()});
  const auto odd = [](std::error_code code) { return std::unexpected(NoLogFile{code, true}); };
  if (GetFileType(file) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return odd(make_error_code(foundation::RegularFileError::NotRegular));
  if (!owned_by_this_user(file)) return odd(make_error_code(foundation::RegularFileError::NotOwned));
  if (info.nNumberOfLinks != 1) return odd(std::make_error_code(std::errc::too_many_links));
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const std::uint64_t written =
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  return LogFileFacts{size, {static_cast<std::int64_t>(written), 0}};
}

// Access for this user alone, as a log's mode 0600 gives on POSIX: a
// protected list (nothing inherited from a shared folder) with one entry.
class PrivateAccess {
 public:
  PrivateAccess() {
    LPWSTR sid = nullptr;
    PSID user = process_user().user_sid();
    if (user == nullptr || !ConvertSidToStringSidW(user, &sid)) return;
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    (void)ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
  }
  ~PrivateAccess() { LocalFree(descriptor_); }
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;

  // For a file made now; null (the folder's inherited access) when the list could not be made.
  SECURITY_ATTRIBUTES* attributes() noexcept {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

  // Narrows an existing file of ours to the same list.
  void apply(HANDLE file) const noexcept {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (descriptor_ == nullptr || !GetSecurityDescriptorDacl(descriptor_, &present, &list, &defaulted)) return;
    (void)SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, list, nullptr);
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// The live log is written through FILE_APPEND_DATA alone (every write lands
// at the end), and shared for reading only: while the session runs no other
// session writes it, renames it or deletes it (log_in_use).
constexpr DWORD kLiveLogAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | SYNCHRONIZE;
constexpr DWORD kLiveLogShare = FILE_SHARE_READ;

// Standard error on Windows: a file on disk is written at once; but a console
// in selection mode and a pipe nobody reads block WriteFile, and a pipe cannot
// be made non-blocking for us alone (its mode belongs to the host's handle).
// So a thread of the library's own writes those: a caller hands it whole lines
// while its buffer has room and never waits for it. The thread ends once it has nothing to write for a while; it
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
      if (GetFileType(handle) == FILE_TYPE_DISK && pending_.empty()) return write_now(handle, bytes);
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
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&pump_entry),
                            &library))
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

  static std::size_t write_now(HANDLE handle, std::string_view bytes) noexcept {
    std::size_t taken = 0;
    DWORD written = 0;
    while (taken < bytes.size() && WriteFile(handle, bytes.data() + taken, static_cast<DWORD>(bytes.size() - taken),
                                             &written, nullptr) &&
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

std::wstring wide_of(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(wide_of(text)); }

std::string utf8_of(const fs::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::expected<LogFileFacts, NoLogFile> log_file_facts(const fs::path& path) {
  const Handle entry(open_entry(path, FILE_READ_ATTRIBUTES | READ_CONTROL));
  if (!entry) return std::unexpected(NoLogFile{last_error()});
  return facts_of(entry.get());
}

std::expected<std::vector<LogFolderEntry>, std::error_code> list_log_folder(
    const fs::path& folder, const std::function<bool(std::string_view)>& wanted) {
  // Held open without delete sharing while it is listed: neither the folder
  // nor a folder above it can be renamed or replaced meanwhile, so every
  // entry looked at is one of this folder's.
  const Handle held(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held) return std::unexpected(last_error());
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::vector<LogFolderEntry> entries;
  std::error_code error;
  do {
    const std::wstring_view wide = found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    std::string name = utf8_of(fs::path(wide));
    if (!wanted(name)) continue;
    const fs::path path = folder / wide;
    auto facts = log_file_facts(path);
    // A file this user may not read cannot go into an archive either.
    if (facts && !Handle(open_entry(path, GENERIC_READ))) facts = std::unexpected(NoLogFile{last_error()});
    entries.push_back({std::move(name), std::move(facts)});
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = last_error();
  FindClose(search);
  if (error) return std::unexpected(error);
  return entries;
}

bool log_in_use(const fs::path& path) {
  const Handle probe(open_entry(path, DELETE));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

std::error_code rename_log_without_replacing(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  switch (const DWORD error = GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_FILE_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

void remove_log_file(const fs::path& path) { (void)DeleteFileW(path.c_str()); }

std::expected<std::shared_ptr<LogFile>, std::error_code> open_live_log(const fs::path& path) {
  // Looked at first: what stands there is refused as what it is.
  if (const auto facts = log_file_facts(path); !facts && facts.error().odd) return std::unexpected(facts.error().code);
  PrivateAccess access;
  Handle opened(CreateFileW(path.c_str(), kLiveLogAccess, kLiveLogShare, access.attributes(), OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!opened) {
    if (GetLastError() == ERROR_SHARING_VIOLATION)
      return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
    return std::unexpected(last_error());
  }
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (const auto facts = facts_of(opened.get()); !facts) return std::unexpected(facts.error().code);
  if (existed) access.apply(opened.get());
  return std::make_shared<LogFile>(opened.release());
}

std::optional<std::pair<fs::path, std::shared_ptr<LogFile>>> create_private_log(const fs::path& folder,
                                                                                 std::string_view prefix,
                                                                                 std::string_view suffix) {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  PrivateAccess access;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return std::nullopt;
    std::string tag;
    for (const unsigned char r : random) tag += kLetters[r % kLetters.size()];
    fs::path path = folder / path_from_utf8(fmt::format("{}{}{}", prefix, tag, suffix));
    Handle created(CreateFileW(path.c_str(), kLiveLogAccess, kLiveLogShare, access.attributes(), CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (created) return std::pair{std::move(path), std::make_shared<LogFile>(created.release())};
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

std::error_code write_log_file(LogFile& file, std::string_view bytes) {
  std::lock_guard lock(file.mutex);
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.handle, bytes.data(), size, &written, nullptr)) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

std::size_t write_standard_error(std::string_view bytes) noexcept {
  static StandardError* const stream = new StandardError();  // used until the process ends
  return stream->write(bytes);
}

}  // namespace jelt_log::detail
