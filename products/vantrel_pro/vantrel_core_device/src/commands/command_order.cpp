/*
 * Lets commands proceed in the order they took a turn. take hands out rising numbers, poll is
 * ready only for the current number and otherwise stores a waker, and release moves the current
 * number on. An unreleased turn holds up later ones.
 */
#include "vantrel_core_device/commands/command_order.hpp"

#include <utility>

namespace vantrel_pro_core_device::vantrel_device {

CommandOrder::Turn::Turn(Turn&& other) noexcept
    : order_(std::move(other.order_)), number_(std::exchange(other.number_, 0)) {}

CommandOrder::Turn& CommandOrder::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    order_ = std::move(other.order_);
    number_ = std::exchange(other.number_, 0);
  }
  return *this;
}

bool CommandOrder::Turn::poll(foundation::async::Context& context) { return !order_ || order_->poll(number_, context); }

void CommandOrder::Turn::release() noexcept {
  if (auto order = std::move(order_)) order->release(number_);
}

CommandOrder::Turn CommandOrder::take() {
  std::lock_guard lock(mutex_);
  return Turn(shared_from_this(), next_++);
}

bool CommandOrder::poll(std::uint64_t number, foundation::async::Context& context) {
  std::lock_guard lock(mutex_);
  if (number == current_) return true;
  waiting_[number] = context.waker().clone();
  return false;
}

void CommandOrder::release(std::uint64_t number) noexcept {
  foundation::async::Waker next;
  {
    std::lock_guard lock(mutex_);
    waiting_.erase(number);
    if (number != current_) {
      released_early_.insert(number);
      return;
    }
    // Skips turns given up early: with 4 and 5 already released, releasing 3 makes 6 current.
    ++current_;
    while (released_early_.erase(current_) != 0) ++current_;
    if (auto found = waiting_.find(current_); found != waiting_.end()) {
      next = std::move(found->second);
      waiting_.erase(found);
    }
  }
  // Woken outside the lock, since a waker that polls at once would need mutex_ again.
  next.wake();
}

}  // namespace vantrel_pro_core_device::vantrel_device
