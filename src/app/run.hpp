#pragma once

namespace corvane::app {

// Start-up: loads the configuration, builds the shared state, starts the
// automatic connection when registered, then waits until the process is told
// to end (SIGINT or SIGTERM), and ends the process with exit code 0.
[[noreturn]] void run();

}  // namespace corvane::app
