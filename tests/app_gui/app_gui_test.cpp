// The desktop application as a person meets it: on a private X server with a
// tray host, its page driven through clicks in the window and watched through
// the DevTools protocol, the service played by the loopback test service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config_store.hpp"
#include "desktop_session.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "support/eventually.hpp"
#include "support/other_account.hpp"
#include "support/process_info.hpp"
#include "support/temp_home.hpp"
#include "support/text_file.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::test_config;
using test_support::TestService;
using test_support::tool_call;
using testing::DesktopSession;
using testing::eventually;
using ::testing::HasSubstr;
using testing::kGuiWait;
using ::testing::Not;
using testing::read_text;

constexpr const char* kNoTrayLine =
    "Corvane: no system tray is available, so the window is shown\n";

std::string js(const std::string& text) {
  return json(text).dump();
}

// A page element is drawn (neither it nor a parent is hidden).
std::string shown(const std::string& id) {
  return "document.getElementById(" + js(id) + ").getClientRects().length > 0";
}

std::string text_of(const std::string& id) {
  return "document.getElementById(" + js(id) + ").textContent";
}

std::string mode_button(const std::string& tool, const std::string& mode) {
  return "#auth-" + tool + " button[data-mode=\"" + mode + "\"]";
}

class AppGuiTest : public ::testing::Test {
 protected:
  static TestService::Options on_fixed_port() {
    TestService::Options options;
    options.port = CORVANE_GUI_SERVICE_PORT;
    return options;
  }

  void SetUp() override { std::filesystem::create_directories(CORVANE_GUI_ARTIFACTS); }

  // The X server (with a tray host when asked) and the application on it,
  // its page loaded; with `as`, all three run as that account, which gets
  // the home folder.
  void start(bool tray_host, const testing::OtherAccount* as = nullptr) {
    DesktopSession::Options options;
    options.tray_host = tray_host;
    options.devtools_port = CORVANE_GUI_DEVTOOLS_PORT;
    if (as) options.command_prefix = as->command_prefix;
    session_ = std::make_unique<DesktopSession>(home_.path(), options);
    ASSERT_TRUE(session_->ready()) << "Xvfb or trayer did not come up";
    if (as) {
      ASSERT_TRUE(testing::give(home_.path(), *as));
    }
    session_->start_app(CORVANE_GUI_APP);
    ASSERT_TRUE(session_->app_started()) << session_->app_stderr();
  }

  DesktopSession& desktop() { return *session_; }
  testing::DevToolsPage& page() { return session_->page(); }

