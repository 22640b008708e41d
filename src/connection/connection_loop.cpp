#include "connection/connection_loop.hpp"

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "connection/jsonrpc.hpp"
#include "connection/percent_encode.hpp"
#include "connection/request_handler.hpp"
#include "connection/service_settings.hpp"
#include "connection/session.hpp"
#include "connection/status.hpp"
#include "core/tls_client.hpp"
#include "core/url.hpp"

namespace corvane::connection {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr std::string_view kConnectFailed = "[ws] connection failed: ";
constexpr std::string_view kReadError = "[ws] error: ";

// One write per line, so lines from several threads do not interleave.
void log_line(std::string_view prefix, std::string_view description) {
  std::string line(prefix);
  line += description;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The connection ended without an error worth reporting: a Close frame from
// the service, or the socket closed underneath.
bool is_end_of_stream(const error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof ||
         ec == ssl::error::stream_truncated;
}

enum class Ending { failed, lost, stopped };

// One connection task. Everything runs on one strand, so the flags below need
// no lock; the stop watcher is a second coroutine on the same strand.
class ConnectionTask : public std::enable_shared_from_this<ConnectionTask> {
 public:
  ConnectionTask(AppHandle app, config::AppConfig config, StopReceiver stop,
                 ConnectionOptions options)
      : app_(std::move(app)),
        config_(std::move(config)),
        stop_(std::move(stop)),
        options_(std::move(options)) {}

  net::awaitable<void> run() {
    // Values are named before use: g++ 12 destroys non-trivial temporaries of
    // an expression that holds a co_await twice.
    auto executor = co_await net::this_coro::executor;
    net::co_spawn(executor, watch_stop(shared_from_this()), net::detached);
    auto backoff = options_.first_backoff;
    for (;;) {
      emit_status(app_, "connecting");
      const Ending ending = co_await connect_and_serve();
      if (ending == Ending::stopped) co_return;
      if (ending == Ending::lost) backoff = options_.first_backoff;
      emit_status(app_, "disconnected");
      const auto delay = backoff;
      backoff = std::min(backoff * 2, options_.backoff_cap);
      if (!co_await pause(delay)) co_return;
    }
  }

 private:
  // Waits for the stop channel for the whole life of the task, so a signal is
  // never lost between two waits. What a stop does depends on where the loop
  // is: it ends a pause, closes a connection whose read is pending, or is
  // noticed at the loop's next check.
  static net::awaitable<void> watch_stop(std::shared_ptr<ConnectionTask> self) {
    co_await self->stop_.wait();
    self->stop_requested_ = true;
    if (auto action = std::exchange(self->on_stop_, nullptr)) action();
  }

  // False when told to stop during the pause.
  net::awaitable<bool> pause(std::chrono::milliseconds delay) {
    if (stop_requested_) co_return false;
    auto executor = co_await net::this_coro::executor;
    net::steady_timer timer(executor, delay);
    on_stop_ = [&timer] { timer.cancel(); };
    co_await timer.async_wait(use_tuple);
    on_stop_ = nullptr;
    co_return !stop_requested_;
  }

  net::awaitable<Ending> connect_and_serve() {
    const std::string endpoint =
        options_.endpoint.empty() ? std::string(ws_url()) : options_.endpoint;
    // The address carries the token: it never goes into a log line.
    const auto url = parse_url(endpoint + "/ws?token=" + percent_encode(config_.token));
    if (!url || (url->scheme != "ws" && url->scheme != "wss")) {
      log_line(kConnectFailed, "the service address is not a ws:// or wss:// URL");
      co_return Ending::failed;
    }
    auto executor = co_await net::this_coro::executor;
    if (url->secure()) {
      TlsSocket ws(executor, tls_context());
      co_return co_await open_and_serve(ws, *url);
    }
    PlainSocket ws(executor);
    co_return co_await open_and_serve(ws, *url);
  }

  ssl::context& tls_context() {
    if (!tls_) tls_.emplace(tls::client_context(options_.extra_trust_anchor_pem));
    return *tls_;
  }

  template <class Socket>
  net::awaitable<Ending> open_and_serve(Socket& ws, const Url& url) {
    if (auto failure = co_await open(ws, url)) {
      log_line(kConnectFailed, *failure);
      co_return Ending::failed;
    }
    emit_status(app_, "connected");
    co_return co_await serve(ws);
  }

  // Nothing on success; the failure's description otherwise.
  template <class Socket>
  net::awaitable<std::optional<std::string>> open(Socket& ws, const Url& url) {
    auto executor = co_await net::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, url.port, use_tuple);
    if (resolve_ec) co_return resolve_ec.message();

    auto& stream = beast::get_lowest_layer(ws);
    auto [connect_ec, connected] = co_await stream.async_connect(endpoints, use_tuple);
    if (connect_ec) co_return connect_ec.message();
    error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);

    if constexpr (std::is_same_v<Socket, TlsSocket>) {
      auto& tls = ws.next_layer();
      tls::expect_peer(tls, url.host);
      auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
      if (tls_ec) co_return tls_ec.message();
    }

    websocket::response_type response;
    auto [handshake_ec] =
        co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
    if (handshake_ec == websocket::error::upgrade_declined) {
      co_return handshake_ec.message() + " (HTTP " + std::to_string(response.result_int()) + " " +
          std::string(response.reason()) + ")";
    }
    if (handshake_ec) co_return handshake_ec.message();

    // The opening handshake has no time limit; the limit set here applies to
    // the closing handshake only.
    ws.set_option(websocket::stream_base::timeout{options_.close_timeout,
                                                  websocket::stream_base::none(), false});
    co_return std::nullopt;
  }

