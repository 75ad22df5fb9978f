/*
 * Turns what the device reports into JSON messages for the subscribed pages. A notification passes
 * the core sink first and then on_notification, which sends values and custom events at once and
 * tracks gestures. The snapshot timer is a second path: a tick reads the parameter values,
 * compares them with the previous tick's and sends a page the full list or just the changes.
 * Backend errors have their own subscriber list and queue up while no live page is on it. A
 * poisoned lock is logged or returned as an error, and work that does not depend on it goes on
 * where it can.
 */
#include "jelt_core_device/gui_notification_hub.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/log.hpp"
#include "jelt_core_device/error_text.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "quor/channel.hpp"

namespace jelt_core_device::gui_notification_hub {
namespace {

// Renders error values for logs and error texts; a JSON string keeps its quotes.
std::string json_text(const Json& value) { return value.dump(); }

// JSON has no NaN or infinity, so such a value becomes null. Id 7 at 0.5 gives {"param_id": 7,
// "value": 0.5}.
Json param_entry(std::uint32_t id, double value) {
  return Json{{"param_id", id}, {"value", std::isfinite(value) ? Json(value) : Json(nullptr)}};
}

}  // namespace

// snapshot_due keeps its default of true, so a new page gets the full list at its first snapshot
// tick.
GuiSubscriber GuiSubscriber::from_channel(quor::ChannelSubscriber subscriber) {
  return GuiSubscriber{std::move(subscriber.identity),
                       [sender = std::move(subscriber.sender)](const Json& value) { return sender(value); },
                       subscriber.channel_id};
}

SendResult GuiSubscriber::send(const Json& value) const {
  // Checked, never held: a page let go last on the thread that sends (a
  // device thread) would be torn down there, off the page's own thread.
  if (page.expired()) return std::unexpected(Json("GUI disconnected"));
  return sender(value);
}

CustomEventDisposition default_custom_event_encoder(const DeviceCustomEvent& payload) {
  // The payload is const and belongs to the notification, so the retained value is a copy.
  if (auto* json = dynamic_cast<const JsonDeviceEvent*>(&payload)) return Retain{json->value};
  return Nothing{};
}

GuiNotificationHubParts GuiNotificationHub::create(
    const jelt_clap_adapter::plugin_interface::PluginCreateContext& context) {
  // A context without a host counts as not VST3.
  const bool not_vst3 = !context.host || context.host->format != jelt_quor_gui::host_identity::PluginFormat::vst3;
  return create(CoreDeviceNotificationSink::create(context), not_vst3);
}

GuiNotificationHubParts GuiNotificationHub::create(std::shared_ptr<CoreDeviceNotificationSink> core_sink,
                                                   bool not_vst3) {
  auto hub = std::make_shared<GuiNotificationHub>();
  // The sink takes copies of both pointers, because the originals are moved into the returned
  // parts on the next line.
  auto sink = std::make_shared<GuiNotificationSink>(core_sink, hub);
  return GuiNotificationHubParts{std::move(core_sink), std::move(hub), std::move(sink), not_vst3};
}

void GuiNotificationSink::notify(const DeviceNotification& notification) {
  // The core sink may be null; the hub must not be.
  if (core_sink_) core_sink_->notify(notification);
  hub_->on_notification(notification);
}

void GuiNotificationHub::on_notification(const DeviceNotification& notification) {
  // Restart, latency and custom property notifications match no branch and send nothing to the
  // pages.
  std::visit(
      [this](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, DeviceNotification::ParamGestureBegin>) {
          track_gesture(kind.param_id, true);
        } else if constexpr (std::is_same_v<Kind, DeviceNotification::ParamGestureEnd>) {
          track_gesture(kind.param_id, false);
          // A page keeps its own value while it edits and takes the device's
          // again once the gesture ends: it gets them all at the next tick.
          if (auto memory = snapshot_memory_.lock()) {
            (*memory)->all_due = true;
          } else {
            JLOG_ERROR(kLogTarget, "failed to lock parameter snapshot memory while ending a gesture");
          }
        } else if constexpr (std::is_same_v<Kind, DeviceNotification::ParamValue>) {
          // Sent without waiting for a tick and without updating the snapshot memory, so the next
          // tick can send the same value again as a change.
          send_param_values({{kind.param_id, kind.value}});
        } else if constexpr (std::is_same_v<Kind, DeviceNotification::CustomEvent>) {
          if (kind.payload) notify_custom(*kind.payload);
        }
      },
      notification.kind);
}

