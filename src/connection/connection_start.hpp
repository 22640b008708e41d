#pragma once
// Starting a connection task in place of the running one.

#include <chrono>

#include "config/app_config.hpp"
#include "connection/connection_loop.hpp"
#include "state/app_handle.hpp"

namespace corvane::connection {

inline constexpr std::chrono::milliseconds kAutomaticStartDelay{500};

// Signals and drops the running task's stop sender, puts a new one in the stop
// slot and, when the computer is registered, spawns a new connection task with
// a copy of the stored configuration. Returns at once.
void start_connection(const AppHandle& app, ConnectionOptions options = {});

// The start-up's task: waits, then takes over the stop slot (the old sender is
// dropped without a signal) and runs the connection with the configuration
// copy taken by the caller. Returns at once.
void start_automatic_connection(const AppHandle& app, config::AppConfig config,
                                std::chrono::milliseconds delay = kAutomaticStartDelay,
                                ConnectionOptions options = {});

}  // namespace corvane::connection
