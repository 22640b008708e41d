#pragma once

namespace corvane::app {

// Start-up: loads the configuration, builds the shared state, the desktop
// shell (window with the page, tray) and the runtime, runs the event loop and
// starts the automatic connection when registered. Ends the process with
// exit code 0 on "Quit" and on SIGINT or SIGTERM. Without a display it serves
// the connection alone, with neither window nor tray.
[[noreturn]] void run();

}  // namespace corvane::app
