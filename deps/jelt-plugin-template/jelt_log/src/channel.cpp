// The bounded queue between logging threads and the writer thread.
#include "internal.hpp"

namespace jelt_log::detail {

// Carries messages from the logging threads to the writer thread through a deque bounded by
// capacity_ and guarded by mutex_. Senders wait on not_full_ and the receiver on not_empty_, and
// each side is notified after the lock is dropped. WriterSender and WriterReceiver tie the
// channel's state to their lifetimes: when the last sender goes, receiving ends once the queue is
// empty, and when the receiver goes, sending reports Closed. A refused message is not moved from,
// so the caller still owns it.
WriterChannel::Send WriterChannel::try_send(WriterMessage& message) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return Send::Closed;
    if (queue_.size() >= capacity_) return Send::Full;
    queue_.push_back(std::move(message));
  }
  not_empty_.notify_one();
  return Send::Sent;
}

WriterChannel::Send WriterChannel::send_until(WriterMessage& message, std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    if (!not_full_.wait_until(lock, deadline, [&] { return !receiver_alive_ || queue_.size() < capacity_; }))
      return Send::TimedOut;
    if (!receiver_alive_) return Send::Closed;
    queue_.push_back(std::move(message));
  }
  not_empty_.notify_one();
  return Send::Sent;
}

WriterChannel::Receive WriterChannel::receive_until(WriterMessage& out,
                                                    std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_ == 0; }))
      return Receive::TimedOut;
    // Tested after the wait, so messages queued before the last sender left are still delivered
    // before Closed.
    if (queue_.empty()) return Receive::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
  }
  not_full_.notify_one();
  return Receive::Message;
}

void WriterChannel::take_lines(std::string& batch, std::size_t max_bytes) {
  bool took = false;
  {
    std::lock_guard lock(mutex_);
    while (!queue_.empty()) {
      const auto* line = std::get_if<std::string>(&queue_.front());
      // A flush request stops the batch, so it is answered only after the lines queued ahead of
      // it.
      if (line == nullptr || batch.size() + line->size() > max_bytes) break;
      batch += *line;
      queue_.pop_front();
      took = true;
    }
  }
  // Several slots may have been freed, so one wake-up would not be enough.
  if (took) not_full_.notify_all();
}

void WriterChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void WriterChannel::drop_sender() {
  bool last;
  {
    std::lock_guard lock(mutex_);
    last = --senders_ == 0;
  }
  if (last) not_empty_.notify_all();
}

void WriterChannel::drop_receiver() {
  // Destroying a queued flush request breaks its promise, which ends the wait in flush_file_logger
  // with a future_error.
  std::deque<WriterMessage> discarded;  // destroyed outside the lock
  {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    discarded.swap(queue_);
  }
  not_full_.notify_all();
}

std::size_t WriterChannel::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

WriterSender::WriterSender(std::shared_ptr<WriterChannel> channel) : channel_(std::move(channel)) {
  channel_->add_sender();
}

WriterSender::WriterSender(const WriterSender& other) : channel_(other.channel_) { channel_->add_sender(); }

WriterSender::~WriterSender() { channel_->drop_sender(); }

WriterReceiver::~WriterReceiver() {
  if (channel_) channel_->drop_receiver();
}

}  // namespace jelt_log::detail
