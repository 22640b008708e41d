#include "desktop_session.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "support/eventually.hpp"
#include "support/text_file.hpp"

namespace corvane::testing {
namespace {

std::vector<unsigned long> window_ids(const std::optional<std::string>& listing) {
  std::vector<unsigned long> ids;
  if (!listing) return ids;
  std::istringstream lines(*listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) ids.push_back(std::stoul(line));
  }
  return ids;
}

}  // namespace

DesktopSession::DesktopSession(const std::filesystem::path& home, Options options)
    : home_(home), options_(std::move(options)) {
  XvfbServer::Options server;
  server.screen = "1280x800x24";
  server.command_prefix = options_.command_prefix;
  xvfb_ = XvfbServer::start(server);
  if (!xvfb_) return;
  std::filesystem::create_directories(home_ / "runtime");
  ::chmod((home_ / "runtime").c_str(), 0700);
  if (options_.tray_host) {
    trayer_ = std::make_unique<ChildProcess>(
        prefixed({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                  "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false",
                  "--expand", "false"}),
        environment());
    if (!trayer_->started() ||
        !eventually([&] { return tray_host_present(display()); }, kGuiWait)) {
      return;
    }
  }
  ready_ = true;
}

DesktopSession::~DesktopSession() {
  page_.reset();
  app_.reset();
  trayer_.reset();
  xvfb_.reset();
}

std::vector<std::string> DesktopSession::environment() const {
  std::vector<std::string> variables = {
      "DISPLAY=" + display(),
      "HOME=" + home_.string(),
      "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
  };
  if (options_.devtools_port) {
    variables.push_back("QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:" +
                        std::to_string(options_.devtools_port));
  }
  variables.insert(variables.end(), options_.environment.begin(), options_.environment.end());
  if (const char* path = std::getenv("PATH")) variables.push_back(std::string("PATH=") + path);
  return variables;
}

std::vector<std::string> DesktopSession::prefixed(std::vector<std::string> command) const {
  command.insert(command.begin(), options_.command_prefix.begin(), options_.command_prefix.end());
  return command;
}

void DesktopSession::start_app(const std::string& program) {
  app_ = std::make_unique<ChildProcess>(prefixed({program}), environment(), "",
                                        (home_ / "app-stderr.txt").string());
  if (!app_->started() || !options_.devtools_port) return;
  page_ = DevToolsPage::attach(options_.devtools_port, "corvane://app/", kGuiWait);
  if (!page_) return;
  // The page may still be loading when it is listed: its first document is
  // replaced while asked, which ends that question; ask again.
  const bool loaded = eventually(
      [&] {
        try {
          return page_->wait_for("document.readyState === 'complete' && window.corvane",
                                 std::chrono::seconds(5));
        } catch (const std::exception&) {
          return false;
        }
      },
      kGuiWait);
  if (!loaded) page_.reset();
}

std::string DesktopSession::app_stderr() const {
  return read_text(home_ / "app-stderr.txt");
}

std::optional<std::string> DesktopSession::xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_tool(argv, environment());
}

unsigned long DesktopSession::main_window() {
  // Qt creates the native window when it is first shown.
  if (main_window_) return main_window_;
  for (unsigned long id : window_ids(xdotool({"search", "--name", "^Corvane$"}))) {
    const auto box = window_box(display(), id);
    if (box && box->width == 380 && box->height == 560) main_window_ = id;
  }
  return main_window_;
}

bool DesktopSession::main_window_viewable() {
  if (main_window() == 0) return false;
  const auto viewable = window_viewable(display(), main_window());
  return viewable && *viewable;
}

bool DesktopSession::wait_main_window(bool viewable, std::chrono::milliseconds timeout) {
  // The page learns of it too: its visibility follows the window's.
  const std::string state = viewable ? "visible" : "hidden";
  if (!eventually([&] { return main_window_viewable() == viewable; }, timeout)) return false;
  return !page_ || page_
                       ->evaluate(
                           "new Promise((resolve) => { const done = () => { if "
                           "(document.visibilityState === '" +
                           state +
                           "') resolve(true); }; document.addEventListener('visibilitychange', "
                           "done); done(); setTimeout(() => resolve(false), " +
                           std::to_string(timeout.count()) + "); })")
                       .get<bool>();
}

unsigned long DesktopSession::tray_icon(std::chrono::milliseconds timeout) {
  unsigned long icon = 0;
  eventually(
      [&] {
        // Qt's own window for the icon, docked into the tray host.
        for (unsigned long id : window_ids(xdotool({"search", "--classname", "corvane-app"}))) {
          const auto box = window_box(display(), id);
          const auto viewable = window_viewable(display(), id);
          if (box && viewable && *viewable && box->width <= 64 && box->height <= 64) {
            icon = id;
            return true;
          }
        }
        return false;
      },
      timeout);
  return icon;
}

bool DesktopSession::click(unsigned long window, int x, int y, int button) {
  // No --sync: it waits for the pointer to move, forever when it is already
  // there. The server handles the move before the click all the same.
  return xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                  std::to_string(y), "click", std::to_string(button)})
      .has_value();
}

bool DesktopSession::click_element(const std::string& selector) {
  const auto centre = page_->centre_of(selector);
  return click(main_window(), centre.x, centre.y);
}

std::vector<unsigned long> DesktopSession::visible_windows(const std::string& title) {
  return window_ids(xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}));
}

bool DesktopSession::screenshot(unsigned long window, const std::filesystem::path& path) {
  std::vector<std::string> environment_variables = environment();
  return run_tool(
             {"import", "-display", display(), "-window", std::to_string(window), path.string()},
             environment_variables)
      .has_value();
}

}  // namespace corvane::testing
