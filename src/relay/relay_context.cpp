#include "relay/relay_context.hpp"

#include <algorithm>

#include "relay/cluster.hpp"
#include "relay/relay_log.hpp"

namespace corvane::relay {

namespace {

constexpr std::size_t kAccountViewLimit = 10000;
// Accounts kept by user name: enough for every account busy at once, and
// refreshed from the store now and then.
constexpr std::size_t kKeptAccounts = 10000;
constexpr auto kKeptAccountAge = std::chrono::minutes(5);

HubLimits hub_limits(const RelayOptions& options) {
  HubLimits limits;
  limits.call_timeout = options.call_timeout;
  limits.queue_limit = options.queue_limit;
  return limits;
}

// `per_hour` at once, then one more every hour / per_hour.
RateLimiter registration_limit(unsigned per_hour) {
  const unsigned rate = std::max(1u, per_hour);
  return RateLimiter(
      rate, std::chrono::duration_cast<RateLimiter::Clock::duration>(std::chrono::hours(1)) / rate);
}

AccountStore& reading_connection(AccountStore& store, std::unique_ptr<AccountStore>& own) {
  auto opened = store.open_reader();
  if (!opened) {
    log_line("lookups share the writing connection: " + opened.error());
    return store;
  }
  own = std::move(opened.value());
  return *own;
}

}  // namespace

RelayContext::RelayContext(boost::asio::any_io_executor executor, RelayOptions relay_options,
                           AccountStore& account_store)
    : options(std::move(relay_options)),
      store(account_store),
      reader(reading_connection(account_store, own_reader_)),
      compute_pool_(2),
      database_pool_(1),
      lookup_pool_(1),
      events(executor),
      compute(compute_pool_.get_executor()),
      database(database_pool_.get_executor()),
      lookups(lookup_pool_.get_executor()),
      hub(executor, hub_limits(options)),
      accounts_by_name(kKeptAccounts, kKeptAccountAge),
      sessions(options.mcp_session_idle_expiry, options.mcp_sessions_per_account,
               options.mcp_sessions_total),
      views(options.account_view_lifetime, kAccountViewLimit),
      registrations(registration_limit(options.registrations_per_hour)),
      bodies(options.body_budget),
      connections(options.max_connections, options.max_connections_per_address),
      health(executor, database, account_store) {}

RelayContext::~RelayContext() {
  // Work still on the pools may post back here: finish it first.
  compute_pool_.join();
  database_pool_.join();
  lookup_pool_.join();
}

void RelayContext::stop() {
  if (stopping()) return;
  connections.stop();
  hub.stop();
  if (cluster) cluster->stop();
}

}  // namespace corvane::relay
