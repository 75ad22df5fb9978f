// The wrapper kit model over the built product library: loaded by path as
// a separate file, and built into one library with the product's entry;
// real product instances in VST3 hosts, their main-thread hook and latency.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clap_host/hosted_plugin.hpp"
#include "interleaved_blocks.hpp"
#include "probe_report.hpp"
#include "product_harness.hpp"
#include "wrapper/clap_as_vst3.hpp"
#include "wrapper/clap_library.hpp"
#include "wrapper/class_factory.hpp"
#include "wrapper/testing/fake_host_application.hpp"
#include "wrapper/testing/recording_component_handler.hpp"

namespace {

// The product keeps its settings, presets and log in a folder of the tests' own.
class ScratchHomeEnvironment : public ::testing::Environment {
 public:
  // GoogleTest sets environments up before the first suite, so the folder exists before
  // SetUpTestSuite loads the product, and tears them down after the last suite.
  void SetUp() override { home = std::make_unique<product_harness::ScratchHome>("vantrel-vst3-face"); }
  void TearDown() override { home.reset(); }
  std::unique_ptr<product_harness::ScratchHome> home;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it; the variable exists to make the call happen.
const auto* const kScratchHome = ::testing::AddGlobalTestEnvironment(new ScratchHomeEnvironment);

TEST(ProductLoadedByPath, OffersItsFactoriesAndTheMainThreadHook) {
  auto loaded = wrapper::ClapLibrary::load(VANTREL_PLUGIN_PATH);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // The first dereference opens the result, the second its owning pointer; loaded keeps the
  // library alive for the whole test.
  wrapper::ClapLibrary& library = **loaded;
  const clap_plugin_entry* entry = library.entry();
  EXPECT_TRUE(library.loaded());
  EXPECT_FALSE(library.self_contained());
  EXPECT_EQ(library.path(), std::filesystem::absolute(VANTREL_PLUGIN_PATH).string());

  ASSERT_NE(library.main_thread_hook, nullptr);
  // The pointers the library keeps must be the very ones the entry returns for the same ids, not
  // copies or substitutes.
  EXPECT_EQ(library.main_thread_hook, entry->get_factory(JELT_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID));
  EXPECT_EQ(library.plugin_factory, entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  EXPECT_EQ(library.vst3_info, entry->get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
  EXPECT_NE(library.vst3_info, nullptr);
  EXPECT_NE(library.auv2_info, nullptr);
  EXPECT_NE(library.aax_info, nullptr);
  EXPECT_EQ(library.auv2_legacy_info, nullptr);
  EXPECT_EQ(library.ara_factory, nullptr);
  EXPECT_EQ(library.preset_discovery, nullptr);

  ASSERT_EQ(library.plugins().size(), 1u);
  EXPECT_STREQ(library.plugins()[0].descriptor->id, "com.orlenby.vantrel-pro");

  wrapper::ClassFactory factory(library);
  ASSERT_EQ(factory.countClasses(), 2);
  EXPECT_EQ(factory.getClassInfo(0)->category, wrapper::kAudioModuleClass);
  EXPECT_EQ(factory.getClassInfo(0)->name, "Vantrel Pro");
  auto first = factory.createInstance(0);
  auto second = factory.createInstance(0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
}

TEST(SelfContainedFace, FindsItsOwnEntryAndPairsTheProductsMainThreadRecord) {
  void* module = dlopen(VST3_FACE_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto run = reinterpret_cast<Vst3FaceProbeRun>(dlsym(module, "vst3_face_probe_run"));
  ASSERT_NE(run, nullptr);
  Vst3FaceProbeReport report{};
  run(&report);
  // The report holds its path, flags and counts by value, so it can still be read once the library
  // is closed.
  dlclose(module);

  EXPECT_TRUE(report.entry_found);
  EXPECT_TRUE(report.self_contained);
  EXPECT_TRUE(report.hook_is_entrys);
  EXPECT_EQ(report.plugin_count, 1u);
  EXPECT_EQ(std::filesystem::path(report.path), std::filesystem::absolute(VST3_FACE_PROBE_PATH));
  // The probe reads this count before it creates an audio module, so the single init belongs to
  // the lookup itself.
  EXPECT_EQ(report.init_count_while_open, 1u);

  // Two audio modules: attached twice on the creating thread, detached
  // twice, nothing reported.
  EXPECT_EQ(report.attach_count[0], 1u);
  EXPECT_EQ(report.attach_count[1], 2u);
  EXPECT_EQ(report.attach_count[2], 1u);
  EXPECT_EQ(report.attach_count[3], 0u);
  EXPECT_TRUE(report.main_thread_is_creator[0]);
  EXPECT_TRUE(report.main_thread_is_creator[1]);
  EXPECT_TRUE(report.main_thread_is_creator[2]);
  EXPECT_FALSE(report.main_thread_is_creator[3]);  // the record is cleared with the last detach
  EXPECT_EQ(report.reported_problems, 0u);
}

// Stands between the audio modules and the product's main-thread hook:
// records each call with its thread, then forwards it.
class HookRecorder {
 public:
  // The library points at this object's table from here on, so the recorder must be made before
  // the modules whose enter calls it should see, and must outlive them. product_ takes the old
  // hook before it is replaced; it must not be null, since both callbacks forward to it.
  explicit HookRecorder(wrapper::ClapLibrary& library) : library_(library), product_(library.main_thread_hook) {
    current_ = this;
    library.main_thread_hook = &table_;
  }
  ~HookRecorder() {
    // Put back first, so the library no longer points at the table when current_ is cleared; the
    // callbacks dereference current_ unchecked.
    library_.main_thread_hook = product_;
    current_ = nullptr;
  }

  struct Call {
    bool enter;
    std::thread::id thread;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> calls;

 private:
  static void enter(const jelt_plugin_main_thread_hook_factory*) {
    current_->calls.push_back({true, std::this_thread::get_id()});
    // The product gets its own table as the argument, not table_, just as it would without the
    // recorder.
    current_->product_->enter(current_->product_);
  }
  static void leave(const jelt_plugin_main_thread_hook_factory*) {
    current_->calls.push_back({false, std::this_thread::get_id()});
    current_->product_->leave(current_->product_);
  }

  // The callbacks are static functions that ignore their argument, so they find the recorder here.
  // One recorder can be live at a time.
  static inline HookRecorder* current_ = nullptr;
  wrapper::ClapLibrary& library_;
  const jelt_plugin_main_thread_hook_factory* product_;
  jelt_plugin_main_thread_hook_factory table_{.enter = enter, .leave = leave};
};

// Loads the product once for the suite; each test makes its own audio modules from that library
// and has a fresh handler.
class ProductModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = wrapper::ClapLibrary::load(VANTREL_PLUGIN_PATH);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Ownership moves to the static pointer, freed in TearDownTestSuite. After a failed load it
    // stays null, which delete accepts.
    library_ = loaded->release();
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  // An initialised audio module in the named host, set up for 48 kHz, with
  // the recording handler.
  std::unique_ptr<wrapper::ClapAsVst3> make(std::u16string host_name, bool has_name = true) {
    wrapper::ClassFactory factory(*library_);
    // The cast is not checked at run time, so class 0 must be the audio module. release() and the
    // new unique_ptr pass the ownership on to the caller.
    std::unique_ptr<wrapper::ClapAsVst3> module(static_cast<wrapper::ClapAsVst3*>(factory.createInstance(0).release()));
    wrapper::testing::FakeHostApplication host(std::move(host_name), has_name);
    EXPECT_EQ(module->initialize(&host), wrapper::vst3::kResultOk);
    EXPECT_NE(module->clap_plugin(), nullptr);
    // The largest block equals kBlock, which the tests pass to output_delay; change both together.
    const wrapper::vst3::ProcessSetup setup{.sample_rate = 48000.0, .max_samples_per_block = 256};
    EXPECT_EQ(module->setupProcessing(setup), wrapper::vst3::kResultOk);
    // The handler is a fixture member, so it outlives the modules that a test body holds in local
    // variables.
    module->setComponentHandler(&handler);
    return module;
  }

  // Restores a saved state whose only setting is the oversampling `mode`,
  // through the plug-in's state extension.
  static bool restore_oversampling(const wrapper::ClapAsVst3& module, std::string_view mode) {
    // The doubled braces are fmt escapes and the two literals join into one text: mode "off" gives
    // {"mode":"off","custom_factor":8,"filter_order":8,"adaa_enabled":true,"strict_ceiling":"limiter"}.
    const product_harness::Blob blob{
        {},
        {{"vantrel.state-meta", R"({"device_schema_version":4})"},
         {"vantrel.oversampling", fmt::format(R"({{"mode":"{}","custom_factor":8,"filter_order":8,"adaa_enabled":true,)"
                                              R"("strict_ceiling":"limiter"}})",
                                              mode)}}};
    return clap_host_tool::load_plugin_state(*module.clap_plugin(), product_harness::encode(blob));
  }

  wrapper::testing::RecordingComponentHandler handler;
  static inline wrapper::ClapLibrary* library_ = nullptr;
};

TEST_F(ProductModule, TwoAudioModulesPairTheirAttachesAndDetachesOnTheProductsHook) {
  const std::thread::id main = std::this_thread::get_id();
  HookRecorder recorder(*library_);
  // The product's own record of its main thread shows in its log lines.
  ::testing::internal::CaptureStderr();
  {
    auto first = make(u"Some DAW");
    auto second = make(u"Some DAW");
    EXPECT_EQ(recorder.calls, (std::vector<HookRecorder::Call>{{true, main}, {true, main}}));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The inner scope has destroyed both modules, so each enter now has its leave, on the same
  // thread.
  EXPECT_EQ(recorder.calls,
            (std::vector<HookRecorder::Call>{{true, main}, {true, main}, {false, main}, {false, main}}));

  const std::size_t attached = log.find("Vantrel plugin main thread attached thread_id=");
  ASSERT_NE(attached, std::string::npos) << log;
  // Takes the digits after the equals sign, so thread_id=4711 followed by a space gives "4711";
  // the detach lines must carry the same id.
  const std::size_t id_begin = log.find('=', attached) + 1;
  const std::string thread = log.substr(id_begin, log.find_first_not_of("0123456789", id_begin) - id_begin);
  // The newline ends the number, so attach_count=1 does not also match attach_count=10.
  const std::size_t one_left = log.find(fmt::format("main thread detached thread_id={} attach_count=1\n", thread));
  const std::size_t none_left = log.find(fmt::format("main thread detached thread_id={} attach_count=0\n", thread));
  EXPECT_LT(attached, one_left) << log;
  // A missing first detach gives npos, and nothing is greater, so this check fails. A missing last
  // detach would pass it, hence the separate npos check below.
  EXPECT_LT(one_left, none_left) << log;
  EXPECT_NE(none_left, std::string::npos) << log;
  EXPECT_EQ(log.find("main thread was"), std::string::npos) << log;  // no mismatch reported
}

constexpr std::uint32_t kQualityLatency = 86;  // the default oversampling at 48 kHz
constexpr std::uint32_t kOffLatency = 25;      // no oversampling, the default strict ceiling, at 48 kHz

constexpr std::uint32_t kBlock = 256;  // the hosts' largest block

// Follows one change from 86 to 25 samples: loading the state leaves a pending request, the tick
// passes it to the handler as kLatencyChanged, and after that both the reported latency and the
// measured delay are 25.
TEST_F(ProductModule, ALatencyChangeWhileActiveReachesFruityWrapperAtTheNextTick) {
  auto module = make(u"Fruity Wrapper");
  ASSERT_EQ(module->setActive(true), wrapper::vst3::kResultOk);
  EXPECT_EQ(module->getLatencySamples(), kQualityLatency);
  const clap_plugin_t& plugin = *module->clap_plugin();
  // Processing is started on the CLAP plug-in directly, so the test also stops it directly before
  // the module goes.
  ASSERT_TRUE(plugin.start_processing(&plugin));
  EXPECT_EQ(product_harness::output_delay(plugin, kBlock), kQualityLatency);

  ASSERT_TRUE(restore_oversampling(*module, "off"));
  EXPECT_EQ(module->pending_latency_request(), kOffLatency);
  EXPECT_EQ(module->restart_requests(), 0u);
  EXPECT_TRUE(handler.restarts.empty());  // nothing before the tick
  EXPECT_EQ(product_harness::output_delay(plugin, kBlock), kQualityLatency);

  module->onIdle();
  EXPECT_EQ(handler.restarts, std::vector<std::int32_t>{wrapper::vst3::kLatencyChanged});
  EXPECT_EQ(module->getLatencySamples(), kOffLatency);
  // The host took the new latency without a restart: the plug-in applies it.
  EXPECT_EQ(product_harness::output_delay(plugin, kBlock), kOffLatency);
  // A second tick with nothing new must stay silent: the first one used the request up.
  module->onIdle();
  EXPECT_EQ(handler.restarts.size(), 1u);
  EXPECT_EQ(module->restart_requests(), 0u);
  plugin.stop_processing(&plugin);
}

// The host name must match whole and with its case: a longer name, other capitals or no name at
// all take the restart path.
TEST_F(ProductModule, ALatencyChangeInAnyOtherHostFallsBackToARestartRequest) {
  struct Case {
    const char* label;
    std::u16string host;
    bool has_name;
  };
  const Case cases[] = {{"other host", u"Some DAW", true},
                        {"longer name", u"Fruity Wrapper 2", true},
                        {"other case", u"fruity wrapper", true},
                        {"no name", u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The handler is shared by the cases, so what an earlier one recorded is cleared.
    handler.restarts.clear();
    auto module = make(c.host, c.has_name);
    ASSERT_EQ(module->setActive(true), wrapper::vst3::kResultOk);
    EXPECT_EQ(module->getLatencySamples(), kQualityLatency);
    const clap_plugin_t& plugin = *module->clap_plugin();
    ASSERT_TRUE(plugin.start_processing(&plugin));

    ASSERT_TRUE(restore_oversampling(*module, "off"));
    EXPECT_EQ(module->restart_requests(), 1u);
    // No latency is pending (-1): the change went into the restart counter instead, so the tick
    // below has nothing to send.
    EXPECT_EQ(module->pending_latency_request(), -1);
    module->onIdle();
    EXPECT_TRUE(handler.restarts.empty());
    // Until the host restarts the plug-in, it runs on the latency the host holds.
    EXPECT_EQ(module->getLatencySamples(), kQualityLatency);
    EXPECT_EQ(product_harness::output_delay(plugin, kBlock), kQualityLatency);
    plugin.stop_processing(&plugin);
  }
}

}  // namespace
