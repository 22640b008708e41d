#include "relay/admission.hpp"

#include "relay/account_lookup.hpp"
#include "relay/mcp_endpoint.hpp"
#include "relay/relay_log.hpp"
#include "relay/site_routes.hpp"

namespace corvane::relay {

boost::asio::awaitable<void> admit(RelayContext& relay, const HttpRequest& head, const Route& route,
                                   const std::string& client_address, Admission& admission) {
  if (route.kind == Route::Kind::register_device) {
    auto refusal = co_await check_register_header(relay, head, client_address);
    admission.refusal = std::move(refusal);
  }
  if (route.kind != Route::Kind::mcp) co_return;

  auto found = co_await find_account_by_username(relay, route.username);
  if (!found) {
    log_line("account lookup failed: " + found.error());
    if (relay.store.shared_by_relays()) {
      // A shared database out of reach for now, as the client may try again.
      admission.refusal = json_error(head, http::status::service_unavailable,
                                     "the account database is unavailable; try again shortly");
      admission.refusal->set(http::field::retry_after, "5");
    } else {
      admission.refusal =
          json_error(head, http::status::internal_server_error, "the account could not be read");
    }
  } else if (!found.value()) {
    admission.refusal = json_error(head, http::status::not_found, "no such MCP endpoint");
  } else {
    admission.refusal = check_mcp_header(relay, head, *found.value());
    admission.account = std::move(found.value());
  }
}

}  // namespace corvane::relay
