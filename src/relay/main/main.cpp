// corvane-relay: registers computers, keeps one WebSocket to each running
// Corvane app, and relays the MCP clients of each account to its computer.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "relay/account_store.hpp"
#include "relay/relay_context.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_options.hpp"
#include "relay/relay_server.hpp"

namespace relay = corvane::relay;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  relay::ParsedOptions parsed = relay::parse_relay_options(args);
  if (auto* help = std::get_if<relay::HelpRequested>(&parsed)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "corvane-relay: %s\n(see corvane-relay --help)\n", error->c_str());
    return 2;
  }
  relay::RelayOptions options = std::get<relay::RelayOptions>(std::move(parsed));
  std::signal(SIGPIPE, SIG_IGN);

  auto store = relay::AccountStore::open(options.data_dir);
  if (!store) {
    std::fprintf(stderr, "corvane-relay: %s\n", store.error().c_str());
    return 1;
  }

  boost::asio::io_context io(1);
  relay::RelayContext context(io.get_executor(), options, *store.value());
  auto server = relay::RelayServer::start(io, context);
  if (!server) {
    std::fprintf(stderr, "corvane-relay: %s\n", server.error().c_str());
    return 1;
  }
  const auto endpoint = server.value()->endpoint();
  relay::log_line("listening on " + endpoint.address().to_string() + ":" +
                  std::to_string(endpoint.port()) +
                  (options.tls_cert.empty() ? " (plain HTTP)" : " (TLS)") + ", public URL " +
                  options.public_url.origin() + ", data in " + options.data_dir.string());

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  relay::log_line("stopped");
  return 0;
}
