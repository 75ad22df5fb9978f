/*
 * Checks that PluginLibrary::load reports a missing file and a library without the clap_entry
 * symbol as errors, each with a text that names the cause.
 */
#include <gtest/gtest.h>

#include "clap_host/plugin_library.hpp"

namespace clap_host_tool {
namespace {

TEST(PluginLibrary, LoadFailuresSayWhatWentWrong) {
  auto missing = PluginLibrary::load("/nonexistent/plugin.clap");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot open /nonexistent/plugin.clap"), std::string::npos);

  auto no_entry = PluginLibrary::load(LIBM_PATH);
  ASSERT_FALSE(no_entry.has_value());
  EXPECT_NE(no_entry.error().find("does not export clap_entry"), std::string::npos);
}

}  // namespace
}  // namespace clap_host_tool
