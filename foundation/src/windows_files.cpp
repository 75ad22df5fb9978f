/*
 * Wraps Win32 and native NT file calls behind UniqueFd and std::error_code. open_at opens one name
 * relative to a folder handle and does not follow a link there, while open_path takes a whole path
 * and follows links on request. When either may create something with Access::Private, it attaches
 * a PrivateAcl from the start. That list and the ownership and access checks rest on the SIDs that
 * token_sids reads once per process. Win32 codes and NT statuses are turned into generic errors
 * where one fits.
 */
#include "foundation/windows_files.hpp"

// clang-format off
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
// clang-format on

#include <cerrno>
#include <cstddef>
#include <limits>
#include <memory>

// Declared by the driver kit's headers only; ntdll exports it.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

namespace foundation::windows {

namespace {

constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);

// The token's facts this process asks again and again: its user and its
// default owner, read once.
struct TokenSids {
  // Each buffer holds a structure and the SID it points to, so a PSID taken from it is valid only
  // while the buffer lives. Null means the token could not be read.
  std::unique_ptr<std::byte[]> user;
  std::unique_ptr<std::byte[]> owner;
};

// Asks twice: the first call has no buffer and only yields the size, the second fills a buffer of
// that size.
std::unique_ptr<std::byte[]> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  (void)GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<std::byte[]>(size);
  if (!GetTokenInformation(token, kind, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

const TokenSids& token_sids() {
  // Initialised once even when threads race for it. A failed read is kept too: the SIDs then stay
  // null for the life of the process, and is_us matches nothing through them.
  static const TokenSids sids = [] {
    TokenSids read;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      read.user = token_information(token, TokenUser);
      read.owner = token_information(token, TokenOwner);
      CloseHandle(token);
    }
    return read;
  }();
  return sids;
}

PSID user_sid() {
  const auto& sids = token_sids();
  return sids.user ? reinterpret_cast<TOKEN_USER*>(sids.user.get())->User.Sid : nullptr;
}

PSID default_owner_sid() {
  const auto& sids = token_sids();
  return sids.owner ? reinterpret_cast<TOKEN_OWNER*>(sids.owner.get())->Owner : nullptr;
}

// New objects get the token's default owner, which for an elevated administrator can be the
// Administrators group and not the user, so either SID counts as ours.
bool is_us(PSID sid) {
  PSID user = user_sid();
  PSID owner = default_owner_sid();
  return (user != nullptr && EqualSid(sid, user)) || (owner != nullptr && EqualSid(sid, owner));
}

// The system and the administrators may change anything on a Windows system;
// an entry for them is no other user's.
bool is_trusted(PSID sid) {
  return is_us(sid) || IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// The private access list: full control for this user alone, inherited by
// what a folder holds.
class PrivateAcl {
 public:
  explicit PrivateAcl(bool folder) {
    PSID user = user_sid();
    if (user == nullptr) return;
    // ACCESS_ALLOWED_ACE already includes the first DWORD of the SID as SidStart, so this is four
    // bytes more than the entry needs.
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
    acl_ = std::make_unique<std::byte[]>(size);
    auto* acl = reinterpret_cast<PACL>(acl_.get());
    const DWORD inherit = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
    // The descriptor points at the list and does not copy it, so acl_ must live as long as the
    // descriptor is used. Marking the list protected keeps the parent folder's inheritable entries
    // out. If a step fails, the list is dropped and descriptor() returns null.
    if (!InitializeAcl(acl, size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      acl_.reset();
    }
  }
  PACL acl() const { return reinterpret_cast<PACL>(acl_.get()); }
  // Null when the list could not be made: nothing is created then.
  SECURITY_DESCRIPTOR* descriptor() { return acl_ ? &descriptor_ : nullptr; }

 private:
  std::unique_ptr<std::byte[]> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

// Dispositions that only open what exists need no access list, so a failure to build one does not
// stop them.
bool may_create(unsigned long disposition) {
  return disposition == FILE_CREATE || disposition == FILE_OPEN_IF || disposition == FILE_OVERWRITE_IF ||
         disposition == FILE_SUPERSEDE;
}

}  // namespace

std::error_code error_from(unsigned long code) noexcept {
  const auto generic = [](std::errc value) { return std::make_error_code(value); };
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return generic(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return generic(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return generic(std::errc::device_or_resource_busy);
    case ERROR_LOCK_VIOLATION:
      return generic(std::errc::resource_unavailable_try_again);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return generic(std::errc::file_exists);
    case ERROR_DIRECTORY:
      return generic(std::errc::not_a_directory);
    case ERROR_DIR_NOT_EMPTY:
      return generic(std::errc::directory_not_empty);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
      return generic(std::errc::invalid_argument);
    case ERROR_FILENAME_EXCED_RANGE:
      return generic(std::errc::filename_too_long);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return generic(std::errc::not_enough_memory);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return generic(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT:
      return generic(std::errc::read_only_file_system);
    case ERROR_CANT_RESOLVE_FILENAME:
      // The same condition that refused_link in regular_file_windows.cpp reports, so a caller can
      // test for one value.
      return generic(std::errc::too_many_symbolic_link_levels);
    case ERROR_NOT_SAME_DEVICE:
      return generic(std::errc::cross_device_link);
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return generic(std::errc::operation_not_supported);
    default:
      // Codes without a generic counterpart keep their number in the system category, so the
      // message is not lost.
      return {static_cast<int>(code), std::system_category()};
  }
}

// Call it directly after the failing function: another Win32 call in between may replace the
// thread's error code.
std::error_code last_error() noexcept { return error_from(GetLastError()); }

std::error_code error_from_status(long status) noexcept {
  // Two that the Win32 translation blurs into "access denied".
  if (status == kFileIsADirectory) return std::make_error_code(std::errc::is_a_directory);
  // An entry waiting for its last handle to close can no longer be opened, so it is reported as
  // gone.
  if (status == kDeletePending) return std::make_error_code(std::errc::no_such_file_or_directory);
  return error_from(RtlNtStatusToDosError(status));
}

// Both an empty input and a failure return an empty string; only ok tells them apart. Invalid
// UTF-8 is refused, not replaced.
std::wstring widen(std::string_view utf8, bool* ok) {
  if (ok != nullptr) *ok = true;
  if (utf8.empty()) return {};
  // The API takes an int length, so a longer text is turned into a failure before the cast could
  // wrap. With an explicit length, no terminator is counted and embedded zeros are converted like
  // other characters.
  const int size =
      utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
          ? 0
          : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) {
    if (ok != nullptr) *ok = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// The reverse of widen with the same use of ok; an unpaired surrogate makes it fail.
std::string narrow(std::wstring_view utf16, bool* ok) {
  if (ok != nullptr) *ok = true;
  if (utf16.empty()) return {};
  const int size = utf16.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
                       ? 0
                       : WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(),
                                             static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    if (ok != nullptr) *ok = false;
    return {};
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::wstring extended_path(std::wstring_view path) {
  // Paths already in a device or extended form pass unchanged; a second prefix would break them.
  if (path.empty() || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || path.starts_with(L"\\??\\"))
    return std::wstring(path);
  // The view need not end in a zero, which GetFullPathNameW requires.
  const std::wstring given(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return given;
    // On success the size leaves out the terminator and is below the buffer's; otherwise it is the
    // room needed, terminator included. The loop asks again because the current directory may
    // change between the calls.
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);
  }
  if (full.starts_with(L"\\\\.\\")) return given;  // a device's name
  if (full.starts_with(L"\\\\?\\")) return full;
  // The prefix turns off Win32's own path clean-up, which is why the path was made full first.
  // \\server\share\a becomes \\?\UNC\server\share\a, and C:\a becomes \\?\C:\a.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::expected<UniqueFd, std::error_code> open_at(FileHandle folder, std::wstring_view name, unsigned long access,
                                                 unsigned long share, unsigned long disposition, unsigned long options,
                                                 Access made) {
  // One name in the folder: a separator or a parent step would lead elsewhere.
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring_view::npos ||
      name.size() * sizeof(wchar_t) > std::numeric_limits<USHORT>::max()) {
    // A colon would name an alternate data stream. The length is kept in bytes in a USHORT, so
    // 32767 UTF-16 units are the most a name can have.
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  UNICODE_STRING object_name;
  // The name is neither copied nor terminated: the caller's characters must stay in place until
  // NtCreateFile returns.
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  // Declared outside the branch because security points into it until the file is created.
  PrivateAcl acl((options & FILE_DIRECTORY_FILE) != 0);
  void* security = nullptr;
  if (made == Access::Private && may_create(disposition)) {
    security = acl.descriptor();
    if (security == nullptr) return std::unexpected(last_error());
  }
  OBJECT_ATTRIBUTES attributes;
  // With the folder's handle as root, the name is looked up in that very folder, even if its path
  // has since been renamed. Case is ignored, as usual for Win32 names.
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, security);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  // Synchronous mode requires SYNCHRONIZE, so it is added to the caller's access; ReadFile then
  // works without an OVERLAPPED. The reparse option opens a link itself and not its target.
  const NTSTATUS status =
      NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return std::unexpected(error_from_status(status));
  return UniqueFd(file);
}

std::expected<UniqueFd, std::error_code> open_path(const std::wstring& path, unsigned long access, unsigned long share,
                                                   unsigned long disposition, bool follow, Access made) {
  PrivateAcl acl(false);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  // The dispositions here are those of CreateFileW, while open_at takes those of NtCreateFile. The
  // numbers overlap with other meanings: 1 is CREATE_NEW here but FILE_OPEN there, so they must
  // not be mixed.
  if (made == Access::Private && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING) {
    attributes.lpSecurityDescriptor = acl.descriptor();
    if (attributes.lpSecurityDescriptor == nullptr) return std::unexpected(last_error());
  }
  // Without backup semantics CreateFileW does not open folders.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE file = CreateFileW(extended_path(path).c_str(), access, share, &attributes, disposition, flags, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null.
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return UniqueFd(file);
}

// The list is applied as the folder is made, so there is no moment with inherited access. An
// existing folder gives file_exists and keeps its own list.
std::error_code create_private_folder(const std::wstring& path) {
  PrivateAcl acl(true);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, acl.descriptor(), FALSE};
  if (attributes.lpSecurityDescriptor == nullptr) return last_error();
  if (!CreateDirectoryW(extended_path(path).c_str(), &attributes)) return last_error();
  return {};
}

// Describes the object behind the handle: if a link was followed on opening, this reports the
// target and link is false.
std::expected<Attributes, std::error_code> attributes_of(FileHandle file) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info))
    return std::unexpected(last_error());
  return Attributes{(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                    (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

// Looks the name up in the folder's listing instead of opening it, so it can tell a link that
// opens as its target. A failure also gives false, so false does not prove that the entry is no
// link.
bool is_link_at(FileHandle folder, std::wstring_view name) noexcept {
  if (name.empty() || name.size() * sizeof(wchar_t) > std::numeric_limits<USHORT>::max()) return false;
  // A listing of its own: a folder handle keeps where its listing stands.
  const UniqueFd listing(ReOpenFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!listing) return false;
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<wchar_t*>(name.data());
  pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  // The entry's name follows the structure in the same buffer, hence the extra room; the alignment
  // suits its 64-bit fields.
  alignas(8) std::byte buffer[sizeof(FILE_DIRECTORY_INFORMATION) + 520 * sizeof(wchar_t)];
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                               FileDirectoryInformation, TRUE, &pattern, TRUE);
  if (!NT_SUCCESS(status)) return false;
  const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer);
  return (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::expected<bool, std::error_code> owned_by_us(FileHandle file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return std::unexpected(error_from(error));
  // The owner SID lies inside the descriptor, so it is compared before LocalFree.
  const bool ours = owner != nullptr && is_us(owner);
  LocalFree(descriptor);
  return ours;
}

// Tells whether someone other than this user, the system or the administrators is granted write
// access or, with or_read, read access. Only plain allow entries are weighed; deny entries are
// passed over, so the answer can be yes where a deny takes the access away.
std::expected<bool, std::error_code> others_may_access(FileHandle file, bool or_read) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return std::unexpected(error_from(error));
  // Rights that lead to writing count as well: with WRITE_DAC or WRITE_OWNER a holder can grant
  // itself the rest, and DELETE lets it remove the file.
  constexpr ACCESS_MASK kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                 FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  constexpr ACCESS_MASK kRead = FILE_READ_DATA | FILE_READ_EA | GENERIC_READ | GENERIC_ALL;
  // An entry giving Everyone just FILE_READ_DATA shares no bit with kWrite, so it counts only when
  // or_read is set.
  const ACCESS_MASK asked = kWrite | (or_read ? kRead : 0);
  // No list at all lets everyone in.
  bool others = dacl == nullptr;
  // Stops at the first foreign grant. A list that exists but is empty grants nothing and leaves
  // the answer at no, unlike a missing list.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !others; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // What is only passed on to a folder's content is no access to it.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored in place from SidStart on; its address is the SID pointer.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    others = (allowed->Mask & asked) != 0 && !is_trusted(sid);
  }
  LocalFree(descriptor);
  return others;
}

// Replaces the whole access list of something already open; the handle needs WRITE_DAC for it.
std::error_code make_private(FileHandle file, bool folder) {
  PrivateAcl acl(folder);
  if (acl.descriptor() == nullptr) return last_error();
  // The descriptor as it is, protected list and all (SetSecurityInfo would
  // merge it with what the parent passes on; wine's ignores it).
  if (!SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, acl.descriptor())) return last_error();
  return {};
}

// Marks the opened object itself, whatever its path now names; it goes away once its handles are
// closed. The handle needs DELETE access, and a folder must be empty.
std::error_code remove_open_entry(FileHandle file) noexcept {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) return last_error();
  return {};
}

std::expected<std::wstring, std::error_code> path_of(FileHandle file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (size == 0) return std::unexpected(last_error());
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    // The size returned for a short buffer includes the terminator, so the next round fits unless
    // the path has grown meanwhile.
    path.resize(size);
  }
}

}  // namespace foundation::windows
