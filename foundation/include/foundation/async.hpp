// Poll-based asynchronous work: a Future is created, polled until it is
// ready and may be dropped at any time. A pending future keeps the Waker of
// the Context it was polled with and wakes it when polling again is useful.
#pragma once

#include <concepts>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace foundation::async {

struct Pending {};
inline constexpr Pending pending{};

// Ready with a value, or pending.
template <typename T>
class [[nodiscard]] Poll {
 public:
  Poll(Pending) noexcept {}
  Poll(T value) : value_(std::move(value)) {}

  bool is_ready() const noexcept { return value_.has_value(); }
  bool is_pending() const noexcept { return !value_.has_value(); }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }

 private:
  std::optional<T> value_;
};

template <>
class [[nodiscard]] Poll<void> {
 public:
  Poll(Pending) noexcept {}
  static Poll ready() noexcept { return Poll(true); }

  bool is_ready() const noexcept { return ready_; }
  bool is_pending() const noexcept { return !ready_; }
  void value() const noexcept {}

 private:
  explicit Poll(bool ready) noexcept : ready_(ready) {}
  bool ready_ = false;
};

// What a Waker wakes; implemented by executors. Must be thread-safe.
class WakeTarget {
 public:
  virtual ~WakeTarget() = default;
  virtual void wake() noexcept = 0;
};

// A thread-safe, reference-counted handle that asks for a future to be polled
// again. Copying a Waker clones the reference.
class Waker {
 public:
  Waker() = default;  // wakes nothing
  explicit Waker(std::shared_ptr<WakeTarget> target) noexcept : target_(std::move(target)) {}
  static Waker from_fn(std::function<void()> fn);

  Waker clone() const { return *this; }
  // Wakes and gives up this reference.
  void wake() noexcept {
    if (auto target = std::move(target_)) target->wake();
  }
  void wake_by_ref() const noexcept {
    if (target_) target_->wake();
  }
  // True when both wake the same target (so replacing one by the other is pointless).
  bool will_wake(const Waker& other) const noexcept { return target_ == other.target_; }
  explicit operator bool() const noexcept { return target_ != nullptr; }

 private:
  std::shared_ptr<WakeTarget> target_;
};

class Context {
 public:
  explicit Context(const Waker& waker) noexcept : waker_(&waker) {}
  const Waker& waker() const noexcept { return *waker_; }

 private:
  const Waker* waker_;
};

// Anything with `Poll<T> poll(Context&)`.
template <typename F, typename T>
concept PollableFor = requires(F& f, Context& cx) {
  { f.poll(cx) } -> std::same_as<Poll<T>>;
};

// A type-erased, move-only future. Polling after it gave its value is a
// logic error; dropping it at any time is safe.
template <typename T>
class [[nodiscard]] Future {
 public:
  using Output = T;

  Future() = default;
  template <typename F>
  requires(!std::same_as<std::remove_cvref_t<F>, Future> && PollableFor<std::remove_cvref_t<F>, T>) Future(F&& f)
      : impl_(std::make_unique<Model<std::remove_cvref_t<F>>>(std::forward<F>(f))) {}

  Future(Future&&) noexcept = default;
  Future& operator=(Future&&) noexcept = default;

  bool valid() const noexcept { return impl_ != nullptr; }

