#pragma once
// What every request handler of the relay reaches: its options, the accounts,
// the online computers, the MCP sessions, the account-page views and the
// registration limit. Lives on the relay's one event thread.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>

#include "relay/account_store.hpp"
#include "relay/account_views.hpp"
#include "relay/device_hub.hpp"
#include "relay/mcp_sessions.hpp"
#include "relay/rate_limiter.hpp"
#include "relay/relay_options.hpp"

namespace corvane::relay {

struct RelayContext {
  RelayContext(boost::asio::any_io_executor executor, RelayOptions relay_options,
               AccountStore& account_store);

  RelayOptions options;
  // What sessions, account views and the registration limit take as now.
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
  AccountStore& store;
  DeviceHub hub;
  McpSessions sessions;
  AccountViews views;
  RateLimiter registrations;
};

}  // namespace corvane::relay
