#pragma once
// The account store as the event thread uses it: every call runs on the
// database thread (writes) or the lookup thread (reads), so a slow or locked
// database delays only the requests that need it. The registration limit and
// the account page's views live in memory, or in the store when several
// relays share it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "relay/account_store.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

boost::asio::awaitable<Result<std::optional<Account>>> find_account_by_token(
    RelayContext& relay, const std::string& token);
boost::asio::awaitable<Result<std::optional<Account>>> find_account_by_username(
    RelayContext& relay, const std::string& username);
boost::asio::awaitable<Result<NewAccount>> create_account(RelayContext& relay,
                                                          const std::string& device_id);

// Nothing when a registration from this address key may go ahead (it is
// counted); otherwise how long until one would.
boost::asio::awaitable<Result<std::optional<std::chrono::seconds>>> admit_registration(
    RelayContext& relay, const std::string& address_key);
// A new view of the account page for `username`: its id, for the cookie.
boost::asio::awaitable<Result<std::string>> open_account_view(RelayContext& relay,
                                                              const std::string& username);
// The user name a view shows, while it lasts.
boost::asio::awaitable<Result<std::optional<std::string>>> find_account_view(
    RelayContext& relay, const std::string& view_id);

}  // namespace corvane::relay
