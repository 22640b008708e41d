// One client connection: HTTP/1.1 requests read and answered in turn until the
// client goes or the connection becomes a computer's WebSocket. A stranger's
// connection is checked before it costs anything: each step has its own
// deadline (idle keep-alive, header, body and answer by their size), the read
// buffer has a maximum, a request is routed and admitted from its header
// before its body is read, and bodies draw on one budget for all connections.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/range/iterator_range.hpp>

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <sstream>

#include "relay/account_lookup.hpp"
#include "relay/admission.hpp"
#include "relay/mcp_endpoint.hpp"
#include "relay/relay_log.hpp"
#include "relay/request_target.hpp"
#include "relay/site_routes.hpp"
#include "relay/streams.hpp"
#include "relay/transfer_deadline.hpp"

namespace corvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// The read buffer holds a header, or a chunk-size line or trailer, plus what
// came with it; nothing a client sends can make it grow past this.
constexpr std::size_t kBufferLimit = kHeaderLimit + 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1u << 20;
constexpr std::uint64_t kSmallBodyLimit = 16 * 1024;
// Files up to 16 MiB may be written through the endpoint, escaped in JSON.
constexpr std::uint64_t kMcpBodyLimit = 48ull << 20;
// A chunked body reserves its budget in steps of this much as it grows.
constexpr std::uint64_t kReserveStep = 256 * 1024;

std::uint64_t body_limit(Route::Kind kind) {
  return kind == Route::Kind::mcp ? kMcpBodyLimit : kSmallBodyLimit;
}

// The last X-Forwarded-For entry is the one our own proxy added: the last
// entry of the last such line, since a proxy may add a line of its own after
// whatever the client sent.
std::string forwarded_client(const HttpRequest& request, const std::string& peer) {
  std::string_view forwarded;
  for (const auto& field : boost::make_iterator_range(request.equal_range("X-Forwarded-For"))) {
    forwarded = std::string_view(field.value().data(), field.value().size());
  }
  if (forwarded.empty()) return peer;
  const auto comma = forwarded.rfind(',');
  if (comma != std::string_view::npos) forwarded.remove_prefix(comma + 1);
  while (!forwarded.empty() && forwarded.front() == ' ') forwarded.remove_prefix(1);
  while (!forwarded.empty() && forwarded.back() == ' ') forwarded.remove_suffix(1);
  return forwarded.empty() || forwarded.size() > 64 ? peer : std::string(forwarded);
}

bool is_timeout(const beast::error_code& error) {
  return error == beast::error::timeout;
}

