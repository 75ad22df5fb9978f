// Resident memory of one activated instance of the shipped plug-in, after a
// few loud blocks at the largest size the host announced, and what such an
// instance at the defaults allocates.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "clap_host/hosted_plugin.hpp"
#include "clap_host/plugin_library.hpp"
#include "product_harness.hpp"
#include "test_support/sanitizers.hpp"

namespace {

using clap_host_tool::HostedPlugin;
using clap_host_tool::PluginLibrary;

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Bytes the process holds from malloc: chunks in use in every arena and blocks mapped on their own.
std::uint64_t allocated_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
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
#if defined(TEST_SUPPORT_ADDRESS_SANITIZER)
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

// What each of `count` further instances adds to resident memory, with a
// first one alive (what the process makes once is not the others'): stereo,
// activated for host blocks of up to `max_block`, one block of each sample
// type played at that length.
std::uint64_t each_instance_bytes(const PluginLibrary& library, std::uint32_t max_block, std::size_t count) {
  std::vector<float> in(max_block), out[2] = {std::vector<float>(max_block), std::vector<float>(max_block)};
  std::vector<double> in64(max_block), out64[2] = {std::vector<double>(max_block), std::vector<double>(max_block)};
  for (std::uint32_t i = 0; i < max_block; ++i) in64[i] = in[i] = static_cast<float>(1.3 * std::sin(0.13 * i));
  const float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {out[0].data(), out[1].data()};
  const double* ins64[2] = {in64.data(), in64.data()};
  double* outs64[2] = {out64[0].data(), out64[1].data()};
  std::vector<std::unique_ptr<HostedPlugin>> instances;
  const auto add = [&] {
    auto created = HostedPlugin::create(library);
    ASSERT_TRUE(created);
    ASSERT_TRUE((*created)->activate(48000.0, max_block));
    (*created)->process(ins, outs, max_block);
    (*created)->process(ins64, outs64, max_block);
    instances.push_back(std::move(*created));
  };
  add();
  malloc_trim(0);
  const std::uint64_t before = resident_bytes();
  for (std::size_t i = 0; i < count; ++i) add();
  return (resident_bytes() - before) / count;
}

// Instances as a DAW holds dozens of them, for host blocks of up to 4096:
// each adds at most 3 MB of resident memory, both sample types served.
TEST(InstanceMemory, InstancesForLongHostBlocksTakeAtMostThreeMegabytesEach) {
#if defined(TEST_SUPPORT_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer's shadow memory is not the instance's";
#endif
  product_harness::ScratchHome home("vantrel-memory");
  auto library = PluginLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(library) << library.error();
  constexpr std::uint32_t kMaxBlock = 4096;
  const std::uint64_t each = each_instance_bytes(*library, kMaxBlock, 10);
  std::printf("resident memory of each further instance for blocks of up to %u: %.2f MB\n", kMaxBlock,
              static_cast<double>(each) / 1e6);
  EXPECT_LE(each, 3'000'000u);
}

// The chain runs long host blocks in ranges of its own length and works in
// the host's buffers, so an instance takes the same memory whatever the
// longest block the host announces: 16 times longer blocks add less than
// 64 KiB to each instance.
TEST(InstanceMemory, AnInstanceTakesNoMoreMemoryForLongerHostBlocks) {
#if defined(TEST_SUPPORT_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer's shadow memory is not the instance's";
#endif
  product_harness::ScratchHome home("vantrel-memory");
  auto library = PluginLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(library) << library.error();
  const std::uint64_t short_blocks = each_instance_bytes(*library, 512, 10);
  const std::uint64_t long_blocks = each_instance_bytes(*library, 8192, 10);
  std::printf("resident memory of each further instance: %.3f MB for blocks of up to 512, %.3f MB up to 8192\n",
              static_cast<double>(short_blocks) / 1e6, static_cast<double>(long_blocks) / 1e6);
  EXPECT_LT(long_blocks, short_blocks + (64u << 10));
}

// The engines of both sample types, every list of filter stages an oversampling
// change may switch to, and their working buffers, in an instance at the
// defaults (48 kHz, 16x linear phase, blocks of up to 512, one block played):
// within a third of the 10.4 MiB it once took. A first instance is made and
// dropped before: what the process makes once (the log) is not the second one's.
TEST(InstanceMemory, AnActivatedInstanceAtTheDefaultsAllocatesLittle) {
#if defined(TEST_SUPPORT_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer allocates for itself";
#endif
  product_harness::ScratchHome home("vantrel-memory");
  auto library = PluginLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(library) << library.error();
  constexpr std::uint32_t kBlock = 512;
  std::vector<float> in(kBlock), out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
  for (std::uint32_t i = 0; i < kBlock; ++i) in[i] = static_cast<float>(1.3 * std::sin(0.13 * i));
  const float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {out[0].data(), out[1].data()};
  std::uint64_t held = 0;
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t before = allocated_bytes();
    auto created = HostedPlugin::create(*library);
    ASSERT_TRUE(created);
    ASSERT_TRUE((*created)->activate(48000.0, kBlock));
    (*created)->process(ins, outs, kBlock);
    held = allocated_bytes() - before;
  }
  std::printf("allocated by one activated instance at the defaults: %.2f MiB\n",
              static_cast<double>(held) / (1024.0 * 1024.0));
  EXPECT_LE(held, std::uint64_t{34} * 1024 * 1024 / 10) << held;
}

}  // namespace
