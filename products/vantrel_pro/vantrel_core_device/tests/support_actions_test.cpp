/*
 * Runs the jobs that pack the live log and host dumps into a support archive, extract and open the
 * help pages, and open the product page. The fixture answers environment lookups from a map and
 * takes the launcher's place, noting each target that would have been opened. The live log is
 * shared by the whole process and set up before the tests, while the folders, the map and the list
 * of targets are new for each test.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "foundation/launcher.hpp"
#include "foundation/seams.hpp"
#include "jelt_log/log_files.hpp"
#include "test_support/temp_dir.hpp"
#include "vantrel_core_device/device/support_actions.hpp"
#include "vantrel_parameters/core_device_error.hpp"
#include "zip_listing.hpp"

namespace vantrel_pro_core_device::vantrel_device::support_actions {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;

DiagnosticContext sample_context() {
  return DiagnosticContext{.plugin_version = "1.0.2",
                           .session_id = "vt-1765700000123",
                           .host = "REAPER \"7\"",
                           .host_version = "7.1",
                           .plugin_format = "vst3",
                           .os = "windows",
                           .os_version = "10.0.22631",
                           .arch = "x86_64",
                           .instance_id = 3};
}

// The process's live log, as the file logger records it: once per process,
// so it is recorded before any test of this program runs, whatever their order.
class LiveLog : public ::testing::Environment {
 public:
  void SetUp() override {
    // The line is 46 bytes long with its line feed, the size that the manifest test expects for
    // this log.
    write_text(logs_.path() / "Vantrel Pro Latest.log", "[2026-12-14T13:00:00Z INFO  jelt_log] started\n");
    jelt_log::record_log_path(logs_.path() / "Vantrel Pro Latest.log");
  }

 private:
  TempDir logs_{"vantrel-actions-logs"};
};
// Registration happens while globals are initialised, before main runs the tests. GoogleTest takes
// ownership of the object and deletes it, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const live_log = ::testing::AddGlobalTestEnvironment(new LiveLog);

class SupportActionsTest : public ::testing::Test {
 protected:
  std::expected<void, std::string> launch(std::string_view target) {
    std::lock_guard lock(mutex);
    // The target is noted before the failure is decided, so a failed open is in the list too.
    opened.emplace_back(target);
    if (launcher_fails) return std::unexpected("no handler");
    return {};
  }

  TempDir home{"vantrel-actions-home"};
  TempDir dumps{"vantrel-actions-dumps"};
  // Members are built in the order declared, and this map reads the paths of both folders, so they
  // have to stand above it. The seams and the launcher capture this and stand below what they use,
  // so they are destroyed before it.
  std::map<std::string, std::string, std::less<>> env{{"LOCALAPPDATA", (home.path() / "Local").string()},
                                                      {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
                                                      {"VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR", dumps.path().string()}};
  foundation::ScopedSeams seams{[this] {
    foundation::Seams s;
    // The map is read at each lookup, so a test can change env halfway through. A name that is not
    // in it reads as unset, while an empty value is still returned as found.
    s.env_var = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    return s;
  }()};
  std::mutex mutex;
  std::vector<std::string> opened;
  bool launcher_fails = false;
  foundation::ScopedLauncher launcher{[this](std::string_view target) { return launch(target); }};
};

TEST_F(SupportActionsTest, TheSupportFileJobWritesTheArchiveAndOpensItsFolder) {
  const fs::path folder = home.path() / "Local" / "Orlenby" / "Vantrel Pro" / "Support";
  // The job clears out this earlier archive. Of the two dumps below, the one named after a host is
  // packed and the other is left out.
  write_text(folder / "old.zip", "old");
  write_text(dumps.path() / "reaper.exe.4711.dmp", "dump");
  write_text(dumps.path() / "Delivery.dmp", "not a host");
  ASSERT_TRUE(generate_support_file_job(sample_context()));
  EXPECT_EQ(opened, std::vector<std::string>{folder.string()});
  EXPECT_FALSE(fs::exists(folder / "old.zip"));

  const auto listing = orlenby_support_file::testing::python_listing(folder / "Vantrel Pro Support.zip");
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].name, "manifest.txt");
  EXPECT_EQ(listing.entries[1].name, "logs/Vantrel Pro Latest.log");
  EXPECT_EQ(listing.entries[2].name, "host-diagnostic-reports/reaper.exe.4711.dmp");
  auto lines = orlenby_support_file::testing::lines_of(listing.manifest);
  ASSERT_EQ(lines.size(), 10u) << listing.manifest;
  EXPECT_TRUE(lines[3].starts_with("created_at=20"));
  // The creation time differs between runs, so its line is checked by its start alone and then
  // blanked, which lets the manifest be compared as a whole.
  lines[3] = "created_at=";
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "product=Vantrel Pro version=1.0.2",
                R"(diagnostic_context={"instance_id":3,"plugin_version":"1.0.2","session_id":"vt-1765700000123",)"
                R"("host":"REAPER \"7\"","host_version":"7.1","plugin_format":"vst3","os":"windows",)"
                R"("os_version":"10.0.22631","arch":"x86_64"})",
                "max_log_bytes=5242880 oversized_logs_include_tail=true", "created_at=", "included_log_files=1",
                "log_file=logs/Vantrel Pro Latest.log size=46", "included_host_diagnostic_reports=1",
                "skipped_large_host_diagnostic_reports=0", "skipped_unreadable_host_diagnostic_reports=0",
                "host_diagnostic_report=host-diagnostic-reports/reaper.exe.4711.dmp size=4"}));
}

TEST_F(SupportActionsTest, FailuresCarryTheirMessagesAndKeepTheArchive) {
  launcher_fails = true;
  const fs::path archive = home.path() / "Local" / "Orlenby" / "Vantrel Pro" / "Support" / "Vantrel Pro Support.zip";
  auto failed = generate_support_file_job(sample_context());
  ASSERT_FALSE(failed);
  // The archive is finished before its folder is opened, so a launcher failure leaves it on disk
  // and the message can name it.
  EXPECT_EQ(failed.error().message, "Failed to open Vantrel support file folder: " + archive.string() + ": no handler");
  EXPECT_EQ(failed.error().kind, ErrorKind::Internal);
  EXPECT_TRUE(fs::exists(archive));

  failed = open_product_page_job();
  EXPECT_EQ(failed.error().message,
            "Failed to open Vantrel product page: https://www.orlenby.com/products/vantrel-pro: no handler");

  env.erase("LOCALAPPDATA");
  // An empty HOME counts the same as a missing one, so with LOCALAPPDATA gone there is no place
  // for the archive.
  env["HOME"] = "";
  failed = generate_support_file_job(sample_context());
  EXPECT_EQ(failed.error().message, "%LOCALAPPDATA% or $HOME is not set");
  EXPECT_EQ(failed.error().kind, ErrorKind::Internal);

  // The help pages go under XDG_RUNTIME_DIR, which is still set, so extraction works and the
  // failure comes from the launcher.
  failed = open_help_document_job(std::nullopt, orlenby_help_document::vantrel_help_document(), "en.html");
  EXPECT_TRUE(failed.error().message.starts_with("Failed to open Vantrel Pro user guide: " +
                                                 (home.path() / "run" / "Orlenby").string()));
  // A plain file in the place of the runtime folder makes it impossible to create folders below
  // it, so the job stops at extraction, before the launcher is tried.
  write_text(home.path() / "blocked", "x");
  env["XDG_RUNTIME_DIR"] = (home.path() / "blocked").string();
  failed = open_help_document_job(std::nullopt, orlenby_help_document::vantrel_help_document(), "en.html");
  EXPECT_TRUE(failed.error().message.starts_with("Failed to extract Vantrel Pro user guide: "));
}

TEST_F(SupportActionsTest, TheHelpDocumentOpensAtASectionInEveryLocale) {
  for (const char* locale : {"en-US", "ja-JP", "de-DE", "fr-FR", "es-ES", "zh-CN"}) {
    const std::string_view page = orlenby_help_document::help_page_for_locale(locale);
    // A section is opened through a jump page for that language and section; without a section the
    // help page itself is opened, as the call after the loop shows.
    ASSERT_TRUE(open_help_document_job("faq-adaa", orlenby_help_document::vantrel_help_document(), page)) << locale;
  }
  ASSERT_TRUE(open_help_document_job(std::nullopt, orlenby_help_document::vantrel_help_document(), "en.html"));
  ASSERT_EQ(opened.size(), 7u);
  // The seven targets must share one folder, taken here from the first of them. Its parent is
  // fixed, but its own name is left open.
  const fs::path help = fs::path(opened[0]).parent_path();
  EXPECT_EQ(help.parent_path(), home.path() / "run" / "Orlenby" / "Vantrel Pro" / "help");
  const char* expected[] = {"jump-en-faq-adaa.html",
                            "jump-ja-faq-adaa.html",
                            "jump-de-faq-adaa.html",
                            "jump-fr-faq-adaa.html",
                            "jump-es-faq-adaa.html",
                            "jump-zh-Hans-faq-adaa.html",
                            "en.html"};
  for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_EQ(fs::path(opened[i]), help / expected[i]);
  EXPECT_NE(test_support::read_text(help / "jump-ja-faq-adaa.html").find("./ja.html#faq-adaa"), std::string::npos);
  ASSERT_TRUE(open_product_page_job());
  EXPECT_EQ(opened.back(), kProductPageAddress);
}

}  // namespace
}  // namespace vantrel_pro_core_device::vantrel_device::support_actions
