/*
 * Checks how a host is recognised from three sources: the executable's path, the name the CLAP
 * host gives, and a bundle id that may arrive later. The first tests take the parts alone, namely
 * the host tables, slugs, version texts and wrapper suffixes; later ones cover
 * HostIdentity::detect and current(), which combine them. Tests that need a chosen executable or
 * system version hold a ScopedProcessFacts. It changes process-wide state, so it must stay alive
 * across the detect calls it serves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <string_view>

#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "jelt_quor_gui/host_identity/process_facts.hpp"

namespace jelt_quor_gui::host_identity {

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the printed type.
// These overloads therefore stay outside the unnamed namespace below; inside it they would not be
// found, and failures would show the generic form of the value.
void PrintTo(const HostVersion& version, std::ostream* os) { *os << version.text(); }
void PrintTo(HostKind kind, std::ostream* os) { *os << slug(kind); }
void PrintTo(PluginFormat format, std::ostream* os) { *os << format_name(format); }

namespace {

using V = HostVersion;
using K = HostKind;

// Names no known host, so a row that uses this folder has to be decided by its file name.
constexpr std::string_view kDefaultFolder = R"(C:\Program Files\Host)";

// One row of the table test. The rule number is not passed to the matcher; it labels failures and
// feeds the check that no rule was left out.
struct RuleCase {
  int rule;
  std::string_view folder;
  std::string_view file;
  std::string_view name;
  // Unknown where the rule fixes no version, even if the file name has a number: "Ableton Live 12
  // Suite.exe" expects plain "Ableton Live" without a version, while the row for 11 expects both
  // the number in the name and Major(11).
  HostVersion version;
  HostKind kind;
};

// One executable per rule, each chosen so that no earlier rule holds.
const RuleCase kRuleCases[] = {
    {1, kDefaultFolder, "Ableton Live 6.exe", "Ableton Live 6", V::Major(6), K::ableton_live},
    {2, kDefaultFolder, "Ableton Live 7.exe", "Ableton Live 7", V::Major(7), K::ableton_live},
    {3, kDefaultFolder, "ABLETON LIVE 8.EXE", "Ableton Live 8", V::Major(8), K::ableton_live},
    {4, kDefaultFolder, "Ableton Live 9 Suite.exe", "Ableton Live 9", V::Major(9), K::ableton_live},
    {5, kDefaultFolder, "Ableton Live 10 Suite.exe", "Ableton Live 10", V::Major(10), K::ableton_live},
    {6, kDefaultFolder, "Ableton Live 11 Suite.exe", "Ableton Live 11", V::Major(11), K::ableton_live},
    {7, kDefaultFolder, "Ableton Live 12 Suite.exe", "Ableton Live", V::Unknown(), K::ableton_live},
    {8, kDefaultFolder, "Adobe Audition.exe", "Adobe Audition", V::Unknown(), K::adobe_audition},
    {9, kDefaultFolder, "Adobe Premiere Pro.exe", "Adobe Premiere", V::Unknown(), K::adobe_premiere},
    {10, kDefaultFolder, "ProTools.exe", "ProTools", V::Unknown(), K::pro_tools},
    {11, R"(C:\Cakewalk\SONAR 8 Producer)", "SONARPDR.exe", "Cakewalk Sonar 8", V::Major(8), K::cakewalk_sonar},
    {12, R"(C:\Cakewalk\SONAR X3)", "SONARPDR.exe", "Cakewalk Sonar", V::Unknown(), K::cakewalk_sonar},
    {13, kDefaultFolder, "Cakewalk.exe", "Cakewalk by Bandlab", V::Unknown(), K::cakewalk_by_bandlab},
    {14, kDefaultFolder, "GarageBand.exe", "Apple GarageBand", V::Unknown(), K::apple_garage_band},
    {15, kDefaultFolder, "Logic Pro.exe", "Apple Logic", V::Unknown(), K::apple_logic},
    {16, kDefaultFolder, "MainStage.exe", "Apple MainStage", V::Unknown(), K::apple_mainstage},
    {17, kDefaultFolder, "Waveform 12.exe", "Tracktion Waveform", V::Unknown(), K::tracktion_waveform},
    {18, R"(C:\Tracktion 3)", "Tracktion.exe", "Tracktion 3", V::Major(3), K::tracktion},
    {19, R"(C:\Tracktion)", "Tracktion.exe", "Tracktion", V::Unknown(), K::tracktion},
    {20, kDefaultFolder, "reaper.exe", "Reaper", V::Unknown(), K::reaper},
    {21, kDefaultFolder, "Cubase4.exe", "Steinberg Cubase 4", V::Major(4), K::steinberg_cubase},
    {22, kDefaultFolder, "Cubase5.exe", "Steinberg Cubase 5", V::Major(5), K::steinberg_cubase},
    {23, kDefaultFolder, "Cubase6.exe", "Steinberg Cubase 6", V::Major(6), K::steinberg_cubase},
    {24, kDefaultFolder, "Cubase7.exe", "Steinberg Cubase 7", V::Major(7), K::steinberg_cubase},
    {25, kDefaultFolder, "Cubase8.5.exe", "Steinberg Cubase 8.5", V::MajorMinor(8, 5), K::steinberg_cubase},
    {26, kDefaultFolder, "Cubase8.exe", "Steinberg Cubase 8", V::Major(8), K::steinberg_cubase},
    {27, kDefaultFolder, "Cubase9.5.exe", "Steinberg Cubase 9.5", V::MajorMinor(9, 5), K::steinberg_cubase},
    {28, R"(C:\Steinberg\Cubase 9.5)", "Cubase.exe", "Steinberg Cubase 9.5", V::MajorMinor(9, 5), K::steinberg_cubase},
    {29, R"(C:\Steinberg\Cubase 9)", "Cubase9.exe", "Steinberg Cubase 9", V::Major(9), K::steinberg_cubase},
    {30, R"(C:\Steinberg\Cubase 9)", "Cubase.exe", "Steinberg Cubase 9", V::Major(9), K::steinberg_cubase},
    {31, kDefaultFolder, "Cubase10.5.exe", "Steinberg Cubase 10.5", V::MajorMinor(10, 5), K::steinberg_cubase},
    {32, R"(C:\Steinberg\Cubase 10.5)", "Cubase.exe", "Steinberg Cubase 10.5", V::MajorMinor(10, 5),
     K::steinberg_cubase},
    {33, kDefaultFolder, "cubase10.exe", "Steinberg Cubase 10", V::Major(10), K::steinberg_cubase},
    {34, R"(C:\Steinberg\cubase 10)", "Cubase.exe", "Steinberg Cubase 10", V::Major(10), K::steinberg_cubase},
    {35, R"(C:\Program Files\Steinberg\Cubase 12)", "Cubase12.exe", "Steinberg Cubase", V::Unknown(),
     K::steinberg_cubase},
    {36, kDefaultFolder, "VSTBridgeApp.exe", "Steinberg Cubase 5 Bridged", V::Major(5), K::steinberg_cubase_bridged},
    {37, R"(C:\Steinberg\WaveLab 5)", "WaveLab.exe", "Steinberg Wavelab 5", V::Major(5), K::steinberg_wavelab},
    {38, R"(C:\Steinberg\WaveLab 6)", "WaveLab.exe", "Steinberg Wavelab 6", V::Major(6), K::steinberg_wavelab},
    {39, R"(C:\Steinberg\WaveLab 7)", "WaveLab.exe", "Steinberg Wavelab 7", V::Major(7), K::steinberg_wavelab},
    {40, R"(C:\Steinberg\WaveLab 8)", "WaveLab.exe", "Steinberg Wavelab 8", V::Major(8), K::steinberg_wavelab},
    {41, R"(C:\Steinberg\Nuendo 12)", "Nuendo12.exe", "Steinberg Nuendo", V::Unknown(), K::steinberg_nuendo},
    {42, R"(C:\Steinberg\WaveLab Pro 11)", "WaveLab Pro 11.exe", "Steinberg Wavelab", V::Unknown(),
     K::steinberg_wavelab},
    {43, kDefaultFolder, "VST3PluginTestHost.exe", "Steinberg TestHost", V::Unknown(), K::steinberg_test_host},
    {44, kDefaultFolder, "rm-host.exe", "Muse Receptor", V::Unknown(), K::muse_receptor},
    {45, kDefaultFolder, "Maschine 2.exe", "NI Maschine", V::Unknown(), K::ni_maschine},
    {46, kDefaultFolder, "FL64.exe", "FL Studio", V::Unknown(), K::fl_studio},
    {47, kDefaultFolder, "ILBridge.exe", "FL Studio", V::Unknown(), K::fl_studio},
    {48, R"(C:\PreSonus\Studio One 6)", "Studio One.exe", "Studio One", V::Unknown(), K::studio_one},
    {49, R"(C:\MOTU\Digital Performer)", "Digital Performer.exe", "DigitalPerformer", V::Unknown(),
     K::digital_performer},
    {50, kDefaultFolder, "VST_Scanner.exe", "VBVSTScanner", V::Unknown(), K::vb_vst_scanner},
    {51, R"(C:\Merging Technologies\Pyramix)", "Pyramix.exe", "Pyramix", V::Unknown(), K::pyramix},
    {52, kDefaultFolder, "Sam.exe", "Magix Samplitude", V::Unknown(), K::magix_samplitude},
    {53, kDefaultFolder, "Sequoia.exe", "Magix Sequoia", V::Unknown(), K::magix_sequoia},
    {54, kDefaultFolder, "Reason.exe", "Reason", V::Unknown(), K::reason},
    {55, kDefaultFolder, "renoise.exe", "Renoise", V::Unknown(), K::renoise},
    {56, kDefaultFolder, "Resolve.exe", "DaVinci Resolve", V::Unknown(), K::davinci_resolve},
    {57, R"(C:\Bitwig Studio)", "Bitwig Studio.exe", "Bitwig Studio", V::Unknown(), K::bitwig_studio},
    {58, kDefaultFolder, "SADiE6.exe", "SADiE", V::Unknown(), K::sadie},
    {59, kDefaultFolder, "pluginval.exe", "pluginval", V::Unknown(), K::pluginval},
    {60, kDefaultFolder, "AudioPluginHost.exe", "JUCE AudioPluginHost", V::Unknown(), K::juce_audio_plugin_host},
    {61, kDefaultFolder, "Vienna Ensemble Pro.exe", "Vienna Ensemble Pro", V::Unknown(), K::vienna_ensemble_pro},
};

// Builds the full path with a backslash, as the folders in the rule table are Windows ones. Some
// rules need the folder: "Cubase.exe" has no digits, so its version 9.5 can only come from "Cubase
// 9.5" in the path.
std::string join(std::string_view folder, std::string_view file) {
  return std::string(folder) + "\\" + std::string(file);
}

// Runs each row through the matcher with both the full path and the bare file name. Rows with
// capitals, such as "ABLETON LIVE 8.EXE", also show that case does not matter to the match.
TEST(HostTables, EveryRuleMatchesItsExecutable) {
  std::set<int> rules;
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << ": " << c.file);
    rules.insert(c.rule);
    const auto match = match_host_tables(join(c.folder, c.file), c.file);
    // Must be an ASSERT, because the lines after it dereference the match.
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->display_name, c.name);
    EXPECT_EQ(match->version, c.version);
    EXPECT_EQ(match->kind, c.kind);
  }
  // The set drops duplicates, so 61 distinct integers with 1 as the lowest and 61 as the highest
  // mean that each number from 1 to 61 has a row. A new rule needs its own row and new totals
  // here.
  EXPECT_EQ(rules.size(), 61u);
  EXPECT_EQ(*rules.begin(), 1);
  EXPECT_EQ(*rules.rbegin(), 61);
}

// The one-letter and two-letter inputs guard prefix comparisons against reading past the end of a
// short text. Where the path is just "x", only the file name can decide the result.
TEST(HostTables, NoRuleHoldsForOtherExecutablesAndShortTexts) {
  EXPECT_FALSE(match_host_tables(R"(C:\Windows\notepad.exe)", "notepad.exe"));
  EXPECT_FALSE(match_host_tables("", ""));
  EXPECT_FALSE(match_host_tables("f", "f"));           // shorter than "fl"
  EXPECT_FALSE(match_host_tables("sa", "sa"));         // shorter than "sam"
  EXPECT_FALSE(match_host_tables("x", "my sam.exe"));  // "sam" only as a prefix
  EXPECT_TRUE(match_host_tables("x", "Flux.exe"));     // any name starting with fl
}

// Pins the slug texts and the number of kinds, so renaming, adding or removing a kind has to be
// reflected here. The loop casts 0 to 41 to HostKind and so relies on values that run without gaps
// from zero.
TEST(HostKinds, SlugsAreFixedAndDistinct) {
  std::set<std::string_view> slugs;
  for (std::size_t i = 0; i < kHostKindCount; ++i) {
    const auto s = slug(static_cast<HostKind>(i));
    // Only lowercase letters and hyphens may appear; digits, spaces and underscores fail.
    EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos) << s;
    slugs.insert(s);
  }
  EXPECT_EQ(kHostKindCount, 42u);
  // Two kinds sharing a slug would collapse into one set entry and leave fewer than 42.
  EXPECT_EQ(slugs.size(), 42u);
  EXPECT_EQ(slug(K::ableton_live), "ableton-live");
  EXPECT_EQ(slug(K::juce_audio_plugin_host), "juce-audio-plugin-host");
  EXPECT_EQ(slug(K::luna), "luna");
  EXPECT_EQ(slug(K::steinberg_cubase), "steinberg-cubase");
  EXPECT_EQ(slug(K::steinberg_cubase_bridged), "steinberg-cubase-bridged");
  EXPECT_EQ(slug(K::waveburner), "waveburner");
  EXPECT_EQ(slug(K::unknown), "unknown");
  // The last index, 42 - 1, which keeps unknown inside the range the loop covers.
  EXPECT_EQ(static_cast<int>(K::unknown), 41);
}

// Pins the texts and the numeric value of the unknown format. A version built from a major number
// alone prints no dot, so Major(11) is "11".
TEST(HostKinds, FormatAndVersionTexts) {
  EXPECT_EQ(format_name(PluginFormat::vst3), "vst3");
  EXPECT_EQ(format_name(PluginFormat::au), "au");
  EXPECT_EQ(format_name(PluginFormat::aax), "aax");
  EXPECT_EQ(format_name(PluginFormat::unknown), "unknown");
  EXPECT_EQ(static_cast<int>(PluginFormat::unknown), 3);
  EXPECT_EQ(V::Unknown().text(), "unknown");
  EXPECT_EQ(V::Major(11).text(), "11");
  EXPECT_EQ(V::MajorMinor(8, 5).text(), "8.5");
  // A minor version of zero is still printed, which sets MajorMinor(65535, 0) apart from
  // Major(65535), and the largest 16-bit number must come through whole.
  EXPECT_EQ(V::MajorMinor(65535, 0).text(), "65535.0");
}

// The marker may stand anywhere in the name and in any case. "clap-as-au" is enough for AU, with
// or without the "v2" after it, while the bare "clap-as-" names no format.
TEST(WrapperFormat, DetectedFromTheSuffixInAnyCase) {
  const std::pair<std::string_view, PluginFormat> cases[] = {
      {"Cubase (CLAP-as-VST3)", PluginFormat::vst3},
      {"Some Host (clap-as-vst3)", PluginFormat::vst3},
      {"Logic Pro 11 (CLAP-as-AUv2)", PluginFormat::au},
      {"x CLAP-AS-AU", PluginFormat::au},
      {"Pro Tools (CLAP-as-AAX)", PluginFormat::aax},
      {"clap-as-au clap-as-vst3", PluginFormat::vst3},  // VST3 is looked for first
      {"Bitwig Studio", PluginFormat::unknown},
      {"clap-as-", PluginFormat::unknown},
      {"", PluginFormat::unknown},
  };
  for (const auto& [name, format] : cases) EXPECT_EQ(detect_wrapper_format(name), format) << name;
}

// One run of HostIdentity::detect: the executable and host name that go in, then the format, host
// entry and process name that must come out.
struct DetectCase {
  std::string_view label;
  std::optional<std::string_view> executable;  // nothing: unreadable
  // Nothing means that detect gets no host name at all. An empty string is a separate case with
  // its own row, and there too the executable decides.
  std::optional<std::string_view> clap_host_name;
  PluginFormat format;
  // Unlike in the rule table, the name and the version may come from different sources, so
  // "Steinberg Cubase" can stand next to version 10.5.
  std::string_view name;
  HostVersion version;
  HostKind kind;
  // The last part of the path, split at either kind of slash. It is empty when the executable is
  // unreadable or the path ends in a separator, as "C:\" does.
  std::string_view process_name;
};

const DetectCase kDetectCases[] = {
    {"no host name", R"(C:\Program Files\Steinberg\Cubase 12\Cubase12.exe)", std::nullopt, PluginFormat::unknown,
     "Steinberg Cubase", V::Unknown(), K::steinberg_cubase, "Cubase12.exe"},
    {"wrapped host keeps the executable's version of the same kind", R"(C:\Steinberg\Cubase10.5.exe)",
     "Cubase VST3 Host (CLAP-as-VST3)", PluginFormat::vst3, "Steinberg Cubase", V::MajorMinor(10, 5),
     K::steinberg_cubase, "Cubase10.5.exe"},
    {"name wins over executable of another kind", R"(C:\Hosts\Ableton Live 11 Suite.exe)", "Cubase (CLAP-as-VST3)",
     PluginFormat::vst3, "Steinberg Cubase", V::Unknown(), K::steinberg_cubase, "Ableton Live 11 Suite.exe"},
    {"version from the name", R"(C:\Hosts\host.exe)", "Ableton Live 11 (CLAP-as-AAX)", PluginFormat::aax,
     "Ableton Live 11", V::Major(11), K::ableton_live, "host.exe"},
    {"suffix in other case", R"(C:\REAPER\reaper.exe)", "Bitwig Studio (clap-as-vst3)", PluginFormat::vst3, "Reaper",
     V::Unknown(), K::reaper, "reaper.exe"},
    {"name without its format's suffix", R"(C:\REAPER\reaper.exe)", "Bitwig Studio (CLAP-as-AUv2) x", PluginFormat::au,
     "Reaper", V::Unknown(), K::reaper, "reaper.exe"},
    {"name shorter than the suffix", R"(C:\REAPER\reaper.exe)", "(CLAP-as-AAX)", PluginFormat::aax, "Reaper",
     V::Unknown(), K::reaper, "reaper.exe"},
    {"plain CLAP name", "/opt/bitwig/bitwig", "Bitwig Studio", PluginFormat::unknown, "Bitwig Studio", V::Unknown(),
     K::bitwig_studio, "bitwig"},
    {"name matching nothing", "/usr/bin/reaper", "My Host", PluginFormat::unknown, "Reaper", V::Unknown(), K::reaper,
     "reaper"},
    {"empty name", "/usr/bin/reaper", "", PluginFormat::unknown, "Reaper", V::Unknown(), K::reaper, "reaper"},
    {"Logic name with a letter", R"(C:\x\host.exe)", "Logic Pro X (CLAP-as-AUv2)", PluginFormat::au, "Unknown",
     V::Unknown(), K::unknown, "host.exe"},
    {"Logic name with a number", R"(C:\x\host.exe)", "Logic Pro 11 (CLAP-as-AUv2)", PluginFormat::au, "Apple Logic",
     V::Unknown(), K::apple_logic, "host.exe"},
    {"Logic name alone", R"(C:\x\host.exe)", "LOGIC PRO (CLAP-as-AUv2)", PluginFormat::au, "Apple Logic", V::Unknown(),
     K::apple_logic, "host.exe"},
    {"Logic name other words", R"(C:\x\host.exe)", "Logic (CLAP-as-AUv2)", PluginFormat::au, "Unknown", V::Unknown(),
     K::unknown, "host.exe"},
    {"GarageBand name", R"(C:\x\host.exe)", "GarageBand 10 (CLAP-as-AUv2)", PluginFormat::au, "Apple GarageBand",
     V::Unknown(), K::apple_garage_band, "host.exe"},
    {"GarageBand name run together", R"(C:\x\host.exe)", "GarageBand10 (CLAP-as-AUv2)", PluginFormat::au, "Unknown",
     V::Unknown(), K::unknown, "host.exe"},
    {"validation host ignores the name", R"(C:\tools\pluginval.exe)", "Bitwig Studio", PluginFormat::unknown,
     "pluginval", V::Unknown(), K::pluginval, "pluginval.exe"},
    {"validator process ignores the name", "/home/u/.cargo/bin/clap-validator", "Bitwig Studio (CLAP-as-VST3)",
     PluginFormat::vst3, "Unknown", V::Unknown(), K::unknown, "clap-validator"},
    {"unreadable executable", std::nullopt, std::nullopt, PluginFormat::unknown, "Unknown", V::Unknown(), K::unknown,
     ""},
    {"unreadable executable, named host", std::nullopt, "Studio One", PluginFormat::unknown, "Studio One", V::Unknown(),
     K::studio_one, ""},
    {"path without a file name", R"(C:\)", std::nullopt, PluginFormat::unknown, "Unknown", V::Unknown(), K::unknown,
     ""},
    {"invalid bytes replaced", "/opt/\xFFReaper\xFE", std::nullopt, PluginFormat::unknown, "Reaper", V::Unknown(),
     K::reaper, "\xEF\xBF\xBDReaper\xEF\xBF\xBD"},
};

TEST(HostIdentityDetect, CombinesExecutableAndHostName) {
  for (const auto& c : kDetectCases) {
    SCOPED_TRACE(c.label);
    // Made anew for each row: the constructor installs the row's executable and clears the cached
    // version, and the destructor restores the earlier facts before the next row. The first
    // function captures the row by reference, which holds because the guard ends within the same
    // iteration.
    ScopedProcessFacts facts({
        [&] { return c.executable ? std::optional<std::string>(*c.executable) : std::nullopt; },
        [] { return std::optional<std::string>("10.0.22631"); },
    });
    const auto detection = HostIdentity::detect(c.clap_host_name);
    const auto& identity = detection.identity;
    EXPECT_EQ(identity.format, c.format);
    EXPECT_EQ(identity.host.name, c.name);
    EXPECT_EQ(identity.host.version, c.version);
    EXPECT_EQ(identity.host.kind, c.kind);
    EXPECT_EQ(identity.host.process_name, c.process_name);
    // Skips the unreadable row, which has no path to compare, and the row with invalid bytes,
    // where each bad byte of the process name is expected as the UTF-8 replacement character EF BF
    // BD.
    if (c.executable && c.executable->find('\xFF') == std::string_view::npos) {
      EXPECT_EQ(identity.host.process_path, *c.executable);
    }
    EXPECT_EQ(identity.os_version, "10.0.22631");
    EXPECT_EQ(identity.os, "windows");
    EXPECT_EQ(identity.arch, "x86_64");
    // The slot handed out beside the identity is the one the identity itself reads, and it starts
    // empty. That lets a bundle id be supplied after detection.
    EXPECT_EQ(detection.bundle_id_slot, identity.host_bundle_id);
    EXPECT_EQ(detection.bundle_id_slot->load(), std::nullopt);
  }
}

// An absent version is an answer like any other and must be cached. If the cache took an empty
// value to mean "not asked yet", the second detect would ask again and the count would be 2.
TEST(HostIdentityDetect, OsVersionIsAskedOnceEvenWhenAbsent) {
  std::atomic<int> calls = 0;
  // Clears the version cache on construction, so the first detect below has to call the counting
  // function even if an earlier test filled the cache.
  ScopedProcessFacts facts({
      [] { return std::optional<std::string>("/usr/bin/reaper"); },
      [&] {
        ++calls;
        return std::optional<std::string>();
      },
  });
  const auto first = HostIdentity::detect(std::nullopt);
  const auto later = HostIdentity::detect("Reaper");
  EXPECT_EQ(first.identity.os_version, std::nullopt);
  EXPECT_EQ(later.identity.os_version, std::nullopt);
  EXPECT_EQ(calls.load(), 1);
}

// Uses the real system functions with no override in place. Calling them through
// system_process_facts() goes past the version cache; the last check goes through detect and the
// shared facts instead.
TEST(HostIdentityDetect, RealProcessFacts) {
  const auto facts = system_process_facts();
  const auto path = facts.executable_path();
  ASSERT_TRUE(path.has_value());
  // The program's own file, after the system's folder separator.
  const std::string_view name = TEST_PROGRAM_FILE_NAME;
  // The path must be strictly longer than the name, or the index of the character before the name
  // would wrap below zero. For "/a/t" and "t" that index is 4 - 1 - 1 = 2, the second slash.
  ASSERT_GT(path->size(), name.size()) << *path;
  EXPECT_TRUE(path->ends_with(name)) << *path;
  // A separator right before the name shows that it is the whole file name and not just the end of
  // a longer one.
  EXPECT_NE(std::string_view("/\\").find((*path)[path->size() - name.size() - 1]), std::string_view::npos) << *path;
  const auto version = facts.os_version();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->find_first_not_of("0123456789."), std::string::npos) << *version;
  EXPECT_EQ(HostIdentity::detect(std::nullopt).identity.host.process_name, name);
}

// Either the kind or the process name is enough. "cargo-XTASK" counts although its kind is reaper,
// and in spite of its capitals. "validator" may stand anywhere in the name, but "valid.exe" falls
// short of it.
TEST(ValidationHost, ByKindOrProcessName) {
  const std::tuple<HostKind, std::string_view, bool> cases[] = {
      {K::apple_auval, "auvaltool", true},
      {K::pluginval, "pluginval.exe", true},
      {K::steinberg_test_host, "VST3PluginTestHost.exe", true},
      {K::vb_vst_scanner, "VST_Scanner.exe", true},
      {K::unknown, "my-validator-tool.exe", true},
      {K::unknown, "clap-validator", true},
      {K::reaper, "cargo-XTASK", true},
      {K::unknown, "AAXVal_x64.exe", true},
      {K::unknown, "run-aaxval_x64.exe", false},  // must start with it
      {K::unknown, "valid.exe", false},
      {K::steinberg_cubase, "Cubase12.exe", false},
      {K::unknown, "", false},
  };
  for (const auto& [kind, process_name, expected] : cases) {
    HostIdentity identity;
    // The host name and path are filled with values that say nothing, which leaves only the
    // process name and the kind to decide.
    identity.host = {"x", std::string(process_name), "", V::Unknown(), kind};
    EXPECT_EQ(identity.is_validation_host(), expected) << slug(kind) << " " << process_name;
  }
}

// Sets just the format and the host. The bundle id slot comes from the default-constructed
// identity, and the test below stores straight into it.
HostIdentity identity_with(PluginFormat format, HostEntry host) {
  HostIdentity identity;
  identity.format = format;
  identity.host = std::move(host);
  return identity;
}

// A stored bundle id changes what current() returns only for AU, only for a known id in its exact
// case, and not for a validation host. For Reaper 7 with "com.apple.logic.pro" the name and kind
// become Apple Logic and the version becomes unknown, since 7 belonged to the other host. The
// process name and path stay as detected.
TEST(HostIdentityCurrent, AuHostsAreResolvedAgainFromALateBundleId) {
  // Both entries carry a known version, so a row can show whether it was kept or dropped.
  const HostEntry logic_entry{"Apple Logic", "Logic.exe", "/x/Logic.exe", V::Major(10), K::apple_logic};
  const HostEntry other_entry{"Reaper", "reaper.exe", "/x/reaper.exe", V::Major(7), K::reaper};

  struct Case {
    std::string_view label;
    PluginFormat format;
    HostEntry host;
    // Nothing means that the slot is left untouched, in which case current() must return the
    // detected host.
    std::optional<std::string> bundle_id;
    HostEntry expected;
  };
  const Case cases[] = {
      {"nothing stored", PluginFormat::au, other_entry, std::nullopt, other_entry},
      {"same kind keeps version", PluginFormat::au, logic_entry, "com.apple.logic.pro", logic_entry},
      {"other kind loses version",
       PluginFormat::au,
       other_entry,
       "com.apple.logic.pro",
       {"Apple Logic", "reaper.exe", "/x/reaper.exe", V::Unknown(), K::apple_logic}},
      {"MainStage",
       PluginFormat::au,
       other_entry,
       "com.apple.mainstage",
       {"Apple MainStage", "reaper.exe", "/x/reaper.exe", V::Unknown(), K::apple_mainstage}},
      {"GarageBand",
       PluginFormat::au,
       logic_entry,
       "com.apple.garageband",
       {"Apple GarageBand", "Logic.exe", "/x/Logic.exe", V::Unknown(), K::apple_garage_band}},
      {"compared case-sensitively", PluginFormat::au, other_entry, "com.apple.Logic.pro", other_entry},
      {"unknown bundle", PluginFormat::au, other_entry, "com.example.host", other_entry},
      {"not AU", PluginFormat::vst3, other_entry, "com.apple.logic.pro", other_entry},
      {"validation host",
       PluginFormat::au,
       {"pluginval", "pluginval", "", V::Unknown(), K::pluginval},
       "com.apple.logic.pro",
       {"pluginval", "pluginval", "", V::Unknown(), K::pluginval}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto identity = identity_with(c.format, c.host);
    // Cloned before the store, so the id can reach the copy only through a shared slot; a clone
    // that copied the slot's content would still see it empty.
    const auto copy = identity.clone();  // shares the slot
    if (c.bundle_id) identity.host_bundle_id->store(*c.bundle_id);
    EXPECT_EQ(copy.current(), c.expected);
    EXPECT_EQ(identity.host, c.host);  // the detected entry never changes
  }
}

// Follows the whole path from detect to a late bundle id: one store through the slot that detect
// returned has to show in the identity and in a clone made earlier.
TEST(HostIdentityCurrent, DetectedSlotReachesEveryCopy) {
  // The executable matches no host rule, so the kind can come only from the host name. The empty
  // second function leaves the system version query as it was.
  ScopedProcessFacts facts({[] { return std::optional<std::string>(R"(C:\x\host.exe)"); }, {}});
  auto detection = HostIdentity::detect("Logic Pro (CLAP-as-AUv2)");
  const auto copy = detection.identity.clone();
  // With the slot still empty, current() gives the host that was detected from the name.
  EXPECT_EQ(copy.current().kind, K::apple_logic);
  detection.bundle_id_slot->store("com.apple.mainstage");
  // The stored id names another kind than the detected Apple Logic, so a stale copy would be
  // noticed here.
  EXPECT_EQ(copy.current().name, "Apple MainStage");
  EXPECT_EQ(detection.identity.current().kind, K::apple_mainstage);
}

}  // namespace
}  // namespace jelt_quor_gui::host_identity
