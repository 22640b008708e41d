#include "shell/desktop_app.hpp"

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "connection/service_settings.hpp"
#include "shell/engine_settings.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_scheme.hpp"
#include "shell/qt_desktop_shell.hpp"
#include "shell/qt_url_opener.hpp"
#include "shell/tray.hpp"

namespace corvane::shell {

namespace {

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Whether a Wayland compositor listens at WAYLAND_DISPLAY (a socket name in
// XDG_RUNTIME_DIR, or a path).
bool wayland_reachable() {
  const char* name = environment("WAYLAND_DISPLAY");
  if (!name) return false;
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

// Qt ends the process when it cannot open its display; asked first, the
// failure can be reported like any other. On a Wayland session the window
// and the tray are Wayland's own (falling back to X11 through XWayland),
// unless QT_QPA_PLATFORM says otherwise.
void check_display() {
  const char* platform = environment("QT_QPA_PLATFORM");
  if (!platform && wayland_reachable()) {
    ::setenv("QT_QPA_PLATFORM", environment("DISPLAY") ? "wayland;xcb" : "wayland", 1);
    return;
  }
  if (platform && std::string(platform).rfind("xcb", 0) != 0) return;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (failed) {
    const char* display = environment("DISPLAY");
    throw std::runtime_error(std::string("cannot open the X display ") +
                             (display ? display : "(DISPLAY is not set)"));
  }
}

}  // namespace

bool DesktopApp::display_named() {
  return environment("DISPLAY") || environment("WAYLAND_DISPLAY") || environment("QT_QPA_PLATFORM");
}

struct DesktopApp::Parts {
  Parts() {
    check_display();
    prepare_engine();
    arguments.emplace_back("corvane-app");
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    application = std::make_unique<QApplication>(argc, argv.data());

    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    QIcon icon;
    for (const char* size : {"32x32", "128x128", "256x256"}) {
      icon.addFile(QStringLiteral(":/icons/%1.png").arg(QLatin1String(size)));
    }
    QApplication::setWindowIcon(icon);

    bridge = new PageBridge(application.get());
    shell = std::make_shared<QtDesktopShell>(bridge);
  }

  ~Parts() {
    // The page goes before its profile, and both before the application.
    delete tray;
    delete window;
    delete page;
    delete profile;
    delete bridge;
  }

  // QApplication keeps references to argc and argv: they are declared first.
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  int argc = 0;
  std::unique_ptr<QApplication> application;

  PageBridge* bridge = nullptr;
  QWebEngineProfile* profile = nullptr;
  CorvanePage* page = nullptr;
  MainWindow* window = nullptr;
  Tray* tray = nullptr;
  std::shared_ptr<QtDesktopShell> shell;
  std::shared_ptr<QtUrlOpener> opener = std::make_shared<QtUrlOpener>();
};

DesktopApp::DesktopApp() : parts_(std::make_unique<Parts>()) {}

DesktopApp::~DesktopApp() = default;

std::shared_ptr<DesktopShell> DesktopApp::desktop_shell() const {
  return parts_->shell;
}

std::shared_ptr<commands::UrlOpener> DesktopApp::url_opener() const {
  return parts_->opener;
}

void DesktopApp::create_window(const AppHandle& app) {
  Parts& p = *parts_;
  p.bridge->set_context(commands::CommandContext{app, p.opener, {}});

  // Off the record: the page keeps nothing on disk between runs.
  p.profile = new QWebEngineProfile();
  p.profile->installUrlSchemeHandler(kPageScheme, new PageSchemeHandler(p.profile));

  p.page = new CorvanePage(p.profile);
  QWebEngineSettings* settings = p.page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  // The endpoint's Copy button writes to the clipboard.
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);

  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("corvane-bridge"));
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  bootstrap.setSourceCode(bootstrap_script(connection::service_url()));
  p.page->scripts().insert(bootstrap);

  auto* channel = new QWebChannel(p.page);
  channel->registerObject(QStringLiteral("bridge"), p.bridge);
  p.page->setWebChannel(channel);

  p.window = new MainWindow(p.page);
  p.shell->set_window(p.window);
  p.page->load(page_url());
  restore_user_environment();
}

void DesktopApp::setup_tray() {
  Parts& p = *parts_;
  p.tray = new Tray(p.window);
  p.shell->set_tray(p.tray);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Without a tray host the hidden window could never be reached.
    std::fputs("Corvane: no system tray is available, so the window is shown\n", stderr);
    p.window->show_and_focus();
  }
}

int DesktopApp::exec(std::function<void()> setup) {
  QTimer::singleShot(0, parts_->application.get(), std::move(setup));
  const int code = QApplication::exec();
  parts_->shell->loop_ended();
  return code;
}

void DesktopApp::request_exit() {
  QMetaObject::invokeMethod(
      parts_->application.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace corvane::shell
