#pragma once
// A TCP connection, with or without TLS, as one stream type. The HTTP and
// WebSocket code above it is then instantiated once instead of once per kind
// of connection: Beast's composed operations over both kinds, inside
// coroutines, used to be most of the build's time. What is erased is only the
// bottom: reads, writes, the TLS handshake and shutdown, and the WebSocket
// teardown, each at the cost of one virtual call and one small allocation.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "core/erased_handler.hpp"

namespace corvane {

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using error_code = boost::system::error_code;
  using TransferHandler = ErasedHandler<error_code, std::size_t>;
  using DoneHandler = ErasedHandler<error_code>;

  // Up to a fixed number of buffers of a longer sequence: a read or write may
  // transfer less than asked, so the rest simply waits for the next call.
  template <class Buffer>
  struct BufferList {
    static constexpr std::size_t kMax = 16;
    std::array<Buffer, kMax> items{};
    std::size_t count = 0;

    template <class Sequence>
    explicit BufferList(const Sequence& sequence) {
      for (auto it = boost::asio::buffer_sequence_begin(sequence);
           it != boost::asio::buffer_sequence_end(sequence) && count < kMax; ++it) {
        const Buffer buffer(*it);
        if (buffer.size() != 0) items[count++] = buffer;
      }
    }
    const Buffer* begin() const { return items.data(); }
    const Buffer* end() const { return items.data() + count; }
  };
  using MutableBuffers = BufferList<boost::asio::mutable_buffer>;
  using ConstBuffers = BufferList<boost::asio::const_buffer>;

  // Plain TCP.
  explicit AnyStream(boost::beast::tcp_stream tcp);
  // TLS over `tcp`; the context must outlive the stream.
  AnyStream(boost::beast::tcp_stream tcp, boost::asio::ssl::context& tls);
  AnyStream(AnyStream&&) noexcept;
  AnyStream& operator=(AnyStream&&) noexcept;
  ~AnyStream();

  executor_type get_executor() noexcept;
  bool secure() const noexcept;
  // The TCP layer: connecting, deadlines, socket options, closing.
  boost::beast::tcp_stream& tcp() noexcept;
  // A client's TLS: sends the server's name and checks its certificate
  // against it. Nothing on a plain stream.
  void expect_peer(const std::string& host);
  void close();
  // Bytes already read from the connection by whoever had it before (the
  // HTTP reader, past a WebSocket upgrade request): the next reads return
  // them before anything new from the socket.
  void unread(std::string bytes) { read_ahead_.insert(0, bytes); }

  template <class Sequence, class Token>
  auto async_read_some(const Sequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& list) {
          read_some(list, TransferHandler(std::move(handler), get_executor()));
        },
        token, MutableBuffers(buffers));
  }

  template <class Sequence, class Token>
  auto async_write_some(const Sequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& list) {
          write_some(list, TransferHandler(std::move(handler), get_executor()));
        },
        token, ConstBuffers(buffers));
  }

  // The TLS handshake; completes at once on a plain stream.
  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code)>(
        [this, type](auto handler) {
          handshake(type, DoneHandler(std::move(handler), get_executor()));
        },
        token);
  }

  // TLS's close_notify exchange; completes at once on a plain stream.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code)>(
        [this](auto handler) { shutdown(DoneHandler(std::move(handler), get_executor())); }, token);
  }

  // How a WebSocket stream over this one closes it.
  friend void beast_close_socket(AnyStream& stream) { stream.close(); }
  friend void teardown(boost::beast::role_type role, AnyStream& stream, error_code& ec) {
    stream.teardown_now(role, ec);
  }
  template <class Token>
  friend void async_teardown(boost::beast::role_type role, AnyStream& stream, Token&& token) {
    boost::asio::async_initiate<Token, void(error_code)>(
        [&stream, role](auto handler) {
          stream.teardown(role, DoneHandler(std::move(handler), stream.get_executor()));
        },
        token);
  }

  class Layer;

 private:
  void read_some(const MutableBuffers& buffers, TransferHandler handler);
  void write_some(const ConstBuffers& buffers, TransferHandler handler);
  void handshake(boost::asio::ssl::stream_base::handshake_type type, DoneHandler handler);
  void shutdown(DoneHandler handler);
  void teardown(boost::beast::role_type role, DoneHandler handler);
  void teardown_now(boost::beast::role_type role, error_code& ec);

  std::unique_ptr<Layer> layer_;
  std::string read_ahead_;
};

}  // namespace corvane
