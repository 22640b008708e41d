// A computer's WebSocket: what the hub sends goes out in order through one
// writer; what the computer answers goes to the hub. Pings keep the link
// checked; a link that stays silent past the idle time-out is dropped. The
// relay protects itself from its computers too: a link that stops reading is
// dropped once its queue is full or a write stalls, and one that keeps
// sending what nobody asked for is closed.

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

#include "core/blocking.hpp"
#include "core/strict_json.hpp"
#include "relay/device_link.hpp"
#include "relay/relay_log.hpp"
#include "relay/streams.hpp"
#include "relay/transfer_deadline.hpp"

namespace corvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Big enough for a full-resolution screenshot as a data URL.
constexpr std::size_t kMaxMessageBytes = 64u << 20;
// What may wait for a computer that reads slowly: the largest call (a 16 MiB
// file escaped for JSON is at most 48 MiB) and the small ones behind it. A
// computer that reads keeps its queue near empty.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// Unasked-for messages (answers to nothing in flight, junk) tolerated per minute.
constexpr unsigned kUnsolicitedPerMinute = 100;
constexpr std::uint16_t kClosePolicy = 1008;

class DeviceSocket final : public DeviceLink, public std::enable_shared_from_this<DeviceSocket> {
 public:
  DeviceSocket(RelayContext& relay, websocket::stream<AnyStream> socket, Account account,
               std::string client_address)
      : relay_(relay),
        socket_(std::move(socket)),
        account_(std::move(account)),
        client_address_(std::move(client_address)),
        wake_writer_(socket_.get_executor()),
        write_watchdog_(socket_.get_executor()) {}