  // The read loop of one open connection. Pings are answered by the stream
  // itself while a read is pending.
  template <class Socket>
  net::awaitable<Ending> serve(Socket& ws) {
    SessionState session;
    beast::flat_buffer buffer;

    // A stop while the read is pending closes the stream under the read: a
    // cancelled read would leave the stream unable to send the Close frame.
    bool closing = false;
    bool closed = false;
    auto executor = co_await net::this_coro::executor;
    net::steady_timer close_finished(executor, net::steady_timer::time_point::max());
    auto close_under_read = [&] {
      closing = true;
      ws.async_close(websocket::close_code::none, [&](error_code) {
        closed = true;
        close_finished.cancel();
      });
    };

    for (;;) {
      if (stop_requested_) {
        co_await ws.async_close(websocket::close_code::none, use_tuple);
        break;
      }
      buffer.clear();
      on_stop_ = close_under_read;
      auto [read_ec, size] = co_await ws.async_read(buffer, use_tuple);
      on_stop_ = nullptr;
      if (closing) {
        if (!closed) co_await close_finished.async_wait(use_tuple);
        break;
      }
      if (read_ec) {
        if (!is_end_of_stream(read_ec)) log_line(kReadError, read_ec.message());
        co_return Ending::lost;
      }
      if (!ws.got_text()) continue;  // binary messages mean nothing to us

      const std::string_view text(static_cast<const char*>(buffer.data().data()), size);
      const auto request = read_request(text);
      if (!request) continue;  // unreadable texts are dropped silently

      // Tool modes changed in the window apply from the next request on.
      const config::AppConfig config = app_.state().config().value_or(config_);
      const std::string response = co_await handle_request(app_, config, session, *request);
      ws.text(true);
      // A failed write shows itself at the next read.
      co_await ws.async_write(net::buffer(response), use_tuple);
    }
    emit_status(app_, "disconnected");
    co_return Ending::stopped;
  }

  AppHandle app_;
  config::AppConfig config_;
  StopReceiver stop_;
  ConnectionOptions options_;
  std::optional<ssl::context> tls_;
  bool stop_requested_ = false;
  std::function<void()> on_stop_;
};

}  // namespace

net::awaitable<void> run_connection(AppHandle app, config::AppConfig config, StopReceiver stop,
                                    ConnectionOptions options) {
  auto strand = net::make_strand(app.executor());
  auto task = std::make_shared<ConnectionTask>(std::move(app), std::move(config), std::move(stop),
                                               std::move(options));
  auto running = net::co_spawn(strand, task->run(), net::use_awaitable);
  co_await std::move(running);
}

}  // namespace corvane::connection
