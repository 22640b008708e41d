#include "relay/relay_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "relay/relay_log.hpp"
#include "relay/streams.hpp"

namespace corvane::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

Result<ssl::context> server_tls(const RelayOptions& options) {
  ssl::context context(ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.set_options(ssl::context::default_workarounds | ssl::context::single_dh_use);
  beast::error_code error;
  context.use_certificate_chain_file(options.tls_cert.string(), error);
  if (error) return Error{"--tls-cert " + options.tls_cert.string() + ": " + error.message()};
  context.use_private_key_file(options.tls_key.string(), ssl::context::pem, error);
  if (error) return Error{"--tls-key " + options.tls_key.string() + ": " + error.message()};
  return context;
}

asio::awaitable<void> serve_tls(RelayContext& relay, ssl::context& tls, tcp::socket socket,
                                std::string client, std::unique_ptr<ConnectionSlot> slot) {
  AnyStream stream(beast::tcp_stream(std::move(socket)), tls);
  stream.tcp().expires_after(relay.options.tls_handshake_timeout);
  auto [error] = co_await stream.async_handshake(ssl::stream_base::server,
                                                 asio::as_tuple(asio::use_awaitable));
  if (error) co_return;  // scanners and clients that gave up
  co_await serve_http(relay, std::move(stream), std::move(client), std::move(slot));
}

const char* refusal_text(ConnectionTracker::Refusal why) {
  switch (why) {
    case ConnectionTracker::Refusal::total:
      return "refused a connection: the relay holds its most connections";
    case ConnectionTracker::Refusal::per_address:
      return "refused a connection: too many from one client address";
    default:
      return nullptr;
  }
}

}  // namespace

struct RelayServer::Impl {
  Impl(asio::io_context& io, RelayContext& context) : relay(context), acceptor(io) {}

  asio::awaitable<void> accept_loop() {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer backoff(executor);
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error == asio::error::operation_aborted) co_return;
      if (error) {
        // Out of descriptors, for instance: wait a little instead of spinning.
        relay.repeated.note("accept", "accept failed: " + error.message(),
                            LogThrottle::Clock::now());
        backoff.expires_after(std::chrono::milliseconds(100));
        co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      beast::error_code ignored;
      auto peer = socket.remote_endpoint(ignored);
      std::string client = ignored ? std::string("unknown") : peer.address().to_string();
      // Behind a proxy every connection comes from the proxy: limits per
      // address would limit it, so only the total applies there.
      ConnectionTracker::Refusal why{};
      auto slot = relay.connections.admit(
          relay.options.trust_forwarded_for ? std::string_view() : std::string_view(client), why);
      if (!slot) {
        if (const char* text = refusal_text(why)) {
          relay.repeated.note(text, std::string(text) + " (" + client + ")",
                              LogThrottle::Clock::now());
        }
        socket.close(ignored);  // at once: a refused client holds nothing
        continue;
      }
      socket.set_option(tcp::no_delay(true), ignored);
      if (tls) {
        asio::co_spawn(
            executor, serve_tls(relay, *tls, std::move(socket), std::move(client), std::move(slot)),
            asio::detached);
      } else {
        asio::co_spawn(executor,
                       serve_http(relay, AnyStream(beast::tcp_stream(std::move(socket))),
                                  std::move(client), std::move(slot)),
                       asio::detached);
      }
    }
  }

  RelayContext& relay;
  tcp::acceptor acceptor;
  std::optional<ssl::context> tls;
};

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RelayServer::~RelayServer() = default;

Result<std::unique_ptr<RelayServer>> RelayServer::start(asio::io_context& io, RelayContext& relay) {
  auto impl = std::make_unique<Impl>(io, relay);
  const RelayOptions& options = relay.options;
  if (!options.tls_cert.empty()) {
    auto tls = server_tls(options);
    if (!tls) return Error{tls.error()};
    impl->tls.emplace(std::move(tls.value()));
  }

  beast::error_code error;
  tcp::resolver resolver(io);
  auto endpoints = resolver.resolve(options.listen_host, std::to_string(options.listen_port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || endpoints.empty()) {
    return Error{"--listen " + options.listen_host + ": " +
                 (error ? error.message() : "no address")};
  }
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  auto& acceptor = impl->acceptor;
  const std::string where =
      "--listen " + options.listen_host + ":" + std::to_string(options.listen_port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return Error{where + ": " + error.message()};
  asio::co_spawn(io, impl->accept_loop(), asio::detached);
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

void RelayServer::close() {
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

tcp::endpoint RelayServer::endpoint() const {
  beast::error_code ignored;
  return impl_->acceptor.local_endpoint(ignored);
}

}  // namespace corvane::relay
