// The device behind its mutex, shared by the adapter and the extensions that
// call CoreDevice operations.
#pragma once

#include <memory>
#include <stdexcept>

#include "foundation/poisonable_mutex.hpp"
#include "jelt_core_device/core_device.hpp"

namespace jelt_core_device {

using DeviceMutex = foundation::PoisonableMutex<std::unique_ptr<CoreDevice>>;
inline constexpr foundation::LockName kDeviceLock{"jelt_core_device device"};

// Locks the device; a poisoned lock is an internal error.
inline DeviceMutex::Guard lock_device(DeviceMutex& mutex) {
  auto guard = mutex.lock();
  if (!guard) throw std::logic_error("CoreDevice mutex poisoned");
  return std::move(*guard);
}

}  // namespace jelt_core_device