// Open gestures form a set, not a count: two begins for one parameter are closed by a single end,
// and an end without a begin changes nothing.
void GuiNotificationHub::track_gesture(std::uint32_t param_id, bool open) {
  auto gestures = open_gestures_.lock();
  if (!gestures) {
    JLOG_ERROR(kLogTarget, "failed to lock open parameter gestures while updating them");
    return;
  }
  if (open) {
    (*gestures)->insert(param_id);
  } else {
    (*gestures)->erase(param_id);
  }
}

void GuiNotificationHub::notify_custom(const DeviceCustomEvent& payload) {
  // Only the pointer is copied under the lock. The encoder then runs unlocked, and this reference
  // keeps it alive if another one is installed meanwhile.
  std::shared_ptr<const CustomDeviceEventEncoder> encoder;
  if (auto locked = encoder_.lock()) {
    encoder = **locked;
  } else {
    JLOG_ERROR(kLogTarget, "failed to lock custom device event encoder");
  }
  const auto disposition = encoder ? (*encoder)(payload) : default_custom_event_encoder(payload);
  // Points into disposition, which lives until the method returns; it stays null for Nothing.
  const Json* value = nullptr;
  if (auto* retain = std::get_if<Retain>(&disposition)) {
    value = &retain->value;
    // Stored before the subscriber list is read, so a page subscribing at the same moment finds
    // the event either here or through its place in the list. If this lock is poisoned only the
    // later replay suffers; the live send still happens.
    if (auto latest = latest_custom_event_.lock()) {
      **latest = retain->value;
    } else {
      JLOG_ERROR(kLogTarget, "failed to lock latest custom event while notifying custom event");
    }
  } else if (auto* send_only = std::get_if<SendOnly>(&disposition)) {
    // An event that is only sent leaves the retained one in place for later subscribers.
    value = &send_only->value;
  }
  if (value == nullptr) return;
  auto subscribers = device_subscribers_.lock();
  if (!subscribers) {
    JLOG_ERROR(kLogTarget, "failed to lock device event GUI channel while notifying custom event");
    return;
  }
  const Json message{{"type", kCustomMessageTag}, {"payload", *value}};
  for (const auto& subscriber : **subscribers) {
    if (!subscriber.is_live()) continue;
    if (auto sent = subscriber.send(message); !sent) {
      JLOG_WARN(kLogTarget, "failed to send custom event to GUI: {}", json_text(sent.error()));
    }
  }
}

Json GuiNotificationHub::param_values_message(const std::vector<ParamValueEntry>& values) {
  // Starting from array() makes an empty list [] and not null.
  Json list = Json::array();
  for (const auto& entry : values) list.push_back(param_entry(entry.param_id, entry.value));
  return Json{{"type", kParameterMessageTag},
              {"payload", Json{{"type", kParamValuesPayloadTag}, {"values", std::move(list)}}}};
}

void GuiNotificationHub::send_param_values(const std::vector<ParamValueEntry>& values) {
  if (values.empty()) return;
  const Json message = param_values_message(values);
  auto subscribers = device_subscribers_.lock();
  if (!subscribers) {
    JLOG_ERROR(kLogTarget, "failed to lock device event GUI channel while notifying parameter event");
    return;
  }
  for (auto& subscriber : **subscribers) {
    if (!subscriber.is_live()) continue;
    if (auto sent = subscriber.send(message); !sent) {
      // The page missed this value, so the next tick sends it the full list. A success does not
      // clear the flag, since one value is not the whole set.
      subscriber.snapshot_due = true;
      JLOG_WARN(kLogTarget, "failed to send parameter update to GUI: {}", json_text(sent.error()));
    }
  }
}

Json GuiNotificationHub::backend_error_message(const BackendErrorReport& report) {
  return Json{{"type", kBackendErrorType}, {"code", report.code}, {"message", report.message}};
}

