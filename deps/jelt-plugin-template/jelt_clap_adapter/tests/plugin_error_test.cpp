/*
 * Pins down the values and texts that leave the plug-in interface: the two written forms of a
 * PluginError, the numbers for process statuses and the bits for parameter flags.
 */
#include <gtest/gtest.h>

#include "jelt_clap_adapter/interface/plugin_core.hpp"

namespace jelt_clap_adapter::plugin_interface {
namespace {

TEST(PluginError, DisplayAndDiagnosticForms) {
  // The display form is for reading; the diagnostic form names the variant and quotes its text,
  // with inner quotes escaped.
  struct Case {
    PluginError error;
    std::string_view display;
    std::string diagnostic;
  };
  const Case cases[] = {
      {PluginError::invalid_parameter(), "invalid parameter", "InvalidParameter"},
      {PluginError::invalid_state(), "invalid state", "InvalidState"},
      {PluginError::unsupported_host_gui_threading_model(), "unsupported host GUI threading model",
       "UnsupportedHostGuiThreadingModel"},
      {PluginError::requires_inactive(), "operation requires inactive processing state", "RequiresInactive"},
      {PluginError::static_message("busy"), "busy", "Message(\"busy\")"},
      {PluginError::message("say \"hi\""), "say \"hi\"", "Message(\"say \\\"hi\\\"\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
    // Formatting with {} must give the display form, never the diagnostic one.
    EXPECT_EQ(fmt::format("x: {}", c.error), fmt::format("x: {}", c.display));
  }
  // Both carry the same text, but only message() keeps its own copy.
  EXPECT_FALSE(PluginError::static_message("busy").owns_text());
  EXPECT_TRUE(PluginError::message("busy").owns_text());
}

TEST(ProcessStatus, MapsToTheHostValuePlusOne) {
  // CLAP uses 0 for a processing error, so the four statuses start at 1.
  EXPECT_EQ(to_clap_status(ProcessStatus::Continue), 1);
  EXPECT_EQ(to_clap_status(ProcessStatus::ContinueIfNotQuiet), 2);
  EXPECT_EQ(to_clap_status(ProcessStatus::Tail), 3);
  EXPECT_EQ(to_clap_status(ProcessStatus::Sleep), 4);
}

TEST(ParamFlags, FollowTheHostBitOrder) {
  ParamFlags flags;
  flags.is_stepped = true;
  flags.is_automatable = true;
  flags.is_enum = true;
  // Bits 0, 5 and 16 give 1 + 32 + 65536 = 65569.
  EXPECT_EQ(flags.bits(), (1u << 0) | (1u << 5) | (1u << 16));
}

}  // namespace
}  // namespace jelt_clap_adapter::plugin_interface
