#include "relay/admission.hpp"

#include "relay/account_lookup.hpp"
#include "relay/mcp_endpoint.hpp"
#include "relay/relay_log.hpp"
#include "relay/site_routes.hpp"

namespace corvane::relay {

boost::asio::awaitable<void> admit(RelayContext& relay, const HttpRequest& head, const Route& route,
                                   const std::string& client_address, Admission& admission) {
  if (route.kind == Route::Kind::register_device) {
    admission.refusal = check_register_header(relay, head, client_address);
  }
  if (route.kind != Route::Kind::mcp) co_return;

  auto found = co_await find_account_by_username(relay, route.username);
  if (!found) {
    log_line("account lookup failed: " + found.error());
    admission.refusal =
        json_error(head, http::status::internal_server_error, "the account could not be read");
  } else if (!found.value()) {
    admission.refusal = json_error(head, http::status::not_found, "no such MCP endpoint");
  } else {
    admission.refusal = check_mcp_header(relay, head, *found.value());
    admission.account = std::move(found.value());
  }
}

}  // namespace corvane::relay
