// clap_host reading the headers other tools write: files and streams made
// at test time with sox and ffmpeg, or with a header written by hand as a
// recorder writes it into a pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_process.hpp"
#include "test_support/temp_dir.hpp"

// Named: the test program is built as one unit with the host's other tests.
namespace clap_host_headers_test {
namespace {

namespace fs = std::filesystem;

struct ShellRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the most any process of the command held
};

// Runs `command` with /bin/sh in `dir`, with the environment the host's
// tests give it and $CLAP_HOST and $PLUGIN naming the built host and plug-in.
ShellRun run_shell(const fs::path& dir, const std::string& command) {
  auto env_text = clap_host_test::host_environment(dir);
  env_text.push_back(std::string("CLAP_HOST=") + CLAP_HOST_PATH);
  env_text.push_back(std::string("PLUGIN=") + VANTREL_PLUGIN_PATH);
  auto envp = clap_host_test::pointers(env_text);
  std::vector<std::string> argv_text = {"/bin/sh", "-c", command};
  auto argv = clap_host_test::pointers(argv_text);
  const fs::path out_path = dir / "stdout.txt", err_path = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const clap_host_test::DefaultSignals signals(std::vector<int>{});
  ShellRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.max_rss_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = test_support::read_text(out_path);
  run.err = test_support::read_text(err_path);
  return run;
}

void put(std::string& bytes, std::size_t at, std::uint64_t v, int size, bool big_endian) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(v >> (8 * (big_endian ? size - 1 - i : i)));
}
std::string le(std::uint64_t v, int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  put(bytes, 0, v, size, false);
  return bytes;
}
std::string be(std::uint64_t v, int size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  put(bytes, 0, v, size, true);
  return bytes;
}

constexpr std::uint32_t kFrames = 44100;
constexpr std::uint64_t kLargeChunk = 2 << 20;  // more than the host keeps of a stream's start

