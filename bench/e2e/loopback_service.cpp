#include "loopback_service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace corvane::bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct LoopbackService::State {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<websocket::stream<tcp::socket>> ws;
  beast::flat_buffer buffer;

  // Runs the posted work until `done` or the limit; a late operation is
  // cancelled and the stream given up.
  bool run(const bool& done, std::chrono::milliseconds limit) {
    io.restart();
    io.run_for(limit);
    if (done) return true;
    if (ws) beast::get_lowest_layer(*ws).close();
    acceptor.close();
    io.restart();
    io.run();
    ws.reset();
    return false;
  }
};

LoopbackService::LoopbackService(std::unique_ptr<State> state) : state_(std::move(state)) {}
LoopbackService::~LoopbackService() = default;

std::unique_ptr<LoopbackService> LoopbackService::listen(unsigned short port) {
  auto state = std::make_unique<State>();
  beast::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(1, ec);
  if (ec) return nullptr;
  return std::unique_ptr<LoopbackService>(new LoopbackService(std::move(state)));
}

bool LoopbackService::accept(std::chrono::milliseconds limit) {
  State& s = *state_;
  bool done = false;
  s.ws.emplace(s.io);
  s.acceptor.async_accept(beast::get_lowest_layer(*s.ws), [&](beast::error_code ec) {
    if (ec) return;
    beast::get_lowest_layer(*s.ws).set_option(tcp::no_delay(true));
    // A full-resolution screenshot is one message of many megabytes.
    s.ws->read_message_max(std::uint64_t{1} << 30);
    s.ws->async_accept([&](beast::error_code handshake) { done = !handshake; });
  });
  return s.run(done, limit);
}

std::optional<LoopbackService::Answer> LoopbackService::exchange(const std::string& request,
                                                                 std::chrono::milliseconds limit) {
  State& s = *state_;
  if (!s.ws) return std::nullopt;
  bool done = false;
  Answer answer;
  s.buffer.clear();
  s.ws->text(true);
  const auto started = std::chrono::steady_clock::now();
  s.ws->async_write(net::buffer(request), [&](beast::error_code ec, std::size_t) {
    if (ec) return;
    s.ws->async_read(s.buffer, [&](beast::error_code read_error, std::size_t) {
      if (read_error) return;
      answer.elapsed = std::chrono::steady_clock::now() - started;
      done = true;
    });
  });
  if (!s.run(done, limit)) return std::nullopt;
  answer.text = beast::buffers_to_string(s.buffer.data());
  return answer;
}

}  // namespace corvane::bench
