#pragma once

namespace corvane::app {

// Start-up: loads the configuration, builds the shared state, starts the
// automatic connection when registered, then waits until the process is told
// to end (SIGINT or SIGTERM). Returns the exit code.
int run();

}  // namespace corvane::app
