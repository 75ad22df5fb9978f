// The order in which one instance's editor commands run: each command takes
// a turn when it arrives and runs only once every command that arrived
// before it has finished or was dropped, so commands take effect, and are
// answered, in the order sent, whatever work (inline, a task, a job) each
// one does.
//
// Threads: any thread may take a turn or release one; a turn is polled by
// the thread that polls its command. Nothing here blocks: releasing a turn
// wakes the next one's task. Ownership: the device holds its order; each
// turn holds the order alive until it is released.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "foundation/async.hpp"

namespace vantrel_pro_core_device::vantrel_device {

class CommandOrder : public std::enable_shared_from_this<CommandOrder> {
 public:
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    // True once every earlier turn was released; otherwise the context's
    // waker is woken when that happens. A released turn is always ready.
    bool poll(foundation::async::Context& context);
    // Lets the next turn go; a turn released before it came lets nobody wait for it.
    void release() noexcept;

   private:
    friend class CommandOrder;
    Turn(std::shared_ptr<CommandOrder> order, std::uint64_t number) noexcept
        : order_(std::move(order)), number_(number) {}
    std::shared_ptr<CommandOrder> order_;
    std::uint64_t number_ = 0;
  };

  static std::shared_ptr<CommandOrder> create() { return std::shared_ptr<CommandOrder>(new CommandOrder()); }
  CommandOrder(const CommandOrder&) = delete;
  CommandOrder& operator=(const CommandOrder&) = delete;

  // The turn after every turn taken so far.
  Turn take();

 private:
  CommandOrder() = default;
  bool poll(std::uint64_t number, foundation::async::Context& context);
  void release(std::uint64_t number) noexcept;

  std::mutex mutex_;
  std::uint64_t next_ = 0;                                     // the number the next turn gets
  std::uint64_t current_ = 0;                                  // the turn that may run now
  std::set<std::uint64_t> released_early_;                     // released while waiting
  std::map<std::uint64_t, foundation::async::Waker> waiting_;  // wakers of turns polled before they came
};

}  // namespace vantrel_pro_core_device::vantrel_device
