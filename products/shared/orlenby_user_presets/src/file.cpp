#include "orlenby_user_presets/file.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/log.hpp"
#include "foundation/path_text.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "orlenby_user_files/replace_file.hpp"
#include "return_free_heap_pages.hpp"

namespace orlenby_user_presets {

namespace {

namespace json = foundation::json;
using orlenby_user_files::FileUpdateLock;
using orlenby_user_files::is_not_found;
using orlenby_user_files::next_file_access_order;
using orlenby_user_files::read_whole_file;
using orlenby_user_files::write_whole_file;

// Texts from this size on are followed by returning free heap pages.
constexpr std::size_t kReleaseAfterBytes = 1024 * 1024;

struct Missing {};
struct Unreadable {
  std::error_code error;
};
struct Damaged {
  std::string reason;
};
using FileRead = std::variant<Missing, Unreadable, Damaged, SharedUserPresets>;

// The list last read from or written to each preset file in this process,
// with a hash of its text, so that an unchanged file is not parsed again (a
// step or a load reads the file first). The list is shared, never changed: a
// hit costs no copy. A hit costs a read of the file but not its parse: the
// file's times cannot vouch for its text, since a file system may keep them
// to the second or two (FAT, ext3, network shares) and a second write of the
// same size within that tick, in place or by a rename that reuses the inode,
// keeps every field of its stat. Any thread; the lock is held only to look up
// or replace an entry.
class ParsedPresetFiles {
 public:
  struct Found {
    SharedUserPresets presets;
    std::size_t text_hash = 0;  // the list holds only for a text that hashes so
  };

  static ParsedPresetFiles& instance() {
    static ParsedPresetFiles files;
    return files;
  }

  std::optional<Found> find(const std::filesystem::path& path, std::uint32_t schema_version) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(path.native());
    if (found == entries_.end() || found->second.schema_version != schema_version) return std::nullopt;
    return Found{found->second.presets, found->second.text_hash};
  }

  void keep(const std::filesystem::path& path, std::uint32_t schema_version, std::size_t text_hash,
            SharedUserPresets presets) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(path.native(), Entry{schema_version, text_hash, std::move(presets)});
  }

 private:
  struct Entry {
    std::uint32_t schema_version = 0;
    std::size_t text_hash = 0;
    SharedUserPresets presets;
  };
  std::mutex mutex_;
  std::map<std::filesystem::path::string_type, Entry> entries_;
};

std::size_t text_hash(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

// Keeps `presets`, written as `text`, as the content of the file at `path`.
void remember_written(const std::filesystem::path& path, const UserPresetProduct& product, std::string_view text,
                      SharedUserPresets presets) {
  ParsedPresetFiles::instance().keep(path, product.schema_version, text_hash(text), std::move(presets));
}

// A large library's text and parse tree take several times the list they
// give; once they are gone the heap's free pages go back to the system, so a
// host's memory follows the library, not the largest parse or write it ever
// held.
void release_text_memory(std::string text) {
  const bool large = text.size() >= kReleaseAfterBytes;
  text = std::string();
  if (large) return_free_heap_pages();
}

FileRead read_preset_file(const std::filesystem::path& path, const UserPresetProduct& product) {
  auto text = read_whole_file(path, kMaxUserPresetFileBytes);
  if (!text) {
    if (is_not_found(text.error())) return Missing{};
    return Unreadable{text.error()};
  }
  const std::size_t hash = text_hash(*text);
  if (auto cached = ParsedPresetFiles::instance().find(path, product.schema_version);
      cached && cached->text_hash == hash)
    return std::move(cached->presets);
  auto file = decode_user_preset_file(*text, product.keys);
  if (!file) return Damaged{file.error().to_string()};
  if (file->schema_version != product.schema_version)
    return Damaged{fmt::format("schema version {} instead of {}", file->schema_version, product.schema_version)};
  auto presets = std::make_shared<const std::vector<UserPreset>>(std::move(file->presets));
  ParsedPresetFiles::instance().keep(path, product.schema_version, hash, presets);
  release_text_memory(std::move(*text));
  return presets;
}

// The files set aside and not yet told, by the path they were set aside
// from. Any thread.
class SetAsideNotices {
 public:
  static SetAsideNotices& instance() {
    static SetAsideNotices notices;
    return notices;
  }
  void put(const std::filesystem::path& path, const std::filesystem::path& target) {
    std::lock_guard lock(mutex_);
    targets_.insert_or_assign(path.native(), target);
  }
  std::optional<std::filesystem::path> take(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    auto found = targets_.find(path.native());
    if (found == targets_.end()) return std::nullopt;
    std::filesystem::path target = std::move(found->second);
    targets_.erase(found);
    return target;
  }

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path::string_type, std::filesystem::path> targets_;
};

std::uint64_t unix_millis_now() {
  auto since_epoch = foundation::wall_now().time_since_epoch();
  auto millis = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

// Creates the file's folder, which must be this user's and no one else's to
// write in (a wider one is narrowed), as must the maker's folder above it
// (another user's could swap this one), and takes the file's update lock.
Result<FileUpdateLock> lock_for_update(const std::filesystem::path& path, const UserPresetProduct& product) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty())
    return std::unexpected(
        Error{ErrorKind::Internal, fmt::format("Failed to resolve {} user preset directory", product.name)});
  std::filesystem::path failed;
  const std::error_code ec = foundation::create_own_file_folder(folder, failed);
  if (ec)
    return std::unexpected(
        Error{ErrorKind::Internal, fmt::format("Failed to create {} user preset directory: {}: {}", product.name,
                                               foundation::utf8_of(failed), ec.message())});
  auto lock = FileUpdateLock::acquire(path);
  if (!lock)
    return std::unexpected(
        Error{ErrorKind::Internal, fmt::format("Failed to lock {} user presets: {}", product.name, lock.error())});
  return std::move(*lock);
}

