#include "core/any_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <type_traits>
#include <utility>

#include "core/tls_client.hpp"

namespace corvane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

class AnyStream::Layer {
 public:
  virtual ~Layer() = default;
  virtual beast::tcp_stream& tcp() = 0;
  virtual bool secure() const = 0;
  virtual void expect_peer(const std::string& host) = 0;
  virtual void read_some(const MutableBuffers& buffers, TransferHandler handler) = 0;
  virtual void write_some(const ConstBuffers& buffers, TransferHandler handler) = 0;
  virtual void handshake(net::ssl::stream_base::handshake_type type, DoneHandler handler) = 0;
  virtual void shutdown(DoneHandler handler) = 0;
  virtual void teardown(beast::role_type role, DoneHandler handler) = 0;
  virtual void teardown_now(beast::role_type role, error_code& ec) = 0;
};

namespace {

// Completes `handler` with success the way an operation that had nothing to
// do must: later, on the handler's own executor.
void complete_later(AnyStream::DoneHandler handler) {
  auto executor = handler.get_executor();
  net::post(executor,
            [handler = std::move(handler)]() mutable { std::move(handler)(error_code{}); });
}

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The layer over one concrete stream: plain TCP or TLS over it.
template <class Stream>
class LayerOver final : public AnyStream::Layer {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... Args>
  explicit LayerOver(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  beast::tcp_stream& tcp() override {
    if constexpr (kTls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }
  bool secure() const override { return kTls; }
  void expect_peer(const std::string& host) override {
    if constexpr (kTls) tls::expect_peer(stream_, host);
  }
  void read_some(const AnyStream::MutableBuffers& buffers,
                 AnyStream::TransferHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(const AnyStream::ConstBuffers& buffers,
                  AnyStream::TransferHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  void handshake(net::ssl::stream_base::handshake_type type,
                 AnyStream::DoneHandler handler) override {
    if constexpr (kTls) {
      stream_.async_handshake(type, std::move(handler));
    } else {
      complete_later(std::move(handler));
    }
  }
  void shutdown(AnyStream::DoneHandler handler) override {
    if constexpr (kTls) {
      stream_.async_shutdown(std::move(handler));
    } else {
      complete_later(std::move(handler));
    }
  }
  void teardown(beast::role_type role, AnyStream::DoneHandler handler) override {
    using websocket::async_teardown;
    async_teardown(role, stream_, std::move(handler));
  }
  void teardown_now(beast::role_type role, error_code& ec) override {
    using websocket::teardown;
    teardown(role, stream_, ec);
  }

 private:
  Stream stream_;
};

}  // namespace

AnyStream::AnyStream(beast::tcp_stream tcp)
    : layer_(std::make_unique<LayerOver<beast::tcp_stream>>(std::move(tcp))) {}

AnyStream::AnyStream(beast::tcp_stream tcp, net::ssl::context& tls)
    : layer_(std::make_unique<LayerOver<TlsStream>>(std::move(tcp), tls)) {}

AnyStream::AnyStream(AnyStream&&) noexcept = default;
AnyStream& AnyStream::operator=(AnyStream&&) noexcept = default;
AnyStream::~AnyStream() = default;

AnyStream::executor_type AnyStream::get_executor() noexcept {
  return layer_->tcp().get_executor();
}
bool AnyStream::secure() const noexcept {
  return layer_->secure();
}
beast::tcp_stream& AnyStream::tcp() noexcept {
  return layer_->tcp();
}
void AnyStream::expect_peer(const std::string& host) {
  layer_->expect_peer(host);
}
void AnyStream::close() {
  layer_->tcp().close();
}
void AnyStream::read_some(const MutableBuffers& buffers, TransferHandler handler) {
  if (read_ahead_.empty()) {
    layer_->read_some(buffers, std::move(handler));
    return;
  }
  const std::size_t copied =
      net::buffer_copy(buffers, net::buffer(read_ahead_.data(), read_ahead_.size()));
  read_ahead_.erase(0, copied);
  auto executor = handler.get_executor();
  net::post(executor, [handler = std::move(handler), copied]() mutable {
    std::move(handler)(error_code{}, copied);
  });
}
void AnyStream::write_some(const ConstBuffers& buffers, TransferHandler handler) {
  layer_->write_some(buffers, std::move(handler));
}
void AnyStream::handshake(net::ssl::stream_base::handshake_type type, DoneHandler handler) {
  layer_->handshake(type, std::move(handler));
}
void AnyStream::shutdown(DoneHandler handler) {
  layer_->shutdown(std::move(handler));
}
void AnyStream::teardown(beast::role_type role, DoneHandler handler) {
  layer_->teardown(role, std::move(handler));
}
void AnyStream::teardown_now(beast::role_type role, error_code& ec) {
  layer_->teardown_now(role, ec);
}

}  // namespace corvane
