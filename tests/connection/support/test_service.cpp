#include "support/test_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/eventually.hpp"

namespace corvane::test_support {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

enum class Send { text, binary, ping, close };

// What the service keeps of one accepted session; the WebSocket itself lives
// in the session's coroutine.
struct Session {
  virtual ~Session() = default;
  virtual net::awaitable<void> send(Send kind, std::string payload) = 0;
  virtual void drop() = 0;

  // Guarded by the service's mutex.
  std::deque<std::string> texts;
  std::vector<std::string> pongs;
  std::optional<SessionEnd> end;
};

}  // namespace

class TestService::Impl {
 public:
  explicit Impl(Options options) : acceptor_(ioc_) {
    if (options.tls) {
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain(net::buffer(options.tls->certificate_pem));
      tls_->use_private_key(net::buffer(options.tls->private_key_pem), ssl::context::pem);
    }
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), options.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    net::co_spawn(ioc_, accept_loop(), net::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~Impl() {
    ioc_.stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    sessions_.clear();
  }

  unsigned short port() const { return port_; }
  bool tls() const { return tls_.has_value(); }

  void set_http_reply(HttpReply reply) {
    std::lock_guard lock(mutex_);
    http_reply_ = std::move(reply);
  }
  std::vector<RecordedRequest> http_requests() const {
    std::lock_guard lock(mutex_);
    return http_requests_;
  }
  void refuse_handshakes(unsigned status) {
    std::lock_guard lock(mutex_);
    refuse_status_ = status;
  }
  std::vector<std::string> handshake_targets() const {
    std::lock_guard lock(mutex_);
    return handshake_targets_;
  }
  std::size_t session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

  // Runs one send on the service's thread and waits for it to finish.
  void send(std::size_t index, Send kind, std::string payload) {
    auto session = at(index);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    net::co_spawn(
        ioc_,
        [session, kind, payload = std::move(payload)]() -> net::awaitable<void> {
          co_await session->send(kind, payload);
        },
        [done](std::exception_ptr) { done->set_value(); });
    if (finished.wait_for(kWait) != std::future_status::ready) {
      throw std::runtime_error("the test service could not send in time");
    }
  }

  void drop(std::size_t index) {
    auto session = at(index);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    net::post(ioc_, [session, done] {
      session->drop();
      done->set_value();
    });
    finished.wait();
  }

  std::optional<std::string> next_text(std::size_t index, std::chrono::milliseconds timeout) {
    auto session = at(index);
    std::optional<std::string> text;
    eventually(
        [&] {
          std::lock_guard lock(mutex_);
          if (session->texts.empty()) return false;
          text = std::move(session->texts.front());
          session->texts.pop_front();
          return true;
        },
        timeout);
    return text;
  }

  std::vector<std::string> pongs(std::size_t index) const {
    auto session = at(index);
    std::lock_guard lock(mutex_);
    return session->pongs;
  }

  std::optional<SessionEnd> end(std::size_t index) const {
    auto session = at(index);
    std::lock_guard lock(mutex_);
    return session->end;
  }

 private:
  template <class Stream>
  class WsSession final : public Session {
   public:
    WsSession(Impl& service, Stream stream) : service_(service), ws_(std::move(stream)) {
      ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind != websocket::frame_type::pong) return;
        std::lock_guard lock(service_.mutex_);
        pongs.emplace_back(payload.data(), payload.size());
      });
    }

    net::awaitable<bool> accept(const http::request<http::string_body>& request) {
      auto [ec] = co_await ws_.async_accept(request, use_tuple);
      co_return !ec;
    }

    net::awaitable<void> read_loop() {
      for (;;) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await ws_.async_read(buffer, use_tuple);
        std::lock_guard lock(service_.mutex_);
        if (ec) {
          SessionEnd ending;
          ending.close_frame = ec == websocket::error::closed;
          ending.close_code = static_cast<std::uint16_t>(ws_.reason().code);
          end = ending;
          co_return;
        }
        if (ws_.got_text()) texts.push_back(beast::buffers_to_string(buffer.data()));
      }
    }

    net::awaitable<void> send(Send kind, std::string payload) override {
      switch (kind) {
        case Send::text:
        case Send::binary:
          ws_.text(kind == Send::text);
          co_await ws_.async_write(net::buffer(payload), use_tuple);
          break;
        case Send::ping:
          co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()), use_tuple);
          break;
        case Send::close:
          co_await ws_.async_close(websocket::close_code::normal, use_tuple);
          break;
      }
    }

    void drop() override {
      error_code ignored;
      auto& socket = beast::get_lowest_layer(ws_).socket();
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }

   private:
    Impl& service_;
    websocket::stream<Stream> ws_;
  };

  std::shared_ptr<Session> at(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= sessions_.size()) throw std::out_of_range("no such test session");
    return sessions_[index];
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      net::co_spawn(ioc_, serve_connection(std::move(socket)), net::detached);
    }
  }

  net::awaitable<void> serve_connection(tcp::socket socket) {
    if (!tls_) {
      co_await serve_http(beast::tcp_stream(std::move(socket)));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls_);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    co_await serve_http(std::move(stream));
  }

  template <class Stream>
  net::awaitable<void> serve_http(Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_ec, size] = co_await http::async_read(stream, buffer, request, use_tuple);
    if (read_ec) co_return;

    if (websocket::is_upgrade(request)) {
      unsigned refuse = 0;
      {
        std::lock_guard lock(mutex_);
        handshake_targets_.emplace_back(request.target());
        refuse = refuse_status_;
      }
      if (refuse != 0) {
        http::response<http::string_body> response{http::int_to_status(refuse), 11};
        response.body() = "refused";
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, use_tuple);
        co_return;
      }
      auto session = std::make_shared<WsSession<Stream>>(*this, std::move(stream));
      if (!co_await session->accept(request)) co_return;
      {
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
      }
      co_await session->read_loop();
      co_return;
    }

    HttpReply reply;
    {
      std::lock_guard lock(mutex_);
      http_requests_.push_back(
          RecordedRequest{std::string(request.method_string()), std::string(request.target()),
                          std::string(request[http::field::content_type]), request.body()});
      reply = http_reply_;
    }
    http::response<http::string_body> response{http::int_to_status(reply.status), 11};
    response.result(reply.status);
    if (!reply.reason.empty()) response.reason(reply.reason);
    response.set(http::field::content_type, "application/json");
    response.body() = reply.body;
    response.keep_alive(false);
    response.prepare_payload();
    co_await http::async_write(stream, response, use_tuple);
  }

  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::optional<ssl::context> tls_;
  unsigned short port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  HttpReply http_reply_;
  std::vector<RecordedRequest> http_requests_;
  unsigned refuse_status_ = 0;
  std::vector<std::string> handshake_targets_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