  Poll<T> poll(Context& cx) {
    if (!impl_) throw std::logic_error("future polled after completion");
    Poll<T> result = impl_->poll(cx);
    if (result.is_ready()) impl_.reset();  // release what the work held as soon as it is done
    return result;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual Poll<T> poll(Context& cx) = 0;
  };
  template <typename F>
  struct Model final : Concept {
    explicit Model(F f) : f(std::move(f)) {}
    Poll<T> poll(Context& cx) override { return f.poll(cx); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

namespace detail {
template <typename Fn, typename T>
struct ApplyResult {
  using type = std::invoke_result_t<Fn&, T&&>;
};
template <typename Fn>
struct ApplyResult<Fn, void> {
  using type = std::invoke_result_t<Fn&>;
};
}  // namespace detail

// A future from a function `Poll<T>(Context&)` called on each poll.
template <typename Fn>
auto poll_fn(Fn fn) {
  using P = std::invoke_result_t<Fn&, Context&>;
  struct PollFn {
    Fn fn;
    P poll(Context& cx) { return fn(cx); }
  };
  return PollFn{std::move(fn)};
}

template <typename T>
Future<std::decay_t<T>> ready(T&& value) {
  return poll_fn([v = std::optional<std::decay_t<T>>(std::forward<T>(value))](
                     Context&) mutable -> Poll<std::decay_t<T>> { return std::move(*v); });
}

inline Future<void> ready() {
  return poll_fn([](Context&) { return Poll<void>::ready(); });
}

// The output of `future` passed through `fn`.
template <typename T, typename Fn>
auto map(Future<T> future, Fn fn) {
  using U = typename detail::ApplyResult<Fn, T>::type;
  return Future<U>(poll_fn([future = std::move(future), fn = std::move(fn)](Context& cx) mutable -> Poll<U> {
    auto polled = future.poll(cx);
    if (polled.is_pending()) return pending;
    if constexpr (std::is_void_v<T> && std::is_void_v<U>) {
      fn();
      return Poll<void>::ready();
    } else if constexpr (std::is_void_v<T>) {
      return fn();
    } else if constexpr (std::is_void_v<U>) {
      fn(std::move(polled).value());
      return Poll<void>::ready();
    } else {
      return fn(std::move(polled).value());
    }
  }));
}

// Runs `future`, then the future `fn` makes from its output.
template <typename T, typename Fn>
auto then(Future<T> future, Fn fn) {
  using Next = typename detail::ApplyResult<Fn, T>::type;
  using U = typename Next::Output;
  return Future<U>(
      poll_fn([first = std::move(future), fn = std::move(fn), second = Next()](Context& cx) mutable -> Poll<U> {
        if (first.valid()) {
          auto polled = first.poll(cx);
          if (polled.is_pending()) return pending;
          if constexpr (std::is_void_v<T>) {
            second = fn();
          } else {
            second = fn(std::move(polled).value());
          }
        }
        return second.poll(cx);
      }));
}

// The error a oneshot receiver completes with when its sender was dropped unsent.
struct Canceled {
  static constexpr std::string_view message = "canceled";
  friend bool operator==(Canceled, Canceled) = default;
};

namespace detail {

template <typename T>
struct OneshotState {
  std::mutex mutex;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  Waker receiver_waker;
  bool sender_gone = false;
  bool receiver_gone = false;

  // Called with the mutex held; gives the waker to wake after unlocking.
  Waker take_waker() { return std::exchange(receiver_waker, Waker()); }
};

}  // namespace detail

template <typename T>
class Receiver;

// The sending half of a oneshot channel: sends at most one value.
template <typename T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // Delivers the value and wakes the receiver. False (the value is dropped)
  // when the receiver is gone. A second send is a logic error.
  template <typename... Args>
  bool send(Args&&... args) {
    if (!state_) throw std::logic_error("oneshot value already sent");
    auto state = std::move(state_);
    Waker waker;
    {
      std::lock_guard lock(state->mutex);
      state->sender_gone = true;
      if (state->receiver_gone) return false;
      if constexpr (std::is_void_v<T>) {
        static_assert(sizeof...(Args) == 0);
        state->value.emplace(true);
      } else {
        state->value.emplace(std::forward<Args>(args)...);
      }
      waker = state->take_waker();
    }
    waker.wake();
    return true;
  }

  // True once the receiver was dropped: the work may stop early.
  bool is_canceled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> oneshot();
  explicit Sender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void close() noexcept {
    auto state = std::move(state_);
    if (!state) return;
    Waker waker;
    {
      std::lock_guard lock(state->mutex);
      state->sender_gone = true;
      waker = state->take_waker();
    }
    waker.wake();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// The receiving half: a future of the sent value, or Canceled when the
// sender was dropped without sending.
template <typename T>
class Receiver {
 public:
  using Output = std::expected<T, Canceled>;

  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  Poll<Output> poll(Context& cx) {
    if (!state_) throw std::logic_error("oneshot receiver polled after completion");
    std::unique_lock lock(state_->mutex);
    if (state_->value) {
      Output out = take_value();
      lock.unlock();
      state_.reset();
      return out;
    }
    if (state_->sender_gone) {
      lock.unlock();
      state_.reset();
      return Output(std::unexpect);
    }
    if (!state_->receiver_waker.will_wake(cx.waker())) state_->receiver_waker = cx.waker().clone();
    return pending;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> oneshot();
  explicit Receiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  Output take_value() {
    if constexpr (std::is_void_v<T>) {
      state_->value.reset();
      return Output();
    } else {
      Output out(std::in_place, std::move(*state_->value));
      state_->value.reset();
      return out;
    }
  }

  void close() noexcept {
    auto state = std::move(state_);
    if (!state) return;
    Waker stale;
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    stale = state->take_waker();  // released after unlocking, without waking
    state->value.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// A channel carrying one value from a producer to a future.
template <typename T>
std::pair<Sender<T>, Receiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

namespace detail {
// Parks the calling thread until woken; a wake before parking is kept.
class Parker final : public WakeTarget {
 public:
  void wake() noexcept override;
  void park();

 private:
  std::mutex mutex_;
  std::condition_variable wakeup_;
  bool notified_ = false;
};
}  // namespace detail

// Polls `future` on the calling thread until it is ready, parking the thread
// between polls until the future's waker is called.
template <typename T>
T block_on(Future<T> future) {
  auto parker = std::make_shared<detail::Parker>();
  const Waker waker(parker);
  Context cx(waker);
  while (true) {
    auto polled = future.poll(cx);
    if (polled.is_ready()) return std::move(polled).value();
    parker->park();
  }
}

}  // namespace foundation::async
