#include <windows.h>
// After windows.h, which they need.
#include <dbghelp.h>
#include <psapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "processors_system.hpp"
#include "windows_text.hpp"

namespace crash_report::os {
namespace {

// The module's file; empty when the system does not tell. The buffer grows
// until a long path (\\?\ form, up to 32,767 characters) fits.
std::string module_file(HMODULE module) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return utf8_of(std::wstring_view(path.data(), length));
    if (path.size() >= 32'768) return {};
    path.resize(path.size() * 2);
  }
}

// The module holding `address`; null when none does.
HMODULE module_at(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  return GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) != 0 ? module : nullptr;
}

// Function names from the symbols of the modules themselves (DbgHelp), loaded
// the first time a stack is named and kept for the rest of the process. Its
// symbol session is the client's own, keyed by a value that is no process
// handle, so a host's own DbgHelp session is neither changed nor read; the
// modules are read from their files, and no symbol path is searched (no
// symbol server is ever asked). DbgHelp is single-threaded: every call holds
// the mutex. Never destroyed, as a thread may name a stack at exit.
class SymbolNames {
 public:
  // The function holding `address` in module `module`; nothing when the
  // module carries no symbol for it.
  std::optional<std::string> function_at(std::uintptr_t address, HMODULE module) {
    std::lock_guard lock(mutex_);
    if (!loaded()) return std::nullopt;
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    std::wstring file = wide_of(module_file(module));
    // A module unloaded and another loaded at its address (a host reloading
    // plug-ins) replaces the one the session knew there.
    const auto known = modules_.find(base);
    if (known == modules_.end() || known->second != file) {
      if (known != modules_.end()) api_.unload_module(session(), base);
      MODULEINFO info{};
      if (file.empty() || K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info) == 0) {
        return std::nullopt;
      }
      api_.load_module(session(), nullptr, file.c_str(), nullptr, base, info.SizeOfImage, nullptr, 0);
      modules_.insert_or_assign(base, std::move(file));
    }
    alignas(SYMBOL_INFO) std::array<std::byte, sizeof(SYMBOL_INFO) + 512> storage{};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage.data());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 512 - 1;
    DWORD64 displacement = 0;
    if (api_.from_address(session(), address, &displacement, symbol) == 0 || symbol->NameLen == 0) {
      return std::nullopt;
    }
    return demangle(std::string(symbol->Name, std::min<ULONG>(symbol->NameLen, symbol->MaxNameLen)).c_str());
  }

  static SymbolNames& process() {
    static SymbolNames* const names = new SymbolNames;
    return *names;
  }

 private:
  struct Api {
    decltype(&::SymInitializeW) initialize;
    decltype(&::SymLoadModuleExW) load_module;
    decltype(&::SymUnloadModule64) unload_module;
    decltype(&::SymFromAddr) from_address;
  };

  // The session's key: the address of this object, which no handle has.
  HANDLE session() { return static_cast<HANDLE>(this); }

  bool loaded() {
    if (tried_) return api_.from_address != nullptr;
    tried_ = true;
    const HMODULE library = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return false;
    Api api{};
    if (!find(library, "SymInitializeW", api.initialize) || !find(library, "SymLoadModuleExW", api.load_module) ||
        !find(library, "SymUnloadModule64", api.unload_module) || !find(library, "SymFromAddr", api.from_address) ||
        api.initialize(session(), L"", FALSE) == 0) {
      FreeLibrary(library);
      return false;
    }
    api_ = api;
    return true;
  }

  template <typename Function>
  static bool find(HMODULE library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return out != nullptr;
  }

  std::mutex mutex_;
  bool tried_ = false;
  Api api_{};
  std::map<std::uintptr_t, std::wstring> modules_;  // by base address: the file the session loaded there
};

// The image's link time stamp and size from its headers in memory, as
// symbol stores key a PE image; nothing when the headers are not a PE's.
std::optional<std::string> code_id(HMODULE module) {
  const auto* base = reinterpret_cast<const std::byte*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return std::nullopt;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return std::nullopt;
  return fmt::format("{:08X}{:x}", nt->FileHeader.TimeDateStamp, nt->OptionalHeader.SizeOfImage);
}

std::optional<std::string> computer_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size) == 0) return std::nullopt;
  name.resize(size);
  return utf8_of(name);
}

// The machine's own architecture, in the words uname uses.
std::string machine() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "i686";
    default:
      return "unknown";
  }
}

