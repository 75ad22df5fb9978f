#include "vantrel_core_device/commands/preset_commands.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "vantrel_core_device/device/device_jobs.hpp"

namespace vantrel_pro_core_device::vantrel_device {

namespace {

using orlenby_user_presets::UserPresetStore;
using presets::PresetCatalogEntry;

CoreDeviceError library_error(orlenby_user_presets::Error error) { return {std::move(error.message), error.kind}; }

std::uint64_t unix_millis_now() {
  const auto since_epoch = foundation::wall_now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;  // a clock before 1970 counts from 0
}

// The text a window's names and ids may take: a file may hold names far
// longer than the editor gives them (the reader bounds only the whole file),
// and a reply must stay well within what the bridge sends in one message
// (escaped control characters take six bytes each).
constexpr std::size_t kWindowTextBytes = 1024 * 1024;

// The list items of the catalog, or of the window of it; only those are built.
// A window ends early, after its first item, where its text would pass
// kWindowTextBytes: the reply's offset and total tell the reader where to go on.
PresetCatalog catalog_items(const std::vector<PresetCatalogEntry>& catalog, std::optional<CatalogWindow> window) {
  PresetCatalog items;
  std::size_t first = 0;
  std::size_t count = catalog.size();
  if (window) {
    first = std::min<std::size_t>(window->offset, catalog.size());
    count = std::min<std::size_t>(window->limit, catalog.size() - first);
    items.offset = first;
    items.total = catalog.size();
  }
  items.presets.reserve(count);
  std::size_t text_bytes = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    text_bytes += catalog[i].name.size() + catalog[i].id.size();
    if (window && i > first && text_bytes > kWindowTextBytes) break;
    items.presets.push_back(presets::preset_list_item(catalog[i]));
  }
  return items;
}

// Makes the catalog entry `id` active with `values`, notifying a change.
CoreDeviceStatus activate_catalog_entry(VantrelDeviceShared& device, std::string_view id,
                                        const presets::NormalizedPresetValues& values) {
  auto catalog = preset_catalog(device);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  auto entry = presets::find_catalog_preset(*catalog, id);
  if (!entry) return std::unexpected(std::move(entry).error());
  return device.set_active_preset_state({std::move(entry->id), std::move(entry->name), values}, true);
}

// What one read-change-write job found and did.
struct PresetFileChange {
  std::optional<std::vector<UserPreset>> read;                    // the list the file held
  orlenby_user_presets::Result<std::vector<UserPreset>> written;  // the list written, or why not
  std::uint64_t order = 0;                                        // its place among the file's accesses
};

drovik_worker_pool::JobHandle<PresetFileChange> spawn_update_user_presets_job(
    const FileJobs& jobs, std::filesystem::path path, orlenby_user_presets::UserPresetProduct product,
    UserPresetEdit edit) {
  auto work = [path = std::move(path), product = std::move(product), edit = std::move(edit)] {
    PresetFileChange change;
    change.written = orlenby_user_presets::update_user_preset_file(
        path, product,
        [&](std::vector<UserPreset>& list) {
          change.read = list;
          return edit(list);
        },
        &change.order);
    return change;
  };
  return drovik_worker_pool::spawn_in(jobs, std::move(work));
}

const UserPreset* find_by_id(const std::vector<UserPreset>& list, std::string_view id) {
  const auto found = std::ranges::find(list, id, &UserPreset::id);
  return found == list.end() ? nullptr : &*found;
}

// The active preset follows the file: a user preset this instance knew
// (`known`) that the file no longer holds (`now`) is no longer active, the
// default preset is, with the sound left as it is; one the file holds under
// another name, or with other values (overwritten elsewhere), shows the
// file's name and values, so its dirty flag tells whether the sound is the
// preset's. A preset the file never held here (one a project brought) stays
// as it is.
CoreDeviceStatus follow_user_presets(VantrelDeviceShared& device, const std::vector<UserPreset>& known,
                                     const std::vector<UserPreset>& now) {
  auto active = device.read_active_preset_state();
  if (!active) return std::unexpected(std::move(active).error());
  if (const UserPreset* held = find_by_id(now, active->preset_id)) {
    if (held->name == active->name && held->values == active->values) return {};
    return device.set_active_preset_state({active->preset_id, held->name, held->values}, true);
  }
  if (!find_by_id(known, active->preset_id)) return {};
  return device.set_active_preset_state(presets::default_preset(), true);
}

// The store's list as this instance knew it before a read of the file.
CoreDeviceResult<std::vector<UserPreset>> known_user_presets(VantrelDeviceShared& device) {
  auto known = orlenby_user_presets::snapshot_user_presets(*device.user_presets());
  if (!known) return std::unexpected(library_error(std::move(known).error()));
  return std::move(*known);
}

// `task` (a read or change of the file), then the active preset made to
// follow the list it gives, then `then` on that list.
template <typename T, typename Then>
CommandTask<T> following_file(std::shared_ptr<VantrelDeviceShared> device, CommandTask<std::vector<UserPreset>> task,
                              Then then) {
  auto known = known_user_presets(*device);
  if (!known) return foundation::async::ready(CoreDeviceResult<T>(std::unexpect, std::move(known).error()));
  return foundation::async::map(std::move(task),
                                [device = std::move(device), known = std::move(*known), then = std::move(then)](
                                    CoreDeviceResult<std::vector<UserPreset>> list) mutable -> CoreDeviceResult<T> {
                                  if (!list) return std::unexpected(std::move(list).error());
                                  if (auto followed = follow_user_presets(*device, known, *list); !followed)
                                    return std::unexpected(std::move(followed).error());
                                  return then(*device, *list);
                                });
}

// Whether a command fails when the file cannot be read: a listing does, as
// an empty list would pass for the file's; the active preset, apply and step
// answer from the list the instance holds, so the rest of the editor works.
enum class WhenUnreadable { Fail, UseHeldList };

// The file read afresh (the active preset following it), then `then`.
template <typename T, typename Then>
CommandTask<T> after_user_presets_read(std::shared_ptr<VantrelDeviceShared> device, Then then,
                                       WhenUnreadable when_unreadable = WhenUnreadable::UseHeldList) {
  auto load = load_user_presets_async(device->file_jobs(), device->user_presets());
  if (when_unreadable == WhenUnreadable::UseHeldList) {
    load = foundation::async::map(
        std::move(load), [store = device->user_presets()](CoreDeviceResult<std::vector<UserPreset>> list) {
          if (list) return list;
          auto held = orlenby_user_presets::snapshot_user_presets(*store);
          if (!held)
            return CoreDeviceResult<std::vector<UserPreset>>(std::unexpect, library_error(std::move(held).error()));
          return CoreDeviceResult<std::vector<UserPreset>>(std::move(*held));
        });
  }
  return following_file<T>(std::move(device), std::move(load), std::move(then));
}

// A user-preset command: the change to the file, then what follows it on the device.
CommandTask<UserPresetsState> user_preset_command(
    std::shared_ptr<VantrelDeviceShared> device, UserPresetEdit edit,
    std::function<CoreDeviceStatus(VantrelDeviceShared&, const std::vector<UserPreset>&)> after_save,
    std::optional<CatalogWindow> window) {
  auto update = update_user_presets_async(device->file_jobs(), device->user_presets(), std::move(edit));
  return following_file<UserPresetsState>(
      std::move(device), std::move(update),
      [after_save = std::move(after_save), window](
          VantrelDeviceShared& d, const std::vector<UserPreset>& saved) -> CoreDeviceResult<UserPresetsState> {
        if (after_save) {
          if (auto done = after_save(d, saved); !done) return std::unexpected(std::move(done).error());
        }
        return user_presets_reply(d, window);
      });
}

}  // namespace