  // The application's own lines on standard error (as root the web engine
  // runs without its sandbox and says so), or all the others but the
  // announcement of the engine's DevTools server (and the blank line before
  // it), which only the tests turn on.
  std::vector<std::string> stderr_lines(bool own) {
    std::vector<std::string> lines;
    std::istringstream text(session_->app_stderr());
    std::string line;
    while (std::getline(text, line)) {
      const bool is_own =
          line.rfind("Corvane:", 0) == 0 || line.rfind("error while running Corvane", 0) == 0;
      const bool announcement = line.empty() || line.rfind("DevTools listening on ", 0) == 0 ||
                                line.rfind("Remote debugging server started successfully.", 0) == 0;
      if (is_own == own && (own || !announcement)) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  void left_click_tray() {
    const unsigned long icon = desktop().tray_icon();
    ASSERT_NE(icon, 0u) << "no tray icon docked in the tray host";
    const auto box = testing::window_box(desktop().display(), icon);
    ASSERT_TRUE(box);
    ASSERT_TRUE(desktop().click(icon, box->width / 2, box->height / 2, 1));
  }

  // Opens the tray menu with the right button and clicks its item at
  // `position` (0: "Open Corvane", 1: "Quit").
  void choose_from_tray_menu(int position) {
    const unsigned long icon = desktop().tray_icon();
    ASSERT_NE(icon, 0u);
    const auto box = testing::window_box(desktop().display(), icon);
    ASSERT_TRUE(box);
    const unsigned long main = desktop().main_window();
    std::optional<unsigned long> menu;
    ASSERT_TRUE(desktop().click(icon, box->width / 2, box->height / 2, 3));
    ASSERT_TRUE(eventually(
        [&] {
          const auto listing = desktop().xdotool({"search", "--onlyvisible", "--classname", "."});
          if (!listing) return false;
          std::istringstream ids(*listing);
          std::string id;
          while (std::getline(ids, id)) {
            const unsigned long window = std::stoul(id);
            if (window == icon || window == main) continue;
            const auto menu_box = testing::window_box(desktop().display(), window);
            // The menu opens beside the icon: two items, wider than high.
            if (menu_box && menu_box->height > 20 && menu_box->height < 200 &&
                menu_box->width > menu_box->height) {
              menu = window;
              return true;
            }
          }
          return false;
        },
        kGuiWait))
        << "the tray menu did not open";
    const auto menu_box = testing::window_box(desktop().display(), *menu);
    ASSERT_TRUE(menu_box);
    ASSERT_TRUE(
        desktop().click(*menu, menu_box->width / 2, menu_box->height * (1 + 2 * position) / 4, 1));
  }

  // The window that window.confirm() opened over the main window.
  unsigned long wait_for_question() {
    unsigned long question = 0;
    eventually(
        [&] {
          for (unsigned long window : desktop().visible_windows("Corvane")) {
            if (window != desktop().main_window()) question = window;
          }
          return question != 0;
        },
        kGuiWait);
    return question;
  }

  bool answer_question(const std::string& key) {
    const unsigned long question = wait_for_question();
    if (question == 0) return false;
    return desktop().xdotool({"windowfocus", "--sync", std::to_string(question)}) &&
           desktop().xdotool({"key", key}) &&
           eventually([&] { return desktop().visible_windows("Corvane").size() == 1; }, kGuiWait);
  }

  std::vector<std::string> offered_tools(std::size_t session) {
    static int id = 1000;
    const std::string answer = service_.request(
        session, R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"tools/list"})");
    std::vector<std::string> names;
    last_answer_ = answer;
    if (answer.empty()) return names;
    const json parsed = json::parse(answer);
    for (const json& tool : parsed.at("result").at("tools")) {
      names.push_back(tool.at("name"));
    }
    return names;
  }

  std::string config_text() { return read_text(home_.path() / ".corvane/app-config.json"); }

  testing::TempHome home_;
  std::string last_answer_;  // of the last tools/list
  TestService service_{on_fixed_port()};
  std::unique_ptr<DesktopSession> session_;
};

TEST_F(AppGuiTest, FirstLaunchShowsOnlyTheTrayAndRegistersFromThePage) {
  start(true);
  // Hidden at start, the page already running behind it: the setup screen.
  // The icon docked in the tray host: the setup step is over, which would
  // have shown the window.
  ASSERT_NE(desktop().tray_icon(), 0u);
  EXPECT_FALSE(desktop().main_window_viewable());
  EXPECT_TRUE(
      page().wait_for(shown("setup-screen") + " && !(" + shown("main-screen") + ")", kGuiWait));
  EXPECT_EQ(page().evaluate("window.corvane.serviceUrl"),
            "http://127.0.0.1:" + std::to_string(CORVANE_GUI_SERVICE_PORT));

  left_click_tray();
  ASSERT_TRUE(desktop().wait_main_window(true));
  const auto box = testing::window_box(desktop().display(), desktop().main_window());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x, (1280 - 380) / 2);  // centred
  EXPECT_EQ(box->y, (800 - 560) / 2);
  EXPECT_TRUE(desktop().screenshot(desktop().main_window(),
                                   std::filesystem::path(CORVANE_GUI_ARTIFACTS) / "setup.png"));

  service_.set_http_reply({200, "", R"({"token":"tok-gui","username":"alice","plan":"free"})"});
  ASSERT_TRUE(desktop().click_element("#register-btn"));
  ASSERT_TRUE(page().wait_for(shown("main-screen"), kGuiWait))
      << page().evaluate(text_of("setup-status"));
  EXPECT_EQ(page().evaluate(text_of("endpoint-url")),
            "http://127.0.0.1:" + std::to_string(CORVANE_GUI_SERVICE_PORT) + "/u/alice/mcp");

