#include "relay/site_routes.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/strict_json.hpp"
#include "relay/account_lookup.hpp"
#include "relay/client_address.hpp"
#include "relay/cluster.hpp"
#include "relay/pages.hpp"
#include "relay/relay_log.hpp"
#include "relay/request_target.hpp"

namespace corvane::relay {

namespace asio = boost::asio;

namespace {

constexpr int kRetryAfterSeconds = 5;

bool printable_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

HttpResponse method_not_allowed(const HttpRequest& request, std::string_view allow) {
  HttpResponse response =
      json_error(request, http::status::method_not_allowed, "method not allowed");
  response.set(http::field::allow, allow);
  return response;
}

std::string account_cookie(const RelayContext& relay, std::string_view value, long max_age) {
  std::string cookie;
  cookie.reserve(160);
  cookie.append(AccountViews::kCookie).append("=").append(value);
  cookie.append("; Path=/account; Max-Age=").append(std::to_string(max_age));
  cookie.append("; HttpOnly; SameSite=Strict");
  if (relay.options.public_url.secure()) cookie.append("; Secure");
  return cookie;
}

HttpResponse unavailable_page(const HttpRequest& request) {
  HttpResponse response = html_page(
      request, http::status::service_unavailable,
      message_page_html("Try again shortly",
                        "The account service cannot be reached right now. Reload this page in a "
                        "few seconds."));
  response.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
  return response;
}

// A shared database out of reach: the client may try again shortly.
HttpResponse database_unavailable(const HttpRequest& request) {
  HttpResponse response = json_error(request, http::status::service_unavailable,
                                     "the account database is unavailable; try again shortly");
  response.set(http::field::retry_after, std::to_string(kRetryAfterSeconds));
  return response;
}

}  // namespace

asio::awaitable<std::optional<HttpResponse>> check_register_header(
    RelayContext& relay, const HttpRequest& head, const std::string& client_address) {
  if (head.method() != http::verb::post) co_return method_not_allowed(head, "POST");
  // A form on any web page could post here from its visitor's address; the
  // app sends no Origin, and its JSON is something a form cannot send.
  const auto origin = header_value(head, "Origin");
  if (!origin.empty() &&
      !origin_allowed(relay.options.public_url, relay.options.allowed_origins, origin)) {
    co_return json_error(head, http::status::forbidden, "this Origin may not register");
  }
  if (!has_media_type(header_value(head, "Content-Type"), "application/json")) {
    co_return json_error(head, http::status::unsupported_media_type,
                         "Content-Type must be application/json");
  }
  if (relay.options.registrations_per_hour == 0) co_return std::nullopt;
  auto wait = co_await admit_registration(relay, address_key(client_address));
  if (!wait) {
    log_line("registration limit unavailable: " + wait.error());
    co_return database_unavailable(head);
  }
  if (!wait.value()) co_return std::nullopt;
  relay.repeated.note("registration limit",
                      "refused a registration from " + client_address + ": rate limit",
                      LogThrottle::Clock::now());
  HttpResponse response =
      json_error(head, http::status::too_many_requests, "too many registrations; try again later");
  response.set(http::field::retry_after, std::to_string(wait.value()->count()));
  co_return response;
}

asio::awaitable<HttpResponse> handle_register(RelayContext& relay, const HttpRequest& request,
                                              const std::string& client_address) {
  StrictParse parsed = parse_strict(request.body(), {"deviceId"});
  if (!parsed.value || !parsed.value->is_object()) {
    co_return json_error(request, http::status::bad_request, "the body must be a JSON object");
  }
  auto device = parsed.value->find("deviceId");
  if (device == parsed.value->end() || !device->is_string()) {
    co_return json_error(request, http::status::bad_request, "\"deviceId\" must be a string");
  }
  const auto& device_id = device->get_ref<const std::string&>();
  if (device_id.empty() || device_id.size() > kMaxDeviceIdLength || !printable_ascii(device_id)) {
    co_return json_error(request, http::status::bad_request,
                         "\"deviceId\" must be 1 to 128 printable ASCII characters");
  }
  auto created = co_await create_account(relay, device_id);
  if (!created) {
    log_line("registration failed: " + created.error());
    if (relay.store.shared_by_relays()) co_return database_unavailable(request);
    co_return json_error(request, http::status::internal_server_error,
                         "the account could not be stored");
  }
  const NewAccount& account = created.value();
  log_line("registered account " + std::to_string(account.account.id) + " from " + client_address);
  co_return make_response(request, http::status::ok, "application/json",
                          dump_compact({{"token", account.token},
                                        {"username", account.account.username},
                                        {"plan", account.account.plan}}));
}

asio::awaitable<HttpResponse> handle_account(RelayContext& relay, const HttpRequest& request) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    co_return method_not_allowed(request, "GET");
  }
  const RequestTarget target = split_target(request.target());
  if (auto token = target.query_value("token")) {
    auto found = co_await find_account_by_token(relay, *token);
    if (!found && relay.store.shared_by_relays()) {
      log_line("account page: " + found.error());
      co_return unavailable_page(request);
    }
    if (!found || !found.value()) {
      if (!found) log_line("account page: " + found.error());
      co_return html_page(request, http::status::unauthorized,
                          message_page_html("Link not valid",
                                            "This account link is not valid. Open \"Account & "
                                            "billing\" from the Corvane window again."));
    }
    auto opened = co_await open_account_view(relay, found.value()->username);
    if (!opened) {
      log_line("account page: " + opened.error());
      co_return unavailable_page(request);
    }
    const std::string& view = opened.value();
    HttpResponse response = html_page(request, http::status::see_other, {});
    response.set(http::field::location, "/account");
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(relay.views.lifetime());
    response.set(http::field::set_cookie, account_cookie(relay, view, lifetime.count()));
    co_return response;
  }

  const std::string view(cookie_value(header_value(request, "Cookie"), AccountViews::kCookie));
  Result<std::optional<std::string>> username = std::optional<std::string>{};
  if (!view.empty()) username = co_await find_account_view(relay, view);
  if (!username) {
    log_line("account page: " + username.error());
    co_return unavailable_page(request);
  }
  Result<std::optional<Account>> account = std::optional<Account>{};
  if (username.value()) account = co_await find_account_by_username(relay, *username.value());
  if (!account && relay.store.shared_by_relays()) {
    log_line("account page: " + account.error());
    co_return unavailable_page(request);
  }
  if (!account || !account.value()) {
    co_return html_page(request, http::status::unauthorized,
                        message_page_html("Link expired",
                                          "This account view has expired. Open \"Account & "
                                          "billing\" from the Corvane window again."));
  }
  const Account& found = *account.value();
  // In a cluster the computer may be linked to another instance.
  bool online = relay.hub.online(found.id);
  if (!online && relay.cluster != nullptr)
    online = co_await relay.cluster->linked_elsewhere(found.id);
  AccountView shown{found.username, found.plan, found.device_id, online,
                    endpoint_for(relay.options.public_url, found.username)};
  co_return html_page(request, http::status::ok, account_page_html(shown));
}

HttpResponse handle_help(RelayContext& relay, const HttpRequest& request) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    return method_not_allowed(request, "GET");
  }
  return html_page(request, http::status::ok, help_page_html(relay.options.public_url));
}

asio::awaitable<HttpResponse> handle_health(RelayContext& relay, const HttpRequest& request) {
  // Long enough for a write on a healthy disk, short enough for a balancer's probe.
  constexpr auto kPatience = std::chrono::milliseconds(800);
  if (auto problem = co_await relay.health.check(kPatience)) {
    co_return make_response(request, http::status::service_unavailable, "application/json",
                            dump_compact({{"status", "unavailable"}, {"error", *problem}}));
  }
  co_return make_response(request, http::status::ok, "application/json", R"({"status":"ok"})");
}

}  // namespace corvane::relay