// Files and streams as sox, ffmpeg and a recorder write them, read to their
// last frame. Through a pipe: chunks before the audio larger than what the
// host keeps of a stream's start (a 70 MiB JUNK chunk, made on the fly, in
// bounded memory), CAF "to the end", headers whose placeholders are no
// length (24-bit frames included), and streams cut short of the length
// their header states (FLAC, CAF) or of their last page (Ogg), which are
// told. The same placeholders saved to files; an Ogg file without its last
// page is refused.
TEST(ClapHostCliHeaders, StreamsAndSavedStreamsOfOtherToolsAreReadToTheirLastFrame) {
  test_support::TempDir dir_{"clap-host-headers"};
  const fs::path dir = dir_.path();
  const char* const makes[] = {
      "sox -n -r 44100 -c 2 -b 16 src.wav synth 1 sine 440 sine 660 vol 0.5",
      "sox src.wav -t raw src.pcm",
      "sox src.wav plain.aiff",
      "sox src.wav -t aifc plain.aifc",
      "sox src.wav -b 24 s24.wav",
      "ffmpeg -v error -i src.wav plain.w64",
      "ffmpeg -v error -i src.wav plain.caf",
      "ffmpeg -v error -i src.wav plain.flac",
      "ffmpeg -v error -i src.wav -f wav -rf64 always - | cat > rf64-piped.wav",
      "ffmpeg -v error -i src.wav -f w64 - | cat > piped.w64",
      "ffmpeg -v error -i src.wav -f caf - | cat > piped.caf",
      "sox src.wav -t raw - | sox -t raw -r 44100 -c 2 -e signed -b 16 - -b 24 -t aiff - | cat > s24-streamed.aiff",
      "head -c 20000 plain.flac > cut.flac",
      "head -c 100000 plain.caf > cut.caf",
      "sox -n -r 44100 -c 2 -b 16 noise.wav synth 3 sine 440 whitenoise vol 0.3",
      "sox noise.wav whole.ogg",
  };
  for (const char* make : makes) ASSERT_EQ(run_shell(dir, make).exit_code, 0) << make;

  // A chunk (`header`, then `body` zero bytes) put in at `at`, the
  // container's size (`container_bytes` wide at `container_at`; 0: none)
  // grown by as much.
  const auto with_chunk = [&](const char* from, const char* to, std::size_t at, const std::string& header,
                              std::uint64_t body, std::size_t container_at, int container_bytes, bool big_endian) {
    std::string bytes = test_support::read_text(dir / from);
    ASSERT_GT(bytes.size(), at);
    std::uint64_t container = 0;
    for (int i = 0; i < container_bytes; ++i)
      container |= std::uint64_t{static_cast<unsigned char>(bytes[container_at + i])}
                   << (8 * (big_endian ? container_bytes - 1 - i : i));
    put(bytes, container_at, container + header.size() + body, container_bytes, big_endian);
    bytes.insert(at, header + std::string(body, '\0'));
    test_support::write_text(dir / to, bytes);
  };
  const std::string w64_junk("junk\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
  with_chunk("plain.aiff", "appl.aiff", 12, "APPL" + be(kLargeChunk, 4), kLargeChunk, 4, 4, true);
  with_chunk("plain.aifc", "appl.aifc", 12, "APPL" + be(kLargeChunk, 4), kLargeChunk, 4, 4, true);
  with_chunk("plain.w64", "junk.w64", 40, w64_junk + le(24 + kLargeChunk, 8), kLargeChunk, 16, 8, false);
  // After the desc chunk, which comes first.
  with_chunk("plain.caf", "free.caf", 8 + 12 + 32, "free" + be(kLargeChunk, 8), kLargeChunk, 0, 0, true);
  // A recorder's 24-bit stereo WAVE header written into a pipe: 0x7FFFFF00
  // data bytes, no whole number of 6-byte frames.
  std::string s24 = test_support::read_text(dir / "s24.wav");
  const std::size_t data_at = s24.find("data");
  ASSERT_NE(data_at, std::string::npos);
  put(s24, 4, 0x7FFFFF00u + data_at, 4, false);
  put(s24, data_at + 4, 0x7FFFFF00u, 4, false);
  test_support::write_text(dir / "recorded-24.wav", s24);
  // Its 2 GiB cap, no whole number of frames either.
  put(s24, 4, 0x80000000u + data_at, 4, false);
  put(s24, data_at + 4, 0x80000000u, 4, false);
  test_support::write_text(dir / "capped-24.wav", s24);
  // Ogg cut where its last page starts: no length is stated ahead, and the
  // reader takes what is left for whole.
  const std::string ogg = test_support::read_text(dir / "whole.ogg");
  const std::size_t last_page = ogg.rfind("OggS");
  ASSERT_NE(last_page, std::string::npos);
  ASSERT_GT(last_page, 0u);
  test_support::write_text(dir / "cut.ogg", ogg.substr(0, ogg.rfind("OggS", last_page - 1)));
  // A WAVE header whose JUNK chunk of 70 MiB comes before the audio, which
  // follows it on the fly.
  constexpr std::uint64_t kJunk = 70 << 20;
  const std::string pcm_fmt("fmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0", 24);
  test_support::write_text(dir / "junk-head.bin", "RIFF" + le(4 + 24 + 8 + kJunk + 8 + kFrames * 4, 4) + "WAVE" +
                                                      pcm_fmt + "JUNK" + le(kJunk, 4));
  const std::string junk_tail = "data" + le(kFrames * 4, 4);
  test_support::write_text(dir / "junk-tail.bin", junk_tail);

  // What ffmpeg decodes (it reads none of its own RF64 and Wave64 written
  // into a pipe: those hold what sox made).
  const auto decoded = [&](const char* file) -> std::uint64_t {
    const ShellRun pcm = run_shell(dir, fmt::format("ffmpeg -v error -i {} -f s16le -ac 2 -", file));
    return pcm.exit_code == 0 ? pcm.out.size() / 4 : 0;
  };
  const std::string render = R"("$CLAP_HOST" render "$PLUGIN" --output out.wav --input)";
  const auto piped = [&](const std::string& producer) { return producer + " | " + render + " -"; };
  const auto told = [](std::uint64_t announced) {
    return fmt::format("where its header announced {} ({:.3f} s); all of them were read", announced,
                       static_cast<double>(announced) / 44100.0);
  };
  struct Case {
    const char* what;
    std::string command;
    std::uint64_t frames;
    std::string warning;     // on standard error; "": none
    std::string error = "";  // why it is refused; "": it is not
  };
  const std::vector<Case> cases = {
      {"WAVE with a JUNK chunk of 70 MiB before its audio, through a pipe",
       piped("{ cat junk-head.bin; head -c " + std::to_string(kJunk) + " /dev/zero; cat junk-tail.bin src.pcm; }"),
       kFrames, ""},
      {"AIFF with a chunk of 2 MiB before COMM, through a pipe", piped("cat appl.aiff"), decoded("appl.aiff"), ""},
      {"AIFF-C with a chunk of 2 MiB before COMM, through a pipe", piped("cat appl.aifc"), decoded("appl.aifc"), ""},
      {"Wave64 with a chunk of 2 MiB before fmt, through a pipe", piped("cat junk.w64"), decoded("junk.w64"), ""},
      {"CAF with a chunk of 2 MiB before its audio, through a pipe", piped("cat free.caf"), decoded("free.caf"), ""},
      {"ffmpeg's CAF written into a pipe, through a pipe", piped("cat piped.caf"), decoded("piped.caf"), ""},
      {"ffmpeg's Wave64 written into a pipe, through a pipe", piped("cat piped.w64"), kFrames, ""},
      {"sox's 24-bit streamed AIFF, through a pipe", piped("cat s24-streamed.aiff"), decoded("s24-streamed.aiff"), ""},
      {"a recorder's 24-bit header of unknown length, through a pipe", piped("cat recorded-24.wav"),
       decoded("recorded-24.wav"), ""},
      {"a recorder's 24-bit header capped at 2 GiB, through a pipe", piped("cat capped-24.wav"),
       decoded("capped-24.wav"), ""},
      {"FLAC cut short of its STREAMINFO count, through a pipe", piped("cat cut.flac"), decoded("cut.flac"),
       told(kFrames)},
      {"CAF cut short of its data size, through a pipe", piped("cat cut.caf"), decoded("cut.caf"), told(kFrames)},
      {"Ogg cut short of its last page, through a pipe", piped("cat cut.ogg"), decoded("cut.ogg"),
       "without the last page its format requires; all of them were read"},
      {"Ogg cut short of its last page, saved", render + " cut.ogg", decoded("cut.ogg"), "",
       "cut.ogg ends early: it does not end as its format requires (its last page is missing)"},
      {"ffmpeg's RF64 written into a pipe, saved", render + " rf64-piped.wav", kFrames, ""},
      {"ffmpeg's Wave64 written into a pipe, saved", render + " piped.w64", kFrames, ""},
      {"ffmpeg's CAF written into a pipe, saved", render + " piped.caf", decoded("piped.caf"), ""},
      {"sox's 24-bit streamed AIFF, saved", render + " s24-streamed.aiff", decoded("s24-streamed.aiff"), ""},
      {"a recorder's 24-bit header of unknown length, saved", render + " recorded-24.wav", decoded("recorded-24.wav"),
       ""},
      {"a recorder's 24-bit header capped at 2 GiB, saved", render + " capped-24.wav", decoded("capped-24.wav"), ""},
  };
  // The same render of a plain stream, for the memory it takes.
  const ShellRun plain = run_shell(dir, piped("cat src.wav"));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(c.frames, 0u);
    const ShellRun run = run_shell(dir, c.command);
    if (!c.error.empty()) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(fmt::format("the file holds {} frames", c.frames)), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(fmt::format("frames: {} (2 channels, 44100 Hz)", c.frames)), std::string::npos)
        << run.out << run.err;
    if (c.warning.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(fmt::format("clap_host: warning: - ended after {} frames", c.frames)), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }
    // What is skipped is not held: a stream with 70 MiB before its audio
    // takes about the memory of a plain one.
    EXPECT_LT(run.max_rss_kib - plain.max_rss_kib, 16 * 1024)
        << "peak memory " << run.max_rss_kib << " KiB against " << plain.max_rss_kib << " KiB for a plain stream";
    fs::remove(dir / "out.wav");
  }
}