  const auto saved = config::load_config();
  ASSERT_TRUE(saved && saved.value());
  EXPECT_EQ(saved.value()->token, "tok-gui");
  EXPECT_EQ(saved.value()->username, "alice");
  struct stat file {};
  ASSERT_EQ(::stat((home_.path() / ".corvane/app-config.json").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600);

  // The first connection is the registered one: nothing tried before.
  ASSERT_TRUE(service_.wait_for_sessions(1, kGuiWait));
  EXPECT_THAT(service_.handshake_targets(), ::testing::ElementsAre("/ws?token=tok-gui"));
  EXPECT_TRUE(page().wait_for(text_of("status-text") + " === 'Connected'", kGuiWait));
  EXPECT_TRUE(desktop().screenshot(desktop().main_window(),
                                   std::filesystem::path(CORVANE_GUI_ARTIFACTS) / "main.png"));
  EXPECT_THAT(desktop().app_stderr(), Not(HasSubstr(kNoTrayLine)));
}

TEST_F(AppGuiTest, ModesChosenInTheWindowChangeWhatTheServiceIsOffered) {
  ASSERT_TRUE(config::save_config(test_config("tok-modes")));
  start(true);
  ASSERT_TRUE(service_.wait_for_sessions(1, kGuiWait));
  ASSERT_TRUE(page().wait_for(text_of("status-text") + " === 'Connected'", kGuiWait));
  EXPECT_THAT(offered_tools(0), ::testing::Contains("shell_exec")) << last_answer_;

  left_click_tray();
  ASSERT_TRUE(desktop().wait_main_window(true));

  // "Off" for the shell: stored, and no longer offered from the next list on.
  ASSERT_TRUE(desktop().click_element(mode_button("shell_exec", "disabled")));
  ASSERT_TRUE(eventually(
      [&] { return config_text().find(R"("shell_exec": "disabled")") != std::string::npos; },
      kGuiWait))
      << config_text();
  EXPECT_THAT(offered_tools(0), Not(::testing::Contains("shell_exec"))) << last_answer_;

  // "Always on" asks first: cancelled, nothing changes.
  ASSERT_TRUE(desktop().click_element(mode_button("write_file", "pre_authorized")));
  ASSERT_TRUE(answer_question("Escape"));
  EXPECT_FALSE(page().evaluate("document.querySelector(" +
                               js(mode_button("write_file", "pre_authorized")) +
                               ").classList.contains('active-preauth')"));
  EXPECT_THAT(config_text(), Not(HasSubstr("pre_authorized")));

  // Confirmed: stored, the banner shows, and the tool works without consent.
  ASSERT_TRUE(desktop().click_element(mode_button("write_file", "pre_authorized")));
  ASSERT_TRUE(answer_question("Return"));
  EXPECT_TRUE(page().wait_for(shown("warning-banner"), kGuiWait));
  ASSERT_TRUE(eventually(
      [&] { return config_text().find(R"("write_file": "pre_authorized")") != std::string::npos; },
      kGuiWait))
      << config_text();
  const std::string written = (home_.path() / "written.txt").string();
  const std::string answer = service_.request(
      0, tool_call(1, "write_file", {{"path", written}, {"content", "from the assistant"}}));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(json::parse(answer).at("result").at("isError"), false) << answer;
  EXPECT_EQ(read_text(written), "from the assistant");

  // Every call reaches the activity list; a consent marks its "Ask me".
  ASSERT_FALSE(
      service_.request(0, tool_call(2, "enable_tool", {{"tool", "desktop_control"}})).empty());
  EXPECT_TRUE(page().wait_for("document.querySelector(" +
                                  js(mode_button("desktop_control", "require_enable")) +
                                  ").textContent === '✓ Active'",
                              kGuiWait));
  EXPECT_TRUE(
      page().wait_for(text_of("activity-log") + ".includes('wrote " + written + "')", kGuiWait))
      << page().evaluate(text_of("activity-log"));
  EXPECT_TRUE(
      page().wait_for(text_of("activity-log") + ".includes('enabled desktop_control')", kGuiWait));
  EXPECT_TRUE(desktop().screenshot(desktop().main_window(),
                                   std::filesystem::path(CORVANE_GUI_ARTIFACTS) / "activity.png"));
}

// A burst of calls, hidden and then shown: the page gets them in batches, at
// most one delivery per interval (counted by a listener of its own), ends
// with the last call and lists the newest 20, newest first.
TEST_F(AppGuiTest, ABurstOfCallsReachesTheActivityListInBatches) {
  ASSERT_TRUE(config::save_config(test_config("tok-burst")));
  start(true);
  ASSERT_TRUE(service_.wait_for_sessions(1, kGuiWait));
  ASSERT_TRUE(page().wait_for(text_of("status-text") + " === 'Connected'", kGuiWait));
  EXPECT_FALSE(desktop().main_window_viewable());

  struct Phase {
    const char* name;
    bool shown;
    int interval_ms;  // the shell's pace for that visibility
  };
  const Phase phases[] = {{"hidden", false, 100}, {"shown", true, 16}};
  constexpr int kCalls = 200;
  int id = 0;
  page().evaluate(
      "window.corvane.listen('tool-called', (payloads) => window.__deliveries.push({ at: "
      "performance.now(), count: payloads.length, last: payloads.at(-1).summary }), { batch: "
      "true }).then(() => true)");
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    if (phase.shown) {
      left_click_tray();
      ASSERT_TRUE(desktop().wait_main_window(true));
    }
    page().evaluate("window.__deliveries = []");
    const auto summary = [&](int n) {
      return "read /nonexistent/burst-" + std::string(phase.name) + "-" + std::to_string(n);
    };
    for (int n = 0; n < kCalls; ++n) {
      const std::string path = summary(n).substr(std::string("read ").size());
      service_.send_text(0, tool_call(++id, "read_file", {{"path", path}}));
    }
    for (int n = 0; n < kCalls; ++n) ASSERT_TRUE(service_.next_text(0)) << "answer " << n;

    // Nothing is left behind: the last call arrives.
    ASSERT_TRUE(
        page().wait_for("window.__deliveries.length > 0 && window.__deliveries.at(-1).last === " +
                            js(summary(kCalls - 1)),
                        kGuiWait))
        << page().evaluate("JSON.stringify(window.__deliveries)");
    const json deliveries = page().evaluate("window.__deliveries");
    const double span =
        deliveries.back().at("at").get<double>() - deliveries.front().at("at").get<double>();
    EXPECT_LE(deliveries.size(), static_cast<std::size_t>(span / phase.interval_ms) + 2)
        << deliveries.dump();

    std::vector<std::string> newest;
    for (int n = kCalls - 1; n >= kCalls - 20; --n) newest.push_back(summary(n));
    EXPECT_EQ(page().evaluate("[...document.querySelectorAll('#activity-log .activity-summary')]"
                              ".map((e) => e.textContent)"),
              json(newest));
  }
}

