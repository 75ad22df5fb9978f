/*
 * Puts MainThreadDiagnostics through attach, detach, API-check and reset sequences and compares
 * its recorded state, the events given to its sink and the captured log lines. Calls from a second
 * thread are made on real, short-lived threads, so the ids in the expected messages are taken at
 * run time. The sink appends to a plain vector without a lock. That works because the test thread
 * waits in join while the other thread runs, and reads the vector only afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/log_capture.hpp"
#include "orlenby_plugin_diagnostics/main_thread.hpp"

namespace orlenby_plugin_diagnostics::client {
namespace {

using foundation::current_thread_id;
using foundation::log::Level;
using foundation::log::LogCapture;

struct MainThreadTest : ::testing::Test {
  MainThreadDiagnostics diagnostics;
  std::vector<MainThreadEvent> events;
  LogCapture capture;

  void SetUp() override {
    diagnostics.set_event_sink([this](const MainThreadEvent& e) { events.push_back(e); });
  }
  // Joins before returning, so `f` may capture the caller's locals by reference and its effects
  // are visible afterwards. The result is the id the thread had while it ran. An exception leaving
  // `f` would end the process, as it does for a std::thread.
  template <typename F>
  static std::uint64_t on_other_thread(F&& f) {
    std::uint64_t id = 0;
    std::thread([&] {
      id = current_thread_id().value;
      f();
    }).join();
    return id;
  }
  std::size_t error_lines() const {
    std::size_t n = 0;
    for (const auto& r : capture.records()) n += r.level == Level::Error;
    return n;
  }
};

TEST_F(MainThreadTest, NestedAttachAndDetachOnOneThreadCountsAndClears) {
  const auto self = current_thread_id().value;
  diagnostics.on_attached();
  diagnostics.on_attached();
  EXPECT_EQ(diagnostics.attach_count(), 2u);
  // Attaches are counted: the first detach goes from 2 to 1 and keeps the expected thread, and
  // only the one that reaches 0 clears it.
  diagnostics.on_detached();
  EXPECT_EQ(diagnostics.attach_count(), 1u);
  EXPECT_TRUE(diagnostics.expected_main_thread().has_value());
  diagnostics.on_detached();
  EXPECT_EQ(diagnostics.attach_count(), 0u);
  EXPECT_FALSE(diagnostics.expected_main_thread().has_value());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(capture.contains(fmt::format("Vantrel plugin main thread attached thread_id={}", self)));
  EXPECT_TRUE(
      capture.contains(fmt::format("Vantrel plugin main thread attached again thread_id={} attach_count=2", self)));
  EXPECT_TRUE(capture.contains(fmt::format("Vantrel plugin main thread detached thread_id={} attach_count=0", self)));
  // Checks the captured records without a filter, so a line logged under another target during
  // this test would fail it.
  for (const auto& r : capture.records()) EXPECT_EQ(r.target, "orlenby_plugin_diagnostics::client");
}

TEST_F(MainThreadTest, AttachFromAnotherThreadIsReportedOnce) {
  const auto self = current_thread_id().value;
  diagnostics.on_attached();
  const auto other = on_other_thread([&] { diagnostics.on_attached(); });
  // The second foreign attach still raises the count (1 + 2 = 3) but adds neither an event nor an
  // error line, and the expected thread stays the first one.
  on_other_thread([&] { diagnostics.on_attached(); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kCodeAttachMismatch);
  EXPECT_EQ(events[0].api, "entry.attach_main_thread");
  EXPECT_EQ(events[0].current.value, other);
  EXPECT_EQ(events[0].expected->value, self);
  EXPECT_EQ(diagnostics.expected_main_thread()->value, self);
  EXPECT_EQ(diagnostics.attach_count(), 3u);
  EXPECT_EQ(error_lines(), 1u);
  EXPECT_TRUE(capture.contains(fmt::format(
      "Vantrel plugin main thread was attached from a different thread: expected={}, current={}", self, other)));
}

TEST_F(MainThreadTest, DetachProblems) {
  const auto self = current_thread_id().value;
  diagnostics.on_detached();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kCodeDetachWithoutAttach);
  EXPECT_FALSE(events[0].expected.has_value());
  EXPECT_TRUE(capture.contains(fmt::format("Vantrel plugin main thread was detached before attach: current={}", self)));

  // The stray detach took events[0]. It must neither spoil this attach nor use up the report for a
  // mismatch, which has its own code and arrives as events[1].
  diagnostics.on_attached();
  const auto other = on_other_thread([&] { diagnostics.on_detached(); });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].code, kCodeDetachMismatch);
  EXPECT_FALSE(diagnostics.expected_main_thread().has_value());  // the record is cleared anyway
  EXPECT_TRUE(capture.contains(fmt::format(
      "Vantrel plugin main thread was detached from a different thread: expected={}, current={}", self, other)));
}

TEST_F(MainThreadTest, GuiViolationsReturnTheirMessageButAreReportedOncePerReset) {
  const auto self = current_thread_id().value;
  EXPECT_FALSE(diagnostics.report_violation("gui.set_size").has_value());  // nothing recorded yet
  diagnostics.on_attached();
  EXPECT_FALSE(diagnostics.report_violation("gui.set_size").has_value());  // on the main thread
  std::optional<std::string> first, second;
  const auto other = on_other_thread([&] {
    // The one report covers both API names: each call gets its own message back, while the events
    // and error lines stay at 1.
    first = diagnostics.report_violation("gui.set_size");
    second = diagnostics.report_violation("gui.show");
  });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, fmt::format("Host is misbehaving: Vantrel GUI main-thread API 'gui.set_size' was called "
                                "from a non-main thread: expected={}, current={}",
                                self, other));
  EXPECT_NE(second->find("'gui.show'"), std::string::npos);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(error_lines(), 1u);

  diagnostics.reset();
  // A check with no recorded thread returns nothing, so a thread is attached again before the next
  // violation. With the reset in between, that violation gives the second event.
  diagnostics.on_attached();
  on_other_thread([&] { diagnostics.report_violation("gui.hide"); });
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(MainThreadTest, ValidationHostsAreNeverTracked) {
  diagnostics.set_validation_host(true);
  diagnostics.on_attached();
  diagnostics.on_detached();
  // One detach more than there were attaches. For a tracked host this would be reported; here it
  // must stay silent.
  diagnostics.on_detached();
  EXPECT_FALSE(diagnostics.expected_main_thread().has_value());
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace orlenby_plugin_diagnostics::client
