// clap_host: an offline host for plug-in libraries. `clap_host --help` lists
// the commands and options.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "clap_host/command_line.hpp"
#include "clap_host/describe.hpp"
#include "clap_host/edit.hpp"
#include "clap_host/hosted_plugin.hpp"
#include "clap_host/param_values.hpp"
#include "clap_host/plugin_library.hpp"
#include "clap_host/progress_line.hpp"
#include "clap_host/render.hpp"
#include "clap_host/standard_streams.hpp"
#include "clap_host/stderr_relay.hpp"
#include "clap_host/write_all.hpp"
#include "foundation/seams.hpp"
#include "jelt_log/file_logger.hpp"

namespace {

using namespace clap_host_tool;

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int fail(std::string_view message) {
  print_message(fmt::format("clap_host: {}\n", message));
  return kFailed;
}

// The first error of a write to standard output, or 0.
int g_output_error = 0;

// Writes to standard output; a failure is kept for finish_output().
void print_out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && g_output_error == 0)
    g_output_error = errno != 0 ? errno : EIO;
}

// The first error of what was written to standard output so far, flushed;
// 0 when all of it got there.
int output_error() {
  if (std::fflush(stdout) != 0 && g_output_error == 0) g_output_error = errno != 0 ? errno : EIO;
  if (g_output_error == 0 && std::ferror(stdout) != 0) g_output_error = EIO;
  return g_output_error;
}

// What a command wrote to standard output must have got there (a full disk,
// /dev/full, a closed pipe): otherwise the command failed. A command that
// failed already has said why.
int finish_output(int code) {
  if (code != 0) return code;
  if (const int error = output_error(); error != 0)
    return fail(fmt::format("cannot write standard output: {}", std::strerror(error)));
  return code;
}

int run(const HelpCommand&) {
  print_out(kUsage);
  return 0;
}

int run(const DescribeCommand& command) {
  auto library = PluginLibrary::load(command.plugin);
  if (!library) return fail(library.error());
  print_out(describe_library(*library));
  return 0;
}

int run(const ParamsCommand& command) {
  auto library = PluginLibrary::load(command.plugin);
  if (!library) return fail(library.error());
  auto plugin = HostedPlugin::create(*library);
  if (!plugin) return fail(plugin.error());
  print_out(describe_params(**plugin));
  return 0;
}

// `terminal`: the filter of standard error when that is a terminal, which
// draws the progress line; none: no progress line. `real_stderr`: standard
// error as the caller gave it.
int run(RenderOptions options, StderrRelay* terminal, int real_stderr) {
  options.standard_error = real_stderr;
  std::optional<ProgressLine> line;
  if (terminal) line.emplace(*terminal);
  // The summary is written, and standard output checked, before the output
  // files are put in place: exit status 1 leaves none of them changed.
  const auto summarize = [&](const RenderReport& report) -> std::expected<void, std::string> {
    // What follows starts on a line of its own, not on the progress line.
    if (line) line->erase();
    // Written straight to standard error, past the filter, which prefixes
    // the lines of others.
    const auto message = [&](std::string_view text) {
      std::fflush(stderr);
      write_all(real_stderr, text);
    };
    // Standard output that carries the rendered file carries nothing else:
    // the summary goes to standard error as it is.
    const auto summary = [&](std::string_view text) {
      if (report.written_to_standard_output) {
        message(text);
      } else {
        print_out(text);
      }
    };
    if (report.input_notice) message(fmt::format("clap_host: warning: {}\n", *report.input_notice));
    summary(format_report(report));
    if (report.non_finite > 0) {
      message(fmt::format("clap_host: warning: the output holds {} non-finite sample{} (NaN or infinity)\n",
                          report.non_finite, report.non_finite == 1 ? "" : "s"));
    }
    if (options.align) {
      summary(fmt::format("output: {} (32-bit float WAV, aligned with the input: the latency is removed)\n",
                          options.output.string()));
    } else {
      summary(fmt::format("output: {} (32-bit float WAV, delayed by the latency; --align removes it)\n",
                          options.output.string()));
    }
    if (options.save_state) summary(fmt::format("state: {}\n", options.save_state->string()));
    if (const int error = output_error(); error != 0)
      return std::unexpected(fmt::format("cannot write standard output: {}", std::strerror(error)));
    return {};
  };
  RenderProgress progress;
  if (line) {
    progress = [&](std::uint64_t done, std::uint64_t total, double sample_rate) {
      line->update(done, total, sample_rate);
    };
  }
  const auto report = render(options, progress, summarize);
  line.reset();
  if (!report) return fail(report.error());
  return 0;
}

int run(const EditOptions& options) {
  auto done = run_edit(options);
  if (!done) return fail(done.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A plug-in's activation allocates many buffers of a few hundred KiB. Past
  // the allocator's starting threshold (128 KiB) each would be mapped, faulted
  // in zeroed and unmapped again on its own, which is most of a short file's
  // render: they come from the heap, kept for the process's short life.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  take_standard_streams();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto invocation = parse_command_line(args);
  if (!invocation) {
    print_message(
        fmt::format("clap_host: {}\n(clap_host --help lists the commands and options)\n", invocation.error()));
    return kUsageError;
  }
  // A log filter of the user's (JELT_LOG) is a request for what it lets through.
  const bool quiet = !invocation->verbose && !foundation::env_var(jelt_log::kFilterVariable);
  // A render's progress line on a terminal is drawn by the filter, which then
  // is the one writer of the terminal: without one, the progress is not shown.
  const bool renders = std::holds_alternative<RenderOptions>(invocation->command);
  std::unique_ptr<StderrRelay> filter;
  if (quiet) {
    filter = StderrRelay::install(StderrRelay::Lines::Quiet);
  } else if (renders && ::isatty(STDERR_FILENO) != 0) {
    filter = StderrRelay::install(StderrRelay::Lines::All);
  }
  const int real_stderr = filter ? filter->real_stderr() : STDERR_FILENO;
  StderrRelay* const terminal = filter && ::isatty(real_stderr) != 0 ? filter.get() : nullptr;
  return finish_output(std::visit(
      [&](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, RenderOptions>) {
          return run(c, terminal, real_stderr);
        } else {
          return run(c);
        }
      },
      invocation->command));
}