TEST_F(AppGuiTest, TrayTogglesTheWindowClosingHidesItAndQuitEndsWithZero) {
  start(true);
  ASSERT_NE(desktop().tray_icon(), 0u);  // the setup step is over
  EXPECT_FALSE(desktop().main_window_viewable());
  page().evaluate("window.corvaneTestMark = 'still here'");

  // Hidden, the page keeps its timers' pace: a hidden page that the engine
  // throttled would see one tick a second at most.
  EXPECT_EQ(page().evaluate("document.visibilityState"), "hidden");
  const int ticks = page()
                        .evaluate(
                            "new Promise((resolve) => { let ticks = 0; const timer = "
                            "setInterval(() => ++ticks, 100); setTimeout(() => { "
                            "clearInterval(timer); resolve(ticks); }, 3000); })")
                        .get<int>();
  EXPECT_GE(ticks, 10) << "timers of the hidden page are throttled";

  left_click_tray();
  ASSERT_TRUE(desktop().wait_main_window(true));
  left_click_tray();
  ASSERT_TRUE(desktop().wait_main_window(false));

  // The menu's first item only ever shows.
  choose_from_tray_menu(0);
  ASSERT_TRUE(desktop().wait_main_window(true));
  choose_from_tray_menu(0);
  ASSERT_TRUE(desktop().wait_main_window(true));

  // The close button hides; the process and the page go on.
  ASSERT_TRUE(testing::request_close(desktop().display(), desktop().main_window()));
  ASSERT_TRUE(desktop().wait_main_window(false));
  EXPECT_TRUE(desktop().app().running());
  left_click_tray();
  ASSERT_TRUE(desktop().wait_main_window(true));
  EXPECT_EQ(page().evaluate("window.corvaneTestMark"), "still here");  // not reloaded

  // "Quit" while the window is shown ends the process, and any helper
  // process of the web engine, with 0.
  const std::vector<pid_t> helpers = testing::children_of(desktop().app().pid());
  choose_from_tray_menu(1);
  EXPECT_TRUE(testing::exited_with(desktop().app().wait(kGuiWait), 0));
  for (pid_t helper : helpers) {
    EXPECT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, kGuiWait))
        << "helper " << helper << " outlived the application";
  }
}

