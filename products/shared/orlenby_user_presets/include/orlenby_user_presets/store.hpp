// The in-memory copy of a product's user presets, shared by its commands.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/poisonable_mutex.hpp"
#include "orlenby_user_presets/error.hpp"
#include "orlenby_user_presets/file.hpp"
#include "orlenby_user_presets/library.hpp"

namespace orlenby_user_presets {

using PresetList = foundation::PoisonableMutex<std::vector<UserPreset>>;

// The file's path, the product, and the list last read from or written to
// the file. The lock is held only to copy or replace the list.
class UserPresetStore {
 public:
  UserPresetStore(std::filesystem::path path, UserPresetProduct product, std::vector<UserPreset> presets = {})
      : path_(std::move(path)), product_(std::move(product)), presets_(std::move(presets)) {}

  // A store filled from the file once (load_user_preset_file).
  static std::shared_ptr<UserPresetStore> open(std::filesystem::path path, UserPresetProduct product);

  const std::filesystem::path& path() const noexcept { return path_; }
  const UserPresetProduct& product() const noexcept { return product_; }
  PresetList& presets() noexcept { return presets_; }

 private:
  std::filesystem::path path_;
  UserPresetProduct product_;
  PresetList presets_;
};

// The locked list; a poisoned lock gives ErrorKind::Internal "Failed to access saved <product> user presets".
Result<PresetList::Guard> lock_user_presets(UserPresetStore& store);
Result<std::vector<UserPreset>> snapshot_user_presets(UserPresetStore& store);
Result<void> replace_user_presets(UserPresetStore& store, std::vector<UserPreset> presets);

}  // namespace orlenby_user_presets
