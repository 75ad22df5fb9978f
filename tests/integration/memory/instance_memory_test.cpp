// Resident memory of one activated instance of the shipped plug-in, after a
// few loud blocks at the largest size the host announced.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "product_harness.hpp"

namespace {

using clap_host_tool::HostedPlugin;
using clap_host_tool::PluginLibrary;

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

struct Case {
  double rate;
  std::uint32_t max_block;
};

// The instance's own growth of resident memory, the host's buffers excluded.
std::uint64_t instance_footprint(const PluginLibrary& library, const Case& c) {
  std::vector<float> in[2], out[2];
  for (int ch = 0; ch < 2; ++ch) {
    in[ch].resize(c.max_block);
    out[ch].assign(c.max_block, 0.0f);
    for (std::uint32_t i = 0; i < c.max_block; ++i) in[ch][i] = static_cast<float>(2.0 * std::sin(0.01 * i));
  }
  const float* ins[2] = {in[0].data(), in[1].data()};
  float* outs[2] = {out[0].data(), out[1].data()};
  malloc_trim(0);
  const std::uint64_t before = resident_bytes();
  auto created = HostedPlugin::create(library);
  EXPECT_TRUE(created);
  if (!created) return 0;
  EXPECT_TRUE((*created)->activate(c.rate, c.max_block));
  for (int b = 0; b < 4; ++b) (*created)->process(ins, outs, c.max_block);
  return resident_bytes() - before;
}

TEST(InstanceMemory, StaysWithinBudgetAtLongHostBlocks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory is not the instance's";
#endif
  product_harness::ScratchHome home("vantrel-memory");
  auto library = PluginLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(library) << library.error();
  for (const Case c : {Case{48000.0, 512}, Case{48000.0, 8192}, Case{192000.0, 8192}}) {
    const std::uint64_t bytes = instance_footprint(*library, c);
    std::printf("resident memory of one activated instance at %.0f Hz, max block %u: %.1f MB\n", c.rate, c.max_block,
                static_cast<double>(bytes) / (1024.0 * 1024.0));
    EXPECT_LT(bytes, 32u << 20) << c.rate << " Hz, max block " << c.max_block;
  }
}

}  // namespace