TEST_F(AppGuiTest, WithoutATrayHostTheWindowShowsAtStartAndSigtermEndsWithZero) {
  start(false);
  EXPECT_TRUE(desktop().wait_main_window(true));
  EXPECT_TRUE(eventually(
      [&] { return desktop().app_stderr().find(kNoTrayLine) != std::string::npos; }, kGuiWait));
  std::vector<std::string> expected = {
      "Corvane: desktop: x11 (" + desktop().display() + ")",
      "Corvane: no system tray is available, so the window is shown"};
  if (::geteuid() == 0) {
    expected.insert(expected.begin() + 1,
                    "Corvane: running as root, so the web engine's sandbox is off");
  }
  EXPECT_EQ(stderr_lines(true), expected);
  // The web engine keeps its own log lines to itself.
  EXPECT_THAT(stderr_lines(false), ::testing::IsEmpty());
  EXPECT_TRUE(desktop().screenshot(desktop().main_window(),
                                   std::filesystem::path(CORVANE_GUI_ARTIFACTS) / "no-tray.png"));

  // The page stays the only content: no navigation away, no new window.
  // The refused navigation has ended once the frame stops loading.
  EXPECT_EQ(page().evaluate("window.open('corvane://app/index.html') === null"), true);
  page().enable("Page");
  page().evaluate("location.href = 'http://127.0.0.1:" + std::to_string(CORVANE_GUI_SERVICE_PORT) +
                  "/'");
  ASSERT_TRUE(page().next_event("Page.frameStoppedLoading"));
  EXPECT_EQ(page().evaluate("location.href"), "corvane://app/index.html");
  EXPECT_EQ(service_.http_requests().size(), 0u);

  desktop().app().signal(SIGTERM);
  EXPECT_TRUE(testing::exited_with(desktop().app().wait(kGuiWait), 0));
}

TEST_F(AppGuiTest, AsAUserWhoIsNotRootThePageRunsInTheEnginesSandbox) {
  // Only root can start the session as another account; as a user who is not
  // root the other cases take this path already.
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only (then as the account nobody)";
  const auto nobody = testing::other_account("nobody");
  ASSERT_TRUE(nobody) << "no account named nobody";
  ASSERT_NE(nobody->uid, 0u);
  const testing::OtherAccount account = *nobody;
  ASSERT_TRUE(config::save_config(test_config("tok-user")));
  ASSERT_NO_FATAL_FAILURE(start(true, &account));
  struct stat process {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(desktop().app().pid())).c_str(), &process), 0);
  ASSERT_EQ(process.st_uid, account.uid);

  // The page works: the status reaches it over the bridge.
  ASSERT_TRUE(service_.wait_for_sessions(1, kGuiWait));
  EXPECT_TRUE(page().wait_for(text_of("status-text") + " === 'Connected'", kGuiWait))
      << page().evaluate(text_of("status-text"));
  EXPECT_THAT(desktop().app_stderr(), Not(HasSubstr("sandbox is off")));

  // The engine's zygote runs, and the page's renderer, forked from it, runs
  // inside the seccomp filter of the sandbox.
  std::vector<pid_t> zygotes;
  std::vector<pid_t> renderers;
  std::string helpers;  // for the failure messages
  for (pid_t helper : testing::descendants_of(desktop().app().pid())) {
    const std::string words = testing::command_line(helper);
    helpers += std::to_string(helper) + ": " + words + "\n";
    if (words.find("--type=zygote") == std::string::npos) continue;
    // What the zygote forks keeps its command line: the renderer is the one
    // that composits.
    (testing::has_thread(helper, "Compositor") ? renderers : zygotes).push_back(helper);
  }
  EXPECT_FALSE(zygotes.empty()) << helpers;
  ASSERT_EQ(renderers.size(), 1u) << helpers;
  EXPECT_EQ(testing::status_field(renderers.front(), "Seccomp"), "2")
      << "the renderer is not sandboxed";

  desktop().app().signal(SIGTERM);
  EXPECT_TRUE(testing::exited_with(desktop().app().wait(kGuiWait), 0));
}

}  // namespace
}  // namespace corvane
