// The session gate and the two consent tools, as the assistant meets them.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/sim/sim_displays.hpp"
#include "platform/sim/sim_input.hpp"
#include "support/test_app.hpp"

namespace corvane {
namespace {

using config::ToolAuthMode;
using nlohmann::json;
using testing::TestApp;

std::string refused(const std::string& name) {
  return "Error: '" + name +
         "' is not enabled for this session. Ask the AI to call enable_tool first.";
}

class Consent : public ::testing::Test {
 protected:
  TestApp t;

  TestApp::ToolText enable(const std::string& name) {
    return t.call("enable_tool", {{"tool", name}});
  }
  TestApp::ToolText disable(const std::string& name) {
    return t.call("disable_tool", {{"tool", name}});
  }
  std::vector<json> enabled_events() {
    std::vector<json> out;
    for (auto& e : t.shell().events_named("tool-enabled")) out.push_back(e.payload);
    return out;
  }
  TestApp::ToolText echo() { return t.call("shell_exec", {{"command", "echo ok"}}); }
};

TEST_F(Consent, EnableThenRun) {
  EXPECT_EQ(echo().text, refused("shell_exec"));
  auto r = enable("shell_exec");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "'shell_exec' has been enabled for this session.");
  EXPECT_EQ(enabled_events(), std::vector<json>{json({{"tool", "shell_exec"}})});
  EXPECT_FALSE(echo().is_error);

  // The tool-enabled event comes before the tool-called event of the same call.
  auto events = t.shell().events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1].name, "tool-enabled");
  EXPECT_EQ(events[2].name, "tool-called");
  EXPECT_EQ(events[2].payload.at("summary"), "enabled shell_exec");
}

TEST_F(Consent, SecondEnableIsAlreadyEnabledWithoutEvent) {
  enable("write_file");
  auto r = enable("write_file");
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "'write_file' is already enabled for this session.");
  EXPECT_EQ(enabled_events().size(), 1u);
}

TEST(ConsentGroup, GroupUnlocksDesktopToolsButMembersDoNot) {
  auto input = std::make_shared<platform::sim::SimInput>();
  TestApp t(config::AppConfig{},
            platform::Platform{std::make_shared<platform::sim::SimDisplays>(), input});
  const auto enable = [&](const char* name) { return t.call("enable_tool", {{"tool", name}}); };
  EXPECT_EQ(enable("mouse_move").text, "'mouse_move' has been enabled for this session.");
  EXPECT_EQ(t.call("mouse_move", {{"x", 1}, {"y", 2}}).text, refused("desktop_control"));
  EXPECT_TRUE(input->events().empty());

  enable("desktop_control");
  const std::pair<const char*, const char*> calls[] = {
      {"mouse_move", "Moved mouse to (1, 2)"},
      {"mouse_click", "Clicked left"},
      {"keyboard_type", "Typed 1 chars"},
  };
  for (const auto& [tool, text] : calls) {
    const auto r = t.call(tool, {{"x", 1}, {"y", 2}, {"text", "a"}});
    EXPECT_FALSE(r.is_error) << tool;
    EXPECT_EQ(r.text, text) << tool;
  }
  EXPECT_FALSE(input->events().empty());
}

TEST_F(Consent, NamesOutsideTheListAndDisabledNames) {
  for (const char* name : {"read_file", "Shell_exec", "screenshot", ""}) {
    auto r = enable(name);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, std::string("Error: '") + name + "' is not a tool that needs enabling");
  }
  auto press = enable("keyboard_press");
  EXPECT_EQ(press.text, "'keyboard_press' has been enabled for this session.");

  t.set_mode("shell_exec", ToolAuthMode::disabled);
  auto r = enable("shell_exec");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "Error: 'shell_exec' is disabled. The user has turned it off in settings.");
  EXPECT_EQ(t.session().enabled(), std::vector<std::string>{"keyboard_press"});
}

TEST_F(Consent, DisableAlwaysAnswersTheSame) {
  enable("shell_exec");
  EXPECT_EQ(disable("shell_exec").text, "'shell_exec' disabled for this session.");
  EXPECT_EQ(echo().text, refused("shell_exec"));
  EXPECT_EQ(disable("never_enabled").text, "'never_enabled' disabled for this session.");

  t.set_mode("write_file", ToolAuthMode::pre_authorized);
  EXPECT_EQ(disable("write_file").text, "'write_file' disabled for this session.");
  EXPECT_EQ(enable("write_file").text, "'write_file' is already enabled for this session.");
  EXPECT_EQ(enabled_events().size(), 1u);  // only the shell_exec consent
}

TEST_F(Consent, ModeChangesApplyFromTheNextRequest) {
  enable("shell_exec");
  t.set_mode("shell_exec", ToolAuthMode::disabled);
  EXPECT_EQ(echo().text, refused("shell_exec"));
  t.set_mode("shell_exec", ToolAuthMode::require_enable);
  EXPECT_FALSE(echo().is_error);  // the session still holds the consent
  t.set_mode("shell_exec", ToolAuthMode::pre_authorized);
  disable("shell_exec");
  EXPECT_FALSE(echo().is_error);
}

TEST_F(Consent, FreshSessionForgetsConsent) {
  enable("shell_exec");
  t.session() = connection::SessionState{};  // what a reconnection does
  EXPECT_EQ(echo().text, refused("shell_exec"));
}

}  // namespace
}  // namespace corvane
