// Loads the built plug-in library as a host would and checks its entry and
// factories.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clap_host/describe.hpp"
#include "clap_host/plugin_library.hpp"
#include "elf_symbols.hpp"
#include "test_support/log_folder.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

constexpr const char* kPluginPath = VANTREL_PLUGIN_PATH;

// The plug-in writes its log under JELT_LOG_DIR: keep it out of the user's folders.
const auto* const kLogFolder = test_support::add_log_folder("vantrel-entry-tests");

// The raw entry, opened without init, for tests that drive init themselves.
struct RawLibrary {
  // A failed dlopen leaves this null and entry() then answers null too, so tests assert on the
  // entry before using it. RTLD_NOW makes an unresolved symbol fail here and not in a later call.
  void* handle = dlopen(kPluginPath, RTLD_NOW | RTLD_LOCAL);
  // Gives back the one reference this object took. Tests must balance their own init calls with
  // deinit before this runs.
  ~RawLibrary() {
    if (handle) dlclose(handle);
  }
  const clap_plugin_entry* entry() const {
    return handle ? static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry")) : nullptr;
  }
};

// Loads the library afresh for each test and releases it afterwards. A failed assertion in SetUp
// makes GoogleTest skip the test body, so the bodies use `library` without checking it.
struct LoadedPlugin : ::testing::Test {
  void SetUp() override {
    auto loaded = clap_host_tool::PluginLibrary::load(kPluginPath);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    library = std::make_unique<clap_host_tool::PluginLibrary>(std::move(*loaded));
  }
  std::unique_ptr<clap_host_tool::PluginLibrary> library;
};

// The CLAP entry and the VST3 module's entry points: the two faces of the one
// library, and nothing else.
TEST(PluginLibraryFile, ExportsOnlyTheEntriesOfItsTwoFaces) {
  // Reads the file's symbol table, not the loaded library, so an extra export is seen even if
  // nobody looks it up.
  auto symbols = entry_integration::exported_symbols(kPluginPath);
  ASSERT_TRUE(symbols.has_value()) << symbols.error();
  std::map<std::string, bool> exported;  // name -> is data
  for (const auto& symbol : *symbols) exported[symbol.name] = symbol.is_data;
  // Comparing whole maps makes a missing name, an extra name and a wrong kind fail alike.
  // clap_entry is data because hosts look up a structure, while the VST3 names are functions.
  const std::map<std::string, bool> expected{
      {"clap_entry", true}, {"GetPluginFactory", false}, {"ModuleEntry", false}, {"ModuleExit", false}};
  EXPECT_EQ(exported, expected);
}

// What a host's process gains with the plug-in: the C and C++ runtimes (which
// every host has) and the stand-ins for the system libraries beside it; the
// plug-in carries everything else, zlib included. Sanitized builds also need
// their sanitizer runtimes.
bool allowed_to_need(const std::string& name) {
  static const std::set<std::string> allowed{"libc.so.6",
                                             "libm.so.6",
                                             "libstdc++.so.6",
                                             "libgcc_s.so.1",
                                             "ld-linux-x86-64.so.2",
                                             "libvantrel-win32.so",
                                             "libvantrel-webview2.so"};
  // The exact names come first; in sanitized builds the runtimes are matched by prefix, because
  // their names end in a version number.
  if (allowed.contains(name)) return true;
#ifdef VANTREL_SANITIZED
  return name.starts_with("libasan.so") || name.starts_with("libubsan.so");
#else
  return false;
#endif
}

TEST(PluginLibraryFile, NeedsOnlyTheRuntimesAndTheStandIns) {
  const std::filesystem::path plugin(kPluginPath);
  const auto needed = entry_integration::needed_libraries(plugin);
  ASSERT_TRUE(needed.has_value()) << needed.error();
  // Shows that the list was really read: an empty one would pass the loop below without checking
  // anything.
  EXPECT_TRUE(std::ranges::find(*needed, "libc.so.6") != needed->end());
  for (const std::string& name : *needed) {
    EXPECT_TRUE(allowed_to_need(name)) << plugin.filename().string() << " needs " << name;
    if (!name.starts_with("libvantrel-")) continue;
    // The stand-ins come into the host's process with the plug-in.
    const auto stand_in_needs = entry_integration::needed_libraries(plugin.parent_path() / name);
    ASSERT_TRUE(stand_in_needs.has_value()) << name << ": " << stand_in_needs.error();
    for (const std::string& indirect : *stand_in_needs)
      EXPECT_TRUE(allowed_to_need(indirect)) << name << " needs " << indirect;
  }
}

