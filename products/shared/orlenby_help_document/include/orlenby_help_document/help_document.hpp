// The product's user guide: a bundle of pages, styles, script and fonts
// compiled into the program, written on request into a private per-user
// folder named after a hash of the bundle, and opened at an optional section.
//
// Threads: help_page_for_locale and validate_help_section run anywhere;
// prepare_help_document does blocking file I/O (a worker-pool thread). The
// only state kept between calls is the lock on each bundle folder extracted.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "jelt_core_device/core_device.hpp"

namespace orlenby_help_document {

inline constexpr std::string_view kLogTarget = "orlenby_help_document";
inline constexpr std::size_t kMaxSectionBytes = 64;

struct HelpDocumentFile {
  std::string_view path;  // relative to the help folder, '/' between folder names
  std::span<const unsigned char> content;
};

struct HelpDocumentBundle {
  std::string_view product_name;
  std::span<const HelpDocumentFile> files;  // in hash order
};

// Vantrel Pro's 16-file guide.
const HelpDocumentBundle& vantrel_help_document() noexcept;

// "en.html", "ja.html", "de.html", "fr.html", "es.html" or "zh-Hans.html".
std::string_view help_page_for_locale(std::string_view locale) noexcept;

// An absent section stays absent; a present one must be 1 to 64 bytes of
// ASCII letters, digits, '-' and '_' (else an invalid-argument error).
jelt_core_device::CoreDeviceResult<std::optional<std::string>> validate_help_section(
    std::optional<std::string_view> section);

// SipHash-1-3 (zero keys) of the bundle's entries as 16 lowercase hexadecimal digits.
std::string bundle_hash(const HelpDocumentBundle& bundle);

// The jump page that forwards to `page`#`section`.
std::string jump_page_text(std::string_view page, std::string_view section);

// The folder the help folders live in: the user's runtime folder, else the
// user's cache folder, else the temporary folder.
std::filesystem::path help_base_folder();

// Writes the bundle into <base>/Orlenby/<product>/help/<hash> (each folder
// the user's own, 0700, never followed through a link) and returns the page,
// or the jump page when a section is given. The process holds a shared lock
// on the <hash> folder from then on, and removes the folders of other hashes
// beside it that no running process holds: another version's guide goes once
// no process of that version that opened it is running.
std::expected<std::filesystem::path, std::error_code> prepare_help_document(const HelpDocumentBundle& bundle,
                                                                            std::string_view page,
                                                                            std::optional<std::string_view> section);

// Writes the file unless it already holds exactly `content`. Never follows a
// link at the file's own name; a read failure other than not-found is returned.
std::expected<void, std::error_code> write_file_if_changed(const std::filesystem::path& path,
                                                           std::span<const unsigned char> content);

namespace detail {
std::uint64_t siphash(std::span<const unsigned char> data, int compression_rounds, int finalization_rounds,
                      std::uint64_t k0, std::uint64_t k1);
}

}  // namespace orlenby_help_document
