// Connection files: each running bridge announces its port and URL (with its
// token) in one small JSON record "<pid>-<port>.json" inside a private
// per-user folder, and deletes it when it stops. Records of bridges that died
// without deleting theirs are swept away a few at a time from the bridge's
// tick: a record whose process has ended, or whose port no longer accepts
// connections, is stale.
//
// Thread: the run-loop thread of the owning bridge. Ownership: the bridge
// owns its ConnectionFile guard and its sweep.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/folder_entries.hpp"
#include "foundation/seams.hpp"
#include "foundation/unique_fd.hpp"
#include "orlenby_gui_bridge/connection_probe.hpp"

namespace orlenby_gui_bridge::connection_file {

inline constexpr std::string_view kLogTarget = "orlenby_gui_bridge::connection_file";
inline constexpr std::string_view kFolderName = "orlenby_gui_bridge";
// Records are a few hundred bytes; a larger file is not one.
inline constexpr std::size_t kRecordSizeLimit = 4096;

struct ConnectionInfo {
  std::uint32_t pid = 0;
  std::string plugin_id;
  std::uint16_t port = 0;
  std::string url;
  friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;
};

// {"pid":N,"plugin_id":"...","port":N,"url":"..."}, no white space, no line break.
std::string to_text(const ConnectionInfo& info);
// All four members once each with their types; others ignored.
std::expected<ConnectionInfo, std::string> parse(std::string_view text);
// "<pid>-<port>.json"
std::string file_name(const ConnectionInfo& info);

// The folder the records live in: "orlenby_gui_bridge" under
// $XDG_RUNTIME_DIR (the user's own) when it is an absolute path, else
// "orlenby_gui_bridge-<effective user id>" under the temporary folder. Either
// is opened as a private folder: a link, or a folder of another user, in its
// place is never used (record_folder).
std::filesystem::path default_folder();

// Where a record meant for `preferred` goes, and why `preferred` was passed over.
struct RecordFolder {
  std::filesystem::path path;
  std::error_code passed_over;  // none when `path` is `preferred`
};

// `preferred` when it is, or can be made, a private folder of this user. In a
// shared temporary folder another user may have taken its name first (with a
// folder, a file or a link): then a private folder of this user beside it,
// "<preferred>-XXXXXX" (six random letters or digits, made by mkdtemp, which
// no one else can make first), the first in name order of those there are.
// Fails with the reason `preferred` was passed over when no folder can be had.
std::expected<RecordFolder, std::error_code> record_folder(const std::filesystem::path& preferred);

// Every folder record_folder may answer for `preferred` now: `preferred`, then
// this user's folders "<preferred>-XXXXXX" beside it, in name order.
std::vector<std::filesystem::path> record_folders(const std::filesystem::path& preferred);

// The records of process `pid` in the folders record_folders(`folder`) names,
// read as the stale sweep reads them: this user's regular files named
// "<pid>-<port>.json" (no link followed, at most kRecordSizeLimit bytes) whose
// record names its own file. A host reads its plug-in's bridge address this
// way. Empty when there is none.
std::vector<ConnectionInfo> read_records(const std::filesystem::path& folder, std::uint32_t pid);

// Owns one written record; dropping it deletes the file.
class ConnectionFile {
 public:
  // Writes the record owner-only (0600) into record_folder(`folder`) through
  // a temporary file renamed into place, so no reader sees a partial record
  // and no link is followed; a partial temporary file is removed.
  static std::expected<ConnectionFile, std::error_code> write(const std::filesystem::path& folder,
                                                              const ConnectionInfo& info);

  ConnectionFile(ConnectionFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ConnectionFile& operator=(ConnectionFile&& other) noexcept;
  ~ConnectionFile() { remove(); }

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit ConnectionFile(std::filesystem::path path) : path_(std::move(path)) {}
  // Deletes the file; warns when that fails.
  void remove() noexcept;

  std::filesystem::path path_;
};

// Removes stale records from a folder in bounded steps. Only regular files of
// this user named "<pid>-<port>.json" whose text is a record with that pid and
// port are considered; a record is deleted when its process has ended, or
// when a connection to 127.0.0.1 at its port is refused or not made within
// the probe time-out. The temporary file a writer that died mid-write left,
// ".<pid>-<port>.json.tmp", goes when its process has ended. Connection
// attempts are non-blocking; `step` never waits.
class StaleRecordSweep {
 public:
  struct Limits {
    std::size_t entries_per_step = 16;  // folder entries read and judged per step
    std::size_t open_probes = 8;        // connection attempts in flight at once
    std::chrono::milliseconds probe_timeout{100};
  };

  // `keep` names the caller's own record, which is never probed.
  StaleRecordSweep(std::filesystem::path folder, std::string keep, Limits limits);
  StaleRecordSweep(std::filesystem::path folder, std::string keep)
      : StaleRecordSweep(std::move(folder), std::move(keep), Limits{}) {}
  StaleRecordSweep(const StaleRecordSweep&) = delete;
  StaleRecordSweep& operator=(const StaleRecordSweep&) = delete;

  // One bounded step; true once the sweep is finished.
  bool step();
  bool finished() const noexcept { return finished_; }
  std::size_t removed() const noexcept { return removed_; }

 private:
  struct Probe {
    std::string name;
    PortProbe probe;
    foundation::MonotonicTime started;
  };
  void read_entries();
  void judge(const std::string& name);
  void advance_probes();
  void remove_stale(const std::string& name);

  std::filesystem::path folder_;
  std::string keep_;
  Limits limits_;
  foundation::UniqueFd folder_fd_;
  foundation::FolderWalk listing_;  // done once read to its end
  std::deque<std::string> candidates_;
  std::vector<Probe> probes_;
  std::size_t removed_ = 0;
  bool finished_ = false;
};

}  // namespace orlenby_gui_bridge::connection_file
