/*
 * Pins down the visible behaviour of the parameter code: descriptors, conversion between
 * normalized values and text, oversampling options, the store and the activation check. Expected
 * texts, messages and numbers are written out as literals, so a change to a range, unit or wording
 * shows up here. Text conversions take a table row, which row_of derives from a parameter id. The
 * loops over text cases set a SCOPED_TRACE, so a failure names its input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vantrel_parameters/core_device_error.hpp"
#include "vantrel_parameters/option_tables.hpp"
#include "vantrel_parameters/parameter_set.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::params {
namespace {

// The id must be a known one: the result is dereferenced unchecked, which is undefined behaviour
// when it holds an error.
std::size_t row_of(std::uint32_t id) { return *param_index(id); }

TEST(ParameterSet, DescriptorsAreOrderedByIdWithTheirDefaults) {
  const auto list = param_descriptors();
  // Has to end the test on a wrong size, because the loop below indexes ten entries.
  ASSERT_EQ(list.size(), 10u);
  const char* names[] = {"Input Gain", "Output Gain", "Bypass",         "Dry/Wet",          "Clean Below",
                         "Ceiling",    "Inflate",     "Inflate Enable", "Soft Clip Enable", "Curve"};
  const char* texts[] = {"0.0 dB", "0.0 dB", "Off", "100 %", "-3.0 dB", "0.0 dB", "0 %", "Off", "On", "0"};
  // Positions within each range: the gains run from -24 to 12 dB, so 0 dB is 24/36, and -3 dB
  // between -24 and 0 is 21/24 = 0.875. They are compared exactly, without a tolerance.
  const double defaults[] = {24.0 / 36.0, 24.0 / 36.0, 0.0, 1.0, 0.875, 1.0, 0.0, 0.0, 1.0, 0.5};
  for (std::uint32_t id = 0; id < 10; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(list[id].id, id);
    EXPECT_EQ(list[id].name, names[id]);
    EXPECT_EQ(list[id].default_text, texts[id]);
    EXPECT_EQ(list[id].default_value, defaults[id]);
    EXPECT_EQ(list[id].automation, id == param_id::kBypass ? 4 : 2);
    EXPECT_FALSE(list[id].step_count.has_value());
    // Bypass, Inflate Enable and Soft Clip Enable carry Off/On labels. The assertion on has_value
    // comes before the labels are dereferenced.
    const bool toggle = id == 2 || id == 7 || id == 8;
    ASSERT_EQ(list[id].value_labels.has_value(), toggle);
    if (toggle) {
      EXPECT_EQ(*list[id].value_labels, (std::vector<std::string>{"Off", "On"}));
    }
  }
}

TEST(ParameterSet, UnknownIdIsRefused) {
  // Ids run from 0 to 9, so 10 is the first one past the end.
  const auto r = param_index(10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(r.error().message, "Unknown parameter id: 10");
}

TEST(ParameterSet, ValueTexts) {
  struct Case {
    std::uint32_t id;
    double x;
    const char* text;
  };
  // Out-of-range input is clamped before formatting, so 1.7 reads "100 %"; toggles switch at 0.5;
  // NaN reads as the low end instead of failing. Curve maps 0..1 to -100..100: 0.75 * 200 - 100
  // gives "+50", while 0.501 gives 0.2, which rounds to a plain "0".
  const Case cases[] = {
      {param_id::kCeiling, 0.0, "-24.0 dB"},
      {param_id::kInputGain, 1.0, "12.0 dB"},
      {param_id::kInputGain, 24.0 / 36.0, "0.0 dB"},
      {param_id::kDryWet, 1.7, "100 %"},
      {param_id::kDryWet, 0.37, "37 %"},
      {param_id::kCurve, 0.75, "+50"},
      {param_id::kCurve, 0.0, "-100"},
      {param_id::kCurve, 0.501, "0"},
      {param_id::kBypass, 0.5, "On"},
      {param_id::kBypass, 0.4999, "Off"},
      {param_id::kBypass, 3.0, "On"},
      {param_id::kBypass, std::nan(""), "Off"},
      {param_id::kCeiling, std::nan(""), "-24.0 dB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(param_value_to_text(row_of(c.id), c.x), c.text);
  }
}

TEST(ParameterSet, TextsParse) {
  struct Case {
    std::uint32_t id;
    const char* text;
    double value;
  };
  // The unit and surrounding blanks are optional, and numbers beyond the range clamp. "-.5e1" is
  // -5 dB, so (-5 + 24) / 24 = 0.7916. A number too large for a double acts like an infinity; one
  // too small acts like 0, which is the top of the Clean Below range and so gives 1.0.
  const Case cases[] = {
      {param_id::kCleanBelow, "-3 dB", 0.875},
      {param_id::kCleanBelow, " -3.0dB ", 0.875},
      {param_id::kCleanBelow, "-3", 0.875},
      {param_id::kCleanBelow, "-inf dB", 0.0},
      {param_id::kCleanBelow, "+INF dB", 1.0},
      {param_id::kCleanBelow, "100", 1.0},
      {param_id::kCleanBelow, "-.5e1", 0.7916666666666666},
      {param_id::kCleanBelow, "-3.", 0.875},
      {param_id::kCleanBelow, "1e999", 1.0},
      {param_id::kCleanBelow, "-1e999", 0.0},
      {param_id::kCleanBelow, "1e-999", 1.0},
      {param_id::kDryWet, "50 %", 0.5},
      {param_id::kDryWet, "50%", 0.5},
      {param_id::kDryWet, " 50 ", 0.5},
      {param_id::kCurve, "+50", 0.75},
      {param_id::kCurve, "0", 0.5},
      {param_id::kCurve, "-100", 0.0},
      {param_id::kCurve, "250", 1.0},
      {param_id::kBypass, "ON", 1.0},
      {param_id::kBypass, " True ", 1.0},
      {param_id::kBypass, "0", 0.0},
      {param_id::kInflateEnable, "off", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = param_text_to_value(row_of(c.id), c.text);
    // The streamed message is evaluated only on failure, so error() is not called on a successful
    // parse.
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_DOUBLE_EQ(*v, c.value);
  }
}

TEST(ParameterSet, InvalidTextsAreRefusedWithTheKindsMessage) {
  struct Case {
    std::uint32_t id;
    const char* text;
    const char* message;
  };
  // The dB suffix is case-sensitive, unlike inf and the toggle words. NaN is refused here,
  // although formatting a NaN value succeeds. The Bypass message quotes the text untrimmed, hence
  // two spaces before "yes".
  const Case cases[] = {
      {param_id::kCleanBelow, "-3 db", "Invalid Clean Below dB value"},
      {param_id::kCleanBelow, "dB", "Invalid Clean Below dB value"},
      {param_id::kCeiling, "nan", "Invalid Ceiling dB value"},
      {param_id::kCeiling, "-NaN dB", "Invalid Ceiling dB value"},
      {param_id::kCeiling, "1 2", "Invalid Ceiling dB value"},
      {param_id::kCeiling, ".", "Invalid Ceiling dB value"},
      {param_id::kCeiling, "1e", "Invalid Ceiling dB value"},
      {param_id::kCeiling, "0x10", "Invalid Ceiling dB value"},
      {param_id::kDryWet, "%", "Invalid Dry/Wet percent value"},
      {param_id::kDryWet, "50 percent", "Invalid Dry/Wet percent value"},
      {param_id::kDryWet, "NAN %", "Invalid Dry/Wet percent value"},
      {param_id::kCurve, "50 %", "Invalid Curve value"},
      {param_id::kCurve, "nan", "Invalid Curve value"},
      {param_id::kBypass, " yes ", "Invalid Bypass choice:  yes "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = param_text_to_value(row_of(c.id), c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, ErrorKind::InvalidArgument);
    EXPECT_EQ(v.error().message, c.message);
  }
}

TEST(ParameterSet, EveryStepRoundTripsThroughText) {
  // A failed ASSERT returns from the lambda only, so the loops below carry on with the next text.
  auto round_trip = [](std::size_t row, const std::string& text) {
    const auto v = param_text_to_value(row, text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(param_value_to_text(row, *v), text);
  };
  for (std::uint32_t id : {param_id::kInputGain, param_id::kOutputGain, param_id::kCleanBelow, param_id::kCeiling}) {
    const ParamDecl& r = PARAMETERS[row_of(id)];
    // Counting in whole tenths avoids accumulated floating-point error, and lround keeps a product
    // just below a whole number from being truncated.
    const int lo = static_cast<int>(std::lround(r.min * 10));
    const int hi = static_cast<int>(std::lround(r.max * 10));
    for (int tenth = lo; tenth <= hi; ++tenth) {
      // The sign is written separately because integer division loses it near zero: for tenth =
      // -5, 5 / 10 is 0 and 5 % 10 is 5, and the text must be "-0.5 dB".
      const std::string text = (tenth < 0 ? "-" : "") + std::to_string(std::abs(tenth) / 10) + "." +
                               std::to_string(std::abs(tenth) % 10) + " dB";
      round_trip(row_of(id), text);
    }
  }
  for (int p = 0; p <= 100; ++p) {
    round_trip(row_of(param_id::kDryWet), std::to_string(p) + " %");
    round_trip(row_of(param_id::kInflate), std::to_string(p) + " %");
  }
  for (int c = -100; c <= 100; ++c) {
    // Zero takes no sign and positive values take a plus, matching what the formatter writes.
    round_trip(row_of(param_id::kCurve), c == 0 ? "0" : (c > 0 ? "+" : "") + std::to_string(c));
  }
}

TEST(ParameterSet, NamedValues) {
  // Halfway between -24 and 0 dB is -12 dB. The 7 has to come back unchanged as the flag.
  const NamedParamEntry entries[] = {{row_of(param_id::kCeiling), 0.5, 7}, {row_of(param_id::kBypass), 1.0, 0}};
  const auto named = named_param_values(entries);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].name, "Ceiling");
  EXPECT_EQ(named[0].text, "-12.0 dB");
  EXPECT_EQ(named[0].flag, 7);
  EXPECT_EQ(named[1].text, "On");
}

TEST(OptionTables, ModesAndFactors) {
  EXPECT_EQ(*parse_oversampling_mode("quality"), OversamplingMode{2});
  EXPECT_EQ(*parse_oversampling_mode("custom"), OversamplingMode{3});
  // Names match exactly, with no trimming or case folding, and the message repeats the input as
  // given.
  for (const char* bad : {"Quality", " quality", ""}) {
    const auto r = parse_oversampling_mode(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string("Unknown oversampling mode: ") + bad);
  }
  // Mode 3 uses the custom factor, but 16 and 0, which are not in the custom_factors list below,
  // fall back to 8. Mode 2 gives 16 even when passed 99, and the unnamed mode 7 gives 4.
  EXPECT_EQ(factor_for(OversamplingMode{3}, 32), 32u);
  EXPECT_EQ(factor_for(OversamplingMode{3}, 16), 8u);
  EXPECT_EQ(factor_for(OversamplingMode{3}, 0), 8u);
  EXPECT_EQ(factor_for(OversamplingMode{2}, 99), 16u);
  EXPECT_EQ(factor_for(OversamplingMode{7}, 2), 4u);

  const OversamplingMetadata meta = oversampling_mode_options();
  ASSERT_EQ(meta.modes.size(), 5u);
  // A position in this list is not the mode number: "custom" parses to mode 3, while entry 3 is
  // "ultra".
  EXPECT_EQ(meta.modes[3], (OptionPair{"ultra", "32x (High CPU)"}));
  EXPECT_EQ(meta.custom_factors, (std::vector<std::uint32_t>{2, 8, 32, 64}));
  EXPECT_EQ(meta.filter_orders, (std::vector<std::uint32_t>{6, 8, 10, 12}));
  EXPECT_EQ(meta.strict_ceiling_options[1], (OptionPair{"hard_clip", "Hard Clip"}));
  EXPECT_EQ(meta.default_state, (OversamplingState{"quality", 8, 16, 8, true, "limiter"}));
  // The effective 16 comes from the quality mode, not from the stored custom factor of 8.
  EXPECT_EQ(meta.default_state.effective_factor, factor_for(OversamplingMode{2}, 8));
  EXPECT_EQ(phase_mode_options()[1], (OptionPair{"minimum_phase", "Minimum Phase"}));
}

TEST(ParameterStore, StartsAtTheDefaultsAndKeepsValuesClean) {
  ParameterStore store;
  for (std::uint32_t id = 0; id < 10; ++id) EXPECT_EQ(store.value(id), param_default_value(id));
  EXPECT_EQ(store.oversampling_mode(), OversamplingMode{2});
  EXPECT_EQ(store.custom_factor(), 8u);
  EXPECT_EQ(store.filter_order(), 8u);
  EXPECT_EQ(store.strict_ceiling_mode(), StrictCeilingMode{2});
  EXPECT_EQ(store.monitor_mode(), MonitorMode{0});
  EXPECT_EQ(store.phase_mode(), PhaseMode{0});
  EXPECT_TRUE(store.adaa_enabled());
  EXPECT_TRUE(store.loudness_match_enabled());

  // Values are cleaned on the way in: a toggle snaps 0.7 to 1.0, and 1.5 clamps to 1.0.
  EXPECT_TRUE(store.set_value(param_id::kBypass, 0.7));
  EXPECT_EQ(store.value(param_id::kBypass), 1.0);
  EXPECT_TRUE(store.set_value(param_id::kDryWet, 1.5));
  EXPECT_EQ(store.value(param_id::kDryWet), 1.0);
  EXPECT_TRUE(store.set_value(param_id::kCeiling, 0.25));
  // A refused NaN must leave the earlier 0.25 in place.
  EXPECT_FALSE(store.set_value(param_id::kCeiling, std::nan("")));
  EXPECT_EQ(store.value(param_id::kCeiling), 0.25);
  // Infinities land on a bound, for toggles too.
  const struct {
    std::uint32_t id;
    double value;
    double held;
  } bounds[] = {{param_id::kCeiling, HUGE_VAL, 1.0},
                {param_id::kCeiling, -HUGE_VAL, 0.0},
                {param_id::kBypass, HUGE_VAL, 1.0},
                {param_id::kBypass, -HUGE_VAL, 0.0}};
  for (const auto& b : bounds) {
    EXPECT_TRUE(store.set_value(b.id, b.value));
    EXPECT_EQ(store.value(b.id), b.held);
  }
  EXPECT_FALSE(store.set_value(10, 0.5));
}

TEST(Activation, RefusesRatesAndBlocksThatGiveNoFiniteDuration) {
  EXPECT_TRUE(check_activation(48000.0, 512));
  EXPECT_TRUE(check_activation(500.0, 1));
  // 1e-300 and 1e12 are positive and finite yet refused, so testing only sign and finiteness would
  // not be enough.
  for (double rate : {0.0, -48000.0, 1e-300, std::nan(""), HUGE_VAL, 1e12}) {
    const auto r = check_activation(rate, 512);
    ASSERT_FALSE(r) << rate;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidArgument);
    EXPECT_TRUE(r.error().message.starts_with("Invalid sample rate: "));
  }
  EXPECT_FALSE(check_activation(48000.0, 0));
  // 2^40 does not fit in 32 bits; the message must still show the full number.
  EXPECT_EQ(check_activation(48000.0, std::uint64_t{1} << 40).error().message,
            "Invalid maximum block length: 1099511627776");
}

}  // namespace
}  // namespace vantrel_pro_core_device::params
