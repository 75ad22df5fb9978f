// The in-memory copy of a product's user presets, shared by its commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/poisonable_mutex.hpp"
#include "orlenby_user_presets/error.hpp"
#include "orlenby_user_presets/file.hpp"
#include "orlenby_user_presets/library.hpp"

namespace orlenby_user_presets {

using PresetList = foundation::PoisonableMutex<SharedUserPresets>;

// The file's path, the product, and the list of the latest read or write of
// the file it was given. The lock is held only to take or replace the list.
class UserPresetStore {
 public:
  UserPresetStore(std::filesystem::path path, UserPresetProduct product, std::vector<UserPreset> presets = {},
                  std::uint64_t order = 0)
      : path_(std::move(path)),
        product_(std::move(product)),
        presets_(std::make_shared<const std::vector<UserPreset>>(std::move(presets))),
        order_(order) {}

  // A store filled from the file once (load_user_preset_file).
  static std::shared_ptr<UserPresetStore> open(std::filesystem::path path, UserPresetProduct product);

  const std::filesystem::path& path() const noexcept { return path_; }
  const UserPresetProduct& product() const noexcept { return product_; }
  PresetList& presets() noexcept { return presets_; }

 private:
  friend Result<void> replace_user_presets(UserPresetStore&, SharedUserPresets, std::uint64_t);

  std::filesystem::path path_;
  UserPresetProduct product_;
  PresetList presets_;
  std::uint64_t order_;         // the file access presets_ mirrors (next_file_access_order); under presets_' lock
  std::uint64_t revision_ = 0;  // moves when presets_ takes a list that differs; under presets_' lock

  friend Result<std::optional<std::uint64_t>> user_presets_revision(UserPresetStore&, const std::vector<UserPreset>&);
};

// The locked list; a poisoned lock gives ErrorKind::Internal "Failed to access saved <product> user presets".
Result<PresetList::Guard> lock_user_presets(UserPresetStore& store);
Result<std::vector<UserPreset>> snapshot_user_presets(UserPresetStore& store);
// The store's list itself, without a copy.
Result<SharedUserPresets> shared_user_presets(UserPresetStore& store);
// Takes `presets`, the list the file access numbered `order` read or wrote,
// unless the store holds a later access's list already: replies of
// overlapping commands may arrive in any order, and the file's latest list
// must win. A list equal to the one held leaves the held one in place.
Result<void> replace_user_presets(UserPresetStore& store, SharedUserPresets presets, std::uint64_t order);
Result<void> replace_user_presets(UserPresetStore& store, std::vector<UserPreset> presets, std::uint64_t order);
// The store's revision when `list` is the list it holds (shared_user_presets),
// else none: the revision moves whenever the store takes a list that differs
// from the one it held, so an editor that holds the list of a revision knows
// it has the store's list while the revision stays.
Result<std::optional<std::uint64_t>> user_presets_revision(UserPresetStore& store, const std::vector<UserPreset>& list);

}  // namespace orlenby_user_presets
