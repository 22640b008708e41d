// The tray icon as a desktop panel sees it over D-Bus (StatusNotifierItem,
// which Qt uses when the session bus has a watcher with a host): its
// tooltip follows the connection, a click toggles the window, its menu opens
// the window and quits. With an XEmbed tray host the tooltip cannot be read
// from outside; here it is the item's ToolTip property.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

#include "config/config_store.hpp"
#include "desktop_session.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/silent_listener.hpp"
#include "fixtures/test_service.hpp"
#include "session_bus.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using test_support::SilentListener;
using test_support::test_config;
using test_support::TestService;
using testing::DesktopSession;
using ::testing::ElementsAre;
using testing::eventually;
using ::testing::HasSubstr;
using testing::kGuiWait;
using ::testing::Not;
using testing::StatusNotifierPanel;

constexpr const char* kConnected = "Corvane \u2014 Connected";
constexpr const char* kConnecting = "Corvane \u2014 Connecting\u2026";
constexpr const char* kDisconnected = "Corvane \u2014 Disconnected";

class TrayItemTest : public ::testing::Test {
 protected:
  static TestService::Options on_fixed_port() {
    TestService::Options options;
    options.port = CORVANE_GUI_SERVICE_PORT;
    return options;
  }

  // A private session bus with a panel on it, an X server without an XEmbed
  // tray host, and the application on both; then its item, once registered.
  void start() {
    ASSERT_TRUE(bus_.address()) << "dbus-daemon did not come up";
    panel_.emplace(CORVANE_STATUS_NOTIFIER_PANEL, *bus_.address(), home_.path());
    ASSERT_TRUE(panel_->ready()) << "the panel did not take the watcher's name";
    DesktopSession::Options options;
    options.tray_host = false;
    options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus_.address());
    session_ = std::make_unique<DesktopSession>(home_.path(), options);
    ASSERT_TRUE(session_->ready()) << "Xvfb did not come up";
    session_->start_app(CORVANE_GUI_APP);
    ASSERT_TRUE(session_->app_started()) << session_->app_stderr();
    item_ = panel_->wait_for_item(kGuiWait);
    ASSERT_TRUE(item_) << "no item registered with the watcher\n" << session_->app_stderr();
  }

  std::string tooltip() {
    const auto shown = panel_->show(*item_);
    return shown ? shown->tooltip_title : "(the item did not answer)";
  }

  bool tooltip_becomes(const std::string& text) {
    return eventually([&] { return tooltip() == text; }, kGuiWait);
  }

  DesktopSession& desktop() { return *session_; }

  testing::TempHome home_;
  testing::SessionBus bus_{home_.path()};
  std::optional<StatusNotifierPanel> panel_;
  std::unique_ptr<DesktopSession> session_;
  std::optional<StatusNotifierPanel::Item> item_;
};

TEST_F(TrayItemTest, BeforeAnyStatusNoTooltipAndTheClickAndTheMenuWork) {
  // Not registered: the application never connects, so no status ever comes.
  ASSERT_NO_FATAL_FAILURE(start());
  const auto shown = panel_->show(*item_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->tooltip_title, "");
  EXPECT_EQ(shown->tooltip_text, "");
  EXPECT_THAT(shown->menu, ElementsAre("Open Corvane", "Quit"));
  // A panel counts as a tray: the window stays hidden at start.
  EXPECT_FALSE(desktop().main_window_viewable());

  ASSERT_TRUE(panel_->activate(*item_));
  ASSERT_TRUE(desktop().wait_main_window(true));
  ASSERT_TRUE(panel_->activate(*item_));
  ASSERT_TRUE(desktop().wait_main_window(false));
  ASSERT_TRUE(panel_->choose(*item_, "Open Corvane"));
  ASSERT_TRUE(desktop().wait_main_window(true));
  EXPECT_EQ(tooltip(), "");
  EXPECT_THAT(desktop().app_stderr(), Not(HasSubstr("no system tray")));

  ASSERT_TRUE(panel_->choose(*item_, "Quit"));
  EXPECT_TRUE(testing::exited_with(desktop().app().wait(kGuiWait), 0));
}

TEST_F(TrayItemTest, TooltipFollowsTheConnection) {
  ASSERT_TRUE(config::save_config(test_config("tok-tray")));
  auto service = std::make_optional<TestService>(on_fixed_port());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(tooltip_becomes(kConnected)) << tooltip();
  EXPECT_TRUE(service->wait_for_sessions(1, kGuiWait));

  // The service goes: refused from then on, between retries.
  service.reset();
  EXPECT_TRUE(tooltip_becomes(kDisconnected)) << tooltip();

  // A listener that takes the connection and never answers holds the next
  // attempt in its opening step. Refused attempts say "Connecting…" too, for
  // the instant before each pause: once the attempt has reached the listener,
  // the tooltip must say so without a break while it is held.
  SilentListener silent(SilentListener::Queue::open, CORVANE_GUI_SERVICE_PORT);
  ASSERT_TRUE(eventually([&] { return silent.queued() > 0; }, kGuiWait))
      << "no attempt reached the listener";
  EXPECT_TRUE(tooltip_becomes(kConnecting)) << tooltip();
  const auto held_until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int readings = 0;
  while (std::chrono::steady_clock::now() < held_until) {
    const std::string now = tooltip();
    ++readings;
    if (now != kConnecting) {
      ADD_FAILURE() << "while the attempt is held, reading " << readings << ": " << now;
      break;
    }
  }
  EXPECT_GT(readings, 1);

  desktop().app().signal(SIGTERM);
  EXPECT_TRUE(testing::exited_with(desktop().app().wait(kGuiWait), 0));
}

}  // namespace
}  // namespace corvane