// Records the (code, message) key first, then sends to the live pages or queues the report. The
// key is recorded whatever becomes of the delivery, so a repeat is ignored until the key has been
// evicted.
void GuiNotificationHub::report_backend_error(std::string_view code, std::string message) {
  {
    auto reported = reported_keys_.lock();
    if (!reported) {
      JLOG_ERROR(kLogTarget, "failed to lock reported backend error keys");
      return;
    }
    auto& keys = **reported;
    // The key takes a copy of the message, which is still needed for the report below.
    auto [position, inserted] = keys.keys.emplace(std::string(code), message);
    if (!inserted) return;
    // Set iterators stay valid while other elements come and go, so the queue can hold them as the
    // order of arrival.
    keys.order.push_back(position);
    // The 257th distinct key pushes out the oldest, which may then be reported again. The set
    // entry must go first, while its iterator is still in the queue.
    if (keys.order.size() > kReportedKeyLimit) {
      keys.keys.erase(keys.order.front());
      keys.order.pop_front();
    }
  }
  std::vector<GuiSubscriber> copy;
  {
    auto subscribers = backend_subscribers_.lock();
    if (!subscribers) {
      JLOG_ERROR(kLogTarget, "failed to lock backend error GUI channel");
      return;
    }
    // Sending works on a copy, so the senders run without the list's lock.
    copy = **subscribers;
  }
  BackendErrorReport report{std::string(code), std::move(message)};
  // Dead entries can linger in the list until the next subscription prunes them, so a list that is
  // not empty does not prove that a page listens.
  const bool anyone = std::any_of(copy.begin(), copy.end(), [](const GuiSubscriber& s) { return s.is_live(); });
  if (!anyone) {
    auto pending = pending_errors_.lock();
    if (!pending) {
      JLOG_ERROR(kLogTarget, "failed to lock pending backend errors");
      return;
    }
    // When the queue is full the new report is the one given up, so the earliest errors survive.
    if ((*pending)->reports.size() < kPendingErrorLimit) {
      (*pending)->reports.push_back(std::move(report));
    } else {
      (*pending)->dropped += 1;
    }
    return;
  }
  const Json text = backend_error_message(report);
  for (const auto& subscriber : copy) {
    if (!subscriber.is_live()) continue;
    if (auto sent = subscriber.send(text); !sent) {
      JLOG_WARN(kLogTarget, "failed to send backend error to GUI: {}", json_text(sent.error()));
    }
  }
}

namespace {

// Removes dead entries and earlier entries of the same page, then appends.
void prune_and_append(std::vector<GuiSubscriber>& list, GuiSubscriber subscriber) {
  // Two weak pointers that do not order before each other share one owner, which means the same
  // page. This comparison works without locking either pointer, so a page that subscribes again
  // replaces its entry and does not get messages twice.
  std::erase_if(list, [&](const GuiSubscriber& entry) {
    return !entry.is_live() || (!entry.page.owner_before(subscriber.page) && !subscriber.page.owner_before(entry.page));
  });
  list.push_back(std::move(subscriber));
}

}  // namespace

std::expected<void, Json> GuiNotificationHub::subscribe_device_events(GuiSubscriber subscriber) {
  {
    auto subscribers = device_subscribers_.lock();
    if (!subscribers) return std::unexpected(Json("failed to lock device event GUI channel"));
    // The list gets a copy; the original is used below for the replay.
    prune_and_append(**subscribers, subscriber);
  }
  // Read only after the page is in the list: an event retained after this read then reaches the
  // page through notify_custom. The other order could miss an event between the two steps, while
  // this one can at worst deliver it twice.
  std::optional<Json> latest;
  {
    auto locked = latest_custom_event_.lock();
    if (!locked) return std::unexpected(Json("failed to lock latest custom event"));
    latest = **locked;
  }
  if (!latest) return {};
  if (auto sent = subscriber.send(Json{{"type", kCustomMessageTag}, {"payload", std::move(*latest)}}); !sent) {
    return std::unexpected(Json("failed to send latest custom event: " + json_text(sent.error())));
  }
  return {};
}

