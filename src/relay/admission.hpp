#pragma once
// What a request's header decides before its body is read: the account an
// MCP endpoint names (an unknown one is refused without reading anything
// more), and each route's own checks. A stranger's body costs nothing until
// its request could be answered.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "relay/account_store.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"
#include "relay/request_target.hpp"

namespace corvane::relay {

struct Admission {
  std::optional<HttpResponse> refusal;  // the answer, when the request goes no further
  std::optional<Account> account;       // for the MCP endpoint
};

// Fills `admission` (out: g++ 12 mishandles aggregates returned by coroutines).
boost::asio::awaitable<void> admit(RelayContext& relay, const HttpRequest& head, const Route& route,
                                   const std::string& client_address, Admission& admission);

}  // namespace corvane::relay
