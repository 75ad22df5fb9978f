// The loader's factory queries, its clearing rule and plug-in list, the
// main-thread hook scope and the class factory, over an entry in memory.
#include <gtest/gtest.h>

#include <stdexcept>

#include "scripted_entry.hpp"
#include "wrapper/clap_library.hpp"
#include "wrapper/class_factory.hpp"
#include "wrapper/main_thread_hook_scope.hpp"

namespace {

using wrapper::ClapLibrary;
using wrapper_test::reset_script;

// A hook factory that counts its calls.
struct CountingHook {
  // The functions capture nothing, as the C function pointers require, so they count in static
  // members.
  jelt_plugin_main_thread_hook_factory factory{
      .enter = [](const jelt_plugin_main_thread_hook_factory*) noexcept { ++entered; },
      .leave = [](const jelt_plugin_main_thread_hook_factory*) noexcept { ++left; },
  };
  static inline int entered = 0;
  static inline int left = 0;
  // The counters are shared by all objects of this type; constructing one starts the count afresh.
  CountingHook() { entered = left = 0; }
};

// Tests share one script, so it is reset before each of them. open() passes the entry in memory,
// which involves no module handle.
struct Loader : ::testing::Test {
  void SetUp() override { reset_script(); }
  std::unique_ptr<ClapLibrary> open() {
    return ClapLibrary::from_entry(wrapper_test::scripted_entry(), "/memory/test.clap");
  }
};

// The ids in the order query_factories() asks for them, with each older id right after its newer
// form. A change to the queries there has to be repeated here.
const std::vector<std::string> kEveryQuery = {
    "clap.plugin-factory",
    "clap.plugin-factory-info-as-vst3/1",
    "clap.plugin-factory-info-as-vst3/0",
    "clap.plugin-factory-info-as-auv2.draft0",
    "clap.plugin-factory-info-as-auv2-legacy/0",
    "clap.plugin-factory-info-as-aax/1",
    "org.ara-audio.ara.factory/2",
    "com.orlenby.jelt.plugin-main-thread-hook/0",
    "clap.preset-discovery-factory/2",
    "clap.preset-discovery-factory/draft-2",
};

// The first round leaves the newer VST3 and preset ids unanswered, so their older forms are asked
// as well. The second round answers them and expects the older forms to be missing from the
// record.
TEST_F(Loader, AsksForEveryFactoryInOrderWithFallbacksOnlyAfterNull) {
  auto library = open();
  EXPECT_EQ(wrapper_test::script().asked, kEveryQuery);
  EXPECT_TRUE(library->loaded());
  EXPECT_FALSE(library->self_contained());

  // The newer ids answered: their older twins are not asked.
  static const int newer_vst3 = 0;
  // Only the addresses of such objects matter: the loader stores them and does not read through
  // them.
  static const int newer_presets = 0;
  // The reset also empties the list of asked ids, so the second round is recorded on its own.
  reset_script().answer = [factory = wrapper_test::scripted_plugin_factory()](std::string_view id) -> const void* {
    if (id == CLAP_PLUGIN_FACTORY_ID) return factory;
    if (id == CLAP_PLUGIN_FACTORY_INFO_VST3_V1) return &newer_vst3;
    if (id == CLAP_PRESET_DISCOVERY_FACTORY_ID) return &newer_presets;
    return nullptr;
  };
  library = open();
  std::vector<std::string> expected = kEveryQuery;
  // Erasing by value keeps the order of the rest, so the order of the queries is still checked.
  std::erase(expected, "clap.plugin-factory-info-as-vst3/0");
  std::erase(expected, "clap.preset-discovery-factory/draft-2");
  EXPECT_EQ(wrapper_test::script().asked, expected);
  EXPECT_EQ(static_cast<const void*>(library->vst3_info), &newer_vst3);
  EXPECT_EQ(library->preset_discovery, &newer_presets);
}

// Each id is answered with a different address, so a pointer that lands in the wrong member shows
// up. The VST3 and preset answers come through the older ids here, which also checks that these
// fill the same members.
TEST_F(Loader, KeepsEachAnsweredFactoryInItsSlot) {
  CountingHook hook;
  static const int vst3 = 0, auv2 = 0, auv2_legacy = 0, aax = 0, ara = 0, presets = 0;
  wrapper_test::script().answer = [&](std::string_view id) -> const void* {
    if (id == CLAP_PLUGIN_FACTORY_ID) return wrapper_test::scripted_plugin_factory();
    // This address differs from the plug-in factory's, so the clearing rule does not apply and the
    // answers are kept.
    if (id == CLAP_PLUGIN_FACTORY_INFO_VST3) return &vst3;
    if (id == CLAP_PLUGIN_FACTORY_INFO_AUV2) return &auv2;
    if (id == CLAP_PLUGIN_FACTORY_INFO_AUV2_LEGACY) return &auv2_legacy;
    if (id == CLAP_PLUGIN_FACTORY_INFO_AAX) return &aax;
    if (id == CLAP_ARA_FACTORY_ID) return &ara;
    if (id == JELT_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID) return &hook.factory;
    if (id == CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) return &presets;
    return nullptr;
  };
  auto library = open();
  EXPECT_EQ(library->plugin_factory, wrapper_test::scripted_plugin_factory());
  EXPECT_EQ(static_cast<const void*>(library->vst3_info), &vst3);
  EXPECT_EQ(static_cast<const void*>(library->auv2_info), &auv2);
  EXPECT_EQ(static_cast<const void*>(library->auv2_legacy_info), &auv2_legacy);
  EXPECT_EQ(static_cast<const void*>(library->aax_info), &aax);
  EXPECT_EQ(library->ara_factory, &ara);
  EXPECT_EQ(library->main_thread_hook, &hook.factory);
  EXPECT_EQ(library->preset_discovery, &presets);
}

TEST_F(Loader, AnEntryAnsweringEveryIdAlikeOffersNoExtraFactoryAndNoHook) {
  CountingHook hook;
  // One struct for every id makes the VST3 answer equal to the plug-in factory, which is what the
  // loader's clearing rule looks for.
  wrapper_test::script().answer = [](std::string_view) -> const void* {
    return wrapper_test::scripted_plugin_factory();
  };
  auto library = open();
  EXPECT_EQ(library->plugin_factory, wrapper_test::scripted_plugin_factory());
  EXPECT_EQ(library->main_thread_hook, nullptr);
  EXPECT_EQ(library->vst3_info, nullptr);
  EXPECT_EQ(library->auv2_info, nullptr);
  EXPECT_EQ(library->auv2_legacy_info, nullptr);
  EXPECT_EQ(library->ara_factory, nullptr);
  EXPECT_EQ(library->preset_discovery, nullptr);
  ASSERT_EQ(library->plugins().size(), 1u);

  // Creating and destroying an audio module calls no hook: the shared
  // struct's functions are the plug-in factory's, which would count.
  wrapper::ClassFactory factory(*library);
  // Taken after opening the library, because listing the plug-ins calls the factory as well.
  const int calls_before = wrapper_test::script().factory_calls;
  // This constructs the audio module without initialising it, so no plug-in is created and the
  // factory's count has no reason to move.
  auto object = factory.createInstance(0);
  ASSERT_NE(object, nullptr);
  object.reset();
  EXPECT_EQ(wrapper_test::script().factory_calls, calls_before);
}

TEST_F(Loader, ListsOnlyDescriptorsOfAUsableVersion) {
  // A static copy, since the script and the library's list hold only pointers to descriptors.
  static clap_plugin_descriptor old_version = *wrapper_test::scripted_descriptor();
  old_version.clap_version.major = 0;
  // Four answers at the indices 0 to 3: usable, version 0, null, usable. The middle two are left
  // out, and the last keeps its factory index 3 although it is second in the list.
  wrapper_test::script().descriptors = {wrapper_test::scripted_descriptor(), &old_version, nullptr,
                                        wrapper_test::scripted_descriptor()};
  auto library = open();
  ASSERT_EQ(library->plugins().size(), 2u);
  EXPECT_EQ(library->plugins()[0].index, 0u);
  EXPECT_EQ(library->plugins()[1].index, 3u);
}

// With major version 0 the entry's init is not called at all; with version 1 it is called once and
// reports failure. Either way no factory is asked for and deinit is not called.
TEST_F(Loader, UnusableOrFailingEntryIsNeitherInitialisedNorAsked) {
  struct Case {
    std::uint32_t version_major;
    bool init_result;
    int init_calls;
  };
  for (const Case c : {Case{0, true, 0}, Case{1, false, 1}}) {
    SCOPED_TRACE(c.version_major);
    reset_script();
    wrapper_test::script().version_major = c.version_major;
    wrapper_test::script().init_result = c.init_result;
    {
      // The inner block destroys the library before the calls are counted, so a deinit made by the
      // destructor would be seen.
      auto library = open();
      EXPECT_FALSE(library->initialised());
      EXPECT_FALSE(library->loaded());
      EXPECT_TRUE(wrapper_test::script().asked.empty());
      EXPECT_TRUE(library->plugins().empty());
    }
    EXPECT_EQ(wrapper_test::script().init_calls, c.init_calls);
    EXPECT_EQ(wrapper_test::script().deinit_calls, 0);
  }
}

// The temporary block runs the destructor, which has to match the one successful init with one
// deinit.
TEST_F(Loader, DeinitsWhatItInitialised) {
  { auto library = open(); }
  EXPECT_EQ(wrapper_test::script().init_calls, 1);
  EXPECT_EQ(wrapper_test::script().deinit_calls, 1);
}

// The lookup examines the test program itself, which has no entry of its own. It still returns a
// library object, and a class factory can be built over it.
TEST(SelfContainedLookup, AProgramWithoutAnEntryIsNotSelfContained) {
  auto library = ClapLibrary::self_contained_lookup();
  EXPECT_EQ(library->entry(), nullptr);
  EXPECT_FALSE(library->self_contained());
  EXPECT_FALSE(library->loaded());
  wrapper::ClassFactory factory(*library);
  EXPECT_EQ(factory.countClasses(), 1);  // compatibility class only
}

// The two files fail at different steps: the first cannot be opened, while the second opens but
// has no clap_entry symbol. The first path is already absolute, so it appears unchanged in the
// message.
TEST(LoadByPath, ReportsWhatFailed) {
  auto missing = ClapLibrary::load("/nonexistent/folder/plugin.clap");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot open /nonexistent/folder/plugin.clap"), std::string::npos);

  auto no_entry = ClapLibrary::load(LIBM_PATH);
  ASSERT_FALSE(no_entry.has_value());
  EXPECT_NE(no_entry.error().find("does not export clap_entry"), std::string::npos);
}

// ---- main-thread hook scope ----

struct HookScope : Loader {
  void SetUp() override {
    Loader::SetUp();
    // The VST3 ids get null here, unlike the plug-in factory, so the loader keeps the hook. The
    // lambda reads the fixture's hook through this.
    wrapper_test::script().answer = [this](std::string_view id) -> const void* {
      if (id == CLAP_PLUGIN_FACTORY_ID) return wrapper_test::scripted_plugin_factory();
      if (id == JELT_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID) return &hook.factory;
      return nullptr;
    };
  }
  // A new object for each test, whose constructor sets the counters back to zero.
  CountingHook hook;
};

// The second assign of the same library is ignored, so enter runs once. After assign(nullptr) the
// scope is empty, and the later release() has nothing to leave.
TEST_F(HookScope, AssignEntersOnceAndNullLeavesOnce) {
  auto library = open();
  wrapper::MainThreadHookScope scope;
  scope.assign(library.get());
  scope.assign(library.get());
  EXPECT_EQ(CountingHook::entered, 1);
  EXPECT_EQ(CountingHook::left, 0);
  scope.assign(nullptr);
  EXPECT_EQ(CountingHook::left, 1);
  EXPECT_EQ(scope.library(), nullptr);
  scope.release();
  EXPECT_EQ(CountingHook::left, 1);
}

TEST_F(HookScope, ReassigningLeavesTheOldLibraryBeforeEnteringTheNew) {
  auto first = open();
  auto second = open();
  std::vector<std::string> order;
  // The hook functions below cannot capture anything, so they reach the local list through this
  // static pointer.
  static std::vector<std::string>* log = nullptr;
  log = &order;
  jelt_plugin_main_thread_hook_factory first_hook{
      .enter = [](const jelt_plugin_main_thread_hook_factory*) noexcept { log->emplace_back("enter first"); },
      .leave = [](const jelt_plugin_main_thread_hook_factory*) noexcept { log->emplace_back("leave first"); }};
  jelt_plugin_main_thread_hook_factory second_hook{
      .enter = [](const jelt_plugin_main_thread_hook_factory*) noexcept { log->emplace_back("enter second"); },
      .leave = [](const jelt_plugin_main_thread_hook_factory*) noexcept { log->emplace_back("leave second"); }};
  // Each library gets its own hook in place of the scripted one, so the log can tell them apart.
  // The scope reads this member both on entering and on leaving.
  first->main_thread_hook = &first_hook;
  second->main_thread_hook = &second_hook;
  {
    wrapper::MainThreadHookScope scope;
    scope.assign(first.get());
    // Leaves the first library before entering the second. The end of the block then leaves the
    // second, which accounts for the last entry in the expected order.
    scope.assign(second.get());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"enter first", "leave first", "enter second", "leave second"}));
}

