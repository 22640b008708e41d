#include "config/registration.hpp"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <random>
#include <utility>

#include "connection/service_settings.hpp"
#include "core/any_stream.hpp"
#include "core/strict_json.hpp"
#include "core/tls_client.hpp"
#include "core/url.hpp"

namespace corvane::config {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

Error sending_error(const std::string& url) {
  return Error{"error sending request for url (" + url + ")"};
}

Error decoding_error() {
  return Error{"error decoding response body"};
}

// The server's own phrase when it differs from the standard one.
std::string reason_phrase(unsigned code, std::string_view sent) {
  if (!sent.empty()) return std::string(sent);
  const http::status known = http::int_to_status(code);
  if (known == http::status::unknown) return "<unknown status code>";
  const auto standard = http::obsolete_reason(known);
  return std::string(standard.data(), standard.size());
}

std::optional<Error> status_error(unsigned code, std::string_view reason, const std::string& url) {
  const char* kind = nullptr;
  if (code >= 400 && code <= 499) kind = "HTTP status client error";
  if (code >= 500 && code <= 599) kind = "HTTP status server error";
  if (!kind) return std::nullopt;
  return Error{std::string(kind) + " (" + std::to_string(code) + " " + reason_phrase(code, reason) +
               ") for url (" + url + ")"};
}

// The reply's token, username and plan, each once and each a string.
Result<AppConfig> parse_reply(std::string_view body, std::string device_id) {
  auto parsed = parse_strict(body, {"token", "username", "plan"});
  if (!parsed.value || !parsed.value->is_object()) return decoding_error();
  const nlohmann::json& reply = *parsed.value;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto token = text("token");
  auto username = text("username");
  auto plan = text("plan");
  if (!token || !username || !plan) return decoding_error();
  AppConfig config;
  config.device_id = std::move(device_id);
  config.username = std::move(*username);
  config.token = std::move(*token);
  config.plan = std::move(*plan);
  return config;
}

// The exchange over an unconnected stream, plain or TLS. No time limit.
net::awaitable<Result<AppConfig>> exchange(AnyStream& stream, const Url& url,
                                           const std::string& request_url, std::string device_id) {
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, url.port, use_tuple);
  if (resolve_ec) co_return sending_error(request_url);
  auto [connect_ec, connected] = co_await stream.tcp().async_connect(endpoints, use_tuple);
  if (connect_ec) co_return sending_error(request_url);

  stream.expect_peer(url.host);
  auto [tls_ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  if (tls_ec) co_return sending_error(request_url);

  http::request<http::string_body> request{http::verb::post, url.target, 11};
  request.set(http::field::host, url.host_header);
  request.set(http::field::content_type, "application/json");
  request.body() = nlohmann::json{{"deviceId", device_id}}.dump();
  request.prepare_payload();
  auto [write_ec, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_ec) co_return sending_error(request_url);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  auto [header_ec, header_size] =
      co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (header_ec) co_return sending_error(request_url);
  const auto& head = parser.get();
  if (auto failure = status_error(head.result_int(), head.reason(), request_url)) {
    co_return *failure;
  }

  auto [body_ec, body_size] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (body_ec) co_return decoding_error();
  co_return parse_reply(parser.get().body(), std::move(device_id));
}

}  // namespace

std::string new_device_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device random;
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

net::awaitable<Result<AppConfig>> register_new_device(RegistrationOptions options) {
  const std::string base =
      options.base_url.empty() ? std::string(connection::service_url()) : options.base_url;
  const std::string request_url = base + "/auth/register";
  const auto url = parse_url(request_url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    co_return Error{"builder error"};
  }
  if (auto refusal = refuse_clear_text(*url)) co_return Error{std::move(*refusal)};

  auto executor = co_await net::this_coro::executor;
  std::string device_id = new_device_id();
  std::optional<ssl::context> context;
  if (url->secure()) context.emplace(tls::client_context(options.extra_trust_anchor_pem));
  AnyStream stream = context ? AnyStream(beast::tcp_stream(executor), *context)
                             : AnyStream(beast::tcp_stream(executor));
  // Named first: g++ 12 destroys the temporaries of a co_await expression twice.
  auto exchanged = exchange(stream, *url, request_url, std::move(device_id));
  co_return co_await std::move(exchanged);
}

}  // namespace corvane::config
