// The one stream type under the HTTP and WebSocket code: what it passes down
// and up must be what the operations above it rely on.

#include "core/any_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

// A plain AnyStream connected over loopback to a bare socket.
struct LoopbackPair {
  net::io_context io;
  AnyStream stream{boost::beast::tcp_stream(io)};
  tcp::socket peer{io};

  LoopbackPair() {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    stream.tcp().socket().connect(acceptor.local_endpoint());
    acceptor.accept(peer);
  }
};

TEST(AnyStream, ALongBufferSequenceArrivesWholeAndInOrder) {
  // More pieces than one write passes down: the rest must follow, none lost.
  LoopbackPair pair;
  std::vector<std::string> pieces;
  std::vector<net::const_buffer> buffers;
  std::string expected;
  for (int i = 0; i < 40; ++i) pieces.push_back("piece " + std::to_string(i) + ";");
  for (const auto& piece : pieces) {
    buffers.push_back(net::buffer(piece));
    buffers.push_back(net::const_buffer());
    expected += piece;
  }
  error_code write_error;
  std::size_t written = 0;
  bool done = false;
  net::async_write(pair.stream, buffers, [&](error_code ec, std::size_t n) {
    write_error = ec;
    written = n;
    done = true;
  });
  pair.io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(done) << "the write never completed";
  ASSERT_FALSE(write_error) << write_error.message();
  EXPECT_EQ(written, expected.size());

  std::string received(expected.size(), '\0');
  net::read(pair.peer, net::buffer(received));
  EXPECT_EQ(received, expected);
}

TEST(AnyStream, CompletionsRunOnTheHandlersOwnExecutor) {
  // Beast's operations and coroutines on a strand rely on this.
  LoopbackPair pair;
  auto strand = net::make_strand(pair.io);
  std::array<char, 8> data{};
  bool read_on_strand = false;
  bool handshake_on_strand = false;
  bool handshake_done = false;
  pair.stream.async_handshake(net::ssl::stream_base::client,
                              net::bind_executor(strand, [&](error_code ec) {
                                EXPECT_FALSE(ec);
                                handshake_on_strand = strand.running_in_this_thread();
                                handshake_done = true;
                              }));
  const bool handshake_ran_inline = handshake_done;
  pair.stream.async_read_some(net::buffer(data),
                              net::bind_executor(strand, [&](error_code ec, std::size_t) {
                                EXPECT_FALSE(ec);
                                read_on_strand = strand.running_in_this_thread();
                              }));
  net::write(pair.peer, net::buffer("hello", 5));
  pair.io.run();
  EXPECT_FALSE(handshake_ran_inline) << "a plain stream's handshake completed inside the call";
  EXPECT_TRUE(handshake_on_strand);
  EXPECT_TRUE(read_on_strand);
}

TEST(AnyStream, APendingReadEndsWhenItsCancellationSlotIsSignalled) {
  // What Asio's awaitable operators and per-operation cancellation use.
  LoopbackPair pair;
  net::cancellation_signal signal;
  std::array<char, 8> data{};
  error_code read_error;
  bool done = false;
  pair.stream.async_read_some(
      net::buffer(data),
      net::bind_cancellation_slot(signal.slot(), [&](error_code ec, std::size_t) {
        read_error = ec;
        done = true;
      }));
  pair.io.poll();
  ASSERT_FALSE(done);
  signal.emit(net::cancellation_type::terminal);
  pair.io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(done) << "the read was not cancelled";
  EXPECT_EQ(read_error, net::error::operation_aborted);
}

}  // namespace
}  // namespace corvane
