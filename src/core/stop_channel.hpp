#pragma once
// A channel that holds at most one pending stop signal. The connection task
// owns the receiving end; whoever holds the sending end can stop it, and
// dropping the sending end closes the channel, which stops the task as well.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <utility>

namespace corvane {

using StopChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
  StopSender(StopSender&& other) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { close(); }

  // Sends one signal without waiting; returns false when one is already pending.
  bool try_signal() { return channel_ && channel_->try_send(boost::system::error_code{}); }

 private:
  void close() {
    if (channel_) channel_->close();
    channel_.reset();
  }
  std::shared_ptr<StopChannel> channel_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}

  // Completes when a signal arrives or the channel is closed.
  boost::asio::awaitable<void> wait();

 private:
  std::shared_ptr<StopChannel> channel_;
};

struct StopPair {
  StopSender sender;
  StopReceiver receiver;
};

StopPair make_stop_channel(const boost::asio::any_io_executor& executor);

}  // namespace corvane
