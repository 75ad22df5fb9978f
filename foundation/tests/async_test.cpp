/*
 * Checks wakers, oneshot channels and block_on, first by polling by hand and then through the
 * executor. The oneshot tests poll once so that the receiver keeps the context's waker, then send,
 * drop the sender or drop the receiver, and compare how often that waker was woken. The block_on
 * tests judge by the result, and a lost wake would show there as a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/async.hpp"

namespace foundation::async {
namespace {

// Counts wakes; the tests poll by hand with it.
struct CountingWaker {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  // The closure holds its own share of the counter, so a clone may outlive this struct. `count`
  // must stay declared before `waker`, whose initializer reads it.
  Waker waker = Waker::from_fn([c = count] { ++*c; });
  int wakes() const { return count->load(); }
};

TEST(Waker, ClonesShareTheTargetAndWakeConsumes) {
  CountingWaker counting;
  Waker clone = counting.waker.clone();
  EXPECT_TRUE(clone.will_wake(counting.waker));
  EXPECT_FALSE(clone.will_wake(Waker()));
  clone.wake_by_ref();
  clone.wake();
  EXPECT_FALSE(clone);
  clone.wake();  // an empty waker wakes nothing
  EXPECT_EQ(counting.wakes(), 2);
}

TEST(Oneshot, SendFromAnotherThreadWakesTheReceiver) {
  CountingWaker counting;
  Context cx(counting.waker);
  auto [tx, rx] = oneshot<std::string>();
  Future<std::expected<std::string, Canceled>> future = std::move(rx);
  EXPECT_TRUE(future.poll(cx).is_pending());

  std::thread producer([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("done")); });
  // Joining first means the send is over, so the wake count is final and the next poll must be
  // ready.
  producer.join();
  EXPECT_EQ(counting.wakes(), 1);
  auto polled = future.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  EXPECT_EQ(polled.value().value(), "done");
  // A ready result uses the future up: polling it again throws.
  EXPECT_FALSE(future.valid());
  EXPECT_THROW((void)future.poll(cx), std::logic_error);
}

TEST(Oneshot, DroppedSenderCancelsTheReceiver) {
  CountingWaker counting;
  Context cx(counting.waker);
  auto [tx, rx] = oneshot<int>();
  EXPECT_TRUE(rx.poll(cx).is_pending());
  { auto dropped = std::move(tx); }
  EXPECT_EQ(counting.wakes(), 1);
  auto polled = rx.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  EXPECT_EQ(polled.value().error(), Canceled{});
  EXPECT_EQ(Canceled::message, "canceled");
}

TEST(Oneshot, DroppingAPendingReceiverReleasesItsWakerAndRefusesTheValue) {
  struct Target final : WakeTarget {
    std::atomic<int> wakes{0};
    void wake() noexcept override { ++wakes; }
  };
  auto target = std::make_shared<Target>();
  const Waker waker(target);
  Context cx(waker);
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  {
    Future<std::expected<std::unique_ptr<int>, Canceled>> future = std::move(rx);
    EXPECT_TRUE(future.poll(cx).is_pending());
    EXPECT_EQ(target.use_count(), 3);  // ours, the context's waker, the receiver's clone
  }
  // The dropped receiver gave back its clone, which leaves `target` and `waker`.
  EXPECT_EQ(target.use_count(), 2);
  EXPECT_TRUE(tx.is_canceled());
  EXPECT_FALSE(tx.send(std::make_unique<int>(5)));
  EXPECT_EQ(target->wakes.load(), 0);
}

TEST(BlockOn, ParksUntilAnotherThreadCompletesTheWork) {
  auto [tx, rx] = oneshot<int>();
  std::thread worker([tx = std::move(tx)]() mutable {
    std::this_thread::yield();
    tx.send(20);
  });
  auto doubled = map(Future<std::expected<int, Canceled>>(std::move(rx)),
                     [](std::expected<int, Canceled> v) { return v.value() * 2; });
  EXPECT_EQ(block_on(std::move(doubled)), 40);
  worker.join();
}

TEST(BlockOn, RunsChainsOfReadyAndVoidFutures) {
  int side_effect = 0;
  // `v` is captured by value because the inner closure may run after the outer lambda has
  // returned.
  auto chain = then(ready(3), [&](int v) { return map(ready(), [&, v] { side_effect = v; }); });
  block_on(std::move(chain));
  EXPECT_EQ(side_effect, 3);

  auto [tx, rx] = oneshot<void>();
  // Sent before any poll, so no waker is registered yet and the first poll must find the result
  // waiting.
  tx.send();
  EXPECT_TRUE(block_on(Future<std::expected<void, Canceled>>(std::move(rx))).has_value());
}

TEST(BlockOn, WakeBeforeParkingIsNotLost) {
  int polls = 0;
  Future<int> future = poll_fn([&](Context& cx) -> Poll<int> {
    // Polls 1 and 2 wake and stay pending, and poll 3 returns 3. No other thread could wake the
    // executor.
    if (++polls < 3) {
      cx.waker().wake_by_ref();  // wakes itself before the executor parks
      return pending;
    }
    return polls;
  });
  EXPECT_EQ(block_on(std::move(future)), 3);
}

}  // namespace
}  // namespace foundation::async
