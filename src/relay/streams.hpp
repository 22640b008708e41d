#pragma once
// The two kinds of connection the relay serves: plain TCP (behind a reverse
// proxy that ends TLS) and TLS of its own.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>

#include "relay/account_store.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Serves HTTP requests on one connection until it ends; hands it over to
// serve_device when it turns into a computer's WebSocket.
template <class Stream>
boost::asio::awaitable<void> serve_http(RelayContext& relay, Stream stream,
                                        std::string client_address);

// A computer's WebSocket, from the upgrade request until the link ends.
template <class Stream>
boost::asio::awaitable<void> serve_device(RelayContext& relay,
                                          boost::beast::websocket::stream<Stream> socket,
                                          HttpRequest upgrade, Account account,
                                          std::string client_address);

}  // namespace corvane::relay
