/*
 * Checks how a filter spec becomes decisions about levels, targets and message text. The tests
 * build a LogFilter through from_variable, which reports problems in a string the caller owns, and
 * then ask enabled, max_level or matches. An unset spec and an empty one are different inputs with
 * different results, so the spec travels as an optional. Word parsing for the colour style is
 * checked at the end.
 */
#include <gtest/gtest.h>

#include "internal.hpp"

namespace jelt_log::detail {
namespace {

// One question to a filter: nullopt in spec means the variable is unset, and expected is what
// enabled must answer for this level and target.
struct FilterCase {
  std::optional<std::string> spec;
  Level level;
  std::string target;
  bool expected;
};

// Starts with both jelt_core_device and the longer jelt_core_device::notification. The longer one
// ends in the middle of a name segment, so these cases also show that prefixes are compared by
// characters, not by whole segments.
const std::string kNested = "jelt_core_device::notification_sink";

TEST(LogFilter, Decisions) {
  // For kNested the prefixes of 16 and 30 characters both match; the longer one says error, so
  // Warn is refused although the shorter one allows Debug. Moving the directives around in the
  // spec gives the same answer.
  const FilterCase cases[] = {
      // No variable: info and more severe everywhere.
      FilterCase{std::nullopt, Level::Info, "a", true},
      FilterCase{std::nullopt, Level::Debug, "a", false},
      // Not valid UTF-8 counts as unset.
      FilterCase{std::string("debug\xff"), Level::Info, "a", true},
      FilterCase{std::string("debug\xff"), Level::Debug, "a", false},
      // Set but empty: errors only.
      FilterCase{"", Level::Error, "a", true},
      FilterCase{"", Level::Warn, "a", false},
      FilterCase{"TrAcE", Level::Trace, "a", true},
      FilterCase{"off", Level::Error, "a", false},
      // The longest matching target prefix wins; the bare level is the fallback.
      FilterCase{"warn,jelt_core_device=debug,jelt_core_device::notification=error", Level::Debug,
                 "jelt_core_device::state", true},
      FilterCase{"warn,jelt_core_device=debug,jelt_core_device::notification=error", Level::Warn, kNested, false},
      FilterCase{"warn,jelt_core_device=debug,jelt_core_device::notification=error", Level::Error, kNested, true},
      FilterCase{"jelt_core_device::notification=error,warn,jelt_core_device=debug", Level::Warn, kNested, false},
      FilterCase{"warn,jelt_core_device=debug", Level::Info, "quor::webview", false},
      // A bare target allows every level for it and nothing else anywhere.
      FilterCase{"quor", Level::Trace, "quor::webview", true},
      FilterCase{"quor", Level::Error, "jelt", false},
      FilterCase{"quor=", Level::Trace, "quor", true},
      // Later directives of the same target override earlier ones.
      FilterCase{"a=error, a=trace", Level::Trace, "a", true},
  };
  for (const FilterCase& c : cases) {
    std::string warnings;
    const LogFilter filter = LogFilter::from_variable(c.spec, warnings);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.expected)
        << "spec \"" << c.spec.value_or("<unset>") << "\" level " << foundation::log::level_name(c.level) << " target "
        << c.target;
    // Specs that are not valid UTF-8 or end in a bare '=' are also accepted without a complaint.
    EXPECT_EQ(warnings, "");
  }
}

// A directive for a single target raises the maximum: quor=trace gives Trace although the bare
// level is warn, and jelt=off does not lower it.
TEST(LogFilter, MaxLevelIsTheMostVerboseDirective) {
  std::string warnings;
  EXPECT_EQ(LogFilter::from_variable("warn,quor=trace,jelt=off", warnings).max_level(), Level::Trace);
  EXPECT_EQ(LogFilter::from_variable(std::nullopt, warnings).max_level(), Level::Info);
  EXPECT_EQ(LogFilter::from_variable("", warnings).max_level(), Level::Error);
}

// The text after '/' is searched for anywhere in the message: "code=settings" is found between
// other words, while "code=42" has no letter after the '='. The level check does not depend on the
// expression.
TEST(LogFilter, MessagesMustMatchTheExpression) {
  std::string warnings;
  const LogFilter filter = LogFilter::from_variable("info/code=[a-z]+", warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_TRUE(filter.matches("report code=settings done"));
  EXPECT_FALSE(filter.matches("report code=42"));
  EXPECT_TRUE(filter.enabled(Level::Info, "x"));
}

// A bad item costs only itself, so "a=loud,warn" still applies warn. A second '/' discards the
// whole spec, which leaves errors only, as with an empty one.
TEST(LogFilter, InvalidItemsAreSkippedWithAWarning) {
  struct Case {
    std::string spec;
    std::string warnings;
    Level allowed;  // most verbose level still let through for target "a"
  };
  const Case cases[] = {
      {"a=loud,warn", "warning: invalid logging spec 'a=loud', ignoring it\n", Level::Warn},
      {"a=b=c, debug", "warning: invalid logging spec 'a=b=c', ignoring it\n", Level::Debug},
      {"info/x/y", "warning: invalid logging spec 'info/x/y' (too many '/'s), ignoring it\n", Level::Error},
      {" , info ,", "", Level::Info},
  };
  for (const Case& c : cases) {
    std::string warnings;
    const LogFilter filter = LogFilter::from_variable(c.spec, warnings);
    EXPECT_EQ(warnings, c.warnings) << c.spec;
    EXPECT_TRUE(filter.enabled(c.allowed, "a")) << c.spec;
    // Levels are numbered from severe to verbose, so adding one gives the next level that must be
    // refused. Trace is excluded because it has no successor.
    if (c.allowed != Level::Trace) {
      EXPECT_FALSE(filter.enabled(static_cast<Level>(static_cast<int>(c.allowed) + 1), "a")) << c.spec;
    }
  }
}

// Only the expression is dropped: the debug level before the '/' still applies, and matches then
// accepts any text.
TEST(LogFilter, ABadExpressionIsReportedAndIgnored) {
  std::string warnings;
  const LogFilter filter = LogFilter::from_variable("debug/([", warnings);
  EXPECT_TRUE(warnings.starts_with("warning: invalid regex filter - ")) << warnings;
  EXPECT_TRUE(warnings.ends_with("\n"));
  EXPECT_TRUE(filter.matches("anything"));
  EXPECT_TRUE(filter.enabled(Level::Debug, "a"));
}

// Unlike level names in a spec, these words are case-sensitive; an unknown or unset value falls
// back to Auto.
TEST(LogStyle, OnlyKnownWordsAreRecognised) {
  EXPECT_EQ(parse_style("always"), LogStyle::Always);
  EXPECT_EQ(parse_style("never"), LogStyle::Never);
  EXPECT_EQ(parse_style("auto"), LogStyle::Auto);
  EXPECT_EQ(parse_style("ALWAYS"), LogStyle::Auto);
  EXPECT_EQ(parse_style(std::nullopt), LogStyle::Auto);
}

}  // namespace
}  // namespace jelt_log::detail
