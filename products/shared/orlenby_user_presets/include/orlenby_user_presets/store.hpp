// The in-memory copy of a product's user presets, shared by its commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/poisonable_mutex.hpp"
#include "orlenby_user_presets/error.hpp"
#include "orlenby_user_presets/file.hpp"
#include "orlenby_user_presets/library.hpp"

namespace orlenby_user_presets {

using PresetList = foundation::PoisonableMutex<std::vector<UserPreset>>;

// The file's path, the product, and the list of the latest read or write of
// the file it was given. The lock is held only to copy or replace the list.
class UserPresetStore {
 public:
  UserPresetStore(std::filesystem::path path, UserPresetProduct product, std::vector<UserPreset> presets = {},
                  std::uint64_t order = 0)
      : path_(std::move(path)), product_(std::move(product)), presets_(std::move(presets)), order_(order) {}

  // A store filled from the file once (load_user_preset_file).
  static std::shared_ptr<UserPresetStore> open(std::filesystem::path path, UserPresetProduct product);

  const std::filesystem::path& path() const noexcept { return path_; }
  const UserPresetProduct& product() const noexcept { return product_; }
  PresetList& presets() noexcept { return presets_; }

 private:
  friend Result<void> replace_user_presets(UserPresetStore&, std::vector<UserPreset>, std::uint64_t);

  std::filesystem::path path_;
  UserPresetProduct product_;
  PresetList presets_;
  std::uint64_t order_;  // the file access presets_ mirrors (next_file_access_order); under presets_' lock
};

// The locked list; a poisoned lock gives ErrorKind::Internal "Failed to access saved <product> user presets".
Result<PresetList::Guard> lock_user_presets(UserPresetStore& store);
Result<std::vector<UserPreset>> snapshot_user_presets(UserPresetStore& store);
// Takes `presets`, the list the file access numbered `order` read or wrote,
// unless the store holds a later access's list already: replies of
// overlapping commands may arrive in any order, and the file's latest list
// must win.
Result<void> replace_user_presets(UserPresetStore& store, std::vector<UserPreset> presets, std::uint64_t order);

}  // namespace orlenby_user_presets