CoreDeviceResult<std::vector<PresetCatalogEntry>> preset_catalog(VantrelDeviceShared& device) {
  auto user = orlenby_user_presets::snapshot_user_presets(*device.user_presets());
  if (!user) return std::unexpected(library_error(std::move(user).error()));
  return presets::build_preset_catalog(*user);
}

CoreDeviceResult<ActivePresetState> get_active_preset(VantrelDeviceShared& device) {
  auto active = device.read_active_preset_state();
  if (!active) return std::unexpected(std::move(active).error());
  return presets::active_preset_state(*active, *device.store());
}

CoreDeviceResult<ActivePresetState> apply_preset(VantrelDeviceShared& device, std::string_view preset_id) {
  auto catalog = preset_catalog(device);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  auto entry = presets::find_catalog_preset(*catalog, preset_id);
  if (!entry) return std::unexpected(std::move(entry).error());
  const presets::NormalizedPresetValues values = entry->values;
  if (auto set = device.set_active_preset_state({std::move(entry->id), std::move(entry->name), values}, true); !set)
    return std::unexpected(std::move(set).error());
  for (const auto& [param_id, value] : presets::preset_parameter_writes(values)) {
    if (auto begun = device.begin_param_gesture(param_id); !begun) return std::unexpected(std::move(begun).error());
    if (auto applied = device.set_param_value_notify(param_id, jelt_core_device::ParamEditNormalized{value}); !applied)
      return std::unexpected(std::move(applied).error());
    if (auto ended = device.end_param_gesture(param_id); !ended) return std::unexpected(std::move(ended).error());
  }
  return get_active_preset(device);
}

