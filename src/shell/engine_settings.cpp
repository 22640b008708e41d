#include "shell/engine_settings.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QWebEngineUrlScheme>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace corvane::shell {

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
      // 1.5 MiB of private dirty memory on this small page.
      "--js-flags=\"--lite-mode --max-semi-space-size=1\"",
  };
  if (::geteuid() == 0) {
    // Chromium's sandbox cannot start as root. With it off anyway, one
    // process for the engine instead of four (browser, two zygotes,
    // renderer) saves about 10 MiB of private dirty memory and 70 MiB of
    // PSS. A normal user keeps the sandboxed renderer process.
    std::fputs("Corvane: running as root, so the web engine's sandbox is off\n", stderr);
    switches.emplace_back("--no-sandbox");
    switches.emplace_back("--single-process");
  }
  return switches;
}

namespace {

constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
std::optional<std::string> user_flags;

}  // namespace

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
}

}  // namespace corvane::shell
