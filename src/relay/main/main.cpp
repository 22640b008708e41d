// corvane-relay: registers computers, keeps one WebSocket to each running
// Corvane app, and relays the MCP clients of each account to its computer.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <sys/resource.h>

#include "relay/account_store.hpp"
#include "relay/postgres_store.hpp"
#include "relay/relay_context.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_options.hpp"
#include "relay/relay_server.hpp"

namespace asio = boost::asio;
namespace relay = corvane::relay;

namespace {

// Every connection is a descriptor: take all the system allows this process.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The connection caps must leave room for the database, the log and accepting.
void fit_connections_to_descriptors(relay::RelayOptions& options) {
  constexpr rlim_t kReserved = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t usable = limit.rlim_cur > kReserved ? limit.rlim_cur - kReserved : 1;
  if (options.max_connections > usable) {
    relay::log_line("--max-connections lowered from " + std::to_string(options.max_connections) +
                    " to " + std::to_string(usable) + ", what the descriptor limit allows");
    options.max_connections = usable;
  }
}

// Repeated failures are summed up even when nothing new comes to say so.
asio::awaitable<void> flush_repeated_lines(relay::RelayContext& context) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    context.repeated.flush(relay::LogThrottle::Clock::now());
  }
}

// Stopping: no new connections, calls in flight answered with an error,
// computers sent a Close frame; the loop ends once every connection has
// closed or the drain time is over.
asio::awaitable<void> drain(asio::io_context& io, relay::RelayContext& context,
                            relay::RelayServer& server) {
  relay::log_line("stopping: finishing the connections that are open");
  server.close();
  context.stop();
  const auto deadline = std::chrono::steady_clock::now() + context.options.drain_timeout;
  asio::steady_timer timer(io);
  while (context.connections.size() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  context.repeated.flush(relay::LogThrottle::Clock::now() + std::chrono::hours(1));
  if (context.connections.size() > 0) {
    relay::log_line(std::to_string(context.connections.size()) +
                    " connection(s) still open at the end of the drain time");
  }
  io.stop();
}

}  // namespace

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
  raise_descriptor_limit();
  fit_connections_to_descriptors(options);

  // PostgreSQL: shared with other relays, so no data directory of its own.
  auto store = options.database.empty() ? relay::AccountStore::open(options.data_dir)
                                        : relay::open_postgres_store(options.database);
  if (!store) {
    std::fprintf(stderr, "corvane-relay: %s\n", store.error().c_str());
    return 1;
  }

  asio::io_context io(1);
  relay::RelayContext context(io.get_executor(), options, *store.value());
  auto server = relay::RelayServer::start(io, context);
  if (!server) {
    std::fprintf(stderr, "corvane-relay: %s\n", server.error().c_str());
    return 1;
  }
  const auto endpoint = server.value()->endpoint();
  relay::log_line(
      "listening on " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
      (options.tls_cert.empty() ? " (plain HTTP)" : " (TLS)") + ", public URL " +
      options.public_url.origin() +
      (options.database.empty()
           ? ", data in " + options.data_dir.string()
           : ", accounts in PostgreSQL at " + relay::describe_postgres_uri(options.database)));

  asio::co_spawn(io, flush_repeated_lines(context), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    asio::co_spawn(io, drain(io, context, *server.value()), asio::detached);
  });
  io.run();
  relay::log_line("stopped");
  return 0;
}