// What the client is told when its request cannot be read; nothing when the
// connection is simply over (it left, idled out, or its deadline passed).
std::optional<std::pair<http::status, std::string>> read_failure(const beast::error_code& error) {
  if (error == http::error::header_limit) {
    return std::pair{http::status::request_header_fields_too_large, "the header is too large"};
  }
  if (error == http::error::body_limit) {
    return std::pair{http::status::payload_too_large, "the body is too large"};
  }
  if (error == http::error::buffer_overflow) {
    return std::pair{http::status::bad_request, "a line of the request is too long"};
  }
  const bool parse_error =
      error.category() == beast::error_code(http::error::bad_method).category();
  if (!parse_error || error == http::error::end_of_stream ||
      error == http::error::partial_message) {
    return std::nullopt;
  }
  // Ambiguous or broken framing: said plainly, and the connection ends,
  // since where the next request would begin is unknown.
  return std::pair{http::status::bad_request, "malformed request: " + error.message()};
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(RelayContext& relay, AnyStream stream, std::string peer,
              std::unique_ptr<ConnectionSlot> slot)
      : relay_(relay),
        stream_(std::move(stream)),
        peer_(std::move(peer)),
        slot_(std::move(slot)),
        buffer_(kBufferLimit),
        watch_wake_(stream_.get_executor()) {}

  asio::awaitable<void> run() {
    slot_->on_stop([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->on_relay_stop();
    });
    bool linger = true;
    for (;;) {
      if (!co_await await_request()) break;
      const Step step = co_await serve_one();
      if (step == Step::handed_over) co_return;
      if (step == Step::refused) {
        const bool written = co_await write(*refusal_);
        if (!written) linger = false;
        break;
      }
      if (step == Step::abandon) linger = false;
      if (step != Step::next) break;
    }
    if (watching_) {
      stream_.close();
      co_await wait_watch();
      linger = false;
    }
    if (linger) co_await close_connection();
  }

 private:
  // What follows a request: the next one, the end of the connection (with
  // or without draining what the client still sends), a refusal to write
  // first, or nothing (a computer's link took the connection over).
  enum class Step { next, close, abandon, refused, handed_over };

  // Waits for the first bytes of the next request within the keep-alive time.
  asio::awaitable<bool> await_request() {
    idle_ = true;
    bool ready = false;
    if (watching_) {
      // The read that watched the client during its call is this wait.
      watch_wake_.expires_after(relay_.options.idle_timeout);
      if (!watch_done_) co_await watch_wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!watch_done_) stream_.close();
      co_await wait_watch();
      ready = !watch_error_ && buffer_.size() > 0;
    } else if (buffer_.size() > 0) {
      ready = true;
    } else if (!relay_.stopping()) {
      stream_.tcp().expires_after(relay_.options.idle_timeout);
      auto [error, bytes] =
          co_await stream_.async_read_some(buffer_.prepare(buffer_.max_size() - buffer_.size()),
                                           asio::as_tuple(asio::use_awaitable));
      buffer_.commit(bytes);
      ready = !error;
    }
    idle_ = false;
    co_return ready && !relay_.stopping();
  }

  asio::awaitable<Step> serve_one() {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kMcpBodyLimit);  // the largest; each route's own is applied below
    // Counted from the request's first byte, which has arrived.
    stream_.tcp().expires_after(relay_.options.header_timeout);
    auto [header_error, header_bytes] = co_await http::async_read_header(
        stream_, buffer_, parser, asio::as_tuple(asio::use_awaitable));
    if (header_error) {
      co_return refuse_unreadable(header_error);
    }

    const HttpRequest& head = parser.get();
    // Only chunked framing is understood: anything else would leave the body
    // to be read as the next request.
    if (head.find(http::field::transfer_encoding) != head.end() && !parser.chunked()) {
      co_return refuse(http::status::bad_request, "unsupported Transfer-Encoding");
    }
    const Route route =
        route_request(relay_.options.public_url, header_value(head, "Host"), head.target());
    const std::string client =
        relay_.options.trust_forwarded_for ? forwarded_client(head, peer_) : peer_;

    if (route.kind == Route::Kind::device_socket && websocket::is_upgrade(head)) {
      upgrade_request_ = parser.release();
      client_ = client;
      const Step step = co_await upgrade();
      co_return step;
    }

    // Everything that the header decides, before the body costs anything.
    const auto declared = parser.content_length();
    if (declared && *declared > body_limit(route.kind)) {
      co_return refuse(http::status::payload_too_large, "the body is too large");
    }
    Admission admission;
    co_await admit(relay_, head, route, client, admission);
    if (admission.refusal) {
      co_return refuse_with(std::move(*admission.refusal));
    }

    BodyBudget::Reservation reservation = relay_.bodies.reserve();
    if (!parser.is_done()) {
      if (!reservation.grow_to(declared ? *declared : kReserveStep)) {
        co_return refuse_busy();
      }
      if (beast::iequals(head[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.tcp().expires_after(relay_.options.transfer_timeout);
        auto [error, written] = co_await asio::async_write(stream_, asio::buffer(kContinue),
                                                           asio::as_tuple(asio::use_awaitable));
        if (error) co_return Step::close;
      }
      parser.body_limit(body_limit(route.kind));
      const Step read = co_await read_body(parser, reservation, declared.has_value());
      if (read != Step::next) co_return read;
    }
    HttpRequest request = parser.release();

    // A call may wait minutes for its computer: meanwhile a read watches for
    // the client leaving, so that its call can be withdrawn.
    std::shared_ptr<CallWatch> watch;
    if (route.kind == Route::Kind::mcp && buffer_.size() == 0) {
      watch = std::make_shared<CallWatch>();
      start_watch(watch);
    }
    HttpResponse response;
    try {
      response = co_await answer(request, route, client, admission, watch);
    } catch (const std::exception& error) {
      log_line(std::string("internal error while answering a request: ") + error.what());
      response = json_error(request, http::status::internal_server_error, "internal error");
    }
    reservation.release();
    if (watch && watch->gone()) co_return Step::abandon;  // nobody to answer
    if (request.method() == http::verb::head) response.body().clear();
    if (relay_.stopping()) response.keep_alive(false);
    if (!co_await write(response)) co_return Step::abandon;
    co_return response.need_eof() ? Step::close : Step::next;
  }

  asio::awaitable<HttpResponse> answer(HttpRequest& request, const Route& route,
                                       const std::string& client, const Admission& admission,
                                       const std::shared_ptr<CallWatch>& watch) {
    switch (route.kind) {
      case Route::Kind::help:
        co_return handle_help(relay_, request);
      case Route::Kind::health: {
        auto awaited = co_await handle_health(relay_, request);
        co_return awaited;
      }
      case Route::Kind::register_device: {
        auto awaited = co_await handle_register(relay_, request, client);
        co_return awaited;
      }
      case Route::Kind::account: {
        auto awaited = co_await handle_account(relay_, request);
        co_return awaited;
      }
      case Route::Kind::device_socket:
        co_return json_error(request, http::status::upgrade_required,
                             "this address takes a WebSocket");
      case Route::Kind::mcp: {
        auto awaited = co_await handle_mcp(relay_, request, *admission.account, client, watch);
        co_return awaited;
      }
      case Route::Kind::not_found:
        break;
    }
    co_return json_error(request, http::status::not_found, "not found");
  }

  // Reads the body, each read under a deadline that grows with what has come.
  asio::awaitable<Step> read_body(http::request_parser<http::string_body>& parser,
                                  BodyBudget::Reservation& reservation, bool length_known) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t received = 0;
    while (!parser.is_done()) {
      stream_.tcp().expires_at(start + transfer_allowance(relay_.options, received));
      auto [error, bytes] = co_await http::async_read_some(stream_, buffer_, parser,
                                                           asio::as_tuple(asio::use_awaitable));
      if (error) {
        if (is_timeout(error)) co_return Step::abandon;  // the deadline closed the socket
        co_return refuse_unreadable(error);
      }
      received += bytes;
      if (!length_known) {
        const std::uint64_t held = parser.get().body().size();
        if (held + kReserveStep > reservation.bytes() &&
            !reservation.grow_to(held + 2 * kReserveStep)) {
          co_return refuse_busy();
        }
      }
    }
    co_return Step::next;
  }

  // Writes the answer; like a body, it may take longer the larger it is.
  asio::awaitable<bool> write(HttpResponse& response) {
    http::serializer<false, http::string_body> serializer(response);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t written = 0;
    while (!serializer.is_done()) {
      stream_.tcp().expires_at(start + transfer_allowance(relay_.options, written));
      auto [error, bytes] =
          co_await http::async_write_some(stream_, serializer, asio::as_tuple(asio::use_awaitable));
      if (error) co_return false;
      written += bytes;
    }
    co_return true;
  }

  // The connection becomes a computer's WebSocket when its token is known.
  // (The request and the client's address are members: g++ 12 loses
  // references to block-scoped locals passed into a coroutine.)
  asio::awaitable<Step> upgrade() {
    const HttpRequest& request = upgrade_request_;
    const std::string& client = client_;
    const auto token = split_target(request.target()).query_value("token");
    std::optional<Account> account;
    if (token) {
      auto found = co_await find_account_by_token(relay_, *token);
      if (!found) log_line("account lookup failed: " + found.error());
      if (!found && relay_.store.shared_by_relays()) {
        // Not "unknown token": the app would take its token for a dead one.
        HttpResponse busy = json_error(request, http::status::service_unavailable,
                                       "the account database is unavailable; try again shortly");
        busy.set(http::field::retry_after, "5");
        co_return refuse_with(std::move(busy));
      }
      if (found && found.value()) account = std::move(*found.value());
    }
    if (!account || relay_.stopping()) {
      relay_.repeated.note("refused link",
                           "refused a computer link from " + client + ": " +
                               (account ? "the relay is stopping" : "unknown token"),
                           LogThrottle::Clock::now());
      HttpResponse refusal =
          account ? json_error(request, http::status::service_unavailable, "the relay is stopping")
                  : json_error(request, http::status::unauthorized, "unknown token");
      co_return refuse_with(std::move(refusal));
    }
    // The WebSocket reads the request again, then whatever followed it.
    std::ostringstream raw;
    raw << request.base();
    std::string bytes = raw.str();
    const auto pending = buffer_.data();
    bytes.append(static_cast<const char*>(pending.data()), pending.size());
    buffer_.consume(buffer_.size());
    handed_over_ = true;
    stream_.tcp().expires_never();
    websocket::stream<AnyStream> socket(std::move(stream_));
    co_await serve_device(relay_, std::move(socket), std::move(bytes), std::move(*account), client);
    co_return Step::handed_over;
  }

  // One read that ends when the client sends more (a pipelined request,
  // kept for later) or goes away (its call is then withdrawn).
  void start_watch(std::shared_ptr<CallWatch> watch) {
    watching_ = true;
    watch_done_ = false;
    watch_error_ = {};
    stream_.tcp().expires_never();
    asio::co_spawn(
        stream_.get_executor(),
        [self = shared_from_this(), watch = std::move(watch)]() -> asio::awaitable<void> {
          auto [error, bytes] = co_await self->stream_.async_read_some(
              self->buffer_.prepare(self->buffer_.max_size() - self->buffer_.size()),
              asio::as_tuple(asio::use_awaitable));
          self->buffer_.commit(bytes);
          self->watch_error_ = error;
          self->watch_done_ = true;
          self->watch_wake_.cancel();
          if (error) watch->leave();
        },
        asio::detached);
  }

  asio::awaitable<void> wait_watch() {
    while (!watch_done_) {
      watch_wake_.expires_at(asio::steady_timer::time_point::max());
      co_await watch_wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    watching_ = false;
  }

  // An idle connection closes at once when the relay stops; a busy one after
  // its answer.
  void on_relay_stop() {
    if (idle_ && !handed_over_) stream_.close();
  }

  // The answers to requests that go no further: run() writes `refusal_` and
  // closes the connection, draining whatever of the body still comes.
  Step refuse_unreadable(const beast::error_code& error) {
    if (auto failure = read_failure(error)) return refuse(failure->first, failure->second);
    return is_timeout(error) ? Step::abandon : Step::close;
  }

  Step refuse_busy() {
    HttpResponse response = json_error(HttpRequest{}, http::status::service_unavailable,
                                       "the relay is busy; try again shortly");
    response.set(http::field::retry_after, "1");
    return refuse_with(std::move(response));
  }

  Step refuse(http::status status, std::string_view text) {
    return refuse_with(json_error(HttpRequest{}, status, text));
  }

  Step refuse_with(HttpResponse response) {
    response.keep_alive(false);
    refusal_ = std::move(response);
    return Step::refused;
  }

  // Ends our side, then reads and drops what the client still sends for a
  // short while: closing with unread data would reset the connection, and
  // the client could lose the answer it has not read yet (a 413 sent before
  // the body).
  asio::awaitable<void> close_connection() {
    if (stream_.secure()) {
      stream_.tcp().expires_after(std::chrono::seconds(5));
      co_await stream_.async_shutdown(asio::as_tuple(asio::use_awaitable));
    }
    auto& lowest = stream_.tcp();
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

  RelayContext& relay_;
  AnyStream stream_;
  std::string peer_;
  std::unique_ptr<ConnectionSlot> slot_;
  beast::flat_buffer buffer_;
  bool idle_ = false;
  bool handed_over_ = false;
  bool watching_ = false;
  bool watch_done_ = false;
  beast::error_code watch_error_;
  asio::steady_timer watch_wake_;
  std::optional<HttpResponse> refusal_;
  HttpRequest upgrade_request_;
  std::string client_;
};

}  // namespace

asio::awaitable<void> serve_http(RelayContext& relay, AnyStream stream, std::string peer,
                                 std::unique_ptr<ConnectionSlot> slot) {
  auto session =
      std::make_shared<HttpSession>(relay, std::move(stream), std::move(peer), std::move(slot));
  co_await session->run();
}

}  // namespace corvane::relay
