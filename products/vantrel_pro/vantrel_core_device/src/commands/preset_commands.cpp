#include "vantrel_core_device/commands/preset_commands.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>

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

// The catalog read in place: the factory entries, then the user list; an
// entry is built only when asked for, so a step or a window of a large
// library costs what it touches.
class CatalogView {
 public:
  explicit CatalogView(std::span<const UserPreset> user) noexcept : user_(user) {}

  std::size_t size() const noexcept { return factory().size() + user_.size(); }

  PresetCatalogEntry entry(std::size_t index) const {
    if (index < factory().size()) return factory()[index];
    const UserPreset& preset = user_[index - factory().size()];
    return {preset.id, preset.name, {}, preset.values, presets::PresetOrigin::User};
  }

  // The index of the first entry with exactly that id.
  std::optional<std::size_t> index_of(std::string_view id) const noexcept {
    const auto& factory_entries = factory();
    if (auto found = std::ranges::find(factory_entries, id, &PresetCatalogEntry::id); found != factory_entries.end())
      return static_cast<std::size_t>(found - factory_entries.begin());
    if (auto found = std::ranges::find(user_, id, &UserPreset::id); found != user_.end())
      return factory_entries.size() + static_cast<std::size_t>(found - user_.begin());
    return std::nullopt;
  }

  // The entry `id`, or the catalog's "Unknown preset id" error.
  CoreDeviceResult<PresetCatalogEntry> find(std::string_view id) const {
    if (auto index = index_of(id)) return entry(*index);
    return presets::find_catalog_preset({}, id);
  }

 private:
  static const std::vector<PresetCatalogEntry>& factory() {
    static const std::vector<PresetCatalogEntry> entries = presets::factory_preset_values();
    return entries;
  }

  std::span<const UserPreset> user_;
};

CoreDeviceResult<orlenby_user_presets::SharedUserPresets> held_user_presets(VantrelDeviceShared& device) {
  auto held = orlenby_user_presets::shared_user_presets(*device.user_presets());
  if (!held) return std::unexpected(library_error(std::move(held).error()));
  return std::move(*held);
}

// The list items of the catalog, or of the window of it; only those are built.
// A window ends early, after its first item, where its text would pass
// kWindowTextBytes: the reply's offset and total tell the reader where to go on.
PresetCatalog catalog_items(const CatalogView& catalog, std::optional<CatalogWindow> window) {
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
    PresetCatalogEntry entry = catalog.entry(i);
    text_bytes += entry.name.size() + entry.id.size();
    if (window && i > first && text_bytes > kWindowTextBytes) break;
    items.presets.push_back(presets::preset_list_item(entry));
  }
  return items;
}

// The catalog items of the user list `user`, stamped with its revision when
// it is still the store's list.
CoreDeviceResult<PresetCatalog> catalog_reply(VantrelDeviceShared& device, const std::vector<UserPreset>& user,
                                              std::optional<CatalogWindow> window) {
  auto revision = orlenby_user_presets::user_presets_revision(*device.user_presets(), user);
  if (!revision) return std::unexpected(library_error(std::move(revision).error()));
  PresetCatalog catalog = catalog_items(CatalogView(user), window);
  catalog.revision = *revision;
  return catalog;
}

// Makes the catalog entry `id` active with `values`, notifying a change.
CoreDeviceStatus activate_catalog_entry(VantrelDeviceShared& device, std::string_view id,
                                        const presets::NormalizedPresetValues& values) {
  auto user = held_user_presets(device);
  if (!user) return std::unexpected(std::move(user).error());
  auto entry = CatalogView(**user).find(id);
  if (!entry) return std::unexpected(std::move(entry).error());
  return device.set_active_preset_state({std::move(entry->id), std::move(entry->name), values}, true);
}

// What one read-change-write job found and did.
struct PresetFileChange {
  orlenby_user_presets::SharedUserPresets read;                                   // the list the file held
  orlenby_user_presets::Result<orlenby_user_presets::SharedUserPresets> written;  // the list written, or why not
  std::uint64_t order = 0;                                                        // its place among the file's accesses
};