TEST_F(HookScope, ALibraryWithoutHookIsStoredButNothingIsCalled) {
  auto library = open();
  // Removes the hook after opening, so the scope meets a library that offers none.
  library->main_thread_hook = nullptr;
  wrapper::MainThreadHookScope scope;
  scope.assign(library.get());
  // The library is remembered without a hook, and release() still has to empty the scope.
  EXPECT_EQ(scope.library(), library.get());
  scope.release();
  EXPECT_EQ(scope.library(), nullptr);
  EXPECT_EQ(CountingHook::entered + CountingHook::left, 0);
}

// A member's destructor throws while its holder is being destroyed. The language still destroys
// the remaining members, so the scope leaves the hook before the exception reaches the test.
TEST_F(HookScope, LeavesWhileADestructionThrows) {
  auto library = open();
  struct ThrowsOnDestruction {
    // Destructors are noexcept by default, and throwing from one would end the program without
    // this mark.
    ~ThrowsOnDestruction() noexcept(false) { throw std::runtime_error("member failed"); }
  };
  struct Holder {
    // Members are destroyed in reverse order of declaration, so the scope has to be declared first
    // to be still alive when the other one throws.
    wrapper::MainThreadHookScope scope;  // destroyed after the member below
    ThrowsOnDestruction member;
  };
  EXPECT_THROW(
      {
        Holder holder;
        holder.scope.assign(library.get());
      },
      std::runtime_error);
  EXPECT_EQ(CountingHook::entered, 1);
  EXPECT_EQ(CountingHook::left, 1);
}

