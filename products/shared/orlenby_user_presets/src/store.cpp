/*
 * Holds a loaded preset list behind one lock and tells callers whether it has changed. Opening
 * reads the file along with an order number for that read; later replacements bring their own
 * number, so a list from an older access cannot overwrite a newer one. Readers share the held
 * list, whose address ties a revision to it.
 */
#include "orlenby_user_presets/store.hpp"

#include <fmt/format.h>

namespace orlenby_user_presets {

std::shared_ptr<UserPresetStore> UserPresetStore::open(std::filesystem::path path, UserPresetProduct product) {
  std::uint64_t order = 0;
  auto presets = load_user_preset_file(path, product, &order);
  return std::make_shared<UserPresetStore>(std::move(path), std::move(product), std::move(presets), order);
}

Result<PresetList::Guard> lock_user_presets(UserPresetStore& store) {
  auto guard = store.presets().lock();
  if (!guard)
    return std::unexpected(
        Error{ErrorKind::Internal, fmt::format("Failed to access saved {} user presets", store.product().name)});
  // The lock is still held on return and passes to the caller with the guard.
  return std::move(*guard);
}

Result<std::vector<UserPreset>> snapshot_user_presets(UserPresetStore& store) {
  auto shared = shared_user_presets(store);
  if (!shared) return std::unexpected(std::move(shared).error());
  return **shared;
}

Result<SharedUserPresets> shared_user_presets(UserPresetStore& store) {
  auto guard = lock_user_presets(store);
  if (!guard) return std::unexpected(std::move(guard).error());
  // Copies the shared pointer, not the list, so the lock is held briefly.
  return **guard;
}

Result<void> replace_user_presets(UserPresetStore& store, std::vector<UserPreset> presets, std::uint64_t order) {
  return replace_user_presets(store, std::make_shared<const std::vector<UserPreset>>(std::move(presets)), order);
}

Result<void> replace_user_presets(UserPresetStore& store, SharedUserPresets presets, std::uint64_t order) {
  auto guard = lock_user_presets(store);
  if (!guard) return std::unexpected(std::move(guard).error());
  // A stale list counts as success; an equal order is still accepted.
  if (order < store.order_) return {};
  SharedUserPresets& held = **guard;
  // An equal list keeps the old pointer, so revisions already matched to its address stay valid.
  if (held != presets && (!held || *held != *presets)) {
    held = std::move(presets);
    ++store.revision_;
  }
  store.order_ = order;
  return {};
}

Result<std::optional<std::uint64_t>> user_presets_revision(UserPresetStore& store,
                                                           const std::vector<UserPreset>& list) {
  auto guard = lock_user_presets(store);
  if (!guard) return std::unexpected(std::move(guard).error());
  // Compares addresses, so an equal copy gets no revision.
  if ((**guard).get() != &list) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{store.revision_};
}

}  // namespace orlenby_user_presets