// A machine with only the C and C++ runtimes: the plug-in runs in a bare host
// whose library search finds nothing but links to those runtimes in a folder
// of its own and the libraries beside the plug-in (its RUNPATH).
TEST(PluginLibraryFile, LoadsAndProcessesWhereOnlyTheRuntimesAreFound) {
#ifdef VANTREL_SANITIZED
  GTEST_SKIP() << "AddressSanitizer cannot share a process with a loader audit module; the optimised build checks this";
#endif
  test_support::TempDir dir("vantrel-bare-machine");
  const std::filesystem::path runtimes = dir / "lib";
  std::filesystem::create_directories(runtimes);
  // The file names the loader will search for, so each link must carry exactly this name, whatever
  // the file behind it is called.
  const std::vector<std::string> names{"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"};
  for (const std::string& name : names) {
    // RTLD_NOLOAD gives a handle only if the library is already in this process. The links thus
    // lead to the very runtimes this test runs with, wherever the system keeps them.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << name << " is not in this process";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(library, RTLD_DI_LINKMAP, &map), 0);
    // The link map belongs to the loaded library, so its path is used before the handle is given
    // back.
    std::filesystem::create_symlink(map->l_name, runtimes / name);
    // Drops just the reference gained above; the runtime stays loaded because this process itself
    // depends on it.
    dlclose(library);
  }
  const std::string plugin_folder = std::filesystem::path(kPluginPath).parent_path().string();
  // The environment starts empty, so no search path of the caller leaks in. LD_LIBRARY_PATH alone
  // would not be enough: it is searched ahead of the loader's cache and default folders but does
  // not replace them. That is why the audit module is loaded too and given the two permitted
  // folders. The home and log folders point into the temporary folder, which keeps the run's files
  // out of the user's own.
  const auto run = test_support::run_program(
      {BARE_HOST_PATH, kPluginPath, "libcurl.so.4"},
      {.environment = {"LD_LIBRARY_PATH=" + runtimes.string(), "LD_AUDIT=" SEARCH_GUARD_PATH,
                       "VANTREL_SEARCH_GUARD_DIRS=" + runtimes.string() + ":" + plugin_folder,
                       "HOME=" + dir.path().string(), "JELT_LOG_DIR=" + (dir / "logs").string()},
       .clear_environment = true});
  const std::string& output = run.output;
  // A failed step in the bare host exits non-zero and names itself, so the output is attached to
  // the failure.
  ASSERT_TRUE(run.exited_with(0)) << output;
  EXPECT_NE(output.find("processed\n"), std::string::npos) << output;
  // The control for the whole test: if this library could be found, the restricted search would
  // not be in force and the folder checks below would prove little.
  EXPECT_NE(output.find("libcurl.so.4: not findable\n"), std::string::npos) << "the search is not emptied\n" << output;
  std::size_t loaded = 0;
  for (std::size_t at = output.find("loaded: "); at != std::string::npos; at = output.find("loaded: ", at + 1)) {
    // The prefix is 8 characters long. For "loaded: /a/b.so" the newline is at 15, so 15 - 0 - 8
    // takes the 7 characters of the path. The loader reports a library under the path it was found
    // by, so a runtime shows the link's folder and not that of its target.
    const std::string path = output.substr(at + 8, output.find('\n', at) - at - 8);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // The loader itself and the kernel's vDSO (named without a folder) are no search results.
    EXPECT_TRUE(folder == runtimes.string() || folder == plugin_folder || folder.empty() ||
                path.find("/ld-linux") != std::string::npos)
        << path;
    ++loaded;
  }
  // Without a lower bound, output with no "loaded:" line would skip the loop and pass.
  EXPECT_GE(loaded, 4u) << output;
}

// Reads the version without calling init, as a host does to decide whether it can use the library
// at all.
TEST(PluginEntry, DeclaresInterfaceVersion122) {
  RawLibrary raw;
  const clap_plugin_entry* entry = raw.entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->clap_version.major, 1u);
  EXPECT_EQ(entry->clap_version.minor, 2u);
  EXPECT_EQ(entry->clap_version.revision, 2u);
}

