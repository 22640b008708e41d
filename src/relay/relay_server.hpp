#pragma once
// The listening socket: accepts connections (with TLS of its own when a
// certificate is configured), admits them within the connection limits and
// serves each one on the relay's event thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "core/result.hpp"
#include "relay/relay_context.hpp"

namespace corvane::relay {

class RelayServer {
 public:
  // Binds and starts accepting; the caller runs the io_context.
  static Result<std::unique_ptr<RelayServer>> start(boost::asio::io_context& io,
                                                    RelayContext& relay);
  ~RelayServer();

  boost::asio::ip::tcp::endpoint endpoint() const;
  // Stops accepting: later connections are refused by the system.
  void close();

  struct Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::relay
