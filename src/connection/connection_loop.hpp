#pragma once
// The connection task: keeps one WebSocket open to the service, answers its
// requests one at a time and reconnects with a growing pause until stopped.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "config/app_config.hpp"
#include "core/stop_channel.hpp"
#include "state/app_handle.hpp"

namespace corvane::connection {

class SessionState;

struct ConnectionOptions {
  // The service endpoint without path; empty means the one this build names.
  std::string endpoint;
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds backoff_cap{30000};
  // The pause after the service closed the link because a newer one of the
  // same account took its place (another computer with this token): long,
  // so that the two do not take the link from each other back and forth.
  std::chrono::milliseconds replaced_pause{std::chrono::minutes(15)};
  // Each opening step (resolving, TCP connect, TLS, WebSocket handshake) must
  // end within this, so a portal that accepts TCP and never answers is left.
  std::chrono::milliseconds step_timeout{20000};
  // Each response must be written within this: long enough for a screenshot of
  // several MB over a slow uplink.
  std::chrono::milliseconds write_timeout{30000};
  // How long our Close frame waits for the service's reply before the socket is dropped.
  std::chrono::milliseconds close_timeout{5000};
  // With nothing received for half of this a ping goes out; with nothing for
  // all of it the link counts as dead. TCP keep-alive probes follow the same
  // schedule, for a peer that vanished while we were not reading.
  std::chrono::milliseconds idle_timeout{60000};
  // A CA certificate (PEM) trusted besides the system store; empty in production.
  std::string extra_trust_anchor_pem;
  // Called on the connection's strand when a connection opens, with its
  // session; empty in production. Tests watch the session through it, and an
  // exception thrown here ends the connection like any other fault.
  std::function<void(const SessionState&)> on_connected;
  // Called on the connection's strand before each pause between attempts,
  // with its length; empty in production. Tests check the back-off through it.
  std::function<void(std::chrono::milliseconds)> on_pause;
};

// Runs until the stop channel yields a signal or is closed. Works on a strand
// of its own, so it may be spawned on any executor of the runtime.
boost::asio::awaitable<void> run_connection(AppHandle app, config::AppConfig config,
                                            StopReceiver stop, ConnectionOptions options = {});

}  // namespace corvane::connection