// The list a writer starts from; the lock for the path is held.
Result<SharedUserPresets> read_for_update(const std::filesystem::path& path, const UserPresetProduct& product) {
  FileRead read = read_preset_file(path, product);
  if (auto* unreadable = std::get_if<Unreadable>(&read))
    return std::unexpected(
        Error{ErrorKind::Internal, fmt::format("Failed to read {} user presets: {}: {}", product.name,
                                               foundation::utf8_of(path), unreadable->error.message())});
  if (auto* damaged = std::get_if<Damaged>(&read)) {
    if (!quarantine_unreadable_presets(path, product, damaged->reason))
      return std::unexpected(
          Error{ErrorKind::Internal, fmt::format("Failed to set aside unreadable {} user preset file: {}", product.name,
                                                 foundation::utf8_of(path))});
    return std::make_shared<const std::vector<UserPreset>>();
  }
  if (auto* presets = std::get_if<SharedUserPresets>(&read)) return std::move(*presets);
  return std::make_shared<const std::vector<UserPreset>>();
}

// The lock for the path is held.
Result<void> write_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                               SharedUserPresets presets) {
  std::string text = encode_user_preset_file(product.schema_version, *presets);
  // The reader would set a larger file aside: the file stays as it is.
  if (text.size() > kMaxUserPresetFileBytes)
    return std::unexpected(Error{ErrorKind::ResourceExhausted,
                                 fmt::format("Failed to save {} user presets: the library would take {} bytes, more "
                                             "than the {} bytes a preset file may hold; delete presets to make room",
                                             product.name, text.size(), kMaxUserPresetFileBytes)});
  if (auto written = write_whole_file(path, text); !written)
    return std::unexpected(
        Error{ErrorKind::Internal, fmt::format("Failed to save {} user presets: {}: {}", product.name,
                                               foundation::utf8_of(path), written.error().message())});
  remember_written(path, product, text, std::move(presets));
  release_text_memory(std::move(text));
  return {};
}

}  // namespace

json::Result<UserPresetFile> decode_user_preset_file(std::string_view text, PresetKeys keys) {
  auto value = json::parse(text, {.skip_byte_order_mark = true});
  if (!value) return std::unexpected(std::move(value).error());
  UserPresetFile file;
  // As a sequence decodes, with each record read for the product's keys.
  auto read_presets = [&](const json::Value& list) -> json::Result<void> {
    if (list.kind() != json::Value::Kind::Array) return std::unexpected(json::invalid_type(list, "a sequence"));
    file.presets.reserve(list.items().size());
    for (const json::Value& item : list.items()) {
      auto preset = decode_user_preset(item, keys);
      if (!preset) return std::unexpected(std::move(preset).error());
      file.presets.push_back(std::move(*preset));
    }
    return {};
  };
  auto done = json::RecordReader(*value, "UserPresetFile")
                  .required("schema_version", file.schema_version)
                  .required("presets", read_presets)
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  return file;
}

// Laid out as write_pretty lays out the record's JSON value (to_json of each
// preset), without building that value: a large library's tree would cost
// many times the text.
std::string encode_user_preset_file(std::uint32_t schema_version, const std::vector<UserPreset>& presets) {
  std::string out;
  out.reserve(64 + presets.size() * 320);
  fmt::format_to(std::back_inserter(out), "{{\n  \"schema_version\": {},\n  \"presets\": [", schema_version);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const UserPreset& preset = presets[i];
    out += i == 0 ? "\n    {\n      \"id\": " : ",\n    {\n      \"id\": ";
    json::append_string(out, preset.id);
    out += ",\n      \"name\": ";
    json::append_string(out, preset.name);
    out += ",\n      \"values\": {";
    const auto& entries = preset.values.entries();
    for (std::size_t j = 0; j < entries.size(); ++j) {
      out += j == 0 ? "\n        " : ",\n        ";
      json::append_string(out, entries[j].key);
      out += ": ";
      out += json::format_f64(entries[j].value);
    }
    out += entries.empty() ? "}\n    }" : "\n      }\n    }";
  }
  out += presets.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