drovik_worker_pool::JobHandle<PresetFileChange> spawn_update_user_presets_job(
    const FileJobs& jobs, std::filesystem::path path, orlenby_user_presets::UserPresetProduct product,
    UserPresetEdit edit) {
  auto work = [path = std::move(path), product = std::move(product), edit = std::move(edit)] {
    PresetFileChange change;
    change.written = orlenby_user_presets::update_user_preset_file(path, product, edit, &change.order, &change.read);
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

// `task` (a read or change of the file), then the active preset made to
// follow the list it gives, then `then` on that list.
template <typename T, typename Then>
CommandTask<T> following_file(std::shared_ptr<VantrelDeviceShared> device,
                              CommandTask<orlenby_user_presets::SharedUserPresets> task, Then then) {
  // The store's list as this instance knew it before the file was read.
  auto known = held_user_presets(*device);
  if (!known) return foundation::async::ready(CoreDeviceResult<T>(std::unexpect, std::move(known).error()));
  return foundation::async::map(
      std::move(task),
      [device = std::move(device), known = std::move(*known), then = std::move(then)](
          CoreDeviceResult<orlenby_user_presets::SharedUserPresets> list) mutable -> CoreDeviceResult<T> {
        if (!list) return std::unexpected(std::move(list).error());
        if (auto followed = follow_user_presets(*device, *known, **list); !followed)
          return std::unexpected(std::move(followed).error());
        return then(*device, **list);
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
        std::move(load),
        [store = device->user_presets()](CoreDeviceResult<orlenby_user_presets::SharedUserPresets> list)
            -> CoreDeviceResult<orlenby_user_presets::SharedUserPresets> {
          if (list) return list;
          auto held = orlenby_user_presets::shared_user_presets(*store);
          if (!held) return std::unexpected(library_error(std::move(held).error()));
          return std::move(*held);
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
  auto user = held_user_presets(device);
  if (!user) return std::unexpected(std::move(user).error());
  return presets::build_preset_catalog(**user);
}

CoreDeviceResult<ActivePresetState> get_active_preset(VantrelDeviceShared& device) {
  auto active = device.read_active_preset_state();
  if (!active) return std::unexpected(std::move(active).error());
  return presets::active_preset_state(*active, *device.store());
}

CoreDeviceResult<ActivePresetState> apply_preset(VantrelDeviceShared& device, std::string_view preset_id) {
  auto user = held_user_presets(device);
  if (!user) return std::unexpected(std::move(user).error());
  auto entry = CatalogView(**user).find(preset_id);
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
  auto user = held_user_presets(device);
  if (!user) return std::unexpected(std::move(user).error());
  auto active = device.read_active_preset_state();
  if (!active) return std::unexpected(std::move(active).error());
  // The neighbour of the active entry, wrapping at both ends; from an id not
  // in the catalog, next gives the first entry and previous the last.
  const CatalogView catalog(**user);
  const std::size_t n = catalog.size();
  const auto at = catalog.index_of(active->preset_id);
  std::size_t target = step == presets::PresetStep::Next ? 0 : n - 1;
  if (at) target = step == presets::PresetStep::Next ? (*at + 1) % n : (*at + n - 1) % n;
  return apply_preset(device, catalog.entry(target).id);
}

CommandTask<PresetCatalog> list_presets(std::shared_ptr<VantrelDeviceShared> device,
                                        std::optional<CatalogWindow> window) {
  return after_user_presets_read<PresetCatalog>(
      std::move(device),
      [window](VantrelDeviceShared& d, const std::vector<UserPreset>& user) -> CoreDeviceResult<PresetCatalog> {
        auto catalog = catalog_reply(d, user, window);
        if (!catalog) return catalog;
        if (auto set_aside = orlenby_user_presets::take_set_aside_notice(d.user_presets()->path()))
          catalog->set_aside = foundation::text::to_utf8_lossy(set_aside->string());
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

CommandTask<orlenby_user_presets::SharedUserPresets> load_user_presets_async(FileJobs jobs,
                                                                             std::shared_ptr<UserPresetStore> store) {
  auto job = spawn_load_user_presets_job(jobs, store->path(), store->product());
  return after_job(
      std::move(job),
      [store = std::move(store)](LoadedUserPresets read) -> CoreDeviceResult<orlenby_user_presets::SharedUserPresets> {
        // A file that could not be read leaves the store as it was.
        if (read.error) return std::unexpected(library_error(std::move(*read.error)));
        if (auto replaced = orlenby_user_presets::replace_user_presets(*store, std::move(read.presets), read.order);
            !replaced)
          return std::unexpected(library_error(std::move(replaced).error()));
        auto latest = orlenby_user_presets::shared_user_presets(*store);
        if (!latest) return std::unexpected(library_error(std::move(latest).error()));
        return std::move(*latest);
      });
}

CommandTask<orlenby_user_presets::SharedUserPresets> update_user_presets_async(FileJobs jobs,
                                                                               std::shared_ptr<UserPresetStore> store,
                                                                               UserPresetEdit edit) {
  auto job = spawn_update_user_presets_job(jobs, store->path(), store->product(), std::move(edit));
  return after_job(
      std::move(job),
      [store = std::move(store)](PresetFileChange change) -> CoreDeviceResult<orlenby_user_presets::SharedUserPresets> {
        // The store mirrors the file: what was written, else what was read,
        // unless a later access's list reached it first.
        orlenby_user_presets::SharedUserPresets mirror = change.written ? *change.written : change.read;
        if (mirror) {
          if (auto replaced = orlenby_user_presets::replace_user_presets(*store, mirror, change.order); !replaced)
            return std::unexpected(library_error(std::move(replaced).error()));
        }
        if (!change.written) return std::unexpected(library_error(std::move(change.written).error()));
        return mirror;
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
  auto user = held_user_presets(device);
  if (!user) return std::unexpected(std::move(user).error());
  auto active = get_active_preset(device);
  if (!active) return std::unexpected(std::move(active).error());
  auto catalog = catalog_reply(device, **user, window);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  return UserPresetsState{std::move(*catalog), std::move(*active)};
}

}  // namespace vantrel_pro_core_device::vantrel_device
