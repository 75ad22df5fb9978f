#include "orlenby_help_document/help_document.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/folder_entries.hpp"
#include "foundation/leftovers.hpp"
#include "foundation/path_text.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/write_all.hpp"
#include "help_files.hpp"

namespace orlenby_help_document {
namespace fs = std::filesystem;

namespace {

using foundation::UniqueFd;

// Incremental SipHash-c-d.
class SipHasher {
 public:
  SipHasher(int c, int d, std::uint64_t k0, std::uint64_t k1) : c_(c), d_(d) {
    v0_ = k0 ^ 0x736f6d6570736575ULL;
    v1_ = k1 ^ 0x646f72616e646f6dULL;
    v2_ = k0 ^ 0x6c7967656e657261ULL;
    v3_ = k1 ^ 0x7465646279746573ULL;
  }

  void write(std::span<const unsigned char> bytes) {
    for (unsigned char byte : bytes) {
      tail_ |= static_cast<std::uint64_t>(byte) << (8 * (length_ % 8));
      length_ += 1;
      if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }
  void write_u64(std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write(bytes);
  }

  std::uint64_t finish() {
    compress(tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < d_; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < c_; ++i) round();
    v0_ ^= m;
  }

  int c_;
  int d_;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

bool ascii_prefix(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Whether the file at `path` holds exactly `content`: false when it is
// missing or longer. Only a regular file is read, never through a link, and
// opening never waits (a FIFO in place of a page is refused).
std::expected<bool, std::error_code> same_content(const fs::path& path, std::span<const unsigned char> content) {
  const auto existing =
      foundation::read_regular_file(path, {.max_bytes = content.size(), .refuse_links = true, .own_only = false});
  if (!existing) {
    const std::error_code error = existing.error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
        error == foundation::RegularFileError::TooLarge) {
      return false;
    }
    return std::unexpected(error);
  }
  return existing->size() == content.size() && std::memcmp(existing->data(), content.data(), content.size()) == 0;
}

// Every bundle folder this process extracted into, held under a shared lock
// until the process ends: while any process that extracted a version lives,
// a document it opened keeps its folder. Keyed by the folder's path.
// Thread: any (one mutex). Owned by the process, never destroyed.
class HeldBundleFolders {
 public:
  static HeldBundleFolders& instance() {
    // Never destroyed: a worker may extract while the process exits.
    static auto& folders = *new HeldBundleFolders;
    return folders;
  }
  void keep(const fs::path& path, UniqueFd folder) {
    std::lock_guard lock(mutex_);
    // The earlier descriptor of this path goes after the new one holds its lock.
    folders_[foundation::utf8_of(path)] = std::move(folder);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, UniqueFd> folders_;
};

constexpr int kHoldAttempts = 4;

// Opens (making it) the bundle folder `hash` in the open folder `parent` and
// holds it for the process's life (HeldBundleFolders). Another process may
// be removing it as another version's leftover: once it has, it is made again.
std::expected<void, std::error_code> hold_bundle_folder(foundation::FileHandle parent, const std::string& hash,
                                                        const fs::path& path) {
  std::error_code error;
  for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
    auto folder = foundation::open_private_folder(parent, hash);
    if (!folder) return std::unexpected(folder.error());
    error = foundation::hold_for_run(folder->get(), /*shared=*/true, /*wait=*/true);
    if (!error) {
      HeldBundleFolders::instance().keep(path, std::move(*folder));
      return {};
    }
    if (error != std::errc::no_such_file_or_directory) break;
  }
  return std::unexpected(error);
}

// A bundle folder's name: 16 lowercase hexadecimal digits (bundle_hash).
bool is_bundle_folder_name(std::string_view name) {
  return name.size() == 16 &&
         std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the folders of other versions of the bundle beside `hash` in the
// open folder `parent` that no running process holds: this user's folders,
// never through a link (foundation/leftovers.hpp).
void remove_other_versions(foundation::FileHandle parent, std::string_view hash) {
  std::vector<std::string> others;
  foundation::for_each_entry(parent, [&](const foundation::FolderEntry& entry) {
    if (entry.name() != hash && is_bundle_folder_name(entry.name())) others.emplace_back(entry.name());
  });
  for (const std::string& name : others) foundation::remove_leftover_at(parent, name, foundation::LeftoverKind::Folder);
}

}  // namespace

namespace detail {
std::uint64_t siphash(std::span<const unsigned char> data, int c, int d, std::uint64_t k0, std::uint64_t k1) {
  SipHasher hasher(c, d, k0, k1);
  hasher.write(data);
  return hasher.finish();
}
}  // namespace detail

std::string_view help_page_for_locale(std::string_view locale) noexcept {
  std::string lower(locale.substr(0, 7));
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (lower.size() < 2) return "en.html";
  const std::string_view two = std::string_view(lower).substr(0, 2);
  if (two == "ja") return "ja.html";
  if (two == "de") return "de.html";
  if (two == "fr") return "fr.html";
  if (two == "es") return "es.html";
  if (ascii_prefix(lower, "zh-hans")) return "zh-Hans.html";
  if (ascii_prefix(lower, "zh-cn") || ascii_prefix(lower, "zh-sg")) return "zh-Hans.html";
  return "en.html";
}

jelt_core_device::CoreDeviceResult<std::optional<std::string>> validate_help_section(
    std::optional<std::string_view> section) {
  if (!section) return std::optional<std::string>();
  const bool valid =
      !section->empty() && section->size() <= kMaxSectionBytes && std::ranges::all_of(*section, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      });
  if (!valid) {
    return std::unexpected(jelt_core_device::CoreDeviceError::invalid_parameter("Invalid help document section: " +
                                                                                std::string(*section)));
  }
  return std::optional<std::string>(*section);
}

std::string bundle_hash(const HelpDocumentBundle& bundle) {
  SipHasher hasher(1, 3, 0, 0);
  hasher.write_u64(bundle.files.size());
  static constexpr unsigned char kSeparator[] = {0xFF};
  for (const HelpDocumentFile& file : bundle.files) {
    hasher.write({reinterpret_cast<const unsigned char*>(file.path.data()), file.path.size()});
    hasher.write(kSeparator);
    hasher.write_u64(file.content.size());
    hasher.write(file.content);
  }
  return fmt::format("{:016x}", hasher.finish());
}

std::string jump_page_text(std::string_view page, std::string_view section) {
  const std::string target = fmt::format("./{}#{}", page, section);
  return fmt::format(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\" /><meta http-equiv=\"refresh\" content=\"0;url={}\" "
      "/><script>location.replace(\"{}\");</script></head><body></body></html>\n",
      target, target);
}

fs::path help_base_folder() { return os::help_base_folder(); }

std::expected<void, std::error_code> write_file_if_changed(const fs::path& path,
                                                           std::span<const unsigned char> content) {
  const auto same = same_content(path, content);
  if (!same) return std::unexpected(same.error());
  if (*same) return {};
  if (std::error_code ec = foundation::create_private_folders(path.parent_path())) return std::unexpected(ec);
  auto out = os::open_for_writing(path);
  if (!out) return std::unexpected(out.error());
  if (std::error_code error = foundation::write_all(out->get(), content)) return std::unexpected(error);
  return {};
}

std::expected<fs::path, std::error_code> prepare_help_document(const HelpDocumentBundle& bundle, std::string_view page,
                                                               std::optional<std::string_view> section) {
  const fs::path base = help_base_folder();
  // A missing base (~/.cache on a fresh account) is made 0700 too.
  if (std::error_code ec = foundation::create_private_folders(base)) return std::unexpected(ec);
  auto opened = os::open_folder(base);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd folder = std::move(*opened);
  const std::string hash = bundle_hash(bundle);
  fs::path help_folder = base;
  for (const std::string& name : {std::string("Orlenby"), std::string(bundle.product_name), std::string("help")}) {
    auto next = foundation::open_private_folder(folder.get(), name);
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
    help_folder /= foundation::path_from_utf8(name);
  }
  auto held = hold_bundle_folder(folder.get(), hash, help_folder / hash);
  if (!held) return std::unexpected(held.error());
  remove_other_versions(folder.get(), hash);
  help_folder /= hash;
  for (const HelpDocumentFile& file : bundle.files) {
    if (auto written = write_file_if_changed(help_folder / foundation::path_from_utf8(file.path), file.content);
        !written) {
      return std::unexpected(written.error());
    }
  }
  if (!section) return help_folder / std::string(page);
  std::string_view stem = page;
  if (stem.ends_with(".html")) stem.remove_suffix(5);
  const fs::path jump = help_folder / fmt::format("jump-{}-{}.html", stem, *section);
  const std::string text = jump_page_text(page, *section);
  if (auto written = write_file_if_changed(jump, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
      !written) {
    return std::unexpected(written.error());
  }
  return jump;
}

}  // namespace orlenby_help_document
