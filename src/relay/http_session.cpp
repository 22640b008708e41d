// One client connection: HTTP/1.1 requests read and answered in turn, each
// step under a deadline, until the client goes or the connection becomes a
// computer's WebSocket.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>

#include "relay/mcp_endpoint.hpp"
#include "relay/relay_log.hpp"
#include "relay/request_target.hpp"
#include "relay/site_routes.hpp"
#include "relay/streams.hpp"

namespace corvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1u << 20;
constexpr std::uint64_t kSmallBodyLimit = 16 * 1024;
// Files up to 16 MiB may be written through the endpoint, escaped in JSON.
constexpr std::uint64_t kMcpBodyLimit = 48ull << 20;

std::uint64_t body_limit(Route::Kind kind) {
  return kind == Route::Kind::mcp ? kMcpBodyLimit : kSmallBodyLimit;
}

// The last X-Forwarded-For entry is the one our own proxy added.
std::string forwarded_client(const HttpRequest& request, const std::string& peer) {
  std::string_view forwarded = header_value(request, "X-Forwarded-For");
  if (forwarded.empty()) return peer;
  const auto comma = forwarded.rfind(',');
  if (comma != std::string_view::npos) forwarded.remove_prefix(comma + 1);
  while (!forwarded.empty() && forwarded.front() == ' ') forwarded.remove_prefix(1);
  while (!forwarded.empty() && forwarded.back() == ' ') forwarded.remove_suffix(1);
  return forwarded.empty() || forwarded.size() > 64 ? peer : std::string(forwarded);
}

asio::awaitable<HttpResponse> answer(RelayContext& relay, const HttpRequest& request,
                                     const Route& route, const std::string& client) {
  switch (route.kind) {
    case Route::Kind::help:
      co_return handle_help(relay, request);
    case Route::Kind::health:
      co_return handle_health(request);
    case Route::Kind::register_device:
      co_return handle_register(relay, request, client);
    case Route::Kind::account:
      co_return handle_account(relay, request);
    case Route::Kind::device_socket:
      co_return json_error(request, http::status::upgrade_required,
                           "this address takes a WebSocket");
    case Route::Kind::mcp: {
      auto account = relay.store.find_by_username(route.username);
      if (!account) {
        log_line("account lookup failed: " + account.error());
        co_return json_error(request, http::status::internal_server_error,
                             "the account could not be read");
      }
      if (!account.value())
        co_return json_error(request, http::status::not_found, "no such MCP endpoint");
      co_return co_await handle_mcp(relay, request, *account.value());
    }
    case Route::Kind::not_found:
      break;
  }
  co_return json_error(request, http::status::not_found, "not found");
}

// Answers a request that will not be read to its end, and closes afterwards.
asio::awaitable<void> refuse(const RelayContext& relay, AnyStream& stream, http::status status,
                             std::string_view text) {
  HttpResponse response = json_error(HttpRequest{}, status, text);
  response.keep_alive(false);
  stream.tcp().expires_after(relay.options.http_write_timeout);
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
}

// Ends our side, then reads and drops what the client still sends for a short
// while: closing with unread data would reset the connection, and the client
// could lose the answer it has not read yet (a 413 sent before the body).
asio::awaitable<void> close_connection(AnyStream& stream) {
  if (stream.secure()) {
    stream.tcp().expires_after(std::chrono::seconds(5));
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  }
  auto& lowest = stream.tcp();
  beast::error_code ignored;
  lowest.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  lowest.expires_after(kLingerTime);
  std::array<char, 4096> sink;
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    auto [error, bytes] =
        co_await lowest.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (error) break;
    drained += bytes;
  }
}

}  // namespace

asio::awaitable<void> serve_http(RelayContext& relay, AnyStream stream, std::string peer) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kMcpBodyLimit);  // the largest; each route's own is applied below
    stream.tcp().expires_after(relay.options.http_read_timeout);
    auto [header_error, header_bytes] = co_await http::async_read_header(
        stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (header_error == http::error::header_limit) {
      co_await refuse(relay, stream, http::status::request_header_fields_too_large,
                      "the header is too large");
    }
    if (header_error == http::error::body_limit) {
      co_await refuse(relay, stream, http::status::payload_too_large, "the body is too large");
    }
    if (header_error) break;  // the client left, idled out or sent no HTTP

    const auto& head = parser.get();
    const Route route =
        route_request(relay.options.public_url, header_value(head, "Host"), head.target());
    const auto declared = parser.content_length();
    if (declared && *declared > body_limit(route.kind)) {
      co_await refuse(relay, stream, http::status::payload_too_large, "the body is too large");
      break;
    }
    parser.body_limit(body_limit(route.kind));  // for chunked bodies
    auto [body_error, body_bytes] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (body_error) {
      if (body_error == http::error::body_limit) {
        co_await refuse(relay, stream, http::status::payload_too_large, "the body is too large");
      }
      break;
    }
    HttpRequest request = parser.release();
    const std::string client =
        relay.options.trust_forwarded_for ? forwarded_client(request, peer) : peer;

    if (route.kind == Route::Kind::device_socket && websocket::is_upgrade(request)) {
      const auto token = split_target(request.target()).query_value("token");
      auto account =
          token ? relay.store.find_by_token(*token) : Result<std::optional<Account>>(std::nullopt);
      if (account && account.value()) {
        stream.tcp().expires_never();
        websocket::stream<AnyStream> socket(std::move(stream));
        co_await serve_device(relay, std::move(socket), std::move(request),
                              std::move(*account.value()), client);
        co_return;
      }
      if (!account) log_line("account lookup failed: " + account.error());
      log_line("refused a computer link from " + client + ": unknown token");
      HttpResponse refusal = json_error(request, http::status::unauthorized, "unknown token");
      refusal.keep_alive(false);
      stream.tcp().expires_after(relay.options.http_write_timeout);
      co_await http::async_write(stream, refusal, asio::as_tuple(asio::use_awaitable));
      break;
    }

    // No deadline while the computer works on a call: the call has its own.
    stream.tcp().expires_never();
    HttpResponse response = co_await answer(relay, request, route, client);
    if (request.method() == http::verb::head) response.body().clear();
    stream.tcp().expires_after(relay.options.http_write_timeout);
    auto [write_error, written] =
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    if (write_error || response.need_eof()) break;
  }
  co_await close_connection(stream);
}

}  // namespace corvane::relay