std::string encode_user_preset_file(const UserPresetFile& file) {
  return encode_user_preset_file(file.schema_version, file.presets);
}

namespace {

enum class OnUnreadable { UseEmptyList, Fail };

Result<SharedUserPresets> load_presets(const std::filesystem::path& path, const UserPresetProduct& product,
                                       std::uint64_t* order, OnUnreadable on_unreadable) {
  // Without the lock (no folder yet, or another process holds it too long)
  // the file is still read, but a damaged one is left where it is.
  auto lock = FileUpdateLock::acquire(path);
  FileRead read = read_preset_file(path, product);
  if (order) *order = lock ? lock->order() : next_file_access_order();
  if (auto* unreadable = std::get_if<Unreadable>(&read)) {
    if (on_unreadable == OnUnreadable::Fail) {
      return std::unexpected(
          Error{ErrorKind::Internal, fmt::format("Failed to read {} user presets: {}: {}", product.name,
                                                 foundation::utf8_of(path), unreadable->error.message())});
    }
    JLOG_WARN(kFileLogTarget, "failed to read {} user preset file; using an empty library: {}: {}", product.name,
              foundation::utf8_of(path), unreadable->error.message());
  } else if (auto* damaged = std::get_if<Damaged>(&read)) {
    if (lock) {
      quarantine_unreadable_presets(path, product, damaged->reason);
    } else {
      JLOG_WARN(kFileLogTarget, "failed to lock unreadable {} user preset file; using an empty library: {}",
                product.name, lock.error());
    }
  } else if (auto* presets = std::get_if<SharedUserPresets>(&read)) {
    return std::move(*presets);
  }
  return std::make_shared<const std::vector<UserPreset>>();
}

}  // namespace

std::vector<UserPreset> load_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                              std::uint64_t* order) {
  return **load_presets(path, product, order, OnUnreadable::UseEmptyList);
}

Result<SharedUserPresets> read_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                                std::uint64_t* order) {
  return load_presets(path, product, order, OnUnreadable::Fail);
}

Result<void> save_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                   const std::vector<UserPreset>& presets) {
  auto lock = lock_for_update(path, product);
  if (!lock) return std::unexpected(std::move(lock).error());
  if (auto current = read_for_update(path, product); !current) return std::unexpected(std::move(current).error());
  return write_preset_file(path, product, std::make_shared<const std::vector<UserPreset>>(presets));
}

Result<SharedUserPresets> update_user_preset_file(const std::filesystem::path& path, const UserPresetProduct& product,
                                                  const PresetListEdit& edit, std::uint64_t* order,
                                                  SharedUserPresets* read) {
  auto lock = lock_for_update(path, product);
  if (!lock) return std::unexpected(std::move(lock).error());
  if (order) *order = lock->order();
  auto current = read_for_update(path, product);
  if (!current) return std::unexpected(std::move(current).error());
  if (read) *read = *current;
  auto presets = std::make_shared<std::vector<UserPreset>>(**current);
  if (auto edited = edit(*presets); !edited) return std::unexpected(std::move(edited).error());
  if (auto written = write_preset_file(path, product, presets); !written)
    return std::unexpected(std::move(written).error());
  return presets;
}

std::optional<std::filesystem::path> quarantine_unreadable_presets(const std::filesystem::path& path,
                                                                   const UserPresetProduct& product,
                                                                   std::string_view reason) {
  const std::string file_name = foundation::utf8_of(path.filename());
  if (file_name.empty() || !foundation::text::is_valid_utf8(file_name)) {
    JLOG_WARN(kFileLogTarget, "failed to resolve unreadable {} user preset file name: {}", product.name,
              foundation::text::to_utf8_lossy(foundation::utf8_of(path)));
    return std::nullopt;
  }
  std::uint64_t millis = unix_millis_now();
  std::filesystem::path target;
  std::error_code ec;
  do {
    target = path.parent_path() / foundation::path_from_utf8(fmt::format("{}.corrupted-{}", file_name, millis++));
  } while (std::filesystem::exists(std::filesystem::symlink_status(target, ec)));
  std::filesystem::rename(path, target, ec);
  if (ec) {
    JLOG_WARN(kFileLogTarget, "failed to quarantine unreadable {} user preset file: {} -> {}: {}", product.name,
              foundation::utf8_of(path), foundation::utf8_of(target), ec.message());
    return std::nullopt;
  }
  JLOG_WARN(kFileLogTarget, "set aside unreadable {} user preset file: {} -> {}: {}", product.name,
            foundation::utf8_of(path), foundation::utf8_of(target), reason);
  SetAsideNotices::instance().put(path, target);
  return target;
}

std::optional<std::filesystem::path> take_set_aside_notice(const std::filesystem::path& path) {
  return SetAsideNotices::instance().take(path);
}

}  // namespace orlenby_user_presets
