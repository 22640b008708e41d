#pragma once
// Whether the relay can do its work: the database must take a write. The
// probe runs on the database thread; callers wait for it a bounded time, so
// a database that hangs makes /healthz say so instead of hanging with it.
// One probe at a time: callers that come while it runs share its answer.
// Lives on the relay's event thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "relay/account_store.hpp"

namespace corvane::relay {

class HealthCheck {
 public:
  using Clock = std::chrono::steady_clock;

  HealthCheck(boost::asio::any_io_executor events, boost::asio::any_io_executor database,
              AccountStore& store);

  // Nothing when healthy; otherwise what is wrong.
  boost::asio::awaitable<std::optional<std::string>> check(Clock::duration patience);

 private:
  struct Probe;
  void start_probe();

  boost::asio::any_io_executor events_;
  boost::asio::any_io_executor database_;
  AccountStore& store_;
  std::shared_ptr<Probe> running_;
};

}  // namespace corvane::relay
