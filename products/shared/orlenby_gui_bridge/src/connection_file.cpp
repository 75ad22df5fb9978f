/*
 * Keeps one small JSON record per running bridge in a private folder, so that a reader holding a
 * pid can find the bridge's port and url, and clears away records left by ended processes.
 * ConnectionFile::write picks a folder through record_folder, writes a temporary file and renames
 * it; the object then holds the path that remove deletes. read_records looks through the same
 * candidate folders and accepts just the files whose content agrees with their name.
 * StaleRecordSweep spreads its cleanup over repeated step calls: names pass from the folder
 * listing to a queue, then to a verdict or an open port probe.
 */
#include "orlenby_gui_bridge/connection_file.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "connection_file_room.hpp"
#include "foundation/file_info.hpp"
#include "foundation/folder_entries.hpp"
#include "foundation/json.hpp"
#include "foundation/log.hpp"
#include "foundation/path_text.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/write_all.hpp"

namespace orlenby_gui_bridge::connection_file {

namespace fj = foundation::json;
using foundation::UniqueFd;

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "<digits>-<digits>.json"
bool looks_like_record_name(std::string_view name) {
  constexpr std::string_view ext = ".json";
  if (!name.ends_with(ext)) return false;
  name.remove_suffix(ext.size());
  // The split is at the first dash, so "12-34-5.json" fails: the part after it is "34-5", which is
  // not all digits.
  const auto dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1));
}

// ".<digits>-<digits>.json.tmp", the name ConnectionFile::write writes under.
bool looks_like_temporary_name(std::string_view name) {
  constexpr std::string_view ext = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(ext)) return false;
  return looks_like_record_name(name.substr(1, name.size() - 1 - ext.size()));
}

// Expects a name that looks_like_temporary_name accepted, since the characters up to the dash are
// taken as digits unchecked. ".123-8080.json.tmp" builds up 1, 12, 123.
std::uint32_t pid_of_temporary(std::string_view name) {
  std::uint32_t pid = 0;
  for (std::size_t i = 1; i < name.size() && name[i] != '-'; ++i) {
    if (pid > std::numeric_limits<std::uint32_t>::max() / 10) return 0;
    pid = pid * 10 + static_cast<std::uint32_t>(name[i] - '0');
  }
  return pid;
}

}  // namespace

