#include "app/run.hpp"

#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "config/config_store.hpp"
#include "connection/connection_start.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/desktop_shell.hpp"
#include "core/runtime.hpp"
#include "platform/desktop_platform.hpp"

namespace corvane::app {
namespace {

// A missing, unreadable or unparsable file all mean "not registered", silently.
std::optional<config::AppConfig> initial_config() {
  auto loaded = config::load_config();
  if (!loaded) return std::nullopt;
  return std::move(loaded).value();
}

}  // namespace

void run() {
  // Blocked before any thread exists, so that every thread inherits the mask
  // and only the wait below receives these signals.
  sigset_t end_signals;
  sigemptyset(&end_signals);
  sigaddset(&end_signals, SIGINT);
  sigaddset(&end_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);

  // Before any other thread: the X11 layer sets up Xlib's threading and error handlers.
  platform::Platform desktop = platform::make_desktop_platform();

  Runtime runtime;
  auto state = std::make_shared<AppState>(initial_config());
  AppHandle app(state, std::make_shared<SilentShell>(), std::move(desktop), runtime.executor(),
                runtime.blocking_executor());

  if (auto config = state->config()) {
    connection::start_automatic_connection(app, std::move(*config));
  }

  int received = 0;
  sigwait(&end_signals, &received);
  // The connection is abandoned together with the runtime, without a closing
  // handshake; the system closes its socket. Nothing needs saving: the
  // configuration is written whenever it changes. Ending here also spares the
  // shared state (holding the stop channel) from outliving the runtime's pool.
  std::_Exit(0);
}

}  // namespace corvane::app
