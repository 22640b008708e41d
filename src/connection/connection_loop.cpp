#include "connection/connection_loop.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "connection/jsonrpc.hpp"
#include "connection/percent_encode.hpp"
#include "connection/request_handler.hpp"
#include "connection/service_settings.hpp"
#include "connection/session.hpp"
#include "connection/status.hpp"
#include "core/any_stream.hpp"
#include "core/link_close.hpp"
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
using std::chrono::milliseconds;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

using Socket = websocket::stream<AnyStream>;

constexpr std::string_view kConnectFailed = "[ws] connection failed: ";
constexpr std::string_view kError = "[ws] error: ";

// The relay passes on messages of up to 64 MiB; anything larger is not a
// request of ours, and reading it would only cost memory.
constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;
// With automatic fragmenting off and a large buffer, a screenshot answer of
// several MB goes out as one frame in few writes instead of 4 KiB frames.
constexpr std::size_t kWriteBufferBytes = std::size_t{1024} * 1024;
// Messages read ahead while a request is handled; reading pauses when full.
constexpr std::size_t kInboxLimit = 8;

// One write per line, so lines from several threads do not interleave.
void log_line(std::string_view prefix, std::string_view description) {
  std::string line(prefix);
  line += description;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string duration_text(milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// The connection ended without an error worth reporting: a Close frame from
// the service, or the socket closed underneath.
bool is_end_of_stream(const error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof ||
         ec == ssl::error::stream_truncated;
}

// Lets the kernel give up on a vanished peer on about the keep-alive's
// schedule: probes from half the idle time on, three unanswered ones end it.
void set_socket_options(tcp::socket& socket, milliseconds idle) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(net::socket_base::keep_alive(true), ignored);
#ifdef __linux__
  const auto whole_seconds = [](milliseconds d) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return static_cast<int>(std::clamp<long long>(seconds, 1, 32767));
  };
  const int idle_seconds = whole_seconds(idle / 2);
  const int interval = whole_seconds(idle / 6);
  const int count = 3;
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

// replaced: the service closed the link for a newer one of the same account.
enum class Ending { failed, lost, replaced, stopped };

// Calls `expire` when the time is up, unless destroyed first. On the strand
// of its executor, like everything it touches.
class Deadline {
 public:
  Deadline(const net::any_io_executor& executor, milliseconds limit, std::function<void()> expire)
      : timer_(executor, limit) {
    timer_.async_wait(
        [armed = armed_, expired = expired_, expire = std::move(expire)](error_code ec) {
          if (ec || !*armed) return;
          *expired = true;
          expire();
        });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { *armed_ = false; }

  bool expired() const { return *expired_; }

 private:
  // Shared with the timer's handler, which may run after this is gone.
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  std::shared_ptr<bool> expired_ = std::make_shared<bool>(false);
  net::steady_timer timer_;
};

// One open connection, shared by its serving loop, its reader and the
// completion of the request being handled. Used on the task's strand only.
struct Link : std::enable_shared_from_this<Link> {
  explicit Link(const net::any_io_executor& executor)
      : wake(executor, net::steady_timer::time_point::max()) {}

  // Records why the connection ends; the first reason wins and is logged
  // unless its text is empty.
  void end(Ending why, std::string_view prefix = {}, std::string_view text = {}) {
    if (ending) return;
    ending = why;
    if (!text.empty()) log_line(prefix, text);
    notify();
  }

  // Wakes every coroutine waiting on the link; each checks what it waits for.
  void notify() { wake.cancel(); }

  net::steady_timer wake;
  std::optional<Ending> ending;
  std::deque<beast::flat_buffer> inbox;  // text messages not yet handled
  bool reader_done = false;
  bool answered = false;              // the running request has completed
  std::optional<RpcResponse> answer;  // its answer, unless it gave none
  bool closing = false;               // our Close frame is on its way
  bool close_done = false;
  std::optional<Deadline> close_deadline;
};

// One connection task. Everything runs on one strand, so the flags below need
// no lock; the stop watcher, the reader and the request being handled are
// further coroutines on the same strand.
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
    net::co_spawn(executor, watch_stop(shared_from_this()), [](std::exception_ptr error) {
      if (error) log_line(kError, exception_text(error));
    });
    auto backoff = options_.first_backoff;
    for (;;) {
      emit_status(app_, "connecting");
      const Ending ending = co_await attempt();
      emit_status(app_, ending == Ending::replaced ? "replaced" : "disconnected");
      if (ending == Ending::stopped) co_return;
      if (ending != Ending::failed) backoff = options_.first_backoff;
      auto delay = backoff;
      backoff = std::min(backoff * 2, options_.backoff_cap);
      if (ending == Ending::replaced) {
        delay = options_.replaced_pause;
        log_line("[ws] ", "another computer took over this account's link; next attempt in " +
                              duration_text(delay));
      }
      if (options_.on_pause) options_.on_pause(delay);
      if (!co_await pause(delay)) co_return;
    }
  }

 private:
  // Waits for the stop channel for the whole life of the task, so a signal is
  // never lost between two waits. The action set for the current step makes
  // whatever the task awaits end at once; between steps the flag is checked.
  static net::awaitable<void> watch_stop(std::shared_ptr<ConnectionTask> self) {
    co_await self->stop_.wait();
    self->stop_requested_ = true;
    if (auto action = std::exchange(self->on_stop_, nullptr)) action();
  }

  // False when told to stop during the pause.
  net::awaitable<bool> pause(milliseconds delay) {
    if (stop_requested_) co_return false;
    auto executor = co_await net::this_coro::executor;
    net::steady_timer timer(executor, delay);
    on_stop_ = [&timer] { timer.cancel(); };
    co_await timer.async_wait(use_tuple);
    on_stop_ = nullptr;
    co_return !stop_requested_;
  }

  // One connection from the first step to its end. An exception is logged and
  // ends the connection like a drop; none leaves.
  net::awaitable<Ending> attempt() {
    connected_ = false;
    std::optional<std::string> fault;
    try {
      co_return co_await connect_and_serve();
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unknown exception";
    }
    on_stop_ = nullptr;
    log_line(kError, *fault);
    if (stop_requested_) co_return Ending::stopped;
    co_return connected_ ? Ending::lost : Ending::failed;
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
    if (auto refusal = refuse_clear_text(*url)) {
      log_line(kConnectFailed, *refusal);
      co_return Ending::failed;
    }
    auto executor = co_await net::this_coro::executor;
    Socket ws(url->secure() ? AnyStream(beast::tcp_stream(executor), tls_context())
                            : AnyStream(beast::tcp_stream(executor)));
    co_return co_await open_and_serve(ws, *url);
  }

  ssl::context& tls_context() {
    if (!tls_) tls_.emplace(tls::client_context(options_.extra_trust_anchor_pem));
    return *tls_;
  }

  net::awaitable<Ending> open_and_serve(Socket& ws, const Url& url) {
    const auto failure = co_await open(ws, url);
    if (stop_requested_) co_return Ending::stopped;
    if (failure) {
      log_line(kConnectFailed, *failure);
      co_return Ending::failed;
    }
    connected_ = true;
    emit_status(app_, "connected");
    co_return co_await serve(ws);
  }

  // One opening step: a stop, or the step's time running out, calls `abort`,
  // which makes the pending operation end at once.
  class Step {
   public:
    Step(ConnectionTask& task, const net::any_io_executor& executor, std::function<void()> abort)
        : task_(task), deadline_(executor, task.options_.step_timeout, abort) {
      task_.on_stop_ = std::move(abort);
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step() { task_.on_stop_ = nullptr; }

    // Nothing when the step succeeded; the failure's description otherwise
    // (after a stop the caller looks at the flag, not at the text).
    std::optional<std::string> failure(std::string_view what, const error_code& ec) const {
      if (task_.stop_requested_) return "stopped";
      if (deadline_.expired()) {
        return std::string(what) + " timed out after " + duration_text(task_.options_.step_timeout);
      }
      if (ec) return ec.message();
      return std::nullopt;
    }

   private:
    ConnectionTask& task_;
    Deadline deadline_;
  };

  // Nothing on success; the failure's description otherwise.
  net::awaitable<std::optional<std::string>> open(Socket& ws, const Url& url) {
    auto executor = co_await net::this_coro::executor;
    auto& stream = ws.next_layer().tcp();
    const auto drop = [&stream] { stream.close(); };

    tcp::resolver resolver(executor);
    tcp::resolver::results_type endpoints;
    {
      Step step(*this, executor, [&resolver] { resolver.cancel(); });
      auto [ec, results] = co_await resolver.async_resolve(url.host, url.port, use_tuple);
      if (auto failure = step.failure("resolving the address", ec)) co_return failure;
      endpoints = std::move(results);
    }
    {
      Step step(*this, executor, drop);
      auto [ec, connected] = co_await stream.async_connect(endpoints, use_tuple);
      if (auto failure = step.failure("TCP connect", ec)) co_return failure;
    }
    set_socket_options(stream.socket(), options_.idle_timeout);

    if (auto& layer = ws.next_layer(); layer.secure()) {
      layer.expect_peer(url.host);
      Step step(*this, executor, drop);
      auto [ec] = co_await layer.async_handshake(ssl::stream_base::client, use_tuple);
      if (auto failure = step.failure("TLS handshake", ec)) co_return failure;
    }

    ws.read_message_max(kMaxMessageBytes);
    ws.auto_fragment(false);
    ws.write_buffer_bytes(kWriteBufferBytes);
    {
      websocket::response_type response;
      Step step(*this, executor, drop);
      auto [ec] = co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
      auto failure = step.failure("WebSocket handshake", ec);
      if (failure && ec == websocket::error::upgrade_declined) {
        *failure += " (HTTP " + std::to_string(response.result_int()) + " " +
                    std::string(response.reason()) + ")";
      }
      if (failure) co_return failure;
    }

    // From here on the stream pings when the service goes quiet and gives up
    // when it stays quiet; the first duration bounds its closing handshake.
    ws.set_option(
        websocket::stream_base::timeout{options_.close_timeout, options_.idle_timeout, true});
    co_return std::nullopt;
  }

  // One open connection. A reader keeps a read pending all the time, so pings
  // are answered and a dead link is noticed even while a request runs; the
  // requests it queues are handled here one at a time, in order.
  net::awaitable<Ending> serve(Socket& ws) {
    auto executor = co_await net::this_coro::executor;
    auto link = std::make_shared<Link>(executor);
    auto session = std::make_shared<SessionState>();

    net::co_spawn(executor, read_messages(ws, link),
                  net::bind_executor(executor, [link](std::exception_ptr error) {
                    if (error) link->end(Ending::lost, kError, exception_text(error));
                    link->reader_done = true;
                    link->notify();
                  }));
    if (stop_requested_) {
      begin_close(ws, *link);
    } else {
      on_stop_ = [this, &ws, link] { begin_close(ws, *link); };
    }

    std::optional<std::string> fault;
    try {
      if (options_.on_connected) options_.on_connected(*session);
      co_await serve_requests(ws, *link, session);
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unknown exception";
    }
    if (fault) link->end(Ending::lost, kError, *fault);
    on_stop_ = nullptr;

    // Work still running for this connection stops; its answer is dropped.
    session->end();
    while (link->closing && !link->close_done) co_await link->wake.async_wait(use_tuple);
    link->close_deadline.reset();
    beast::get_lowest_layer(ws).close();  // ends the reader's pending read
    while (!link->reader_done) co_await link->wake.async_wait(use_tuple);
    co_return *link->ending;
  }

  // On a stop: our Close frame goes out while the reader's read is still
  // pending (a cancelled read would leave the stream unable to send it). The
  // deadline drops the socket when the frame or the reply is stuck.
  void begin_close(Socket& ws, Link& link) {
    if (link.ending) return;  // ending anyway; the socket is dropped
    link.end(Ending::stopped);
    if (!ws.is_open()) return;  // the service's own Close is being answered
    link.close_deadline.emplace(ws.get_executor(), options_.close_timeout,
                                [&ws] { beast::get_lowest_layer(ws).close(); });
    ws.async_close(websocket::close_code::none, [&link](error_code) {
      link.close_done = true;
      link.notify();
    });
    link.closing = true;  // only once the close is under way: the loop waits for it
  }

  net::awaitable<void> read_messages(Socket& ws, std::shared_ptr<Link> link) {
    for (;;) {
      while (!link->ending && link->inbox.size() >= kInboxLimit) {
        co_await link->wake.async_wait(use_tuple);
      }
      if (link->ending) co_return;
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
      if (link->ending) co_return;
      if (ec == websocket::error::closed && ws.reason().code == kCloseReplaced) {
        link->end(Ending::replaced);
        co_return;
      }
      if (ec) {
        lose(*link, ec);
        co_return;
      }
      if (!ws.got_text()) continue;  // binary messages mean nothing to us
      link->inbox.push_back(std::move(buffer));
      link->notify();
    }
  }

  // A read or a write failed: the connection is lost.
  void lose(Link& link, const error_code& ec) {
    if (is_end_of_stream(ec)) {
      link.end(Ending::lost);
    } else if (ec == beast::error::timeout) {
      link.end(Ending::lost, kConnectFailed,
               "keep-alive timed out: nothing heard from the service for " +
                   duration_text(options_.idle_timeout));
    } else {
      link.end(Ending::lost, kError, ec.message());
    }
  }

  net::awaitable<void> serve_requests(Socket& ws, Link& link,
                                      const std::shared_ptr<SessionState>& session) {
    auto executor = co_await net::this_coro::executor;
    for (;;) {
      while (!link.ending && link.inbox.empty()) co_await link.wake.async_wait(use_tuple);
      if (link.ending) co_return;
      const beast::flat_buffer message = std::move(link.inbox.front());
      link.inbox.pop_front();
      link.notify();  // room for the reader again

      const auto data = message.data();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      auto request = read_request(text);
      if (!request) continue;  // unreadable texts are dropped silently

      // Tool modes changed in the window apply from the next request on.
      const config::AppConfig config = app_.state().config().value_or(config_);
      // The request runs as a coroutine of its own that holds what it uses,
      // so the connection can end without waiting for it.
      link.answered = false;
      link.answer.reset();
      auto answered = [weak = link.weak_from_this()](std::exception_ptr error,
                                                     RpcResponse response) {
        // Only initialize and tools/list throw: such a request gets no answer.
        if (error) log_line(kError, exception_text(error));
        const auto alive = weak.lock();
        if (!alive) return;  // the connection has ended; the answer is dropped
        if (!error) alive->answer = std::move(response);
        alive->answered = true;
        alive->notify();
      };
      net::co_spawn(executor, answer_request(app_, config, session, std::move(*request)),
                    net::bind_executor(executor, std::move(answered)));

      while (!link.ending && !link.answered) co_await link.wake.async_wait(use_tuple);
      if (link.ending) co_return;
      if (!link.answer) continue;
      const RpcResponse response = std::move(*link.answer);
      link.answer.reset();
      co_await write_response(ws, link, response);
    }
  }

  static net::awaitable<RpcResponse> answer_request(AppHandle app, config::AppConfig config,
                                                    std::shared_ptr<SessionState> session,
                                                    RpcRequest request) {
    auto response = co_await handle_request(app, config, *session, request);
    co_return std::move(response);
  }

  // The pieces go out as one text message, without being joined first.
  net::awaitable<void> write_response(Socket& ws, Link& link, const RpcResponse& response) {
    const auto pieces = response.pieces();
    const std::array<net::const_buffer, 3> buffers = {
        net::buffer(pieces[0]), net::buffer(pieces[1]), net::buffer(pieces[2])};
    const Deadline deadline(ws.get_executor(), options_.write_timeout, [this, &ws, &link] {
      link.end(Ending::lost, kConnectFailed,
               "writing a response timed out after " + duration_text(options_.write_timeout));
      beast::get_lowest_layer(ws).close();
    });
    ws.text(true);
    auto [ec, written] = co_await ws.async_write(buffers, use_tuple);
    if (ec && !link.ending) lose(link, ec);
  }

  AppHandle app_;
  config::AppConfig config_;
  StopReceiver stop_;
  ConnectionOptions options_;
  std::optional<ssl::context> tls_;
  bool stop_requested_ = false;
  bool connected_ = false;  // the current attempt got as far as "connected"
  std::function<void()> on_stop_;
};

}  // namespace

net::awaitable<void> run_connection(AppHandle app, config::AppConfig config, StopReceiver stop,
                                    ConnectionOptions options) {
  auto strand = net::make_strand(app.executor());
  auto task =
      std::make_shared<ConnectionTask>(app, std::move(config), std::move(stop), std::move(options));
  // Each connection handles its own faults; this only catches what the loop
  // around them might throw, so that nothing vanishes in a detached spawn.
  std::optional<std::string> fault;
  try {
    auto running = net::co_spawn(strand, task->run(), net::use_awaitable);
    co_await std::move(running);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  if (fault) {
    log_line(kError, *fault);
    emit_status(app, "disconnected");
  }
}

}  // namespace corvane::connection
