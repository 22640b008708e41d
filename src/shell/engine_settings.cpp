#include "shell/engine_settings.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QWebEngineUrlScheme>

#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace corvane::shell {

bool engine_logs_wanted() {
  const char* wanted = std::getenv(kEngineLogsVariable);
  return wanted && std::strcmp(wanted, "1") == 0;
}

std::vector<std::string> engine_switches() {
  std::vector<std::string> switches = {
      // The page keeps running while the window is hidden: its timers keep
      // their pace and its renderer keeps its priority.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      // A small local page needs no GPU: software compositing only.
      "--disable-gpu",
      "--disable-gpu-compositing",
      // Memory of an agent that runs all day (bench/memory): V8 without its
      // optimising compilers and with a 1 MiB young generation saves about
      // 1.5 MiB of private dirty memory on this small page. Without its
      // compilers V8 has no WebAssembly; said up front, V8 need not warn
      // that it turns it off.
      "--js-flags=\"--lite-mode --max-semi-space-size=1 --no-expose-wasm\"",
  };
  if (!engine_logs_wanted()) {
    // The engine's own log lines (such as the proxy resolver it cannot use
    // in one process) mean nothing to a user; fatal ones stay.
    switches.emplace_back("--disable-logging");
    switches.emplace_back("--log-level=3");
  }
  if (::geteuid() == 0) {
    // Chromium's sandbox cannot start as root. With it off anyway, one
    // process for the engine instead of four (browser, two zygotes,
    // renderer) saves about 10 MiB of private dirty memory and 70 MiB of
    // PSS. A normal user keeps the sandboxed renderer process.
    std::fputs("Corvane: running as root, so the web engine's sandbox is off\n", stderr);
    switches.emplace_back("--no-sandbox");
    switches.emplace_back("--single-process");
  } else {
    // The engine keeps a second, unsandboxed zygote for helpers such as the
    // network and audio services, which Qt runs inside this process; the
    // page's renderer comes from the sandboxed zygote. Without the unused one
    // the engine holds 8 MiB less private dirty memory (bench/memory: 41.5 ->
    // 33.4 MiB hidden), and the renderer keeps its sandbox.
    switches.emplace_back("--no-unsandboxed-zygote");
  }
  return switches;
}

namespace {

constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr const char* kArenasVariable = "MALLOC_ARENA_MAX";
std::optional<std::string> user_flags;
bool arenas_variable_set = false;

bool user_limits_arenas() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return std::getenv(kArenasVariable) || (tunables && std::strstr(tunables, "arena_max"));
}

}  // namespace

// Fewer arenas keep less memory that threads have freed but the C library has
// not returned (bench/memory: about 1 MiB less private dirty memory in this
// process, and 0.3 MiB in the renderer once the window was shown).
void limit_malloc_arenas() {
  if (!user_limits_arenas()) mallopt(M_ARENA_MAX, kMallocArenas);
}

void prepare_engine() {
  std::string flags;
  if (const char* user = std::getenv(kFlagsVariable)) {
    user_flags = user;
    flags = user;
  }
  for (const std::string& engine_switch : engine_switches()) {
    if (!flags.empty()) flags += ' ';
    flags += engine_switch;
  }
  ::setenv(kFlagsVariable, flags.c_str(), 1);
  // The engine's helpers start with this process's environment.
  if (!user_limits_arenas()) {
    ::setenv(kArenasVariable, std::to_string(kMallocArenas).c_str(), 1);
    arenas_variable_set = true;
  }

  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);

  // Without working OpenGL the scene graph's GL back-end crashes on first
  // show; the software one draws the page correctly everywhere. A back-end
  // the user chose is kept.
  if (!std::getenv("QT_QUICK_BACKEND")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

void restore_user_environment() {
  if (user_flags) {
    ::setenv(kFlagsVariable, user_flags->c_str(), 1);
  } else {
    ::unsetenv(kFlagsVariable);
  }
  if (arenas_variable_set) ::unsetenv(kArenasVariable);
}

}  // namespace corvane::shell