CoreDeviceResult<ActivePresetState> step_active_preset(VantrelDeviceShared& device, presets::PresetStep step) {
  auto catalog = preset_catalog(device);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  auto active = device.read_active_preset_state();
  if (!active) return std::unexpected(std::move(active).error());
  const std::size_t target = presets::step_target_index(*catalog, active->preset_id, step);
  return apply_preset(device, (*catalog)[target].id);
}

CommandTask<PresetCatalog> list_presets(std::shared_ptr<VantrelDeviceShared> device,
                                        std::optional<CatalogWindow> window) {
  return after_user_presets_read<PresetCatalog>(
      std::move(device),
      [window](VantrelDeviceShared& d, const std::vector<UserPreset>& user) -> CoreDeviceResult<PresetCatalog> {
        PresetCatalog catalog = catalog_items(presets::build_preset_catalog(user), window);
        if (auto set_aside = orlenby_user_presets::take_set_aside_notice(d.user_presets()->path()))
          catalog.set_aside = foundation::text::to_utf8_lossy(set_aside->string());
        return catalog;
      },
      WhenUnreadable::Fail);
}

CommandTask<ActivePresetState> read_active_preset(std::shared_ptr<VantrelDeviceShared> device) {
  return after_user_presets_read<ActivePresetState>(
      std::move(device), [](VantrelDeviceShared& d, const auto&) { return get_active_preset(d); });
}

CommandTask<ActivePresetState> apply_preset_from_file(std::shared_ptr<VantrelDeviceShared> device,
                                                      std::string preset_id) {
  return after_user_presets_read<ActivePresetState>(
      std::move(device),
      [preset_id = std::move(preset_id)](VantrelDeviceShared& d, const auto&) { return apply_preset(d, preset_id); });
}

CommandTask<ActivePresetState> step_active_preset_from_file(std::shared_ptr<VantrelDeviceShared> device,
                                                            presets::PresetStep step) {
  return after_user_presets_read<ActivePresetState>(
      std::move(device), [step](VantrelDeviceShared& d, const auto&) { return step_active_preset(d, step); });
}

CommandTask<std::vector<UserPreset>> load_user_presets_async(FileJobs jobs, std::shared_ptr<UserPresetStore> store) {
  auto job = spawn_load_user_presets_job(jobs, store->path(), store->product());
  return after_job(
      std::move(job), [store = std::move(store)](LoadedUserPresets read) -> CoreDeviceResult<std::vector<UserPreset>> {
        // A file that could not be read leaves the store as it was.
        if (read.error) return std::unexpected(library_error(std::move(*read.error)));
        if (auto replaced = orlenby_user_presets::replace_user_presets(*store, std::move(read.presets), read.order);
            !replaced)
          return std::unexpected(library_error(std::move(replaced).error()));
        auto latest = orlenby_user_presets::snapshot_user_presets(*store);
        if (!latest) return std::unexpected(library_error(std::move(latest).error()));
        return std::move(*latest);
      });
}