// An ID3v2 tag of any size before audio of any kind, a recorder's 2 GiB cap
// saved to a file (a recording stopped by a signal), RF64's largest ds64
// size, and a chunk after a Wave64 file's audio: none of them is audio, and
// none of them cuts the audio short. A stream of empty chunks that never
// reaches its audio is refused in bounded memory.
TEST(ClapHostCliHeaders, WhatWritersPutAroundTheAudioNeitherCutsItNorAddsToIt) {
  test_support::TempDir dir_{"clap-host-around"};
  const fs::path dir = dir_.path();
  const char* const makes[] = {
      "sox -n -r 44100 -c 2 -b 16 src.wav synth 1 sine 440 sine 660 vol 0.5",
      "sox src.wav src.ogg",
      "ffmpeg -v error -i src.wav src.caf",
      "ffmpeg -v error -i src.wav -f wav - | cat > piped.wav",
      "ffmpeg -v error -i src.wav -f wav -rf64 always - | cat > rf64-piped.wav",
      "ffmpeg -v error -i src.wav plain.w64",
  };
  for (const char* make : makes) ASSERT_EQ(run_shell(dir, make).exit_code, 0) << make;
  const auto tag = [](std::uint32_t body) {
    std::string header = "ID3\x04";
    header += std::string(2, '\0');
    for (int shift : {21, 14, 7, 0}) header += static_cast<char>((body >> shift) & 0x7Fu);
    return header + std::string(body, '\0');
  };
  const auto tagged = [&](const char* from, const char* to, std::uint32_t body) {
    test_support::write_text(dir / to, tag(body) + test_support::read_text(dir / from));
  };
  tagged("src.wav", "small-tag.wav", 1000);
  tagged("src.wav", "large-tag.wav", 2 << 20);
  tagged("src.ogg", "tagged.ogg", 1000);
  tagged("src.caf", "tagged.caf", 1000);
  tagged("piped.wav", "tagged-piped.wav", 1000);
  // A 16-bit stereo recording stopped by a signal: its header keeps the cap.
  std::string capped = test_support::read_text(dir / "src.wav");
  const std::size_t data_at = capped.find("data");
  ASSERT_NE(data_at, std::string::npos);
  put(capped, 4, 0x80000000u + data_at, 4, false);
  put(capped, data_at + 4, 0x80000000u, 4, false);
  test_support::write_text(dir / "capped-16.wav", capped);
  // RF64 whose ds64 data size is all ones.
  std::string rf64 = test_support::read_text(dir / "rf64-piped.wav");
  const std::size_t ds64_at = rf64.find("ds64");
  ASSERT_NE(ds64_at, std::string::npos);
  put(rf64, ds64_at + 8 + 8, ~std::uint64_t{0}, 8, false);
  test_support::write_text(dir / "rf64-ones.wav", rf64);
  // A Wave64 file with a list chunk after its audio.
  const std::string w64_list("list\x2F\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
  std::string w64 = test_support::read_text(dir / "plain.w64") + w64_list + le(24 + 1000, 8) + std::string(1000, 'T');
  put(w64, 16, w64.size(), 8, false);
  test_support::write_text(dir / "trailing.w64", w64);

  // The frames of the file a case's file was made from, before anything was
  // put around its audio, as ffmpeg decodes them: clap_host reads those.
  // (ffmpeg reads a tagged file, its own RF64 written into a pipe and sox's
  // Vorbis otherwise; each of those is held against the file it was made from.)
  const auto decoded = [&](const std::string& file) -> std::uint64_t {
    const ShellRun pcm = run_shell(dir, fmt::format("ffmpeg -v error -i {} -f s16le -ac 2 -", file));
    return pcm.exit_code == 0 ? pcm.out.size() / 4 : 0;
  };
  const std::string render = R"("$CLAP_HOST" render "$PLUGIN" --output out.wav --input)";
  struct Case {
    std::string file;
    std::string made_from;
    bool piped;             // through standard input, else by its name
    std::string said = "";  // on standard error; "": nothing
  };
  const std::vector<Case> cases = {
      {"small-tag.wav", "src.wav", true},
      {"large-tag.wav", "src.wav", true},
      {"tagged.ogg", "src.wav", false},
      {"tagged.ogg", "src.wav", true},
      {"tagged.caf", "src.caf", false},
      {"tagged-piped.wav", "piped.wav", false},
      {"capped-16.wav", "src.wav", false,
       "clap_host: warning: capped-16.wav ended after 44100 frames (1.000 s) where its header announced 536870912 "
       "(12173.944 s); all of them were read"},
      {"rf64-ones.wav", "src.wav", true},
      {"rf64-ones.wav", "src.wav", false},
      {"trailing.w64", "plain.w64", true},
      {"trailing.w64", "plain.w64", false},
  };
  for (const Case& c : cases) {
    const std::string command = c.piped ? "cat " + c.file + " | " + render + " -" : render + " " + c.file;
    SCOPED_TRACE(command);
    const std::uint64_t frames = decoded(c.made_from);
    EXPECT_GT(frames, 0u) << c.made_from << " decoded by ffmpeg";
    const ShellRun run = run_shell(dir, command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(fmt::format("frames: {} (2 channels, 44100 Hz)", frames)), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(run.err, c.said.empty() ? "" : c.said + "\n");
    fs::remove(dir / "out.wav");
  }

  // A tagged file cut short of its header's length is refused, as an untagged one is.
  const std::string small_tagged = test_support::read_text(dir / "small-tag.wav");
  test_support::write_text(dir / "cut-tagged.wav", small_tagged.substr(0, small_tagged.size() / 2));
  const ShellRun cut = run_shell(dir, render + " cut-tagged.wav");
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_NE(cut.err.find("cut-tagged.wav ends early: its header announces 44100 frames"), std::string::npos) << cut.err;

  // A RIFF header, then 256 MiB of zeros: empty chunks, never the audio. It
  // is held against the header alone, refused at once: neither loads the
  // plug-in. A sanitized host gives each freed block back at once, where its
  // quarantine would hold the blocks the walk has done with.
  const std::string header = R"(printf 'RIFF\377\377\377\377WAVE')";
  const std::string host = R"(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" )" + render + " -";
  const ShellRun refused = run_shell(dir, header + " | " + host);
  const ShellRun endless = run_shell(dir, "{ " + header + "; head -c 268435456 /dev/zero; } | " + host);
  for (const ShellRun* run : {&refused, &endless}) {
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_NE(run->err.find("cannot read -"), std::string::npos) << run->err;
  }
  EXPECT_LT(endless.max_rss_kib - refused.max_rss_kib, 48 * 1024)
      << "peak memory " << endless.max_rss_kib << " KiB against " << refused.max_rss_kib << " KiB for the header alone";
}

// Ogg streams chained one after another (a recording of a broadcast) are
// refused, saved or through a pipe: the reader reads only the first. The
// lengths the headers of AU, NIST SPHERE and FLAC state: a file that ends
// before it is refused; through a pipe it is a hint, the stream is read to
// its end and told; a FLAC file whose frames hold more than its STREAMINFO
// counts is read to its last frame and told.
TEST(ClapHostCliHeaders, ChainedOggIsRefusedAndStatedLengthsOfOtherFormatsLoseNoFrame) {
  test_support::TempDir dir_{"clap-host-stated"};
  const fs::path dir = dir_.path();
  const char* const makes[] = {
      "sox -n -r 44100 -c 2 -b 16 src.wav synth 1 sine 440 sine 660 vol 0.5",
      "sox src.wav link.ogg && cat link.ogg link.ogg > chain.ogg",
      "ffmpeg -v error -i src.wav -c:a libopus link.opus && cat link.opus link.opus > chain.opus",
      "sox src.wav plain.au && head -c 100000 plain.au > cut.au",
      "sox src.wav plain.sph && head -c 100000 plain.sph > cut.sph",
      "sox src.wav plain.flac",
  };
  for (const char* make : makes) ASSERT_EQ(run_shell(dir, make).exit_code, 0) << make;
  // Headers that state half the frames held.
  std::string au = test_support::read_text(dir / "plain.au");
  ASSERT_EQ(au.substr(0, 4), ".snd");
  // DEC's little-endian form, cut as cut.au is.
  std::string dns = "dns.";
  for (std::size_t at = 4; at < 24; at += 4)
    dns += le(static_cast<std::uint32_t>(static_cast<unsigned char>(au[at])) << 24 |
                  static_cast<unsigned char>(au[at + 1]) << 16 | static_cast<unsigned char>(au[at + 2]) << 8 |
                  static_cast<unsigned char>(au[at + 3]),
              4);
  dns += au.substr(24, 100000 - 24);
  for (std::size_t at = 44; at + 1 < dns.size(); at += 2) std::swap(dns[at], dns[at + 1]);
  test_support::write_text(dir / "cut-dns.au", dns);
  put(au, 8, kFrames * 2, 4, true);
  test_support::write_text(dir / "half.au", au);
  std::string flac = test_support::read_text(dir / "plain.flac");
  ASSERT_EQ(flac.substr(0, 4), "fLaC");
  ASSERT_EQ(static_cast<unsigned char>(flac[8 + 13]) & 0x0Fu, 0u);
  put(flac, 8 + 14, kFrames / 2, 4, true);
  test_support::write_text(dir / "under.flac", flac);

  const std::string render = R"("$CLAP_HOST" render "$PLUGIN" --output out.wav --input)";
  const auto piped = [&](const std::string& file) { return "cat " + file + " | " + render + " -"; };
  const auto ended = [](const char* name, std::uint64_t frames, std::uint64_t announced) {
    return fmt::format(
        "clap_host: warning: {} ended after {} frames ({:.3f} s) where its header announced {} ({:.3f} s); all of "
        "them were read",
        name, frames, static_cast<double>(frames) / 44100.0, announced, static_cast<double>(announced) / 44100.0);
  };
  const std::string chain = "it chains 2 Ogg streams one after another";
  const std::uint64_t cut_au = (100000 - 44) / 4, cut_sph = (100000 - 1024) / 4;
  struct Case {
    std::string command;
    std::uint64_t frames;  // 0: refused
    std::string message;   // on standard error
  };
  const Case cases[] = {
      {render + " chain.ogg", 0, "cannot read chain.ogg: " + chain},
      {piped("chain.ogg"), 0, "cannot read -: " + chain},
      {render + " chain.opus", 0, "cannot read chain.opus: " + chain},
      {piped("chain.opus"), 0, "cannot read -: " + chain},
      {render + " cut.au", 0, "cut.au ends early: its header announces 44100 frames (1.000 s), the file holds 24989"},
      {piped("cut.au"), cut_au, ended("-", cut_au, kFrames)},
      {render + " cut-dns.au", 0,
       "cut-dns.au ends early: its header announces 44100 frames (1.000 s), the file holds 24989"},
      {piped("cut-dns.au"), cut_au, ended("-", cut_au, kFrames)},
      {piped("half.au"), kFrames, ended("-", kFrames, kFrames / 2)},
      {render + " cut.sph", 0, "cut.sph ends early: its header announces 44100 frames (1.000 s), the file holds 24744"},
      {piped("cut.sph"), cut_sph, ended("-", cut_sph, kFrames)},
      {piped("under.flac"), kFrames, ended("-", kFrames, kFrames / 2)},
      {render + " under.flac", kFrames, ended("under.flac", kFrames, kFrames / 2)},
      {render + " plain.flac", kFrames, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellRun run = run_shell(dir, c.command);
    if (c.frames == 0) {
      EXPECT_EQ(run.exit_code, 1);
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(run.out.find(fmt::format("frames: {} (2 channels, 44100 Hz)", c.frames)), std::string::npos)
          << run.out << run.err;
    }
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace clap_host_headers_test