namespace {

// The record in the folder's file `name`, when it is one of ours: a regular
// file of this user, not a link, small enough, naming its own file.
std::optional<ConnectionInfo> read_record_at(foundation::FileHandle folder_fd, const std::string& name) {
  auto text = foundation::read_regular_file_at(folder_fd, name.c_str(),
                                               {.max_bytes = kRecordSizeLimit, .refuse_links = true, .own_only = true});
  if (!text) return std::nullopt;
  auto info = parse(*text);
  // The name must be the one rebuilt from the content: "007-80.json" holding pid 7 and port 80 is
  // refused, because file_name gives "7-80.json".
  if (!info || file_name(*info) != name) return std::nullopt;
  return std::move(*info);
}

// The letters mkdtemp puts in place of "XXXXXX".
bool is_unique_tag(std::string_view tag) {
  return tag.size() == 6 && std::all_of(tag.begin(), tag.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// This user's folders "<preferred>-XXXXXX" beside `preferred` (no link
// followed), in name order.
std::vector<std::filesystem::path> own_folders_beside(const std::filesystem::path& preferred) {
  std::vector<std::filesystem::path> folders;
  const std::filesystem::path parent = preferred.parent_path();
  const std::string prefix = foundation::utf8_of(preferred.filename()) + "-";
  const auto dir = detail::open_folder(parent, /*follow=*/true);
  if (!dir) return folders;
  foundation::for_each_entry(dir->get(), [&](const foundation::FolderEntry& entry) {
    const std::string_view name = entry.name();
    // With "gui" preferred the prefix is "gui-": "gui-a1B2c3" passes, while "gui-old" fails on its
    // tag of three characters.
    if (!name.starts_with(prefix) || !is_unique_tag(name.substr(prefix.size()))) return;
    // One that cannot be read is passed over, as another user's is.
    const auto& info = entry.info();
    if (info && info->kind == foundation::FileKind::Folder && info->ours)
      folders.push_back(parent / foundation::path_from_utf8(name));
  });
  // Listing order is up to the file system; sorting lets record_folder try the candidates in the
  // same order on each run.
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace

// Tries the preferred folder, then the user's existing siblings, and makes a new one last, so that
// later runs can reuse a fallback folder instead of adding another. The error beside the path is
// empty when the preferred folder served and otherwise tells why it was passed over.
std::expected<RecordFolder, std::error_code> record_folder(const std::filesystem::path& preferred) {
  auto opened = foundation::open_private_folder(preferred);
  if (opened) return RecordFolder{preferred, {}};
  std::error_code passed_over = opened.error();
  // Say whose it is: "Permission denied" alone would not.
  if (passed_over == std::errc::permission_denied && detail::of_other_user(preferred))
    passed_over = foundation::PrivateFolderError::OtherUser;
  for (const auto& folder : own_folders_beside(preferred)) {
    if (foundation::open_private_folder(folder)) return RecordFolder{folder, passed_over};
  }
  auto made = detail::make_unique_folder(preferred);
  if (!made || !foundation::open_private_folder(*made)) return std::unexpected(passed_over);
  return RecordFolder{std::move(*made), passed_over};
}

std::vector<std::filesystem::path> record_folders(const std::filesystem::path& preferred) {
  std::vector<std::filesystem::path> folders{preferred};
  for (auto& folder : own_folders_beside(preferred)) folders.push_back(std::move(folder));
  return folders;
}

std::vector<ConnectionInfo> read_records(const std::filesystem::path& folder, std::uint32_t pid) {
  std::vector<ConnectionInfo> records;
  // The dash belongs to the prefix: pid 12 must not match "123-8080.json".
  const std::string prefix = fmt::format("{}-", pid);
  for (const auto& place : record_folders(folder)) {
    const auto dir = detail::open_folder(place, /*follow=*/false);
    if (!dir) continue;
    foundation::for_each_entry(dir->get(), [&](const foundation::FolderEntry& entry) {
      const std::string name(entry.name());
      if (!name.starts_with(prefix) || !looks_like_record_name(name)) return;
      if (auto info = read_record_at(dir->get(), name); info && info->pid == pid) records.push_back(std::move(*info));
    });
  }
  return records;
}

std::string to_text(const ConnectionInfo& info) {
  // Keys in this order, strings escaped as JSON ("/" stays as it is).
  return fmt::format(R"({{"pid":{},"plugin_id":{},"port":{},"url":{}}})", info.pid,
                     nlohmann::json(info.plugin_id).dump(), info.port, nlohmann::json(info.url).dump());
}

std::expected<ConnectionInfo, std::string> parse(std::string_view text) {
  auto value = fj::parse(text);
  if (!value) return std::unexpected(value.error().to_string());
  ConnectionInfo info;
  auto done = fj::RecordReader(*value, "ConnectionInfo")
                  .required("pid", info.pid)
                  .required("plugin_id", info.plugin_id)
                  .required("port", info.port)
                  .required("url", info.url)
                  .array_form(false)
                  .finish();
  if (!done) return std::unexpected(done.error().to_string());
  return info;
}

// Pid and port together make the name, so one process can have records for several ports side by
// side: pid 4321 on port 50000 gives "4321-50000.json". The name checks and read_record_at depend
// on this exact form.
std::string file_name(const ConnectionInfo& info) { return fmt::format("{}-{}.json", info.pid, info.port); }

std::filesystem::path default_folder() { return detail::default_folder(); }

std::expected<ConnectionFile, std::error_code> ConnectionFile::write(const std::filesystem::path& preferred,
                                                                     const ConnectionInfo& info) {
  const auto place = record_folder(preferred);
  if (!place) return std::unexpected(place.error());
  const std::filesystem::path& folder = place->path;
  auto opened = foundation::open_private_folder(folder);
  if (!opened) return std::unexpected(opened.error());
  // The steps below work relative to this open folder, so creating, renaming and cleaning up reach
  // the same folder even if its path comes to name another.
  const UniqueFd dir = std::move(*opened);
  const std::string name = file_name(info);
  // Not ".json": a sweep never takes the temporary file for a record.
  const std::string temp = "." + name + ".tmp";
  auto created = detail::create_new_at(dir.get(), temp);
  if (!created && created.error() == std::errc::file_exists) {
    // Left over by a process of ours that died mid-write.
    (void)detail::remove_at(dir.get(), temp);
    created = detail::create_new_at(dir.get(), temp);
  }
  if (!created) return std::unexpected(created.error());
  UniqueFd file = std::move(*created);
  auto fail = [&](std::error_code error) -> std::expected<ConnectionFile, std::error_code> {
    (void)detail::remove_at(dir.get(), temp);
    return std::unexpected(error);
  };
  if (std::error_code error = foundation::write_all(file.get(), to_text(info))) return fail(error);
  // Closing comes before the rename because a close can still report a failed write; the final
  // name must not appear on an incomplete record.
  if (std::error_code closed = file.close()) return fail(closed);
  if (std::error_code renamed = detail::rename_at(dir.get(), temp, name)) return fail(renamed);
  return ConnectionFile(folder / foundation::path_from_utf8(name));
}

ConnectionFile& ConnectionFile::operator=(ConnectionFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    // A moved-from path has unspecified content; clearing it keeps the other object's remove()
    // from deleting the file that now belongs here.
    other.path_.clear();
  }
  return *this;
}

void ConnectionFile::remove() noexcept {
  if (path_.empty()) return;
  if (const std::error_code error = detail::remove_file(path_)) {
    JLOG_WARN(kLogTarget, "Failed to remove GUI browser connection file {}: {}",
              foundation::text::escape_for_log(foundation::utf8_of(path_)), error.message());
  }
  // Cleared after a failure too, so removal is tried once and a repeated call does nothing.
  path_.clear();
}

// ---- StaleRecordSweep ------------------------------------------------------------------

StaleRecordSweep::StaleRecordSweep(std::filesystem::path folder, std::string keep, Limits limits)
    : folder_(std::move(folder)), keep_(std::move(keep)), limits_(limits) {
  auto opened = detail::open_folder(folder_, /*follow=*/false);
  std::error_code error = opened ? std::error_code{} : opened.error();
  if (opened) {
    folder_fd_ = std::move(*opened);
    listing_ = foundation::FolderWalk(folder_fd_.get());
    if (listing_.done()) error = listing_.error();
  }
  // A folder that cannot be listed ends the sweep here: step then returns true at once, without
  // touching the descriptor.
  if (error) {
    JLOG_DEBUG(kLogTarget, "Failed to list GUI browser connection files: {}", error.message());
    finished_ = true;
  }
}

bool StaleRecordSweep::step() {
  if (finished_) return true;
  // Settled probes are dealt with first, since each one frees a slot that the loop below can fill.
  advance_probes();
  std::size_t budget = limits_.entries_per_step;
  // Two limits bound the loop: names judged in this step and probes open at once. With limits of 8
  // and 2, two names that leave probes waiting end the step, and the remaining names stay queued.
  while (budget > 0 && probes_.size() < limits_.open_probes) {
    if (candidates_.empty()) read_entries();
    // An empty queue after a read may just mean a batch of unrelated files; the listing is not
    // done then, so the next step reads on.
    if (candidates_.empty()) break;
    std::string name = std::move(candidates_.front());
    candidates_.pop_front();
    judge(name);
    --budget;
  }
  finished_ = listing_.done() && candidates_.empty() && probes_.empty();
  return finished_;
}

void StaleRecordSweep::read_entries() {
  if (listing_.done()) return;
  for (std::size_t i = 0; i < limits_.entries_per_step; ++i) {
    const foundation::FolderEntry* entry = listing_.next();
    if (entry == nullptr) {
      if (listing_.error()) {
        JLOG_DEBUG(kLogTarget, "Failed to list GUI browser connection files: {}", listing_.error().message());
      }
      return;
    }
    const std::string_view name = entry->name();
    if ((looks_like_record_name(name) && name != keep_) || looks_like_temporary_name(name))
      candidates_.emplace_back(name);
  }
}

void StaleRecordSweep::judge(const std::string& name) {
  if (looks_like_temporary_name(name)) {
    const auto info = foundation::file_info_at(folder_fd_.get(), name.c_str());
    // The pid comes from the name because the content may be half written. A live process keeps
    // its file, as it may be about to rename it.
    if (info && info->kind == foundation::FileKind::Regular && info->ours && !process_alive(pid_of_temporary(name)))
      remove_stale(name);
    return;
  }
  const auto info = read_record_at(folder_fd_.get(), name);
  if (!info) return;
  // Its process is gone: whatever answers at its port now is not its bridge.
  if (!process_alive(info->pid)) {
    remove_stale(name);
    return;
  }

  // A live pid is not enough, as the system may have given the number to another program; the port
  // is asked as well.
  PortProbe probe(info->port);
  switch (probe.state()) {
    case PortProbe::State::Answered:  // its bridge is alive
    case PortProbe::State::Unknown:   // nothing to ask with: kept for another sweep
      return;
    case PortProbe::State::Waiting:
      probes_.push_back(Probe{name, std::move(probe), foundation::monotonic_now()});
      return;
    case PortProbe::State::Refused:
      remove_stale(name);
      return;
  }
}

void StaleRecordSweep::advance_probes() {
  const auto now = foundation::monotonic_now();
  std::erase_if(probes_, [&](Probe& probe) {
    const PortProbe::State state = probe.probe.state();
    // A wait of exactly probe_timeout still counts as open. Beyond it the record goes, as it does
    // after a refusal; an answer drops the probe and leaves the record.
    if (state == PortProbe::State::Waiting && now - probe.started <= limits_.probe_timeout) return false;
    if (state != PortProbe::State::Answered) remove_stale(probe.name);
    return true;
  });
}

void StaleRecordSweep::remove_stale(const std::string& name) {
  if (const std::error_code error = detail::remove_at(folder_fd_.get(), name)) {
    JLOG_DEBUG(kLogTarget, "Failed to remove stale GUI browser connection file {}: {}",
               foundation::text::escape_for_log(foundation::utf8_of(folder_ / foundation::path_from_utf8(name))),
               error.message());
    return;
  }
  // Counts successful removals only. A name whose removal failed is not queued again by this
  // sweep, so its file is left for a later one.
  ++removed_;
}

}  // namespace orlenby_gui_bridge::connection_file
