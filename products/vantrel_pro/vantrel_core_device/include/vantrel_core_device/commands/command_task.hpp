// The asynchronous task a device command awaits, and the helpers that build
// tasks from worker-pool jobs. Tasks run on the thread that polls them; the
// jobs they await run on the worker pool.
#pragma once

#include <utility>

#include "drovik_worker_pool/worker_pool.hpp"
#include "foundation/async.hpp"
#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::vantrel_device {

// Polled until it gives the reply or the error; may be dropped at any time.
template <typename T>
using CommandTask = foundation::async::Future<CoreDeviceResult<T>>;

// A task awaiting `job`, whose result passes through `then` (result -> CoreDeviceResult<T>).
template <typename R, typename Then>
auto after_job(drovik_worker_pool::JobHandle<R> job, Then then) {
  return foundation::async::map(foundation::async::Future<R>(std::move(job)), std::move(then));
}

}  // namespace vantrel_pro_core_device::vantrel_device
