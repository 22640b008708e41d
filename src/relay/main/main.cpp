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
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "relay/account_store.hpp"
#include "relay/broker_link.hpp"
#include "relay/cluster.hpp"
#include "relay/postgres_store.hpp"
#include "relay/relay_context.hpp"
#include "relay/relay_log.hpp"
#include "relay/relay_options.hpp"
#include "relay/relay_server.hpp"
#include "relay/session_signer.hpp"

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
// host name and process id: unique among instances that share a broker.
std::string default_instance() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, sizeof host, "relay");
  return std::string(host) + "-" + std::to_string(::getpid());
}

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

  // In a cluster, calls for computers linked to other instances go over the broker.
  std::unique_ptr<relay::Cluster> cluster;
  std::unique_ptr<relay::BrokerLink> broker;
  std::optional<relay::SessionSigner> signer;
  if (!options.broker_url.empty()) {
    auto loaded = relay::SessionSigner::from_file(options.cluster_key_file.string(),
                                                  options.mcp_session_idle_expiry);
    if (!loaded) {
      std::fprintf(stderr, "corvane-relay: %s\n", loaded.error().c_str());
      return 1;
    }
    signer.emplace(std::move(loaded.value()));
    const std::string name = options.instance.empty() ? default_instance() : options.instance;
    auto opened =
        relay::BrokerLink::open(options.broker_url, name, io.get_executor(), [&cluster](bool up) {
          if (!cluster) return;
          relay::log_line(up ? "the broker is back" : "lost the broker; reconnecting");
          if (up) {
            cluster->broker_up();
          } else {
            cluster->broker_down();
          }
        });
    if (!opened) {
      std::fprintf(stderr, "corvane-relay: %s\n", opened.error().c_str());
      return 1;
    }
    broker = std::move(opened.value());
    cluster = std::make_unique<relay::Cluster>(context.hub, *broker, name, signer->key(),
                                               io.get_executor(), context.compute);
    if (auto started = cluster->start(); !started) {
      std::fprintf(stderr, "corvane-relay: %s\n", started.error().c_str());
      return 1;
    }
    context.hub.set_router(cluster.get());
    context.cluster = cluster.get();
    context.sessions.sign_with(&*signer, [&cluster](const std::string& id) {
      if (cluster) cluster->session_ended(id);
    });
    cluster->on_session_ended([&signer](std::string id) {
      signer->ended_elsewhere(id, relay::SessionSigner::Clock::now());
    });
    relay::log_line("instance " + cluster->instance() + " of the cluster on " + options.broker_url +
                    (broker->connected() ? "" : " (not reached yet)"));
  }

  asio::co_spawn(io, flush_repeated_lines(context), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    asio::co_spawn(io, drain(io, context, *server.value()), asio::detached);
  });
  io.run();
  context.hub.set_router(nullptr);
  context.cluster = nullptr;
  context.sessions.sign_with(nullptr, nullptr);
  cluster.reset();
  relay::log_line("stopped");
  return 0;
}
