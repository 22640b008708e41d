// get_config and the two mode commands against a real HOME: what the page
// reads, what lands in memory and in the file, and a save that fails.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_driver.hpp"
#include "config/config_store.hpp"
#include "support/text_file.hpp"

namespace corvane {
namespace {

using config::AppConfig;
using config::ToolAuthMode;
using nlohmann::json;
using test_support::CommandFixture;
using test_support::test_config;
using testing::read_text;

// The configuration as the file holds it now.
AppConfig file_config(const CommandFixture& fixture) {
  auto parsed = config::parse_app_config(read_text(fixture.config_file()));
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? parsed.value() : AppConfig{};
}

// The configuration as get_config shows it to the page.
AppConfig shown_config(CommandFixture& fixture) {
  const auto answer = fixture.driver.call("get_config");
  EXPECT_TRUE(answer.ok) << answer.failure;
  auto parsed = config::parse_app_config(answer.value.dump());
  EXPECT_TRUE(parsed) << answer.value.dump();
  return parsed ? parsed.value() : AppConfig{};
}

AppConfig registered() {
  auto config = test_config("tok-\"secret\"");
  config.tool_auth_modes["write_file"] = ToolAuthMode::pre_authorized;
  config.enabled_tools = {"shell_exec", "desktop_control"};
  return config;
}

TEST(GetConfig, BeforeRegistrationIsNullAndTouchesNoFile) {
  CommandFixture fixture;
  const auto answer = fixture.driver.call("get_config");
  ASSERT_TRUE(answer.ok) << answer.failure;
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(fixture.config_dir()));
}

TEST(GetConfig, AnswersEveryFieldTokenIncluded) {
  CommandFixture fixture(registered());
  const auto answer = fixture.driver.call("get_config", {{"unused", 1}});
  ASSERT_TRUE(answer.ok) << answer.failure;
  EXPECT_EQ(answer.value,
            (json{{"device_id", registered().device_id},
                  {"username", "tester"},
                  {"token", "tok-\"secret\""},
                  {"plan", "free"},
                  {"tool_auth_modes", {{"write_file", "pre_authorized"}}},
                  {"enabled_tools", json::array({"shell_exec", "desktop_control"})}}));
  // Reading never writes.
  EXPECT_FALSE(std::filesystem::exists(fixture.config_dir()));
}

TEST(SetToolAuthMode, StoresEachModeAndRewritesTheWholeFile) {
  CommandFixture fixture(registered());
  AppConfig expected = registered();
  const struct {
    std::string tool;
    std::string mode;
    ToolAuthMode stored;
  } cases[] = {
      {"shell_exec", "disabled", ToolAuthMode::disabled},
      {"shell_exec", "pre_authorized", ToolAuthMode::pre_authorized},
      {"write_file", "require_enable", ToolAuthMode::require_enable},
      {"desktop_control", "disabled", ToolAuthMode::disabled},
      // Not compared with the catalogue: any name is stored as it is.
      {"no_such_tool", "pre_authorized", ToolAuthMode::pre_authorized},
      {"Shell_Exec", "disabled", ToolAuthMode::disabled},
      {"", "require_enable", ToolAuthMode::require_enable},
      {"\xE5\x86\x99 \"quoted\" \\ tool", "disabled", ToolAuthMode::disabled},
      {std::string(100000, 't'), "pre_authorized", ToolAuthMode::pre_authorized},
  };
  for (const auto& c : cases) {
    const auto answer = fixture.driver.call(
        "set_tool_auth_mode", {{"tool", c.tool}, {"mode", c.mode}, {"extra", {1, 2}}});
    ASSERT_TRUE(answer.ok) << c.mode << ": " << answer.failure;
    EXPECT_EQ(answer.value, nullptr);
    expected.tool_auth_modes[c.tool] = c.stored;
    EXPECT_EQ(fixture.core.state->config(), expected) << c.mode;
    EXPECT_EQ(file_config(fixture), expected) << c.mode;
    EXPECT_EQ(shown_config(fixture), expected) << c.mode;
  }
  struct stat st {};
  ASSERT_EQ(::stat(fixture.config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  ASSERT_EQ(::stat(fixture.config_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700U);
}

TEST(SetToolEnabled, StoresPreAuthorizedOrDisabledNeverRequireEnable) {
  CommandFixture fixture(registered());
  AppConfig expected = registered();
  const struct {
    std::string tool;
    bool enabled;
    ToolAuthMode stored;
  } cases[] = {
      {"shell_exec", false, ToolAuthMode::disabled},
      {"shell_exec", true, ToolAuthMode::pre_authorized},
      {"write_file", false, ToolAuthMode::disabled},
      {"desktop_control", true, ToolAuthMode::pre_authorized},
      {"no_such_tool", false, ToolAuthMode::disabled},
  };
  for (const auto& c : cases) {
    const auto answer =
        fixture.driver.call("set_tool_enabled", {{"tool", c.tool}, {"enabled", c.enabled}});
    ASSERT_TRUE(answer.ok) << c.tool << ": " << answer.failure;
    EXPECT_EQ(answer.value, nullptr);
    expected.tool_auth_modes[c.tool] = c.stored;
    EXPECT_EQ(fixture.core.state->config(), expected) << c.tool;
    EXPECT_EQ(file_config(fixture), expected) << c.tool;
  }
}

TEST(ModeCommands, BeforeRegistrationAnswerNullAndWriteNothing) {
  CommandFixture fixture;
  const auto by_mode =
      fixture.driver.call("set_tool_auth_mode", {{"tool", "shell_exec"}, {"mode", "disabled"}});
  const auto by_flag =
      fixture.driver.call("set_tool_enabled", {{"tool", "shell_exec"}, {"enabled", true}});
  for (const auto& answer : {by_mode, by_flag}) {
    ASSERT_TRUE(answer.ok) << answer.failure;
    EXPECT_EQ(answer.value, nullptr);
  }
  EXPECT_FALSE(fixture.core.state->config());
  EXPECT_FALSE(std::filesystem::exists(fixture.config_dir()));
  EXPECT_EQ(fixture.driver.call("get_config").value, nullptr);
}

// A file where the directory belongs: the save fails with the system's text,
// the file in the way stays as it was, and the new mode is in force anyway.
TEST(ModeCommands, AFailedSaveAnswersTheSystemsTextAndKeepsTheModeInMemory) {
  CommandFixture fixture(registered());
  std::ofstream(fixture.config_dir()) << "in the way";
  AppConfig expected = registered();

  const auto by_mode =
      fixture.driver.call("set_tool_auth_mode", {{"tool", "shell_exec"}, {"mode", "disabled"}});
  EXPECT_FALSE(by_mode.ok);
  EXPECT_EQ(by_mode.failure, "File exists (os error 17)");
  expected.tool_auth_modes["shell_exec"] = ToolAuthMode::disabled;
  EXPECT_EQ(shown_config(fixture), expected);

  const auto by_flag =
      fixture.driver.call("set_tool_enabled", {{"tool", "write_file"}, {"enabled", false}});
  EXPECT_FALSE(by_flag.ok);
  EXPECT_EQ(by_flag.failure, "File exists (os error 17)");
  expected.tool_auth_modes["write_file"] = ToolAuthMode::disabled;
  EXPECT_EQ(shown_config(fixture), expected);
  EXPECT_EQ(fixture.core.state->config(), expected);

  EXPECT_EQ(read_text(fixture.config_dir()), "in the way");
}

// Calls sent without waiting for each other: every change reaches memory and
// the file, whatever order the runtime ran them in. Meanwhile a reader that
// holds the configuration lock always finds the file equal to memory: a
// change is saved before anyone else sees the slot.
TEST(ModeCommands, CallsSentBackToBackAllEndUpInTheFile) {
  CommandFixture fixture(registered());
  ASSERT_TRUE(config::save_config(registered()));
  std::atomic<bool> answered{false};
  int probes = 0;
  int differences = 0;
  std::thread reader([&] {
    while (!answered) {
      fixture.core.state->with_config([&](const std::optional<AppConfig>& config) {
        ++probes;
        auto file = config::parse_app_config(read_text(fixture.config_file()));
        if (!file || file.value() != config) ++differences;
      });
    }
  });

  AppConfig expected = registered();
  std::vector<std::shared_ptr<test_support::PendingCall>> calls;
  for (int i = 0; i < 32; ++i) {
    const std::string tool = "tool_" + std::to_string(i);
    if (i % 2 == 0) {
      calls.push_back(
          fixture.driver.send("set_tool_auth_mode", {{"tool", tool}, {"mode", "require_enable"}}));
      expected.tool_auth_modes[tool] = ToolAuthMode::require_enable;
    } else {
      calls.push_back(fixture.driver.send("set_tool_enabled", {{"tool", tool}, {"enabled", true}}));
      expected.tool_auth_modes[tool] = ToolAuthMode::pre_authorized;
    }
  }
  for (const auto& call : calls) {
    const auto answer = call->wait();
    EXPECT_TRUE(answer.ok) << call->name() << ": " << answer.failure;
  }
  answered = true;
  reader.join();

  EXPECT_EQ(fixture.core.state->config(), expected);
  EXPECT_EQ(file_config(fixture), expected);
  EXPECT_EQ(shown_config(fixture), expected);
  EXPECT_GT(probes, 0);
  EXPECT_EQ(differences, 0) << "of " << probes << " looks under the lock";
}

}  // namespace
}  // namespace corvane
