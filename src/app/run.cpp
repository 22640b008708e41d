#include "app/run.hpp"

#include <pthread.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "config/config_store.hpp"
#include "connection/connection_start.hpp"
#include "core/runtime.hpp"
#include "platform/desktop_platform.hpp"
#include "shell/desktop_app.hpp"
#include "shell/engine_settings.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/desktop_shell.hpp"

namespace corvane::app {
namespace {

// A missing, unreadable or unparsable file all mean "not registered", silently.
std::optional<config::AppConfig> initial_config() {
  auto loaded = config::load_config();
  if (!loaded) return std::nullopt;
  return std::move(loaded).value();
}

sigset_t end_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// The end of the process, however it comes: the connection is abandoned
// together with the runtime, without a closing handshake (the system closes
// its socket), and the web engine's helper processes end when their link to
// this process closes. Nothing needs saving: the configuration is written
// whenever it changes. Ending here also spares the shared state (holding the
// stop channel) from outliving the runtime's pool.
[[noreturn]] void end_process(int code) {
  std::fflush(stderr);
  std::_Exit(code);
}

// No display (a service session, a remote shell): the agent serves its
// connection without window or tray until SIGINT or SIGTERM.
[[noreturn]] void run_headless(std::shared_ptr<AppState> state, platform::Platform desktop) {
  auto* runtime = new Runtime();  // never destroyed, see end_process
  AppHandle app(state, std::make_shared<SilentShell>(), std::move(desktop), runtime->executor(),
                runtime->blocking_executor());
  if (auto config = state->config()) {
    connection::start_automatic_connection(app, std::move(*config));
  }
  const sigset_t signals = end_signals();
  int received = 0;
  sigwait(&signals, &received);
  end_process(0);
}

// SIGINT and SIGTERM end the event loop with exit code 0, as "Quit" does.
// Should the loop not come round in time, the process ends all the same.
void end_loop_on_signals(shell::DesktopApp& desktop) {
  std::thread([&desktop] {
    const sigset_t signals = end_signals();
    int received = 0;
    sigwait(&signals, &received);
    desktop.request_exit();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    end_process(0);
  }).detach();
}

}  // namespace

void run() {
  shell::limit_malloc_arenas();
  // Blocked before any thread exists, so that every thread inherits the mask
  // and only the waits below receive these signals.
  const sigset_t signals = end_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Before any other thread: the X11 layer sets up Xlib's threading and error handlers.
  platform::Platform desktop = platform::make_desktop_platform();
  auto state = std::make_shared<AppState>(initial_config());

  if (!shell::DesktopApp::display_named()) run_headless(std::move(state), std::move(desktop));

  try {
    // None of these is ever destroyed: the process ends in end_process.
    auto* shell = new shell::DesktopApp();
    auto* runtime = new Runtime();
    AppHandle app(state, shell->desktop_shell(), std::move(desktop), runtime->executor(),
                  runtime->blocking_executor());
    shell->create_window(app);
    end_loop_on_signals(*shell);

    // The setup step, once the loop runs: the tray, then the connection when
    // this computer is registered (it starts half a second later).
    const int code = shell->exec([shell, app] {
      shell->setup_tray();
      if (auto config = app.state().config()) {
        connection::start_automatic_connection(app, std::move(*config));
      }
    });
    end_process(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Corvane: %s\n", e.what());
  } catch (...) {
    std::fputs("error while running Corvane: unknown error\n", stderr);
  }
  end_process(1);
}

}  // namespace corvane::app
