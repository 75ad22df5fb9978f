/*
 * Takes connection records through text, disk and removal on a POSIX system: their JSON form,
 * which of them a reader accepts, the modes and links a write meets, and the sweep that deletes
 * records left behind. Each test that touches the disk works in its own TempDir. What
 * ConnectionFile::write returns owns the record and deletes it when dropped, so it has to stay
 * alive for as long as the record is expected on disk. The sweep's records are written by hand
 * instead, so that no owner removes them.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "foundation/log_capture.hpp"
#include "orlenby_gui_bridge/connection_file.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orlenby_gui_bridge::connection_file;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

const ConnectionInfo kInfo{4312, "com.orlenby.vantrel-pro", 53187,
                           "ws://127.0.0.1:53187/?token=0f0e0d0c-0b0a-4908-8706-050403020100"};

// lstat looks at the entry itself, so a link would report its own mode and not its target's. The
// mask drops the file type and keeps the nine permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A loopback listener on a system-chosen port.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    // getsockname takes the buffer's size in length and overwrites address with the bound one,
    // which is how the chosen port becomes known.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  // dead_port reads the port and then lets this run, so nothing listens behind the number it
  // returns.
  ~Listener() { ::close(fd); }
  int fd;
  std::uint16_t port;
};

// A port that was free a moment ago.
std::uint16_t dead_port() { return Listener().port; }

TEST(ConnectionFileTest, TheRecordIsCompactAndReadsBack) {
  const std::string text = to_text(kInfo);
  EXPECT_EQ(text, R"({"pid":4312,"plugin_id":"com.orlenby.vantrel-pro","port":53187,)"
                  R"("url":"ws://127.0.0.1:53187/?token=0f0e0d0c-0b0a-4908-8706-050403020100"})");
  EXPECT_EQ(parse(text), kInfo);
  // Member order, blanks around the object and an unknown member make no difference to the reader.
  EXPECT_EQ(parse(R"( {"url":"u","extra":1,"port":1,"plugin_id":"p","pid":2} )"), (ConnectionInfo{2, "p", 1, "u"}));
  // In order: no url, a port above the 16-bit limit of 65535, a negative pid, a repeated pid, and
  // an array in place of the object.
  for (const auto bad : {R"({"pid":1,"plugin_id":"p","port":1})", R"({"pid":1,"plugin_id":"p","port":70000,"url":"u"})",
                         R"({"pid":-1,"plugin_id":"p","port":1,"url":"u"})",
                         R"({"pid":1,"pid":1,"plugin_id":"p","port":1,"url":"u"})", "[1,\"p\",1,\"u\"]"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

TEST(ConnectionFileTest, AHostReadsOnlyItsProcessRecordsThatAreOurs) {
  TempDir dir;
  const fs::path folder = dir.path() / std::string(kFolderName);
  const ConnectionInfo second{4312, "other", 9, "ws://127.0.0.1:9/?token=t"};
  auto first_file = ConnectionFile::write(folder, kInfo);
  auto second_file = ConnectionFile::write(folder, second);
  auto other_process = ConnectionFile::write(folder, ConnectionInfo{77, "p", 5, "u"});
  ASSERT_TRUE(first_file && second_file && other_process);
  // The content gives port 2, so its proper name would be 4312-2.json.
  write_text(folder / "4312-1.json", to_text(ConnectionInfo{4312, "p", 2, "u"}));  // names another file
  write_text(folder / "4312-3.json", "{");
  // The link leads to a valid record of pid 4312, which must not appear in the result a second
  // time.
  fs::create_symlink(first_file->path(), folder / "4312-4.json");
  auto records = read_records(folder, 4312);
  // Directory order is unspecified; sorted by port, second (9) comes before kInfo (53187).
  std::ranges::sort(records, {}, &ConnectionInfo::port);
  EXPECT_EQ(records, (std::vector<ConnectionInfo>{second, kInfo}));
  // A process without records and a folder that does not exist both give an empty list.
  EXPECT_TRUE(read_records(folder, 78).empty());
  EXPECT_TRUE(read_records(dir.path() / "missing", 4312).empty());
}

TEST(ConnectionFileTest, WritesOwnerOnlyIntoAPrivateFolderAndDeletesOnDrop) {
  TempDir dir;
  // Neither nested nor the folder inside it exists yet, so write has to create both.
  const fs::path folder = dir.path() / "nested" / std::string(kFolderName);
  // Outlives the block, because the last check needs the path after file has been destroyed.
  fs::path path;
  {
    auto file = ConnectionFile::write(folder, kInfo);
    ASSERT_TRUE(file) << file.error().message();
    path = file->path();
    EXPECT_EQ(path, folder / "4312-53187.json");
    EXPECT_EQ(read_text(path), to_text(kInfo));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);  // no temporary file left
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(ConnectionFileTest, AFolderWithWideAccessIsNarrowedAndALinkIsPassedOver) {
  TempDir dir;
  const fs::path folder = dir.path() / "wide";
  // The mode given at creation is cut by the umask; the chmod that follows is not, so the folder
  // really starts at 0777.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  // The returned owner is a temporary, so the record is gone after this line while the folder and
  // its narrowed mode stay.
  ASSERT_TRUE(ConnectionFile::write(folder, kInfo));
  EXPECT_EQ(mode_of(folder), 0700u);

  // Not followed: the record goes to a private folder beside the link, where readers find it.
  const fs::path link = dir.path() / "link";
  // A link may be created before its target; the target exists by the time write meets the link.
  fs::create_directory_symlink(dir.path() / "target", link);
  fs::create_directory(dir.path() / "target");
  const auto file = ConnectionFile::write(link, kInfo);
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::is_empty(dir.path() / "target"));
  EXPECT_TRUE(file->path().parent_path().filename().string().starts_with("link-"));
  EXPECT_EQ(mode_of(file->path().parent_path()), 0700u);
  EXPECT_EQ(read_records(link, kInfo.pid), std::vector<ConnectionInfo>{kInfo});
}

TEST(ConnectionFileTest, ALinkInPlaceOfTheFileIsReplacedNotFollowed) {
  TempDir dir;
  const fs::path folder = dir.path() / "f";
  const fs::path victim = dir.path() / "victim.txt";
  write_text(victim, "keep");
  fs::create_directory(folder);
  // The link has the very name the record will take, so writing through it would overwrite
  // victim.txt.
  fs::create_symlink(victim, folder / "4312-53187.json");
  auto file = ConnectionFile::write(folder, kInfo);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_text(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "4312-53187.json"));
}

TEST(ConnectionFileTest, DeletingAFileThatIsAlreadyGoneWarns) {
  TempDir dir;
  foundation::log::LogCapture logs;
  fs::path path;
  {
    auto file = ConnectionFile::write(dir.path() / "f", kInfo);
    ASSERT_TRUE(file);
    path = file->path();
    // Taken away while file still owns it, so the destructor at the end of the block finds nothing
    // to delete. logs was declared before the block and is still capturing then.
    fs::remove(path);
  }
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, foundation::log::Level::Warn);
  EXPECT_TRUE(logs.contains_fragment("Failed to remove GUI browser connection file " + path.string() + ": "));
}

TEST(StaleRecordSweepTest, RemovesDeadRecordsOnlyAndLeavesEverythingElse) {
  TempDir dir;
  const fs::path folder = dir.path() / "f";
  fs::create_directory(folder);
  // Listens until the test ends, so the port in record 1 stays answered during the whole sweep.
  Listener live;
  const std::uint16_t dead = dead_port();
  auto record = [&](std::uint32_t pid, std::uint16_t port) {
    ConnectionInfo info{pid, "p", port, "u"};
    write_text(folder / file_name(info), to_text(info));
    return folder / file_name(info);
  };
  const fs::path alive_file = record(1, live.port);
  const fs::path dead_file = record(2, dead);
  // Its port is as dead as dead_file's; it is kept because its name is the one given to the sweep.
  const fs::path own_file = record(3, dead);
  const fs::path other = folder / "readme.txt";
  const fs::path upper = folder / "5-6.JSON";
  const fs::path not_record = folder / "7-8.json";
  const fs::path misnamed = folder / "9-10.json";
  write_text(other, "x");
  write_text(upper, to_text({5, "p", dead, "u"}));
  // Without a url this does not parse as a record, although its name has the right form.
  write_text(not_record, R"({"pid":7,"plugin_id":"p","port":8})");
  write_text(misnamed, to_text({1, "p", dead, "u"}));  // names another record's pid and port

  // The name comes from pid and port: the empty plugin_id and url here still give own_file's name,
  // whose record holds p and u.
  StaleRecordSweep sweep(folder, file_name({3, "", dead, ""}), {.entries_per_step = 1});
  int steps = 0;
  // step returns false while work is left. The limit turns a sweep that never ends into a failure
  // instead of a hang.
  while (!sweep.step()) {
    ASSERT_LT(++steps, 1000);
    ::usleep(1000);
  }
  // The folder holds seven entries, so taking one at a time needs more than three unfinished
  // steps.
  EXPECT_GT(steps, 3);  // one entry per step
  EXPECT_EQ(sweep.removed(), 1u);
  EXPECT_FALSE(fs::exists(dead_file));
  for (const auto& kept : {alive_file, own_file, other, upper, not_record, misnamed}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
}

TEST(StaleRecordSweepTest, AMissingFolderEndsTheSweepWithADebugLine) {
  TempDir dir;
  foundation::log::LogCapture logs;
  StaleRecordSweep sweep(dir.path() / "missing", "");
  EXPECT_TRUE(sweep.step());
  EXPECT_TRUE(logs.contains_fragment("Failed to list GUI browser connection files: "));
}

}  // namespace
