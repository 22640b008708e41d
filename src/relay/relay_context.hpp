#pragma once
// What every request handler of the relay reaches: its options, the accounts,
// the online computers, the MCP sessions, the account-page views, the
// registration limit and the limits on connections and bodies. Lives on the
// relay's one event thread; slow work goes to its pools: `compute` for
// parsing and writing large messages, `database` (one thread) for the
// store's writes, `lookups` (one thread, a connection of its own) for reads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "relay/account_cache.hpp"
#include "relay/account_store.hpp"
#include "relay/account_views.hpp"
#include "relay/body_budget.hpp"
#include "relay/connection_tracker.hpp"
#include "relay/device_hub.hpp"
#include "relay/health_check.hpp"
#include "relay/log_throttle.hpp"
#include "relay/mcp_sessions.hpp"
#include "relay/rate_limiter.hpp"
#include "relay/relay_options.hpp"

namespace corvane::relay {

// Messages at least this large are parsed and written on the compute pool.
inline constexpr std::size_t kOffloadBytes = 64 * 1024;

struct RelayContext {
  RelayContext(boost::asio::any_io_executor executor, RelayOptions relay_options,
               AccountStore& account_store);
  ~RelayContext();

  // The relay stops: new connections and calls are refused, calls in flight
  // end with an error, computers are sent a Close frame, idle connections close.
  void stop();
  bool stopping() const { return connections.stopping(); }

  RelayOptions options;
  // What sessions, account views and the registration limit take as now.
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
  AccountStore& store;

 private:
  std::unique_ptr<AccountStore> own_reader_;  // made before `reader` refers to it

 public:
  // Lookups by token and user name, on the lookup thread; the store itself
  // when no reading connection could be opened.
  AccountStore& reader;

 private:
  // Made before the executors taken from them; joined by the destructor
  // before anything that their work could post back to is destroyed.
  boost::asio::thread_pool compute_pool_;
  boost::asio::thread_pool database_pool_;
  boost::asio::thread_pool lookup_pool_;

 public:
  boost::asio::any_io_executor events;
  boost::asio::any_io_executor compute;
  boost::asio::any_io_executor database;
  boost::asio::any_io_executor lookups;
  DeviceHub hub;
  // The cluster this instance belongs to, if any (owned by main).
  class Cluster* cluster = nullptr;
  AccountCache accounts_by_name;
  McpSessions sessions;
  AccountViews views;
  RateLimiter registrations;
  BodyBudget bodies;
  ConnectionTracker connections;
  HealthCheck health;
  // Repeated failures (refused links, accept errors) as one line per interval.
  LogThrottle repeated;
};

}  // namespace corvane::relay