  asio::awaitable<void> run(std::string upgrade_bytes) {
    socket_.next_layer().tcp().expires_never();  // the WebSocket keeps its own times
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = relay_.options.device_idle_timeout;
    timeouts.keep_alive_pings = true;
    socket_.set_option(timeouts);
    socket_.read_message_max(kMaxMessageBytes);
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "corvane-relay");
    }));

    // The upgrade request is read again by the WebSocket, followed by
    // whatever the computer sent right after it.
    socket_.next_layer().unread(std::move(upgrade_bytes));
    auto [accept_error] = co_await socket_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return fail(accept_error, "handshake");

    relay_.hub.attach(account_.id, *this);
    log_line("computer connected: account " + std::to_string(account_.id) + " from " +
             client_address_);
    asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this()), asio::detached);

    beast::flat_buffer buffer;
    std::string message;  // out here: g++ 12 loses references to block-scoped locals
    std::string reason = "closed by the computer";
    for (;;) {
      auto [error, bytes] =
          co_await socket_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (error) {
        if (end_reason_.empty() && error != websocket::error::closed) reason = error.message();
        break;
      }
      const bool text = socket_.got_text();
      if (text && relay_.hub.awaiting_answers(account_.id, *this)) {
        message = beast::buffers_to_string(buffer.data());
        co_await hand_over(message);
      } else if (!unsolicited()) {
        // Answers to nothing: not worth parsing, and a flood of them is closed.
        break;
      }
      buffer.consume(bytes);
    }
    if (!end_reason_.empty()) reason = end_reason_;
    ended_ = true;
    wake_writer_.cancel();
    write_watchdog_.cancel();
    relay_.hub.detach(account_.id, *this);
    log_line("computer disconnected: account " + std::to_string(account_.id) + " (" + reason + ")");
  }

  void send(std::string text) override {
    if (ended_ || closing_) return;
    queued_bytes_ += text.size();
    outbox_.push_back(std::move(text));
    if (queued_bytes_ > kMaxQueuedBytes) {
      drop("the computer does not read what it is sent");
      return;
    }
    wake_writer_.cancel();
  }

  void close(std::uint16_t code, std::string reason) override {
    if (closing_) return;
    close_code_ = code;
    close_reason_ = std::move(reason);
    closing_ = true;
    wake_writer_.cancel();
  }

 private:
  // Parses a message (off the event thread when it is large) and gives it to
  // the hub; the next read waits, so one link holds at most one message.
  asio::awaitable<void> hand_over(std::string& text) {
    const std::size_t size = text.size();
    // The text goes along with its parse: an answer passed on unchanged is
    // not written again.
    std::pair<StrictParse, std::string> read;
    if (text.size() < kOffloadBytes) {
      read.first = parse_strict(text, {"jsonrpc", "id", "result", "error"});
      read.second = std::move(text);
    } else {
      auto parse = [text = std::move(text)]() mutable {
        StrictParse parsed = parse_strict(text, {"jsonrpc", "id", "result", "error"});
        return std::pair<StrictParse, std::string>(std::move(parsed), std::move(text));
      };
      auto done = co_await run_blocking(relay_.compute, parse);
      if (done) read = std::move(done.value());
    }
    if (ended_) co_return;
    if (!read.first.value || !relay_.hub.deliver(account_.id, *this, std::move(*read.first.value),
                                                 size, std::move(read.second))) {
      unsolicited();
    }
  }

  // Counts a message nobody asked for; false once the link has sent too many.
  bool unsolicited() {
    const auto now = std::chrono::steady_clock::now();
    if (now - unsolicited_since_ > std::chrono::minutes(1)) {
      unsolicited_since_ = now;
      unsolicited_count_ = 0;
    }
    if (++unsolicited_count_ <= kUnsolicitedPerMinute) return true;
    end_reason_ = "too many messages that answer nothing";
    log_line("closing the computer link of account " + std::to_string(account_.id) + ": " +
             end_reason_);
    close(kClosePolicy, end_reason_);
    return false;
  }

  // Ends the link at once, queued messages and all.
  void drop(std::string why) {
    if (!end_reason_.empty()) return;
    end_reason_ = std::move(why);
    log_line("dropping the computer link of account " + std::to_string(account_.id) + ": " +
             end_reason_);
    beast::get_lowest_layer(socket_).close();
  }

  // One write at a time, in order; the Close frame goes out after what was
  // queued. Each write has a deadline for its size: a computer that stops
  // reading is dropped instead of holding the queue forever.
  static asio::awaitable<void> write_loop(std::shared_ptr<DeviceSocket> self) {
    auto& socket = self->socket_;
    socket.text(true);
    while (!self->ended_) {
      if (!self->outbox_.empty()) {
        const std::string& next = self->outbox_.front();
        self->arm_watchdog(next.size());
        auto [error, bytes] =
            co_await socket.async_write(asio::buffer(next), asio::as_tuple(asio::use_awaitable));
        self->write_watchdog_.cancel();
        self->queued_bytes_ -= self->outbox_.front().size();
        self->outbox_.pop_front();
        if (error) co_return;  // the reader sees the broken link too
        continue;
      }
      if (self->closing_) {
        websocket::close_reason reason(self->close_code_);
        reason.reason = self->close_reason_.substr(0, 120);
        self->arm_watchdog(0);
        co_await socket.async_close(reason, asio::as_tuple(asio::use_awaitable));
        self->write_watchdog_.cancel();
        co_return;
      }
      self->wake_writer_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_writer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  void arm_watchdog(std::size_t bytes) {
    write_watchdog_.expires_after(transfer_allowance(relay_.options, bytes));
    write_watchdog_.async_wait([weak = weak_from_this()](beast::error_code error) {
      auto self = weak.lock();
      if (!error && self) self->drop("a write to the computer stalled");
    });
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
  asio::steady_timer write_watchdog_;
  std::deque<std::string> outbox_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  std::uint16_t close_code_ = 1000;
  std::string close_reason_;
  std::string end_reason_;  // why the relay ended the link, when it did
  bool ended_ = false;
  std::chrono::steady_clock::time_point unsolicited_since_{};
  unsigned unsolicited_count_ = 0;
};

}  // namespace

asio::awaitable<void> serve_device(RelayContext& relay, websocket::stream<AnyStream> socket,
                                   std::string upgrade_bytes, Account account,
                                   const std::string& client_address) {
  auto session =
      std::make_shared<DeviceSocket>(relay, std::move(socket), std::move(account), client_address);
  co_await session->run(std::move(upgrade_bytes));
}

}  // namespace corvane::relay
