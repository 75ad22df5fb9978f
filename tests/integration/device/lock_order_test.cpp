// The plug-in's named locks keep one order whatever a host does on its main
// thread while its audio thread processes: every program of this folder runs
// with the lock order witness on (DevicePlugin), which ends the program at an
// inversion, naming both locks.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "device_plugin.hpp"

namespace lock_order_test {

using product_harness::DevicePlugin;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr clap_id kCeiling = 5;

TEST_F(DevicePlugin, LocksKeepOneOrderWhileTheHostWorksBesideTheAudioThread) {
  auto plugin = instance();
  ASSERT_TRUE(plugin);
  const auto state = plugin->save_state();
  ASSERT_TRUE(state) << state.error();
  std::vector<float> planar[4];
  for (auto& channel : planar) channel.assign(kBlock, 0.25f);
  const float* ins[2] = {planar[0].data(), planar[1].data()};
  float* outs[2] = {planar[2].data(), planar[3].data()};

  bool offline = false;  // the render mode in force
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(plugin->activate(kRate, kBlock));
    std::thread audio([&] {
      for (int b = 0; b < 64; ++b) (void)plugin->process(ins, outs, kBlock);
    });
    // The main thread's work while the audio thread processes: loads, saves,
    // the render mode in force and a flush (which the busy processor may skip).
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(plugin->load_state(*state));
      EXPECT_TRUE(plugin->save_state());
      EXPECT_TRUE(plugin->set_render_mode(offline));
      const std::pair<clap_id, double> ceiling{kCeiling, -1.0 - i};
      (void)plugin->set_params({&ceiling, 1});
    }
    audio.join();
    plugin->deactivate();
    // Inactive: a flush, a load and the render mode reach the device at once.
    const std::pair<clap_id, double> ceiling{kCeiling, -6.0};
    EXPECT_TRUE(plugin->set_params({&ceiling, 1}));
    EXPECT_TRUE(plugin->load_state(*state));
    offline = round == 1;
    EXPECT_TRUE(plugin->set_render_mode(offline));
  }
}

}  // namespace lock_order_test
