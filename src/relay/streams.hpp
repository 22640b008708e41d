#pragma once
// A client connection: plain TCP (behind a reverse proxy that ends TLS) or
// TLS of the relay's own, as one stream type.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>

#include "core/any_stream.hpp"
#include "relay/account_store.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

// Serves HTTP requests on one connection until it ends; hands it over to
// serve_device when it turns into a computer's WebSocket.
boost::asio::awaitable<void> serve_http(RelayContext& relay, AnyStream stream,
                                        std::string client_address);

// A computer's WebSocket, from the upgrade request until the link ends.
boost::asio::awaitable<void> serve_device(RelayContext& relay,
                                          boost::beast::websocket::stream<AnyStream> socket,
                                          HttpRequest upgrade, Account account,
                                          std::string client_address);

}  // namespace corvane::relay