// Follows the count of open inits through 0, 1, 2, 1, 0, then 1 and 0 again. The unmatched deinit
// comes first on purpose: had it taken the count to -1, two inits would reach only 1, and the next
// deinit would close the entry while the test still expects a factory.
TEST(PluginEntry, NestedInitAndDeinitBalance) {
  RawLibrary raw;
  const clap_plugin_entry* entry = raw.entry();
  ASSERT_NE(entry, nullptr);
  entry->deinit();  // without init: nothing happens
  EXPECT_TRUE(entry->init(kPluginPath));
  EXPECT_TRUE(entry->init(kPluginPath));
  EXPECT_NE(entry->get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
  entry->deinit();
  EXPECT_NE(entry->get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);  // still one init open
  entry->deinit();
  EXPECT_TRUE(entry->init(nullptr));  // a null path is accepted
  entry->deinit();
}

// The byte C3 opens a two-byte UTF-8 sequence and needs a follower from 80 to BF, but 28 is a
// plain "(". The failed init gets no deinit, since only a successful one has to be balanced.
TEST(PluginEntry, InitWithAPathThatIsNotUtf8Fails) {
  RawLibrary raw;
  const clap_plugin_entry* entry = raw.entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->init("/plugins/\xC3\x28.clap"));
  EXPECT_TRUE(entry->init(kPluginPath));  // the count was left at zero
  entry->deinit();
}

// Keeps a factory pointer across deinit and dlclose, then opens the library again. Equal addresses
// show that the factory did not move, and the call through the old pointer shows that it still
// works.
TEST(PluginEntry, ReloadingKeepsEveryPointerAHostWasGiven) {
  const void* first = nullptr;
  {
    RawLibrary raw;
    ASSERT_NE(raw.entry(), nullptr);
    ASSERT_TRUE(raw.entry()->init(kPluginPath));
    first = raw.entry()->get_factory(CLAP_PLUGIN_FACTORY_ID);
    // Closes the only init of this round before the scope's end calls dlclose, so the library is
    // given up completely as far as this host is concerned.
    raw.entry()->deinit();
  }
  RawLibrary again;
  ASSERT_NE(again.entry(), nullptr);
  ASSERT_TRUE(again.entry()->init(kPluginPath));
  EXPECT_EQ(again.entry()->get_factory(CLAP_PLUGIN_FACTORY_ID), first);
  // Uses the pointer from the first round on purpose, not the one just fetched.
  const auto* factory = static_cast<const clap_plugin_factory*>(first);
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  again.entry()->deinit();
}

// The ids are spelled out here instead of taken from the headers' constants, so a changed constant
// cannot change the test along with the library.
TEST_F(LoadedPlugin, AnswersExactlyTheFactoryIdsOfTheProduct) {
  struct Case {
    const char* id;
    bool answered;
  };
  // The last entries are near misses for an exact, whole-string match: a trailing space, other
  // case, a missing last letter and an empty id. The wrong version suffixes check that a factory
  // is not offered under an interface it does not implement.
  const Case cases[] = {
      {"clap.plugin-factory", true},
      {"clap.plugin-factory-info-as-vst3/0", true},
      {"clap.plugin-factory-info-as-auv2.draft0", true},
      {"clap.plugin-factory-info-as-aax/1", true},
      {"com.orlenby.jelt.plugin-main-thread-hook/0", true},
      {"com.orlenby.jelt.aax-sidechain/0", false},
      {"clap.plugin-factory-info-as-vst3/1", false},
      {"clap.plugin-factory-info-as-auv2-legacy/0", false},
      {"org.ara-audio.ara.factory/2", false},
      {"clap.preset-discovery-factory/2", false},
      {"clap.preset-discovery-factory/draft-2", false},
      {"clap.plugin-factory ", false},
      {"CLAP.PLUGIN-FACTORY", false},
      {"clap.plugin-factor", false},
      {"", false},
  };
  // The id is quoted in the message so that a trailing space or an empty id can be seen.
  for (const Case& c : cases) EXPECT_EQ(library->factory(c.id) != nullptr, c.answered) << '"' << c.id << '"';
  EXPECT_EQ(library->factory(nullptr), nullptr);
}

