/*
 * Drives the GUI controller as a plugin host would and checks which web view runtimes are built,
 * called and dropped. A runtime is built by a posted task, not inside the host's call, so a test
 * calls the controller, pumps the shim's message loop and then reads a journal that the recording
 * factory and its runtimes both write to. Time comes from a manual clock, so the pause between a
 * destroyed view and the next one can be checked to the millisecond. After each test the fixture
 * requires a free thread lease and as many dropped runtimes as built ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "foundation/log_capture.hpp"
#include "jelt_quor_gui/controller.hpp"
#include "jelt_quor_gui/testing/fake_host_gui.hpp"
#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/testing.hpp"

namespace jelt_quor_gui::controller {
namespace {

using runtime::GuiWebViewRuntime;
using runtime::RunLoopHandle;
using testing_support::FakeHostGui;

// Shared by the fixture, the factory and the runtimes through a shared_ptr, so a runtime can still
// count its own destruction after the controller that owned it has gone.
struct Journal {
  std::vector<std::string> calls;
  int built = 0;
  int dropped = 0;
  // Runs inside the next factory call, which is how a test gets the host to call back while a
  // runtime is half created.
  std::function<void()> during_factory;
};

class RecordingRuntime final : public GuiWebViewRuntime {
 public:
  explicit RecordingRuntime(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingRuntime() override { journal_->dropped += 1; }
  PluginStatus set_scale(double scale) override { return note(fmt::format("set_scale {}", scale)); }
  PluginStatus set_size(std::uint32_t w, std::uint32_t h) override { return note(fmt::format("set_size {}x{}", w, h)); }
  PluginStatus show(const RunLoopHandle&) override { return note("show"); }
  PluginStatus hide() override { return note("hide"); }

 private:
  // Always succeeds, so the controller's paths for a failing runtime are not reached through this
  // double.
  PluginStatus note(std::string call) {
    journal_->calls.push_back(std::move(call));
    return {};
  }
  std::shared_ptr<Journal> journal_;
};

class RecordingFactory final : public GuiRuntimeFactory {
 public:
  explicit RecordingFactory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  std::expected<std::unique_ptr<GuiWebViewRuntime>, PluginError> create(const RunLoopHandle&, GuiConfig,
                                                                        std::uint32_t w, std::uint32_t h,
                                                                        ParentWindowHandle) override {
    journal_->built += 1;
    journal_->calls.push_back(fmt::format("create {}x{}", w, h));
    // The hook is emptied before it is called, so it fires once even if the callback leads to
    // another creation. It runs after the build is counted but before the runtime exists.
    if (journal_->during_factory) std::exchange(journal_->during_factory, nullptr)();
    return std::make_unique<RecordingRuntime>(journal_);
  }

 private:
  std::shared_ptr<Journal> journal_;
};

// Sets just the two fields the scale correction is tested with; the rest of the identity keeps its
// defaults.
HostIdentity identity_of(host_identity::HostKind kind, host_identity::PluginFormat format) {
  HostIdentity identity;
  identity.host.kind = kind;
  identity.format = format;
  return identity;
}

LRESULT parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32_shim::reset_desktop();
    WNDCLASSW parent_class{};
    parent_class.lpfnWndProc = parent_proc;
    parent_class.lpszClassName = L"GuiTestParent";
    RegisterClassW(&parent_class);
    parent_ =
        CreateWindowExW(0, L"GuiTestParent", L"host", WS_VISIBLE, 0, 0, 1200, 800, nullptr, nullptr, nullptr, nullptr);
    make(identity_of(host_identity::HostKind::unknown, host_identity::PluginFormat::unknown));
  }
  // The order matters: the controller goes first, the pump then lets its posted teardown run, and
  // only after that does the parent window disappear. The lease and journal checks would fail on
  // work still in the queue if the pump were left out.
  void TearDown() override {
    controller_.reset();
    win32_shim::pump_until_idle();
    DestroyWindow(parent_);
    EXPECT_EQ(runtime::lease_state_for_tests(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(journal_->built, journal_->dropped);
    win32_shim::reset_desktop();
  }
  // Replaces the controller under test. The old one is destroyed and its posted work pumped before
  // the size state is swapped, so nothing left over from it runs against the new one. The journal
  // is kept, so its counts run on across controllers. The size starts at 1151x658 with limits of
  // 750x500 and 2760x1260.
  void make(HostIdentity identity) {
    controller_.reset();
    win32_shim::pump_until_idle();
    size_ = std::make_shared<GuiResizeState>(1151, 658, resize::GuiSizeLimits{750, 500, 2760, 1260}, host_);
    controller_ =
        std::make_unique<QuorGuiController>(std::move(identity), std::make_shared<RecordingFactory>(journal_), size_);
  }
  iface::ParentWindow parent() const { return iface::Win32Window{parent_}; }
  // Gives the runtime's id once the posted creation has installed it. Empty means either that
  // there is no session or that its runtime is still to come. The state is read under the
  // controller's own mutex.
  std::optional<std::uint64_t> installed() {
    std::lock_guard lock(controller_->shared()->mutex);
    const auto& s = controller_->shared()->state;
    return s.session ? s.session->runtime : std::nullopt;
  }
  // Create followed by set_parent, the order a host must keep; it only queues the runtime, so
  // callers pump afterwards. A failed ASSERT here returns from this helper and not from the test
  // that called it.
  void open() {
    ASSERT_TRUE(controller_->create({false, iface::GuiApi::Win32}));
    ASSERT_TRUE(controller_->set_parent(parent()));
  }

  // Declared first, so it is in place before the other members are constructed and is destroyed
  // after them.
  win32_shim::ManualClock clock_;
  foundation::log::LogCapture logs_;
  HWND parent_ = nullptr;
  std::shared_ptr<FakeHostGui> host_ = std::make_shared<FakeHostGui>();
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<GuiResizeState> size_;
  std::unique_ptr<QuorGuiController> controller_;
};

TEST_F(ControllerTest, TheHostDrivesAWholeEditorSession) {
  EXPECT_EQ(controller_->get_size(), (iface::GuiSize{1151, 658}));
  open();
  EXPECT_EQ(journal_->built, 0);  // nothing is built inside the host's call
  win32_shim::pump_until_idle();
  ASSERT_TRUE(installed());
  ASSERT_TRUE(controller_->show());
  ASSERT_TRUE(controller_->set_size(1300, 700));
  ASSERT_TRUE(controller_->set_scale(1.25));
  ASSERT_TRUE(controller_->hide());
  // The host has sent no size or scale before show, so the scale and size entries ahead of "show"
  // are the controller passing its stored values to the new runtime. From set_size on, each host
  // call adds one entry at once, without a pump.
  EXPECT_EQ(journal_->calls,
            (std::vector<std::string>{"create 1151x658", "set_scale 1", "set_size 1151x658", "set_scale 1", "show",
                                      "set_size 1300x700", "set_scale 1.25", "hide"}));
  controller_->destroy();
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->dropped, 1);
  // With the session gone its thread lease is released too, and the loop ends with the last lease.
  EXPECT_FALSE(run_loop::RunLoop::is_loop_thread());
}

TEST_F(ControllerTest, ShowWithoutAParentFailsAndHideIsRemembered) {
  ASSERT_TRUE(controller_->create({false, iface::GuiApi::Win32}));
  // Without a parent there is nothing to show in, so show is an error, while hide is accepted
  // below and applied once the runtime exists.
  EXPECT_EQ(controller_->show().error().kind(), PluginError::Kind::InvalidState);
  ASSERT_TRUE(controller_->hide());
  ASSERT_TRUE(controller_->set_parent(parent()));
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->calls.back(), "hide");
  EXPECT_TRUE(logs_.contains("quor controller: posted runtime creation hiding initially hidden runtime"));
}

TEST_F(ControllerTest, UnsupportedConfigurationsAndScalesAreRefused) {
  EXPECT_EQ(controller_->create({true, iface::GuiApi::Win32}).error().display(), "unsupported GUI configuration");
  EXPECT_EQ(controller_->create({false, iface::GuiApi::X11}).error().display(), "unsupported GUI configuration");
  // Zero, negative, NaN and infinite scales are refused with the same message.
  for (double scale : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(controller_->set_scale(scale).error().display(), "invalid GUI scale");
  }
  // Any tiny positive finite value passes here, so code that divides by the scale cannot count on
  // a sensible lower bound from this check.
  EXPECT_TRUE(controller_->set_scale(1e-300));
  // The refused creates left no session behind, so there is nothing to attach a parent to.
  EXPECT_EQ(controller_->set_parent(parent()).error().kind(), PluginError::Kind::InvalidState);
}

TEST_F(ControllerTest, ASecondShowDuringCreationIsDroppedAsRedundant) {
  open();
  ASSERT_TRUE(controller_->show());
  // Both shows arrive before the loop has run, while the creation that set_parent queued is still
  // pending. One runtime must come out of it, with the surplus request logged and dropped.
  ASSERT_TRUE(controller_->show());
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->built, 1);
  EXPECT_TRUE(logs_.contains_fragment("quor controller: dropping redundant pending runtime creation: generation="));
}

TEST_F(ControllerTest, DestroyBeforeTheTaskRunsAbandonsItAndTheNewSessionIsBuilt) {
  open();
  // No pump since open, so the creation task of generation 1 is still in the queue. No view was
  // ever built either, so no recreate pause starts and the second session is built by a plain pump
  // with the clock standing still.
  controller_->destroy();
  EXPECT_TRUE(logs_.contains("quor controller: destroy_gui_session deferred during runtime creation"));
  open();
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->built, 1);
  EXPECT_TRUE(installed());
  // The last lease went with the session, so the loop shut down and dropped
  // the queued task; dropping it ended its creation.
  EXPECT_TRUE(logs_.contains("quor controller: runtime creation task dropped unrun: generation=1"));
}

TEST_F(ControllerTest, DestroyDuringTheFactoryCallDestroysTheBuiltRuntime) {
  open();
  // Destroy re-enters the controller from inside the factory. The factory still returns a runtime
  // afterwards, for a session that no longer exists, and the controller has to drop it instead of
  // installing it.
  journal_->during_factory = [this] { controller_->destroy(); };
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->built, 1);
  EXPECT_EQ(journal_->dropped, 1);
  EXPECT_TRUE(logs_.contains("quor controller: destroying newly created runtime after stale/deferred destroy"));
  EXPECT_FALSE(run_loop::RunLoop::is_loop_thread());
}

// The pause after a destroyed web view is a timer: the host's callbacks and
// its loop return at once (the manual clock never moves by itself, so a sleep
// would build the runtime inside pump_until_idle), and the runtime is built
// when the loop has run for the rest of the pause.
TEST_F(ControllerTest, RecreatingInsideTheProtectionWaitsForTheRestOnATimer) {
  open();
  win32_shim::pump_until_idle();
  controller_->destroy();
  // 100 ms of the 500 ms pause have passed when the editor is reopened, which leaves the 400 ms
  // the log reports.
  clock_.advance(std::chrono::milliseconds(100));
  open();
  ASSERT_TRUE(controller_->show());
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->built, 1);
  EXPECT_TRUE(logs_.contains("quor controller: waiting before WebView recreate: 400ms"));
  // One millisecond short of the remaining 400, so the count must still be 1; the next millisecond
  // completes the pause.
  win32_shim::pump_for(std::chrono::milliseconds(399));
  EXPECT_EQ(journal_->built, 1);
  win32_shim::pump_for(std::chrono::milliseconds(1));
  EXPECT_EQ(journal_->built, 2);
  EXPECT_TRUE(installed());
  EXPECT_TRUE(logs_.contains("quor controller: WebView recreate wait completed"));
  EXPECT_TRUE(logs_.contains_fragment("quor controller: dropping redundant pending runtime creation: generation="));
  controller_->destroy();
  // 600 ms is longer than the pause, so this reopening builds at once and logs no wait.
  clock_.advance(std::chrono::milliseconds(600));
  // The wait logged earlier would otherwise satisfy the search below and make the negative check
  // fail.
  logs_.clear();
  open();
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->built, 3);
  EXPECT_FALSE(logs_.contains_fragment("quor controller: waiting before WebView recreate"));
}

// Every GUI callback a host may make while the creation waits out the pause.
TEST_F(ControllerTest, CallbacksDuringTheRecreatePauseAreHonouredWhenItEnds) {
  // Leaves a session whose creation waits with the full 500 ms ahead, because the clock does not
  // move between the destroy and the second open. It can start from an editor the previous
  // scenario left open, since create replaces an open session.
  const auto wait_inside_the_pause = [this] {
    open();
    win32_shim::pump_until_idle();
    controller_->destroy();
    open();
    win32_shim::pump_until_idle();
    ASSERT_TRUE(logs_.contains("quor controller: waiting before WebView recreate: 500ms"));
  };
  // Runs the loop for twice the length of the pause and returns how many runtimes that added, so
  // the builds of earlier scenarios do not matter.
  const auto built_after_the_pause = [this] {
    const int before = journal_->built;
    win32_shim::pump_for(std::chrono::seconds(1));
    return journal_->built - before;
  };

  // Size, scale, visibility and a reparent arriving meanwhile: the one
  // runtime built at the end has the latest of each.
  wait_inside_the_pause();
  ASSERT_TRUE(controller_->set_size(1300, 700));
  ASSERT_TRUE(controller_->set_scale(1.5));
  ASSERT_TRUE(controller_->show());
  ASSERT_TRUE(controller_->set_parent(parent()));
  ASSERT_TRUE(controller_->hide());
  // Clears the entries of the first runtime, so the front of the list is the creation at the end
  // of the pause.
  journal_->calls.clear();
  EXPECT_EQ(built_after_the_pause(), 1);
  EXPECT_TRUE(installed());
  // Read back from the controller instead of expecting 1300x700, because a scale change on an
  // attached window can change the size again.
  const auto latest = controller_->get_size().value();
  EXPECT_EQ(journal_->calls.front(), fmt::format("create {}x{}", latest.first, latest.second));
  EXPECT_NE(std::ranges::find(journal_->calls, "set_scale 1.5"), journal_->calls.end());
  EXPECT_EQ(journal_->calls.back(), "hide");

  // A destroy cancels the wait: nothing is built, the lease is given back.
  wait_inside_the_pause();
  controller_->destroy();
  EXPECT_TRUE(logs_.contains_fragment("quor controller: WebView recreate wait cancelled: generation="));
  EXPECT_EQ(built_after_the_pause(), 0);
  EXPECT_EQ(runtime::lease_state_for_tests(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  // A second create and parent: one runtime, for the new session, still no
  // earlier than the pause after the last destroyed web view.
  wait_inside_the_pause();
  ASSERT_TRUE(controller_->create({false, iface::GuiApi::Win32}));
  ASSERT_TRUE(controller_->set_parent(parent()));
  // The replacement session keeps to the same deadline: at 499 ms nothing is installed, and the
  // next pump builds exactly one runtime.
  win32_shim::pump_for(std::chrono::milliseconds(499));
  EXPECT_FALSE(installed());
  EXPECT_EQ(built_after_the_pause(), 1);
  EXPECT_TRUE(installed());

  // The instance goes while its creation waits: nothing is built.
  wait_inside_the_pause();
  const int built = journal_->built;
  // Destroying the controller must also cancel the waiting creation. The later pump passes the
  // deadline, so a timer left behind would show up as an extra build or a lease still held.
  controller_.reset();
  win32_shim::pump_for(std::chrono::seconds(1));
  EXPECT_EQ(journal_->built, built);
  EXPECT_EQ(runtime::lease_state_for_tests(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  make(identity_of(host_identity::HostKind::unknown, host_identity::PluginFormat::unknown));
}

TEST_F(ControllerTest, CreateWhileOpenReplacesTheSession) {
  open();
  win32_shim::pump_until_idle();
  // Hidden on purpose, to show that visibility belongs to the session: the one that replaces it,
  // generation 2, starts visible again.
  ASSERT_TRUE(controller_->hide());
  ASSERT_TRUE(controller_->create({false, iface::GuiApi::Win32}));
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->dropped, 1);
  // Held to the end of the test body and released before TearDown destroys the controller.
  std::lock_guard lock(controller_->shared()->mutex);
  EXPECT_EQ(controller_->shared()->state.session->generation, 2u);
  EXPECT_TRUE(controller_->shared()->state.session->visible);
}

TEST_F(ControllerTest, ReparentFromAnotherThreadIsRefusedAndFromTheGuiThreadRebuilds) {
  open();
  win32_shim::pump_until_idle();
  std::optional<PluginError> refused;
  // The lease belongs to the thread that opened the editor, so a reparent from another thread is
  // an error and leaves the runtime alone. The join makes the result readable here.
  std::thread([&] { refused = controller_->set_parent(parent()).error(); }).join();
  EXPECT_EQ(refused->kind(), PluginError::Kind::UnsupportedHostGuiThreadingModel);
  // Moves well past any earlier time stamp, so the full 500 ms logged below can only be counted
  // from the view this reparent destroys.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(controller_->set_parent(parent()));
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->dropped, 1);
  // The reparent destroyed a view just before.
  EXPECT_TRUE(logs_.contains("quor controller: waiting before WebView recreate: 500ms"));
  win32_shim::pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(journal_->built, 2);
}

TEST_F(ControllerTest, CubaseThroughVst3TakesTheParentWindowsScale) {
  make(identity_of(host_identity::HostKind::steinberg_cubase, host_identity::PluginFormat::vst3));
  // 144 dpi over the standard 96 gives 1.5, which replaces the 1.0 the host reports. The 1151x658
  // window becomes 1726.5x987, rounded up to 1727x987.
  win32_shim::set_window_dpi(parent_, 144);
  open();
  ASSERT_TRUE(controller_->set_scale(1.0));
  EXPECT_EQ(size_->scale(), 1.5);
  EXPECT_TRUE(logs_.contains("quor controller: corrected Cubase VST3 host scale from 1 to 1.5"));
  win32_shim::pump_until_idle();
  // The attached window grew with the scale.
  ASSERT_FALSE(host_->requests.empty());
  EXPECT_EQ(host_->requests.back(), (std::pair<std::uint32_t, std::uint32_t>{1727, 987}));
  EXPECT_EQ(size_->size(), (resize::PhysicalSize{1727, 987}));
  // An unchanged size still re-applies the bounds once, posted.
  journal_->calls.clear();
  ASSERT_TRUE(controller_->set_size(1727, 987));
  // The repeated size is not applied inside the host's call; it reaches the runtime when the loop
  // runs.
  EXPECT_TRUE(journal_->calls.empty());
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"set_size 1727x987"}));
}

TEST_F(ControllerTest, PlainClapKeepsTheHostsScale) {
  // The same 144 dpi as in the Cubase test, but with the unknown identity from SetUp, so the
  // host's 1.0 stands.
  win32_shim::set_window_dpi(parent_, 144);
  open();
  ASSERT_TRUE(controller_->set_scale(1.0));
  EXPECT_EQ(size_->scale(), 1.0);
  journal_->calls.clear();
  win32_shim::pump_until_idle();
  journal_->calls.clear();
  // The size already stored, and without the Cubase correction it leads to no runtime call at all,
  // not even a posted one.
  ASSERT_TRUE(controller_->set_size(1151, 658));
  win32_shim::pump_until_idle();
  EXPECT_TRUE(journal_->calls.empty());
}

TEST_F(ControllerTest, AHostThatAppliesTheAttachedResizeItselfIsNotOverridden) {
  open();
  win32_shim::pump_until_idle();
  host_->mode = FakeHostGui::Mode::SetSizeInside;
  // The host answers the 2302x1316 request by setting its own size, 10 larger each way, before the
  // request returns. That nested 2312x1326 must survive and not be overwritten with the requested
  // size. Its height may exceed 1260 because the maximum grows with the scale.
  host_->on_set_size = [this](std::uint32_t w, std::uint32_t h) { ASSERT_TRUE(controller_->set_size(w + 10, h + 10)); };
  ASSERT_TRUE(controller_->set_scale(2.0));
  win32_shim::pump_until_idle();
  ASSERT_EQ(host_->requests.back(), (std::pair<std::uint32_t, std::uint32_t>{2302, 1316}));
  EXPECT_EQ(size_->size(), (resize::PhysicalSize{2312, 1326}));
  EXPECT_EQ(journal_->calls.back(), "set_size 2312x1326");
}

TEST_F(ControllerTest, ARefusedAttachedResizeIsOnlyLogged) {
  open();
  win32_shim::pump_until_idle();
  host_->mode = FakeHostGui::Mode::Refuse;
  // Succeeds although the host will refuse, because the resize request is made later from the
  // loop. The refusal ends up in the log and the stored size stays 1151x658.
  ASSERT_TRUE(controller_->set_scale(2.0));
  win32_shim::pump_until_idle();
  EXPECT_TRUE(logs_.contains(
      "quor controller: attached scale resize was not applied: Message(\"host rejected GUI resize request\")"));
  EXPECT_EQ(size_->size(), (resize::PhysicalSize{1151, 658}));
}

TEST_F(ControllerTest, AdjustSizeClampsWithoutStoring) {
  // The width is raised to the minimum of 750 and the height cut to the maximum of 1260, each on
  // its own. The unchanged counter shows that asking stores nothing.
  EXPECT_EQ(controller_->adjust_size(10, 99999), (iface::GuiSize{750, 1260}));
  EXPECT_EQ(size_->change_counter(), 0u);
}

}  // namespace
}  // namespace jelt_quor_gui::controller
