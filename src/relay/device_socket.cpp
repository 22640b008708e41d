// A computer's WebSocket: what the hub sends goes out in order through one
// writer; what the computer answers goes to the hub. Pings keep the link
// checked; a link that stays silent past the idle time-out is dropped.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>

#include "core/link_close.hpp"
#include "relay/device_link.hpp"
#include "relay/relay_log.hpp"
#include "relay/streams.hpp"

namespace corvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Big enough for a full-resolution screenshot as a data URL.
constexpr std::size_t kMaxMessageBytes = 64u << 20;

class DeviceSocket final : public DeviceLink, public std::enable_shared_from_this<DeviceSocket> {
 public:
  DeviceSocket(RelayContext& relay, websocket::stream<AnyStream> socket, Account account,
               std::string client_address)
      : relay_(relay),
        socket_(std::move(socket)),
        account_(std::move(account)),
        client_address_(std::move(client_address)),
        wake_writer_(socket_.get_executor()) {}

  asio::awaitable<void> run(HttpRequest upgrade) {
    socket_.next_layer().tcp().expires_never();  // the WebSocket keeps its own times
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = relay_.options.device_idle_timeout;
    timeouts.keep_alive_pings = true;
    socket_.set_option(timeouts);
    socket_.read_message_max(kMaxMessageBytes);
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "corvane-relay");
    }));

    auto [accept_error] =
        co_await socket_.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return fail(accept_error, "handshake");

    relay_.hub.attach(account_.id, *this);
    log_line("computer connected: account " + std::to_string(account_.id) + " from " +
             client_address_);
    asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this()), asio::detached);

    beast::flat_buffer buffer;
    std::string reason = "closed by the computer";
    for (;;) {
      auto [error, bytes] =
          co_await socket_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (error) {
        if (error != websocket::error::closed) reason = error.message();
        break;
      }
      if (socket_.got_text())
        relay_.hub.deliver(account_.id, *this, beast::buffers_to_string(buffer.data()));
      buffer.consume(bytes);
    }
    ended_ = true;
    wake_writer_.cancel();
    relay_.hub.detach(account_.id, *this);
    log_line("computer disconnected: account " + std::to_string(account_.id) + " (" + reason + ")");
  }

  void send(std::string text) override {
    outbox_.push_back(std::move(text));
    wake_writer_.cancel();
  }

  void close(std::string reason) override {
    close_reason_ = std::move(reason);
    close_requested_ = true;
    wake_writer_.cancel();
  }

 private:
  // One write at a time, in order; the Close frame goes out after what was queued.
  static asio::awaitable<void> write_loop(std::shared_ptr<DeviceSocket> self) {
    auto& socket = self->socket_;
    socket.text(true);
    while (!self->ended_) {
      if (!self->outbox_.empty()) {
        auto [error, bytes] = co_await socket.async_write(asio::buffer(self->outbox_.front()),
                                                          asio::as_tuple(asio::use_awaitable));
        self->outbox_.pop_front();
        if (error) co_return;  // the reader sees the broken link too
        continue;
      }
      if (self->close_requested_) {
        // The relay ends a link itself only when a newer one replaced it.
        websocket::close_reason reason(kCloseReplaced);
        reason.reason = self->close_reason_.substr(0, 120);
        co_await socket.async_close(reason, asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      self->wake_writer_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_writer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  void fail(beast::error_code error, const char* what) {
    log_line("computer link of account " + std::to_string(account_.id) + " failed at " + what +
             ": " + error.message());
  }

  RelayContext& relay_;
  websocket::stream<AnyStream> socket_;
  Account account_;
  std::string client_address_;
  asio::steady_timer wake_writer_;
  std::deque<std::string> outbox_;
  bool close_requested_ = false;
  std::string close_reason_;
  bool ended_ = false;
};

}  // namespace

asio::awaitable<void> serve_device(RelayContext& relay, websocket::stream<AnyStream> socket,
                                   HttpRequest upgrade, Account account,
                                   std::string client_address) {
  auto session = std::make_shared<DeviceSocket>(relay, std::move(socket), std::move(account),
                                                std::move(client_address));
  co_await session->run(std::move(upgrade));
}

}  // namespace corvane::relay