std::expected<void, Json> GuiNotificationHub::subscribe_backend_errors(GuiSubscriber subscriber) {
  {
    auto subscribers = backend_subscribers_.lock();
    if (!subscribers) return std::unexpected(Json("failed to lock backend error GUI channel"));
    prune_and_append(**subscribers, subscriber);
  }
  Pending taken;
  {
    auto pending = pending_errors_.lock();
    if (!pending) return std::unexpected(Json("failed to lock pending backend errors"));
    // Taking the whole queue and its drop count empties both, so the next subscriber does not get
    // the same reports again.
    taken = std::exchange(**pending, Pending{});
  }
  if (taken.dropped > 0) {
    JLOG_WARN(kLogTarget, "dropped {} backend errors while no GUI listened", taken.dropped);
    // Goes last, after the reports that were kept. With 70 distinct errors and no page, 64 are
    // kept and 6 counted, so the page gets 65 messages.
    taken.reports.push_back(
        {std::string(kBackendErrorsDroppedCode),
         std::to_string(taken.dropped) + " more backend errors were dropped while no GUI listened"});
  }
  for (const auto& report : taken.reports) {
    if (auto sent = subscriber.send(backend_error_message(report)); !sent) {
      return std::unexpected(Json("failed to send backend error: " + json_text(sent.error())));
    }
  }
  return {};
}

// Hands over the open gestures and leaves the set empty, so each is given out once; a poisoned
// lock yields an empty set.
std::unordered_set<std::uint32_t> GuiNotificationHub::take_open_gestures() {
  auto gestures = open_gestures_.lock();
  if (!gestures) {
    JLOG_ERROR(kLogTarget, "failed to lock open parameter gestures while taking them");
    return {};
  }
  return std::exchange(**gestures, {});
}

// The two lists are cleared independently, so a poisoned first lock does not spare the second.
// Pending errors, the retained custom event and open gestures are kept.
void GuiNotificationHub::clear_gui_channels() {
  if (auto subscribers = device_subscribers_.lock()) {
    (*subscribers)->clear();
  } else {
    JLOG_ERROR(kLogTarget, "failed to lock device event GUI channel while clearing");
  }
  if (auto subscribers = backend_subscribers_.lock()) {
    (*subscribers)->clear();
  } else {
    JLOG_ERROR(kLogTarget, "failed to lock backend error GUI channel while clearing");
  }
}

// The encoder must hold a callable, since notify_custom checks only the pointer around it. An
// event already being encoded finishes with the old one.
void GuiNotificationHub::set_custom_event_encoder(CustomDeviceEventEncoder encoder) {
  auto locked = encoder_.lock();
  if (!locked) {
    JLOG_ERROR(kLogTarget, "failed to lock custom device event encoder");
    return;
  }
  **locked = std::make_shared<const CustomDeviceEventEncoder>(std::move(encoder));
}

run_loop_timer::Timer GuiNotificationHub::param_snapshot_task(std::chrono::nanoseconds interval,
                                                              std::shared_ptr<sync_device::Device> device,
                                                              std::shared_ptr<DeviceRealtimeInfo> realtime,
                                                              std::shared_ptr<GuiNotificationHub> hub) {
  // The callback shares ownership of all three objects, so they outlive any tick the timer runs.
  return run_loop_timer::Timer(interval, [device = std::move(device), realtime = std::move(realtime),
                                          hub = std::move(hub)] { hub->param_snapshot_tick(*device, *realtime); });
}

