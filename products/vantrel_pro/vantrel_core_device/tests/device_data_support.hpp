// Test helpers of the settings and preset files: an environment that points
// the data folders into a scratch folder.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/seams.hpp"
#include "jelt_core_device/notification.hpp"

namespace vantrel_pro_core_device::testing {

// Environment seam answering from `vars` only.
inline foundation::ScopedSeams fake_environment(std::map<std::string, std::string> vars) {
  foundation::Seams seams;
  seams.env_var = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  return foundation::ScopedSeams(std::move(seams));
}

// Records every notification a device sends, from any thread.
class RecordingSink final : public jelt_core_device::notification_sink::NotificationSink {
 public:
  using Notification = jelt_core_device::notification_sink::DeviceNotification;

  void notify(const Notification& notification) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(notification);
  }
  std::vector<Notification> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  template <typename Kind>
  std::vector<Kind> of_kind() const {
    std::vector<Kind> found;
    for (const auto& n : seen())
      if (const auto* k = std::get_if<Kind>(&n.kind)) found.push_back(*k);
    return found;
  }
  std::vector<std::string> custom_property_keys() const {
    std::vector<std::string> keys;
    for (const auto& c : of_kind<Notification::CustomPropertyChanged>()) keys.push_back(c.key);
    return keys;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> seen_;
};

}  // namespace vantrel_pro_core_device::testing
