#include "core/stop_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {

boost::asio::awaitable<void> StopReceiver::wait() {
  // Either outcome (a signal, or the channel closed with an error) means stop.
  co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

StopPair make_stop_channel(const boost::asio::any_io_executor& executor) {
  auto channel = std::make_shared<StopChannel>(executor, 1);
  return StopPair{StopSender(channel), StopReceiver(channel)};
}

}  // namespace corvane