TestService::TestService() : TestService(Options{}) {}
TestService::TestService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
TestService::~TestService() = default;

unsigned short TestService::port() const {
  return impl_->port();
}

std::string TestService::ws_endpoint(std::string_view host) const {
  return std::string(impl_->tls() ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(port());
}

std::string TestService::http_base(std::string_view host) const {
  return std::string(impl_->tls() ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port());
}

void TestService::set_http_reply(HttpReply reply) {
  impl_->set_http_reply(std::move(reply));
}
std::vector<RecordedRequest> TestService::http_requests() const {
  return impl_->http_requests();
}
void TestService::refuse_handshakes(unsigned status) {
  impl_->refuse_handshakes(status);
}
std::vector<std::string> TestService::handshake_targets() const {
  return impl_->handshake_targets();
}
bool TestService::wait_for_handshakes(std::size_t count, std::chrono::milliseconds timeout) const {
  return eventually([&] { return impl_->handshake_targets().size() >= count; }, timeout);
}
std::size_t TestService::session_count() const {
  return impl_->session_count();
}
bool TestService::wait_for_sessions(std::size_t count, std::chrono::milliseconds timeout) const {
  return eventually([&] { return impl_->session_count() >= count; }, timeout);
}
void TestService::send_text(std::size_t session, std::string text) {
  impl_->send(session, Send::text, std::move(text));
}
void TestService::send_binary(std::size_t session, std::string bytes) {
  impl_->send(session, Send::binary, std::move(bytes));
}
void TestService::send_ping(std::size_t session, std::string payload) {
  impl_->send(session, Send::ping, std::move(payload));
}
void TestService::close(std::size_t session) {
  impl_->send(session, Send::close, {});
}
void TestService::drop(std::size_t session) {
  impl_->drop(session);
}
std::optional<std::string> TestService::next_text(std::size_t session,
                                                  std::chrono::milliseconds timeout) {
  return impl_->next_text(session, timeout);
}
std::string TestService::request(std::size_t session, std::string text) {
  send_text(session, std::move(text));
  return next_text(session).value_or("");
}
std::vector<std::string> TestService::pongs(std::size_t session) const {
  return impl_->pongs(session);
}
std::optional<SessionEnd> TestService::wait_for_end(std::size_t session,
                                                    std::chrono::milliseconds timeout) const {
  std::optional<SessionEnd> ending;
  eventually([&] { return (ending = impl_->end(session)).has_value(); }, timeout);
  return ending;
}

}  // namespace corvane::test_support
