#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "crash_report/crash_report.hpp"

namespace crash_report {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string self_executable() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

Stacktrace capture_stacktrace() {
  std::array<void*, 64> addresses{};
  const int count = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
  Stacktrace trace;
  // backtrace() lists the newest call first; the protocol wants the oldest first.
  for (int i = count - 1; i >= 0; --i) {
    Frame frame;
    frame.instruction_addr = reinterpret_cast<std::uintptr_t>(addresses[static_cast<std::size_t>(i)]);
    Dl_info info{};
    if (::dladdr(addresses[static_cast<std::size_t>(i)], &info) != 0) {
      if (info.dli_sname != nullptr) frame.function = demangle(info.dli_sname);
      if (info.dli_fname != nullptr) frame.package = info.dli_fname;
    }
    trace.frames.push_back(std::move(frame));
  }
  return trace;
}

int add_image(dl_phdr_info* info, std::size_t, void* data) {
  auto& images = *static_cast<std::vector<DebugImage>*>(data);
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    low = std::min<std::uint64_t>(low, header.p_vaddr);
    high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
  }
  if (low == UINT64_MAX) return 0;
  DebugImage image;
  image.code_file = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : self_executable();
  if (image.code_file.empty()) return 0;
  image.image_addr = info->dlpi_addr + low;
  image.image_size = high - low;
  images.push_back(std::move(image));
  return 0;
}

}  // namespace

EventProcessor attach_stacktrace_processor() {
  return [](Event& event) {
    if (event.stacktrace || !event.exceptions.empty()) return;
    event.stacktrace = capture_stacktrace();
  };
}

EventProcessor debug_images_processor() {
  return [](Event& event) {
    if (!event.debug_images.empty()) return;
    ::dl_iterate_phdr(add_image, &event.debug_images);
  };
}

EventProcessor contexts_processor() {
  return [](Event& event) {
    utsname names{};
    if (::uname(&names) != 0) return;
    event.os = OsContext{names.sysname, names.release, names.version};
    event.runtime = RuntimeContext{"glibc", ::gnu_get_libc_version()};
    event.device = DeviceContext{std::string(names.nodename), names.machine};
    if (!event.server_name) event.server_name = names.nodename;
  };
}

EventProcessor frame_postprocessor() {
  return [](Event& event) {
    if (!event.stacktrace) return;
    auto& frames = event.stacktrace->frames;
    // The newest frames are the client capturing the event; the report starts at its caller.
    while (!frames.empty() && frames.back().function &&
           frames.back().function->find("crash_report::") != std::string::npos) {
      frames.pop_back();
    }
  };
}

}  // namespace crash_report