CommandTask<std::vector<UserPreset>> update_user_presets_async(FileJobs jobs, std::shared_ptr<UserPresetStore> store,
                                                               UserPresetEdit edit) {
  auto job = spawn_update_user_presets_job(jobs, store->path(), store->product(), std::move(edit));
  return after_job(
      std::move(job), [store = std::move(store)](PresetFileChange change) -> CoreDeviceResult<std::vector<UserPreset>> {
        // The store mirrors the file: what was written, else what was read,
        // unless a later access's list reached it first.
        const std::vector<UserPreset>* mirror =
            change.written ? &*change.written : (change.read ? &*change.read : nullptr);
        if (mirror) {
          if (auto replaced = orlenby_user_presets::replace_user_presets(*store, *mirror, change.order); !replaced)
            return std::unexpected(library_error(std::move(replaced).error()));
        }
        if (!change.written) return std::unexpected(library_error(std::move(change.written).error()));
        return std::move(*change.written);
      });
}

CommandTask<UserPresetsState> save_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string name,
                                               std::optional<CatalogWindow> window) {
  const auto values = presets::current_preset_values(*device->store());
  auto edit = [name = std::move(name), values](std::vector<UserPreset>& list) -> orlenby_user_presets::Result<void> {
    auto id = orlenby_user_presets::new_user_preset(list, name, values, unix_millis_now());
    if (!id) return std::unexpected(std::move(id).error());
    return {};
  };
  // The new preset is the last of the list written.
  return user_preset_command(
      std::move(device), std::move(edit),
      [values](VantrelDeviceShared& d, const std::vector<UserPreset>& saved) {
        return activate_catalog_entry(d, saved.back().id, values);
      },
      window);
}

CommandTask<UserPresetsState> overwrite_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string preset_id,
                                                    std::optional<CatalogWindow> window) {
  const auto values = presets::current_preset_values(*device->store());
  auto edit = [preset_id, values](std::vector<UserPreset>& list) -> orlenby_user_presets::Result<void> {
    auto index = orlenby_user_presets::find_user_preset_index(list, preset_id);
    if (!index) return std::unexpected(std::move(index).error());
    list[*index].values = values;
    return {};
  };
  return user_preset_command(
      std::move(device), std::move(edit),
      [preset_id = std::move(preset_id), values](VantrelDeviceShared& d, const auto&) {
        return activate_catalog_entry(d, preset_id, values);
      },
      window);
}

CommandTask<UserPresetsState> rename_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string preset_id,
                                                 std::string name, std::optional<CatalogWindow> window) {
  auto edit = [preset_id, name = std::move(name)](std::vector<UserPreset>& list) {
    return orlenby_user_presets::rename_user_preset_entry(list, preset_id, name);
  };
  // Only a renamed active preset changes: its new name, its old values.
  auto after = [preset_id = std::move(preset_id)](VantrelDeviceShared& d, const auto&) -> CoreDeviceStatus {
    auto active = d.read_active_preset_state();
    if (!active) return std::unexpected(std::move(active).error());
    if (active->preset_id != preset_id) return {};
    return activate_catalog_entry(d, preset_id, active->values);
  };
  return user_preset_command(std::move(device), std::move(edit), std::move(after), window);
}

CommandTask<UserPresetsState> delete_user_preset(std::shared_ptr<VantrelDeviceShared> device, std::string preset_id,
                                                 std::optional<CatalogWindow> window) {
  auto edit = [preset_id = std::move(preset_id)](std::vector<UserPreset>& list) {
    return orlenby_user_presets::remove_user_preset_entry(list, preset_id);
  };
  return user_preset_command(std::move(device), std::move(edit), nullptr, window);
}

CoreDeviceResult<UserPresetsState> user_presets_reply(VantrelDeviceShared& device,
                                                      std::optional<CatalogWindow> window) {
  auto catalog = preset_catalog(device);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  auto active = get_active_preset(device);
  if (!active) return std::unexpected(std::move(active).error());
  return UserPresetsState{catalog_items(*catalog, window), std::move(*active)};
}

}  // namespace vantrel_pro_core_device::vantrel_device
