#pragma once
// The connection task: keeps one WebSocket open to the service, answers its
// requests one at a time and reconnects with a growing pause until stopped.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "config/app_config.hpp"
#include "core/app_handle.hpp"
#include "core/stop_channel.hpp"

namespace corvane::connection {

struct ConnectionOptions {
  // The service endpoint without path; empty means the one this build names.
  std::string endpoint;
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds backoff_cap{30000};
  // How long our Close frame waits for the service's reply before the socket is dropped.
  std::chrono::milliseconds close_timeout{5000};
  // A CA certificate (PEM) trusted besides the system store; empty in production.
  std::string extra_trust_anchor_pem;
};

// Runs until the stop channel yields a signal or is closed. Works on a strand
// of its own, so it may be spawned on any executor of the runtime.
boost::asio::awaitable<void> run_connection(AppHandle app, config::AppConfig config,
                                            StopReceiver stop, ConnectionOptions options = {});

}  // namespace corvane::connection
