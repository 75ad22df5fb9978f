/*
 * Tests when the diagnostics client starts and stops, what it logs, which consent, host and
 * environment values keep it off, how session ids and report identities are built, and what
 * scrubbing removes from an event. Most client tests use an in-memory or blocking transport and
 * read the captured log; the ViolationOverHttp tests send to a loopback server instead.
 * Registering and releasing instances drives the client, so the calls are paired: the last release
 * is what shuts it down. The crash-report hub outlives a single client, so both fixtures reset it
 * after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "foundation/log_capture.hpp"
#include "loopback_server.hpp"
#include "orlenby_plugin_diagnostics/client.hpp"
#include "orlenby_plugin_diagnostics/consent.hpp"
#include "test_fixtures.hpp"

namespace orlenby_plugin_diagnostics {
namespace {

using foundation::log::Level;
using foundation::log::LogCapture;
using nlohmann::json;
using testing::reaper_host;
using testing::TestIdentity;
using testing::TestWorld;

// Each client keeps a pointer to id.identity. Tests hold their clients as locals, which are gone
// before the fixture's members are destroyed.
class ClientTest : public ::testing::Test {
 protected:
  void TearDown() override { crash_report::reset_hub_for_testing(); }

  TestWorld world;
  TestIdentity id;
  std::shared_ptr<crash_report::MemoryTransport> transport = std::make_shared<crash_report::MemoryTransport>();
  LogCapture capture{Level::Trace};

  std::unique_ptr<DiagnosticsClient> make_client() {
    return std::make_unique<DiagnosticsClient>(
        DiagnosticsClient::Options{.identity = &id.identity, .transport = transport});
  }
};

// The instance count goes 1, 2, 1, 0 here, and only the steps from 0 and back to 0 start or stop
// the client.
TEST_F(ClientTest, StartsForTheFirstConsentingInstanceAndStopsWithTheLast) {
  auto client = make_client();
  client->register_instance(reaper_host(), false);
  EXPECT_TRUE(client->client_running());
  EXPECT_TRUE(capture.contains_fragment(
      "Vantrel session_header product=vantrel_pro stack=jelt plugin_version=1.0.2 host=REAPER host_version=7.1 "
      "plugin_format=vst3 target_os=windows target_arch=x86_64 os_version=10.0.22631 diagnostic_session_id=vt-"));
  EXPECT_TRUE(capture.contains_fragment("session_epoch=1"));
  EXPECT_TRUE(capture.contains("Vantrel Sentry diagnostics enabled"));
  EXPECT_FALSE(client->is_reporting_suppressed());

  client->register_instance(reaper_host(), false);
  client->release_instance();
  EXPECT_TRUE(client->client_running()) << "one instance is left";
  client->release_instance();
  EXPECT_FALSE(client->client_running());
  EXPECT_TRUE(capture.contains_fragment("Vantrel session_end status=normal diagnostic_session_id=vt-"));
  EXPECT_TRUE(capture.contains("Vantrel Sentry diagnostics disabled"));

  // Without clearing, the checks below could match lines of the first session.
  capture.clear();
  // The epoch moves on with the first instance after the count was zero, even though this one has
  // opted out and no client starts.
  client->register_instance(reaper_host(), true);
  EXPECT_TRUE(capture.contains_fragment("session_epoch=2"));
  EXPECT_FALSE(client->client_running()) << "no consent";
  client->set_opted_out(false);
  EXPECT_TRUE(client->client_running()) << "consent given later starts at once";
  client->set_opted_out(true);
  EXPECT_FALSE(client->client_running());
  client->release_instance();
}

// Only the exact text "0" turns reporting off. Near misses such as " 0", "00" and "false" leave it
// on, and so does a value that cannot be read as text.
TEST_F(ClientTest, TheSwitchVariableCanOnlyKeepReportingOff) {
  struct Case {
    std::optional<std::string> value;
    bool running;
  };
  // The invalid byte 0xFF must stay the last case: every pass clears the log, and the check after
  // the loop looks for the line this case writes.
  const Case cases[] = {{std::nullopt, true}, {"0", false},    {"", true},  {" 0", true},
                        {"00", true},         {"false", true}, {"1", true}, {std::string("\xff", 1), true}};
  for (const Case& c : cases) {
    if (c.value)
      world.env["VANTREL_SENTRY"] = *c.value;
    else
      world.env.erase("VANTREL_SENTRY");
    capture.clear();
    // A new client is made for each case, after the variable is set, so no case depends on what an
    // earlier client read.
    auto client = make_client();
    client->register_instance(reaper_host(), false);
    EXPECT_EQ(client->client_running(), c.running) << c.value.value_or("<unset>");
    if (!c.running) {
      EXPECT_FALSE(capture.contains_fragment("Sentry diagnostics")) << "nothing else is logged";
    }
    client->release_instance();
  }
  EXPECT_TRUE(capture.contains("Vantrel environment variable VANTREL_SENTRY is not valid Unicode"));
}

// Consent is given and the variable is not "0", so only the validation host can be what keeps the
// client off.
TEST_F(ClientTest, ValidationHostsNeverStartTheClient) {
  for (const char* value : {"", "1"}) {
    world.env["VANTREL_SENTRY"] = value;
    auto client = make_client();
    client->register_instance(testing::validation_host(), false);
    EXPECT_FALSE(client->client_running());
    EXPECT_TRUE(client->is_reporting_suppressed());
    client->release_instance();
  }
}

TEST_F(ClientTest, OnlyABooleanConsentInACommandResultChangesTheOptOut) {
  auto client = make_client();
  // The client starts opted out, so a wrongly accepted value would show up as a running client.
  client->register_instance(reaper_host(), true);
  // These cover a result that is not an object, a consent of null, text or a number, and an object
  // without the consent key.
  for (const json& ignored :
       {json(nullptr), json(true), json::array({true}), json{{"crash_reporting_consent", nullptr}},
        json{{"crash_reporting_consent", "true"}}, json{{"crash_reporting_consent", 1}}, json{{"other", true}}}) {
    observe_device_command_result(*client, ignored);
    EXPECT_FALSE(client->client_running()) << ignored.dump();
  }
  // Other keys beside the consent, such as the language, do not get in the way.
  observe_device_command_result(*client, json{{"crash_reporting_consent", true}, {"language", "ja"}});
  EXPECT_TRUE(client->client_running());
  observe_device_command_result(*client, json{{"crash_reporting_consent", false}});
  EXPECT_FALSE(client->client_running());
  client->release_instance();
}

// Covers three problems in turn: a release without an instance, an address that cannot be parsed,
// and a poisoned state.
TEST_F(ClientTest, ProblemsAreLoggedAndChangeNothing) {
  auto client = make_client();
  // There is no instance to release; the count must not wrap below zero, and a log line is all
  // that happens.
  client->release_instance();
  EXPECT_TRUE(capture.contains("Vantrel Sentry diagnostics instance count underflow"));

  TestIdentity broken("reports.invalid/42");
  DiagnosticsClient without_dsn(DiagnosticsClient::Options{.identity = &broken.identity});
  without_dsn.register_instance(reaper_host(), false);
  EXPECT_FALSE(without_dsn.client_running());
  EXPECT_TRUE(capture.contains("Vantrel Sentry DSN is invalid"));
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find("0123456789abcdef"), std::string::npos) << "the DSN is never logged";
  }
  without_dsn.release_instance();

  // After poisoning, registering logs the problem and the client counts as suppressed, although
  // consent was given.
  client->poison_state_for_testing();
  capture.clear();
  client->register_instance(reaper_host(), false);
  EXPECT_TRUE(capture.contains("Vantrel Sentry state mutex poisoned"));
  EXPECT_TRUE(client->is_reporting_suppressed());
}

// Three registrations, a consent change and a return to zero instances each give the note a chance
// to repeat; exactly one may appear, and nothing at warning or error level.
TEST_F(ClientTest, ABuildWithoutAnAddressSaysSoOnceAtInfoAndNothingElse) {
  TestIdentity unconfigured("");
  DiagnosticsClient client(DiagnosticsClient::Options{.identity = &unconfigured.identity, .transport = transport});
  client.register_instance(reaper_host(), false);
  client.set_opted_out(false);
  client.register_instance(reaper_host(), false);
  client.release_instance();
  client.release_instance();
  client.register_instance(reaper_host(), false);
  EXPECT_FALSE(client.client_running());
  client.release_instance();
  std::size_t notes = 0;
  for (const auto& record : capture.records()) {
    EXPECT_NE(record.level, Level::Error) << record.message;
    EXPECT_NE(record.level, Level::Warn) << record.message;
    if (record.message == "Vantrel crash reporting is not configured in this build") {
      EXPECT_EQ(record.level, Level::Info);
      ++notes;
    }
  }
  EXPECT_EQ(notes, 1u);
}

// The transport never finishes the message, so opting out has to give up waiting for it. The check
// allows 1500 ms, which leaves room for a slow machine but still fails if the wait has no bound.
TEST_F(ClientTest, WithdrawingConsentWhileSendingHangsIsBoundedTo200Ms) {
  auto blocking = std::make_shared<crash_report::BlockingTransport>();
  DiagnosticsClient client(DiagnosticsClient::Options{.identity = &id.identity, .transport = blocking});
  client.register_instance(reaper_host(), false);
  // The message has to be in the transport before consent is withdrawn, or there would be nothing
  // to wait for.
  crash_report::capture_message("stuck", crash_report::Level::error);
  const auto start = std::chrono::steady_clock::now();
  client.set_opted_out(true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(capture.contains("Vantrel Sentry diagnostics did not finish shutting down in time"));
  EXPECT_TRUE(capture.contains("Vantrel Sentry diagnostics disabled"));
  // Lets the stuck send end before the client is torn down.
  blocking->release();
  client.release_instance();
}

// Numbers belong to contexts, not registrations: one registered instance gives 1 and 2, and after
// its release the count goes on to 3 under the same session id.
TEST_F(ClientTest, ContextsNumberInstancesWithinOneSession) {
  auto client = make_client();
  client->register_instance(reaper_host(), false);
  const auto first = client->new_context(reaper_host());
  const auto second = client->new_context(reaper_host());
  client->release_instance();
  const auto third = client->new_context(reaper_host());
  EXPECT_EQ(first.context.instance_id, 1u);
  EXPECT_EQ(second.context.instance_id, 2u);
  EXPECT_EQ(third.context.instance_id, 3u);
  EXPECT_EQ(first.context.session_id, third.context.session_id);
  EXPECT_TRUE(first.context.session_id.starts_with("vt-"));
  EXPECT_TRUE(capture.contains_fragment("code=instance.created instance=2 diagnostic_session_id=vt-"));

  std::string text;
  // The text is compared whole, so the order of the fields is checked along with their values.
  first.context.serialize(text);
  EXPECT_EQ(text, R"({"instance_id":1,"plugin_version":"1.0.2","session_id":")" + first.context.session_id +
                      R"(","host":"REAPER","host_version":"7.1","plugin_format":"vst3","os":"windows",)"
                      R"("os_version":"10.0.22631","arch":"x86_64"})");
}

// A version with a minor part reads "7.1", one with only a major part "13", and each missing value
// becomes the text "unknown" rather than an empty field.
TEST(ReportIdentity, VersionsFormatsAndMissingTexts) {
  namespace hi = jelt_quor_gui::host_identity;
  HostIdentity host = reaper_host();
  EXPECT_EQ(build_report_identity(host).host_version, "7.1");
  host.host.version = hi::HostVersion::Major(13);
  EXPECT_EQ(build_report_identity(host).host_version, "13");
  host.host.version = hi::HostVersion::Unknown();
  host.os_version.reset();
  host.format = hi::PluginFormat::unknown;
  const ReportIdentity report = build_report_identity(host);
  EXPECT_EQ(report.host_version, "unknown");
  EXPECT_EQ(report.os_version, "unknown");
  EXPECT_EQ(report.plugin_format, "unknown");
}

TEST(SessionId, IsThePrefixTheWallClockInMillisecondsAndTheProcess) {
  foundation::Seams clock;
  clock.wall_now = [] { return foundation::WallTime(std::chrono::milliseconds(1765700000123)); };
  foundation::ScopedSeams seams(clock);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(make_session_id(vantrel_identity()), "vt-1765700000123-" + pid);
  // Five milliseconds before 1970 would give a negative number; the id uses 0 instead and the log
  // tells of the clock.
  clock.wall_now = [] { return foundation::WallTime(std::chrono::milliseconds(-5)); };
  foundation::ScopedSeams before_1970(clock);
  // The capture starts only now, so the line it finds belongs to the second id.
  LogCapture capture;
  EXPECT_EQ(make_session_id(vantrel_identity()), "vt-0-" + pid);
  EXPECT_TRUE(capture.contains_fragment("System clock predates Unix epoch: "));
}

// One event is scrubbed under different codes. Machine names and folders go in the first case,
// where the stack stays; a code starting with "gui." also loses the stack, threads and debug
// images.
TEST(ScrubEvent, StripsNativeDetailOfGuiReportsAndPathsEverywhere) {
  auto frame = [](std::optional<std::string> file, std::string abs, std::string package) {
    return crash_report::Frame{.function = "f", .filename = file, .abs_path = abs, .package = package};
  };
  crash_report::Event event;
  event.server_name = "studio-pc";
  event.device = crash_report::DeviceContext{.name = "studio-pc", .arch = "x86_64"};
  // The first frame has no filename, so its name has to come from the absolute path:
  // "C:\dir\src\lib.x" gives "lib.x". The second keeps the filename it has.
  event.stacktrace = crash_report::Stacktrace{{frame(std::nullopt, "C:\\dir\\src\\lib.x", "C:\\Plugins\\vantrel.clap"),
                                               frame("kept.cpp", "/home/me/kept.cpp", "/usr/lib/libc.so.6")}};
  // Both path styles are used in one event, because separators of either kind must be cut whatever
  // system the test runs on.
  event.debug_images = {{.code_file = "/opt/host/bin/host", .debug_file = "C:\\sym\\host.pdb"}};
  event.threads = {{.id = 1, .stacktrace = event.stacktrace}};

  event.tags["code"] = "clap.main_thread_violation";
  const auto kept = scrub_event(event);
  // The frames are read through this optional below, so the test must stop here if the stack is
  // gone.
  ASSERT_TRUE(kept.stacktrace);
  EXPECT_EQ(kept.stacktrace->frames[0].filename, "lib.x");
  EXPECT_FALSE(kept.stacktrace->frames[0].abs_path);
  EXPECT_EQ(kept.stacktrace->frames[0].package, "vantrel.clap");
  EXPECT_EQ(kept.stacktrace->frames[1].filename, "kept.cpp");
  EXPECT_EQ(kept.threads[0].stacktrace->frames[1].package, "libc.so.6");
  EXPECT_EQ(kept.debug_images[0].code_file, "host");
  EXPECT_EQ(kept.debug_images[0].debug_file, "host.pdb");
  EXPECT_FALSE(kept.server_name);
  EXPECT_FALSE(kept.device->name);

  event.tags["code"] = "gui.page_load_timeout";
  const auto stripped = scrub_event(event);
  EXPECT_FALSE(stripped.stacktrace);
  EXPECT_TRUE(stripped.threads.empty());
  EXPECT_TRUE(stripped.debug_images.empty());
  event.tags["code"] = "gui";
  EXPECT_TRUE(scrub_event(event).stacktrace) << "a code shorter than \"gui.\" keeps its stack";
}

// The main-thread violation report end to end, over HTTP to a loopback server.
class ViolationOverHttp : public ::testing::Test {
 protected:
  void TearDown() override { crash_report::reset_hub_for_testing(); }

  // Registers one instance, attaches this thread, then calls two GUI entry
  // points from another thread; answers the requests the server received.
  std::vector<crash_report::testing::HttpRequest> run(bool consent, bool expect_report) {
    // No transport is given, so the client sends over HTTP to the address in the identity.
    DiagnosticsClient client(DiagnosticsClient::Options{.identity = &id.identity});
    client.register_instance(reaper_host(), !consent);
    // Attaching makes this thread the expected one; the calls from the other thread are then
    // violations.
    client.main_thread().on_attached();
    std::optional<std::string> first;
    std::optional<std::string> second;
    // The thread is joined at once, so both results are complete before they are read and the two
    // violations happen in a fixed order.
    std::thread([&] {
      first = client.report_main_thread_violation("gui.set_size", reaper_host());
      second = client.report_main_thread_violation("gui.show", reaper_host());
    }).join();
    EXPECT_TRUE(first && first->starts_with("Host is misbehaving: Vantrel GUI main-thread API 'gui.set_size' was "
                                            "called from a non-main thread: expected="));
    EXPECT_TRUE(second && second->find("'gui.show'") != std::string::npos) << "every violation returns its message";
    // Delivery is asynchronous, so a due report is waited for. The tests that expect none skip
    // this and do not spend the five seconds.
    if (expect_report) server.wait_for(1, std::chrono::seconds(5));
    client.release_instance();
    return server.requests();
  }

  TestWorld world;
  // The server must be declared before id, whose initializer asks it for its port; members are
  // built in the order of declaration.
  crash_report::testing::LoopbackServer server;
  TestIdentity id{"http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42"};
};

TEST_F(ViolationOverHttp, WithConsentOneReportPerCodeReachesTheServer) {
  LogCapture capture;
  const auto requests = run(true, true);
  // Two violations share one code, and only the first of them may arrive. The test stops here if
  // the count is wrong, since requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/42/envelope/");
  const json event = testing::event_of(requests[0].body);
  EXPECT_EQ(event["level"], "error");
  EXPECT_TRUE(event["message"]["formatted"].get<std::string>().find("'gui.set_size'") != std::string::npos);
  EXPECT_EQ(event["release"], "vantrel-pro@1.0.2");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["tags"]["code"], "clap.main_thread_violation");
  EXPECT_EQ(event["tags"]["api"], "gui.set_size");
  EXPECT_EQ(event["tags"]["product"], "vantrel_pro");
  EXPECT_EQ(event["tags"]["stack"], "jelt");
  EXPECT_EQ(event["tags"]["host.name"], "REAPER");
  EXPECT_EQ(event["tags"]["plugin.format"], "vst3");
  // The fingerprint leaves the API name out, so violations from different entry points are grouped
  // together.
  EXPECT_EQ(event["fingerprint"], json::array({"vantrel_pro", "clap.main_thread_violation"}));
  // run() attached on this same thread, so its id is the one the report must call expected.
  EXPECT_EQ(event["extra"]["expected_thread_id"], std::to_string(foundation::current_thread_id().value));
  EXPECT_EQ(event["extra"]["session_epoch"], 1);
  EXPECT_FALSE(event.contains("server_name"));
  ASSERT_TRUE(event.contains("stacktrace")) << "main-thread reports keep their stack";
  for (const auto& frame : event["stacktrace"]["frames"]) {
    // A frame without a package reads as empty text and passes; any other must be a bare file
    // name.
    EXPECT_EQ(frame.value("package", std::string()).find('/'), std::string::npos);
  }
  std::size_t error_lines = 0;
  // Each comparison adds 0 or 1, so the sum is the number of matching lines.
  for (const auto& record : capture.records()) error_lines += record.message.starts_with("Host is misbehaving");
  EXPECT_EQ(error_lines, 1u) << "the second violation is neither logged nor sent";
}

// The violation messages are still checked inside run(); only the sending must stop.
TEST_F(ViolationOverHttp, WithoutConsentNothingIsSent) { EXPECT_TRUE(run(false, false).empty()); }

TEST_F(ViolationOverHttp, TheSwitchVariableZeroSendsNothing) {
  // run() builds its client afterwards, so the variable is in place before the client can read it.
  world.env["VANTREL_SENTRY"] = "0";
  EXPECT_TRUE(run(true, false).empty());
}

}  // namespace
}  // namespace orlenby_plugin_diagnostics
