// clap_host: an offline host for plug-in libraries.
//   clap_host [describe] <plugin.clap>   print the factories and descriptors
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "clap_host/describe.hpp"
#include "clap_host/plugin_library.hpp"

namespace {

constexpr std::string_view kUsage = "usage: clap_host [describe] <plugin.clap>\n";

int describe(const char* path) {
  auto library = clap_host_tool::PluginLibrary::load(path);
  if (!library) {
    fmt::print(stderr, "clap_host: {}\n", library.error());
    return 1;
  }
  fmt::print("{}", clap_host_tool::describe_library(*library));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return describe(argv[1]);
  if (argc == 3 && std::string_view(argv[1]) == "describe") return describe(argv[2]);
  fmt::print(stderr, "{}", kUsage);
  return 2;
}
