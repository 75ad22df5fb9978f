#include "orlenby_user_presets/values.hpp"

#include <nlohmann/json.hpp>

namespace orlenby_user_presets {

foundation::json::ordered_json to_json(const NormalizedPresetValues& values) {
  foundation::json::ordered_json out = foundation::json::ordered_json::object();
  out["dry_wet"] = values.dry_wet;
  out["soft_clip_enable"] = values.soft_clip_enable;
  out["curve"] = values.curve;
  out["clean_below"] = values.clean_below;
  out["ceiling"] = values.ceiling;
  out["inflate"] = values.inflate;
  out["inflate_enable"] = values.inflate_enable;
  return out;
}

}  // namespace orlenby_user_presets

namespace foundation::json {

Result<orlenby_user_presets::NormalizedPresetValues> Decode<orlenby_user_presets::NormalizedPresetValues>::decode(
    const Value& value) {
  orlenby_user_presets::NormalizedPresetValues v;
  v.soft_clip_enable = 1.0;
  v.inflate = 0.0;
  v.inflate_enable = 0.0;
  auto done = RecordReader(value, "NormalizedPresetValues")
                  .required("dry_wet", v.dry_wet)
                  .optional("soft_clip_enable", v.soft_clip_enable)
                  .required("curve", v.curve)
                  .required("clean_below", v.clean_below)
                  .required("ceiling", v.ceiling)
                  .optional("inflate", v.inflate)
                  .optional("inflate_enable", v.inflate_enable)
                  .finish();
  if (!done) return std::unexpected(std::move(done).error());
  return v;
}

}  // namespace foundation::json