TEST_F(LoadedPlugin, DescribesTheProduct) {
  const auto* factory = library->factory_as<clap_plugin_factory>(CLAP_PLUGIN_FACTORY_ID);
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(factory->get_plugin_count(factory), 1u);
  // With one plug-in, index 1 is the first one out of range and must give null.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);
  EXPECT_STREQ(d->id, "com.orlenby.vantrel-pro");
  EXPECT_STREQ(d->name, "Vantrel Pro");
  EXPECT_STREQ(d->vendor, "Orlenby");
  EXPECT_STREQ(d->version, "1.0.2");
  EXPECT_STREQ(d->description, "Next-generation clipper with graph-based curve control and detailed metering");
  // Compares the 8 characters of the scheme only, so the rest of each address may change freely.
  EXPECT_EQ(std::strncmp(d->url, "https://", 8), 0);
  EXPECT_EQ(std::strncmp(d->manual_url, "https://", 8), 0);
  EXPECT_EQ(std::strncmp(d->support_url, "https://", 8), 0);
  const std::array<const char*, 7> features = {"audio-effect", "distortion", "limiter", "mastering",
                                               "mixing",       "mono",       "stereo"};
  // Order matters as well as content. The seven names fill indexes 0 to 6, and the null at index 7
  // ends the list, which is how a host finds its length.
  for (std::size_t i = 0; i < features.size(); ++i) EXPECT_STREQ(d->features[i], features[i]);
  EXPECT_EQ(d->features[features.size()], nullptr);
}

TEST_F(LoadedPlugin, CreatePluginRefusesBadRequests) {
  const auto* factory = library->factory_as<clap_plugin_factory>(CLAP_PLUGIN_FACTORY_ID);
  ASSERT_NE(factory, nullptr);
  // The callbacks stay null, so each of these requests has to be refused without calling back into
  // the host.
  clap_host host{};
  host.clap_version = kClapVersion;
  host.name = "integration test";
  EXPECT_EQ(factory->create_plugin(factory, nullptr, "com.orlenby.vantrel-pro"), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, &host, nullptr), nullptr);
  // The real id with one more character, which a comparison of the prefix alone would accept.
  EXPECT_EQ(factory->create_plugin(factory, &host, "com.orlenby.vantrel-pro2"), nullptr);
}

