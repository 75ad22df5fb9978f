// The hash of every golden render, recorded from the build that added the
// case. Regenerate a row only for an intended change of the sound
// (GOLDEN_RENDER_PRINT=1 prints the rows).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace golden_render {

// Builds the map anew on each call, so a test fetches it once before its loop. Both golden tests
// look their cases up here by name, and a case without a row stops its test. A row whose case is
// gone is not noticed, and of two rows with the same name std::map keeps the first without
// complaint, so replace a row instead of adding a second one. The f32 and f64 rows of a case
// differ because the hash runs over the bytes of the sample type, four or eight per sample.
inline std::map<std::string, std::uint64_t> recorded_hashes() {
  // Some rows agree on purpose, and a change that splits them has broken more than a sound. The
  // default hashes are the same at all four block sizes, so the output does not depend on how the
  // host cuts the audio. They also equal quality8_adaa_lin (f32), strict_limiter and offline:
  // those settings are a new instance's own, and offline rendering changes nothing. With
  // oversampling off, the lin and min rows match, since the phase mode has no effect there. When
  // regenerating, check that these groups still agree.
  return {
      {"default_f32_b64", 0xf1d4bb4acadebd55ull},
      {"default_f64_b64", 0xa27bdc603bea44ebull},
      {"default_f32_b512", 0xf1d4bb4acadebd55ull},
      {"default_f64_b512", 0xa27bdc603bea44ebull},
      {"default_f32_b4096", 0xf1d4bb4acadebd55ull},
      {"default_f64_b4096", 0xa27bdc603bea44ebull},
      {"default_f32_b333", 0xf1d4bb4acadebd55ull},
      {"default_f64_b333", 0xa27bdc603bea44ebull},
      {"off8_adaa_lin", 0x4a34a7b30fd18369ull},
      {"off8_adaa_min", 0x4a34a7b30fd18369ull},
      {"off8_static_lin", 0xa9c5b2480fa5888dull},
      {"off8_static_min", 0xa9c5b2480fa5888dull},
      {"custom2_adaa_lin", 0x445689421f060020ull},
      {"custom2_adaa_min", 0xe0651534f83e8910ull},
      {"custom2_static_lin", 0x9dfcbf3d6941eeafull},
      {"custom2_static_min", 0xc5877eff884691adull},
      {"balanced8_adaa_lin", 0xcd9318e96c711fe4ull},
      {"balanced8_adaa_min", 0xaecb38a4a7df585cull},
      {"balanced8_static_lin", 0x6b8d2666adf33a5aull},
      {"balanced8_static_min", 0x3ff4a3105424d20dull},
      {"custom8_adaa_lin", 0xe21360014745a68eull},
      {"custom8_adaa_min", 0x30005d3a1fc6b5cbull},
      {"custom8_static_lin", 0xb66b7caa46f0418eull},
      {"custom8_static_min", 0x897e0a769ef29ddfull},
      {"quality8_adaa_lin", 0xf1d4bb4acadebd55ull},
      {"quality8_adaa_min", 0xf57ac63481de0b4dull},
      {"quality8_static_lin", 0x9a84f4723b14a0abull},
      {"quality8_static_min", 0xb50468a887aea299ull},
      {"custom32_adaa_lin", 0x02580d4cfcc91047ull},
      {"custom32_adaa_min", 0xe8dbd50eff46c250ull},
      {"custom32_static_lin", 0x516e70a7693ad5ceull},
      {"custom32_static_min", 0x7f275a451281d851ull},
      {"maximum8_adaa_lin", 0xfde9e69559900932ull},
      {"maximum8_adaa_min", 0x2e220c1e0dbde8abull},
      {"maximum8_static_lin", 0x8db878c22c57be44ull},
      {"maximum8_static_min", 0x4e1849fd19c7051cull},
      {"strict_off_f32", 0xec7a30c91060ca8full},
      {"strict_off_f64", 0xacf88acc27045df6ull},
      {"strict_hard_clip_f32", 0x5ebec83bcdcbc669ull},
      {"strict_hard_clip_f64", 0xc9a7774e6392cba4ull},
      {"strict_limiter_f32", 0xf1d4bb4acadebd55ull},
      {"strict_limiter_f64", 0xa27bdc603bea44ebull},
      {"mono_f32", 0xca8bb32dec5c62c8ull},
      {"quiet_f32", 0x7dd9fb328f609eaaull},
      {"offline_f32", 0xf1d4bb4acadebd55ull},
      {"rate44k_f32", 0x4d905321fd01ba87ull},
      {"rate192k_f32", 0x098396a074f234e2ull},
      {"mono_f64", 0x397c28f59c377d1cull},
      {"quiet_f64", 0x41037f2ebf4c556dull},
      {"offline_f64", 0xa27bdc603bea44ebull},
      {"rate44k_f64", 0xe489fff0ad5beb2full},
      {"rate192k_f64", 0x83ee80b2e779cd37ull},
      {"hard_curve_f32", 0x48804b51dc8ec636ull},
      {"hard_curve_f64", 0x3856c85124dd48b4ull},
      {"inflate_f32", 0x7ccd34e8acae2dbdull},
      {"inflate_f64", 0x4d215121b4a7c2afull},
      {"curve_low_clean_low_f32", 0xffb270076088674dull},
      {"curve_low_clean_low_f64", 0x06b0693cdebf79a0ull},
      {"dry_wet_half_f32", 0xcfc558787d76c4a4ull},
      {"dry_wet_half_f64", 0xca895be8d0b093d9ull},
      {"gains_f32", 0xa1db501b52f6ce8aull},
      {"gains_f64", 0x56391a1897acf482ull},
      {"host_bypass_f32", 0x94d5563b67f02c0eull},
      {"host_bypass_f64", 0x1aedaf99fdf150bcull},
      {"automation_b64_f32", 0x070c13913f7c2b7bull},
      {"automation_b64_f64", 0x323d60b4e40edfbeull},
      {"automation_b333_f32", 0x070c13913f7c2b7bull},
      {"automation_b333_f64", 0x323d60b4e40edfbeull},
      // Re-recorded when the loudness match took the standard K-weighting.
      {"monitor_bypass_match_f32", 0xb1a4db662c9828b8ull},
      {"monitor_bypass_match_f64", 0xbf4bfdb0230fa56bull},
      {"monitor_bypass_plain_f32", 0x5006fecdc9c805cdull},
      {"monitor_bypass_plain_f64", 0xa3f557c8e5eafbd6ull},
      {"monitor_delta_f32", 0x3e020307423b2c6bull},
      {"monitor_delta_f64", 0x819ff6ae2abf0d99ull},
  };
}

}  // namespace golden_render
