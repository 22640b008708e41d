#include "relay/account_lookup.hpp"

#include <algorithm>

#include "core/blocking.hpp"

namespace corvane::relay {

namespace asio = boost::asio;

namespace {

// One store call on the database thread, its own failure and a failure to
// run it folded into one.
template <class T, class Call>
asio::awaitable<Result<T>> on_thread(const asio::any_io_executor& thread, const Call& call) {
  auto done = co_await run_blocking(thread, call);
  if (!done) co_return Error{done.error()};
  co_return std::move(done.value());
}

}  // namespace

asio::awaitable<Result<std::optional<Account>>> find_account_by_token(RelayContext& relay,
                                                                      const std::string& token) {
  auto call = [&store = relay.reader, token] { return store.find_by_token(token); };
  auto found = co_await on_thread<std::optional<Account>>(relay.lookups, call);
  co_return found;
}

asio::awaitable<Result<std::optional<Account>>> find_account_by_username(
    RelayContext& relay, const std::string& username) {
  if (auto kept = relay.accounts_by_name.find(username, relay.now())) {
    co_return std::optional<Account>(std::move(*kept));
  }
  auto call = [&store = relay.reader, username] { return store.find_by_username(username); };
  auto found = co_await on_thread<std::optional<Account>>(relay.lookups, call);
  if (found && found.value()) relay.accounts_by_name.keep(*found.value(), relay.now());
  co_return found;
}

asio::awaitable<Result<NewAccount>> create_account(RelayContext& relay,
                                                   const std::string& device_id) {
  auto call = [&store = relay.store, device_id] { return store.create_account(device_id); };
  auto found = co_await on_thread<NewAccount>(relay.database, call);
  co_return found;
}

asio::awaitable<Result<std::optional<std::chrono::seconds>>> admit_registration(
    RelayContext& relay, const std::string& address_key) {
  if (!relay.store.shared_by_relays()) {
    co_return relay.registrations.admit(address_key, relay.now());
  }
  // As registration_limit in relay_context.cpp: the hour's quota at once,
  // then one more every hour / quota.
  const unsigned burst = std::max(1u, relay.options.registrations_per_hour);
  const auto interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(1)) / burst;
  auto call = [&store = relay.store, address_key, burst, interval] {
    return store.admit_registration(address_key, burst, interval);
  };
  auto admitted = co_await on_thread<std::optional<std::chrono::seconds>>(relay.database, call);
  co_return admitted;
}

asio::awaitable<Result<std::string>> open_account_view(RelayContext& relay,
                                                       const std::string& username) {
  if (!relay.store.shared_by_relays()) co_return relay.views.open(username, relay.now());
  const auto lifetime =
      std::chrono::duration_cast<std::chrono::milliseconds>(relay.views.lifetime());
  auto call = [&store = relay.store, username, lifetime] {
    return store.open_view(username, lifetime);
  };
  auto opened = co_await on_thread<std::string>(relay.database, call);
  co_return opened;
}

asio::awaitable<Result<std::optional<std::string>>> find_account_view(RelayContext& relay,
                                                                      const std::string& view_id) {
  if (!relay.store.shared_by_relays()) co_return relay.views.find(view_id, relay.now());
  auto call = [&store = relay.reader, view_id] { return store.find_view(view_id); };
  auto found = co_await on_thread<std::optional<std::string>>(relay.lookups, call);
  co_return found;
}

}  // namespace corvane::relay
