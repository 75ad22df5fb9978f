/*
 * Checks the arithmetic between logical and physical editor sizes, and the request that asks the
 * host for a new size. The size state is tested alone, then passed to the request function with a
 * fake host that accepts, refuses, is absent or sets a size of its own. The web view handle is
 * empty throughout, so a request can succeed only where the host has already applied a size.
 */
#include <gtest/gtest.h>

#include <functional>

#include "jelt_quor_gui/resize.hpp"
#include "jelt_quor_gui/testing/fake_host_gui.hpp"

namespace jelt_quor_gui::resize {
namespace {

using testing_support::FakeHostGui;

constexpr GuiSizeLimits kLimits{750, 500, 2760, 1260};

struct Fixture {
  std::shared_ptr<FakeHostGui> host = std::make_shared<FakeHostGui>();
  GuiResizeState state{1151, 658, kLimits, host};
};

TEST(GuiResizeState, ClampsWithTheSmallerScaleForTheMinimumAndTheLargerForTheMaximum) {
  Fixture f;
  f.state.set_scale(1.5);
  EXPECT_EQ(f.state.clamp(600, 400), (PhysicalSize{750, 500}));
  // The maximum is multiplied by the scale, 2760x1260 times 1.5, while the minimum above stays at
  // its unscaled 750x500.
  EXPECT_EQ(f.state.clamp(5000, 5000), (PhysicalSize{4140, 1890}));
}

TEST(GuiResizeState, StoreBelowTheMinimumKeepsTheFitScale) {
  Fixture f;
  f.state.set_scale(1.0);
  f.state.lock().rescale_to(2.0);  // fit scale 2.0
  // Below the 750x500 minimum, yet stored as given. The fit scale stays at 2.0 instead of
  // shrinking, and the logical size is 700x400.
  f.state.store_size(700, 400);
  EXPECT_EQ(f.state.size(), (PhysicalSize{700, 400}));
  EXPECT_EQ(f.state.logical_size(), (std::pair{700.0, 400.0}));
  EXPECT_EQ(f.state.fit_scale(), 2.0);
  EXPECT_EQ(f.state.change_counter(), 1u);
}

TEST(GuiResizeState, AttachedScaleTargetFollowsTheLogicalSize) {
  Fixture f;
  EXPECT_FALSE(f.state.attached_scale_target());
  f.state.set_scale(2.0);
  // 1151x658 times 2. Before a scale is set there is no target.
  EXPECT_EQ(f.state.attached_scale_target(), (PhysicalSize{2302, 1316}));
}

TEST(GuiResizeState, RescaleKeepsTheLogicalSize) {
  Fixture f;
  f.state.lock().rescale_to(1.5);
  // 1151 times 1.5 is 1726.5, rounded up to 1727; the logical size stays exactly 1151x658 and is
  // not recomputed from the rounded value.
  EXPECT_EQ(f.state.size(), (PhysicalSize{1727, 987}));
  EXPECT_EQ(f.state.logical_size(), (std::pair{1151.0, 658.0}));
}

TEST(ApplyGuiResizeRequest, AsksTheHostForTheScaledClampedSize) {
  struct Case {
    double scale, width, height;
    PhysicalSize asked;
    std::pair<double, double> reply;
  };
  const Case cases[] = {
      {2.0, 1000, 600, {2000, 1200}, {1000, 600}},
      {1.0, 100, 100, {750, 500}, {750, 500}},
      {1.0, 9000, 9000, {2760, 1260}, {2760, 1260}},
  };
  // The first case scales 1000x600 by 2 to 2000x1200; the other two are cut to the limits at scale
  // 1. The host is asked once, and the failure that follows leaves the change counter at 0.
  for (const auto& c : cases) {
    Fixture f;
    f.state.set_scale(c.scale);
    // No view: the bounds cannot be set after the host accepted.
    auto applied = apply_gui_resize_request(f.state, c.width, c.height, quor::WeakWebView{});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().display(), "failed to resize webview");
    ASSERT_EQ(f.host->requests.size(), 1u);
    EXPECT_EQ(f.host->requests[0], c.asked);
    EXPECT_EQ(f.state.change_counter(), 0u);
  }
}

TEST(ApplyGuiResizeRequest, HostRefusalsAreReturned) {
  for (auto mode : {FakeHostGui::Mode::Refuse, FakeHostGui::Mode::Absent}) {
    Fixture f;
    f.host->mode = mode;
    // The view is empty here too, but the host's own error comes back, so the host is asked before
    // the view is touched.
    auto applied = apply_gui_resize_request(f.state, 1000, 600, quor::WeakWebView{});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().display(), mode == FakeHostGui::Mode::Refuse ? "host rejected GUI resize request"
                                                                           : "host does not expose CLAP GUI extension");
  }
}

TEST(ApplyGuiResizeRequest, AHostThatSetsTheSizeInsideTheRequestWins) {
  Fixture f;
  f.state.set_scale(2.0);
  f.host->mode = FakeHostGui::Mode::SetSizeInside;
  // The request is for 2000x1200 and the host stores 1998x1198 during it. The reply is that size
  // divided by the scale of 2, 999x599, and no view is needed to succeed.
  f.host->on_set_size = [&](std::uint32_t w, std::uint32_t h) { f.state.store_size(w - 2, h - 2); };
  auto applied = apply_gui_resize_request(f.state, 1000, 600, quor::WeakWebView{});
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, (std::pair{999.0, 599.0}));
}

}  // namespace
}  // namespace jelt_quor_gui::resize
