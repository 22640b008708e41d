#pragma once
// A client connection: plain TCP (behind a reverse proxy that ends TLS) or
// TLS of the relay's own, as one stream type.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <string>

#include "core/any_stream.hpp"
#include "relay/account_store.hpp"
#include "relay/connection_tracker.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

// Serves HTTP requests on one connection until it ends; hands it over to
// serve_device when it turns into a computer's WebSocket. `slot` counts the
// connection against the limits for as long as it lives.
boost::asio::awaitable<void> serve_http(RelayContext& relay, AnyStream stream,
                                        std::string client_address,
                                        std::unique_ptr<ConnectionSlot> slot);

// A computer's WebSocket. `upgrade_bytes` is the upgrade request as it came,
// followed by anything the computer sent after it; the WebSocket reads them
// before the socket.
boost::asio::awaitable<void> serve_device(RelayContext& relay,
                                          boost::beast::websocket::stream<AnyStream> socket,
                                          std::string upgrade_bytes, Account account,
                                          const std::string& client_address);

}  // namespace corvane::relay
