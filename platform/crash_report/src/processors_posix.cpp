/*
 * Reads the calling thread's stack, the loaded modules and the system's facts through glibc and
 * /proc. Each call works on local data and keeps nothing for the next.
 */
#include <dlfcn.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "processors_system.hpp"

namespace crash_report::os {
namespace {

std::string self_executable() {
  // readlink() adds no terminator, so the string is built from the returned length.
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

Stacktrace capture_stacktrace() {
  // A stack deeper than 64 calls loses its oldest ones.
  std::array<void*, 64> addresses{};
  const int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
  Stacktrace trace;
  // backtrace() lists the newest call first; the protocol wants the oldest first.
  for (int i = count - 1; i >= 0; --i) {
    Frame frame;
    frame.instruction_addr = reinterpret_cast<std::uintptr_t>(addresses[static_cast<std::size_t>(i)]);
    Dl_info info{};
    if (::dladdr(addresses[static_cast<std::size_t>(i)], &info) != 0) {
      // A frame without a known symbol still keeps its address, and its module where dladdr()
      // finds one.
      if (info.dli_sname != nullptr) frame.function = demangle(info.dli_sname);
      if (info.dli_fname != nullptr) frame.package = info.dli_fname;
    }
    trace.frames.push_back(std::move(frame));
  }
  return trace;
}

namespace {

// Called once per loaded module by dl_iterate_phdr(); a nonzero return would end the walk, so
// skipped modules return 0 too.
int add_image(dl_phdr_info* info, std::size_t, void* data) {
  auto& images = *static_cast<std::vector<DebugImage>*>(data);
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    // The image spans from the lowest to the highest loaded byte, gaps included: segments at 0x0
    // of 0x1000 bytes and at 0x3000 of 0x500 give low 0x0, high 0x3500 and size 0x3500.
    low = std::min<std::uint64_t>(low, header.p_vaddr);
    high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
  }
  if (low == UINT64_MAX) return 0;
  DebugImage image;
  // The main program is listed with an empty name, so its path comes from /proc.
  image.code_file = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : self_executable();
  if (image.code_file.empty()) return 0;
  // Segment addresses are relative to the load base, which is added here.
  image.image_addr = info->dlpi_addr + low;
  image.image_size = high - low;
  images.push_back(std::move(image));
  return 0;
}

}  // namespace

std::vector<DebugImage> loaded_images() {
  std::vector<DebugImage> images;
  ::dl_iterate_phdr(add_image, &images);
  return images;
}

std::optional<SystemFacts> system_facts() {
  utsname names{};
  // On failure contexts_processor() leaves the event as it was.
  if (::uname(&names) != 0) return std::nullopt;
  return SystemFacts{
      .os = OsContext{names.sysname, names.release, names.version},
      .runtime = RuntimeContext{"glibc", ::gnu_get_libc_version()},
      .device = DeviceContext{std::string(names.nodename), names.machine},
  };
}

}  // namespace crash_report::os
