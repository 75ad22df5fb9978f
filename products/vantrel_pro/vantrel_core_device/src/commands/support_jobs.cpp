#include "vantrel_core_device/commands/support_jobs.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace vantrel_pro_core_device::vantrel_device {

namespace {

drovik_worker_pool::JobHandle<CoreDeviceStatus> not_available_job(std::string_view action) {
  return drovik_worker_pool::spawn([message = fmt::format("{} is not available yet", action)]() -> CoreDeviceStatus {
    return std::unexpected(device_error(ErrorKind::Unimplemented, message));
  });
}

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) { return p == ascii_lower(t); });
}

bool is_section_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_product_page_job() {
  return not_available_job("Opening the product page");
}

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_generate_support_file_job(DiagnosticContext) {
  return not_available_job("Generating a support file");
}

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_help_document_job(std::optional<std::string>, std::string) {
  return not_available_job("Opening the help document");
}

std::string_view help_page_for_locale(std::string_view locale) noexcept {
  if (locale.size() < 2) return "en.html";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPages{{
      {"ja", "ja.html"},
      {"de", "de.html"},
      {"fr", "fr.html"},
      {"es", "es.html"},
      {"zh-hans", "zh-Hans.html"},
      {"zh-cn", "zh-Hans.html"},
      {"zh-sg", "zh-Hans.html"},
  }};
  for (const auto& [prefix, page] : kPages)
    if (starts_with_folded(locale, prefix)) return page;
  return "en.html";
}

CoreDeviceResult<std::optional<std::string>> validate_help_section(const std::optional<std::string>& section) {
  if (!section) return std::nullopt;
  if (section->empty() || section->size() > 64 || !std::ranges::all_of(*section, is_section_char))
    return std::unexpected(
        device_error(ErrorKind::InvalidArgument, fmt::format("Invalid help document section: {}", *section)));
  return section;
}

}  // namespace vantrel_pro_core_device::vantrel_device