// Checks the details that wrappers for other plug-in formats read. Hosts store these identifiers
// in saved projects, so a changed value here would keep existing sessions from finding the
// plug-in.
TEST_F(LoadedPlugin, FormatInformation) {
  const auto* vst3 = library->factory_as<clap_plugin_factory_as_vst3>(CLAP_PLUGIN_FACTORY_INFO_VST3);
  ASSERT_NE(vst3, nullptr);
  EXPECT_STREQ(vst3->vendor, "Orlenby");
  EXPECT_EQ(vst3->email_contact, nullptr);
  const clap_plugin_info_as_vst3* vst3_info = vst3->get_vst3_info(vst3, 0);
  ASSERT_NE(vst3_info, nullptr);
  EXPECT_STREQ(vst3_info->features, "Fx|Dynamics");
  ASSERT_NE(vst3_info->componentId, nullptr);
  const std::array<std::uint8_t, 16> component_id = {0x5A, 0x1C, 0x8E, 0x43, 0x27, 0xB9, 0x4D, 0x6F,
                                                     0x91, 0x0A, 0xE3, 0x58, 0xC6, 0x72, 0x3D, 0xB4};
  // componentId points to an array of 16 bytes, hence the dereference. The bytes are compared in
  // stored order, the same order in which the describe test below expects them in hexadecimal.
  EXPECT_EQ(std::memcmp(*vst3_info->componentId, component_id.data(), 16), 0);
  // The largest 32-bit index: a range check that added one to it would wrap to 0 and let it
  // through.
  EXPECT_EQ(vst3->get_vst3_info(vst3, 4294967295u), nullptr);

  const auto* auv2 = library->factory_as<clap_plugin_factory_as_auv2>(CLAP_PLUGIN_FACTORY_INFO_AUV2);
  ASSERT_NE(auv2, nullptr);
  EXPECT_STREQ(auv2->manufacturer_code, "Orlb");
  EXPECT_STREQ(auv2->manufacturer_name, "Orlenby");
  clap_plugin_info_as_auv2 auv2_info;
  // Fills the structure with non-zero bytes first, so a terminator that the call fails to write
  // cannot be there by luck.
  std::memset(&auv2_info, 0x7F, sizeof auv2_info);
  ASSERT_TRUE(auv2->get_auv2_info(auv2, 0, &auv2_info));
  // Five bytes cover the four characters of the code and its terminating zero.
  EXPECT_EQ(std::memcmp(auv2_info.au_type, "aufx", 5), 0);
  EXPECT_EQ(std::memcmp(auv2_info.au_subt, "VtPr", 5), 0);
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 0, nullptr));

  const auto* aax = library->factory_as<clap_plugin_factory_as_aax>(CLAP_PLUGIN_FACTORY_INFO_AAX);
  ASSERT_NE(aax, nullptr);
  EXPECT_STREQ(aax->name, "Vantrel Pro");
  EXPECT_STREQ(aax->vendor, "Orlenby");
  // Version 1.0.2 packed a byte at a time from the top: 01, 00, 02, then 00. It has to change
  // together with the descriptor's version string.
  EXPECT_EQ(aax->packed_version, 0x01000200u);
  EXPECT_EQ(aax->reserved, nullptr);
  const clap_plugin_info_as_aax* aax_info = aax->get_aax_info(aax, 0);
  ASSERT_NE(aax_info, nullptr);
  EXPECT_EQ(aax_info->category, 66u);
  // The same codes as for AUv2, as big-endian characters: 4F 72 6C 62 is "Orlb", and 56 74 50 72
  // below is "VtPr".
  EXPECT_EQ(aax_info->manufacturer_id, 0x4F726C62u);
  EXPECT_EQ(aax_info->product_id, 0x56745072u);
  EXPECT_EQ(aax_info->extra_text, nullptr);
  EXPECT_EQ(aax_info->reserved0, 0u);
  EXPECT_EQ(aax_info->extra_marker, 0u);
  // Fatal on a mismatch, because the next two lines dereference configurations 0 and 1.
  ASSERT_EQ(aax_info->port_configuration_count(), 2u);
  EXPECT_STREQ(aax_info->port_configuration(0)->name, "Mono");
  EXPECT_STREQ(aax_info->port_configuration(1)->name, "Stereo");
  EXPECT_EQ(aax_info->port_configuration(2), nullptr);
}

TEST_F(LoadedPlugin, MainThreadHookPairsEnterAndLeave) {
  const auto* hook = library->factory_as<clap_plugin_main_thread_hook_factory>(CLAP_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID);
  ASSERT_NE(hook, nullptr);
  ASSERT_NE(hook->enter, nullptr);
  ASSERT_NE(hook->leave, nullptr);
  // The pair is called on one thread, enter before leave. There is no result to compare, so the
  // test passes when the calls return.
  hook->enter(hook);
  hook->leave(hook);
  // Has no matching leave, since an ignored enter opens nothing.
  hook->enter(nullptr);  // logged and ignored
}

// Runs the host tool as a separate program and checks its printed report, so loading, querying and
// formatting are tested together.
TEST(ClapHostProgram, PrintsTheDescriptor) {
  const auto run = test_support::run_program({CLAP_HOST_PATH, "describe", kPluginPath});
  const std::string& output = run.output;
  EXPECT_TRUE(run.exited_with(0)) << output;
  // Each expected text ends with its newline, so a longer value such as version 1.0.20 would not
  // match. The lines may come in any order, and other output around them is ignored.
  for (const char* line :
       {"  clap.plugin-factory: yes\n", "  com.orlenby.jelt.aax-sidechain/0: no\n", "  id: com.orlenby.vantrel-pro\n",
        "  version: 1.0.2\n", "  features: audio-effect distortion limiter mastering mixing mono stereo\n",
        "  plugin 0: component_id=5A1C8E4327B94D6F910AE358C6723DB4 subcategories=Fx|Dynamics\n",
        "  plugin 0: type=aufx subtype=VtPr\n",
        "    configuration 1: Stereo in=2ch/layout 1 out=2ch/layout 1 id=VPRS\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
}

}  // namespace