void GuiNotificationHub::param_snapshot_tick(sync_device::Device& device, DeviceRealtimeInfo& realtime) {
  auto infos = device.param_infos();
  if (!infos) {
    // A failure that repeats on each tick with the same text reaches the pages once, because the
    // report is keyed by code and message.
    report_backend_error(kSnapshotFailedCode, display_text(infos.error()));
    return;
  }
  std::vector<ParamValueEntry> values;
  values.reserve(infos->size());
  for (const auto& info : *infos) {
    auto value = realtime.param_value(info.id);
    // A parameter without a value is left out of this tick's list.
    if (!value) continue;
    // 1.2 becomes 1.0, -0.1 becomes 0.0 and NaN becomes 0.0. NaN must not get through: it differs
    // from itself and would count as changed on every tick.
    const double mapped = std::isfinite(*value) ? std::clamp(*value, 0.0, 1.0) : 0.0;
    values.push_back({info.id, mapped});
  }
  std::vector<ParamValueEntry> changed;
  // Stays true if the memory cannot be locked, so pages still get their values when no comparison
  // is possible.
  bool all = true;
  if (auto memory = snapshot_memory_.lock()) {
    auto& remembered = **memory;
    for (const auto& entry : values) {
      // Looked up by id, not by position, so a reordered parameter list is not taken for a change.
      const auto before = std::find_if(remembered.values.begin(), remembered.values.end(),
                                       [&](const ParamValueEntry& e) { return e.param_id == entry.param_id; });
      if (before == remembered.values.end() || before->value != entry.value) changed.push_back(entry);
    }
    // When all_due is set the counter is not advanced, but it is reset below either way. After a
    // reset, ticks 1 to 63 send changes and the 64th sends everything.
    all = remembered.all_due || ++remembered.ticks >= kSnapshotKeepAliveTicks;
    if (all) {
      remembered.all_due = false;
      remembered.ticks = 0;
    }
    // Replaces the whole list, so a parameter missing from this tick is forgotten and counts as
    // changed when it returns. It is a copy because values is still to be sent.
    remembered.values = values;
  } else {
    JLOG_ERROR(kLogTarget, "failed to lock parameter snapshot memory; sending every value");
  }
  // The memory lock has been released by now, before the subscriber lock is taken inside.
  send_snapshot(values, changed, all);
}

void GuiNotificationHub::send_snapshot(const std::vector<ParamValueEntry>& values,
                                       const std::vector<ParamValueEntry>& changed, bool all) {
  // Each message is built when the first page needs it and reused for the others, so a tick with
  // no live page or no changes builds no JSON.
  std::optional<Json> every;
  std::optional<Json> changes;
  auto subscribers = device_subscribers_.lock();
  if (!subscribers) {
    JLOG_ERROR(kLogTarget, "failed to lock device event GUI channel while notifying parameter event");
    return;
  }
  for (auto& subscriber : **subscribers) {
    if (!subscriber.is_live()) continue;
    const bool full = all || subscriber.snapshot_due;
    const auto& list = full ? values : changed;
    // Skipping leaves snapshot_due as it was, so a page still waiting for the full list keeps
    // waiting until there are values.
    if (list.empty()) continue;
    auto& message = full ? every : changes;
    if (!message) message = param_values_message(list);
    auto sent = subscriber.send(*message);
    // A failed send must be remembered per page: the memory already holds these values, so the
    // next tick would not list them as changed.
    subscriber.snapshot_due = !sent;
    if (!sent) JLOG_WARN(kLogTarget, "failed to send parameter update to GUI: {}", json_text(sent.error()));
  }
}

// Fields are numbered from 1; other numbers do nothing.
void GuiNotificationHub::poison_for_testing(int field) {
  switch (field) {
    case 1:
      device_subscribers_.poison_for_testing();
      break;
    case 2:
      backend_subscribers_.poison_for_testing();
      break;
    case 3:
      pending_errors_.poison_for_testing();
      break;
    case 4:
      reported_keys_.poison_for_testing();
      break;
    case 5:
      latest_custom_event_.poison_for_testing();
      break;
    case 6:
      encoder_.poison_for_testing();
      break;
    case 7:
      open_gestures_.poison_for_testing();
      break;
    case 8:
      snapshot_memory_.poison_for_testing();
      break;
    default:
      break;
  }
}

// Both counts ignore poisoning, so they can be read after a test has poisoned the lock. Dropped
// reports are not part of the pending count.
std::size_t GuiNotificationHub::reported_key_count() { return reported_keys_.lock_ignoring_poison()->keys.size(); }
std::size_t GuiNotificationHub::pending_error_count() { return pending_errors_.lock_ignoring_poison()->reports.size(); }

}  // namespace jelt_core_device::gui_notification_hub