TEST_F(HookScope, EachAudioModuleHoldsTheHookForItsLifetime) {
  static const int ara = 0;
  // A copy of the current answer function: the new one passes on to it whatever id is not the ARA
  // factory's.
  auto answer = wrapper_test::script().answer;
  wrapper_test::script().answer = [answer](std::string_view id) -> const void* {
    return id == CLAP_ARA_FACTORY_ID ? &ara : answer(id);
  };
  auto library = open();
  wrapper::ClassFactory factory(*library);
  // One plug-in, the ARA class and the compatibility class make three, in that order.
  ASSERT_EQ(factory.countClasses(), 3);
  EXPECT_EQ(factory.getClassInfo(0)->category, wrapper::kAudioModuleClass);
  EXPECT_EQ(factory.getClassInfo(1)->category, wrapper::kAraMainFactoryClass);
  EXPECT_EQ(factory.getClassInfo(2)->category, wrapper::kPluginCompatibilityClass);

  auto first = factory.createInstance(0);
  auto second = factory.createInstance(0);
  EXPECT_EQ(CountingHook::entered, 2);
  // Neither of these two objects holds a hook scope, so the counts below stay at 2 entered and 0
  // left after both are destroyed.
  auto ara_object = factory.createInstance(1);
  auto compatibility = factory.createInstance(2);
  EXPECT_NE(dynamic_cast<wrapper::AraMainFactory*>(ara_object.get()), nullptr);
  EXPECT_NE(dynamic_cast<wrapper::PluginCompatibility*>(compatibility.get()), nullptr);
  ara_object.reset();
  compatibility.reset();
  EXPECT_EQ(CountingHook::entered, 2);
  EXPECT_EQ(CountingHook::left, 0);
  // Each audio module leaves the hook when it is destroyed, independently of the other one.
  first.reset();
  EXPECT_EQ(CountingHook::left, 1);
  second.reset();
  EXPECT_EQ(CountingHook::left, 2);
  // Index 3 is one past the last class, so there is nothing to create.
  EXPECT_EQ(factory.createInstance(3), nullptr);
}

// A failed init stops the loader before it asks for factories, so the plug-in list stays empty.
// The factory then offers only the compatibility class, and no hook is entered.
TEST_F(HookScope, ALibraryThatFailedToInitialiseCreatesNoAudioModule) {
  wrapper_test::script().init_result = false;
  auto failed = open();
  wrapper::ClassFactory factory(*failed);
  EXPECT_EQ(factory.countClasses(), 1);
  EXPECT_EQ(CountingHook::entered, 0);
}

}  // namespace
