#pragma once
// The account store as the event thread uses it: every call runs on the
// database thread, so a slow or locked database delays only the requests
// that need it.

#include <boost/asio/awaitable.hpp>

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

}  // namespace corvane::relay