// The version the system itself reports (RtlGetVersion, which user-mode
// headers do not declare), not the one a program without a compatibility
// manifest is told (GetVersionEx).
std::optional<OSVERSIONINFOW> system_version() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  const auto get_version =
      reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version(&info) != 0) return std::nullopt;
  return info;
}

// The start of the function holding `address`, from its image's unwind
// table; 0 where the table has none (a leaf function, code of no image).
std::uintptr_t function_start(std::uintptr_t address) {
  DWORD64 image_base = 0;
  const RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(address, &image_base, nullptr);
  return entry != nullptr ? static_cast<std::uintptr_t>(image_base + entry->BeginAddress) : 0;
}

// The code address of a non-virtual member function (the Itanium C++ ABI's
// member pointer, which g++ uses on Windows too: the address, then the
// adjustment of `this`).
template <typename Member>
std::uintptr_t member_code(Member member) {
  struct {
    std::uintptr_t code;
    std::ptrdiff_t adjustment;
  } parts;
  static_assert(sizeof parts == sizeof member);
  std::memcpy(&parts, &member, sizeof parts);
  return parts.code;
}

// How many of the newest frames (newest first) are the client capturing the
// event: every frame up to the oldest one in a function through which
// events enter the client. The modules carry no symbols DbgHelp reads (the
// product is built without debug information), so the frames are told by
// the functions' addresses, not by names as elsewhere.
std::size_t client_frames(const std::array<void*, 62>& addresses, std::size_t count) {
  const std::uintptr_t entries[] = {
      reinterpret_cast<std::uintptr_t>(&crash_report::capture_message),
      member_code(&Client::capture_event),
  };
  std::size_t client = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uintptr_t start = function_start(reinterpret_cast<std::uintptr_t>(addresses[i]) - 1);
    if (start != 0 && std::ranges::find(entries, start) != std::end(entries)) client = i + 1;
  }
  return client;
}

}  // namespace

Stacktrace capture_stacktrace() {
  std::array<void*, 62> addresses{};
  const USHORT count = RtlCaptureStackBackTrace(0, static_cast<ULONG>(addresses.size()), addresses.data(), nullptr);
  const auto first = static_cast<int>(client_frames(addresses, count));
  Stacktrace trace;
  // The newest call comes first; the protocol wants the oldest first, and
  // the report starts at the client's caller.
  for (int i = static_cast<int>(count) - 1; i >= first; --i) {
    Frame frame;
    frame.instruction_addr = reinterpret_cast<std::uintptr_t>(addresses[static_cast<std::size_t>(i)]);
    if (const HMODULE module = module_at(addresses[static_cast<std::size_t>(i)]); module != nullptr) {
      if (std::string file = module_file(module); !file.empty()) frame.package = std::move(file);
      // A return address: the call is the instruction before it.
      frame.function = SymbolNames::process().function_at(frame.instruction_addr - 1, module);
    }
    trace.frames.push_back(std::move(frame));
  }
  return trace;
}

std::vector<DebugImage> loaded_images() {
  const HANDLE process = GetCurrentProcess();
  std::vector<HMODULE> modules(256);
  for (;;) {
    DWORD needed = 0;
    const auto size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (K32EnumProcessModules(process, modules.data(), size, &needed) == 0) return {};
    modules.resize(needed / sizeof(HMODULE));
    if (needed <= size) break;
  }
  std::vector<DebugImage> images;
  for (const HMODULE module : modules) {
    MODULEINFO info{};
    if (K32GetModuleInformation(process, module, &info, sizeof info) == 0) continue;
    DebugImage image;
    image.format = DebugImage::Format::pe;
    image.code_id = code_id(module);
    image.code_file = module_file(module);
    if (image.code_file.empty()) continue;
    image.image_addr = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    image.image_size = info.SizeOfImage;
    images.push_back(std::move(image));
  }
  return images;
}

std::optional<SystemFacts> system_facts() {
  const auto version = system_version();
  if (!version) return std::nullopt;
  const std::string number = std::to_string(version->dwMajorVersion) + "." + std::to_string(version->dwMinorVersion) +
                             "." + std::to_string(version->dwBuildNumber);
  return SystemFacts{
      .os = OsContext{"Windows", number, number},
      .runtime = RuntimeContext{"mingw-w64", __MINGW64_VERSION_STR},
      .device = DeviceContext{computer_name(), machine()},
  };
}

}  // namespace crash_report::os
