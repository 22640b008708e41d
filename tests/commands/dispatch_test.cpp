// Which commands exist, where they answer, open_url through the shell's
// opener, and calls whose task never gets to run.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_driver.hpp"
#include "platform/platform.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::CommandDriver;
using test_support::CommandFixture;
using test_support::RecordingOpener;
using test_support::test_config;

TEST(UnknownCommand, IsRefusedWithItsNameAndChangesNothing) {
  CommandFixture fixture(test_config());
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"foo", "unknown command `foo`"},
      {"", "unknown command ``"},
      {"Get_Config", "unknown command `Get_Config`"},
      {"get_config ", "unknown command `get_config `"},
      {"open-url", "unknown command `open-url`"},
      {"set_tool_auth_mode\n", R"(unknown command `set_tool_auth_mode\n`)"},
      {std::string(100000, 'x'), "unknown command `" + std::string(64, 'x') + "...`"},
      {"\xFF", "unknown command `\xEF\xBF\xBD`"},
  };
  for (const auto& c : cases) {
    for (const json& arguments :
         {json::object(), json{{"tool", "shell_exec"}, {"mode", "disabled"}}, json(nullptr)}) {
      const auto answer = fixture.driver.call(c.name, arguments);
      EXPECT_FALSE(answer.ok) << c.text;
      EXPECT_EQ(answer.failure, c.text);
      EXPECT_TRUE(answer.answered_at_return) << c.text;
    }
  }
  EXPECT_EQ(fixture.core.state->config(), test_config());
  EXPECT_FALSE(std::filesystem::exists(fixture.config_dir()));
  EXPECT_TRUE(fixture.opener->urls().empty());
}

// get_config and open_url answer before the call returns, on the caller's
// thread; the commands that write run on the runtime and answer from there.
TEST(CommandThreads, ReadersAnswerAtOnceAndWritersOnTheRuntime) {
  CommandFixture fixture(test_config());
  const struct {
    std::string name;
    json arguments;
    bool at_once;
  } cases[] = {
      {"get_config", json::object(), true},
      {"open_url", {{"url", "https://example.com/help"}}, true},
      {"set_tool_auth_mode", {{"tool", "shell_exec"}, {"mode", "disabled"}}, false},
      {"set_tool_enabled", {{"tool", "write_file"}, {"enabled", true}}, false},
  };
  for (const auto& c : cases) {
    const auto answer = fixture.driver.call(c.name, c.arguments);
    EXPECT_TRUE(answer.ok) << c.name << ": " << answer.failure;
    EXPECT_EQ(answer.on_caller_thread, c.at_once) << c.name;
    if (c.at_once) {
      EXPECT_TRUE(answer.answered_at_return) << c.name;
    }
  }
}

TEST(OpenUrl, HandsTheAddressToTheOpenerUnchangedAndAnswersNull) {
  CommandFixture fixture(test_config());
  const std::string addresses[] = {
      "https://corvane.example/account?token=tok%2B1&x=%E2%9C%93",
      "https://corvane.example/help",
      "not even an address",
      "",
      "https://corvane.example/?q=" + std::string(1 << 20, 'q'),
  };
  for (const auto& url : addresses) {
    const auto answer = fixture.driver.call("open_url", {{"url", url}, {"target", "_blank"}});
    EXPECT_TRUE(answer.ok) << answer.failure;
    EXPECT_EQ(answer.value, nullptr);
  }
  EXPECT_EQ(fixture.opener->urls(),
            std::vector<std::string>(std::begin(addresses), std::end(addresses)));
  // Opening changes nothing else.
  EXPECT_EQ(fixture.core.state->config(), test_config());
  EXPECT_FALSE(std::filesystem::exists(fixture.config_dir()));
}

TEST(OpenUrl, AnswersWithTheOpenersTextUnchanged) {
  CommandFixture fixture(test_config());
  const std::string text = "could not open the URL \"mailto:x\": no application handles it";
  fixture.opener->fail_with(text);
  const auto answer = fixture.driver.call("open_url", {{"url", "mailto:x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure, text);
  EXPECT_TRUE(answer.answered_at_return);
  EXPECT_EQ(fixture.opener->urls(), std::vector<std::string>{"mailto:x"});
}

TEST(OpenUrl, WithoutAnOpenerSaysTheAddressCouldNotBeOpened) {
  CommandFixture fixture(test_config());
  fixture.driver.context().opener = nullptr;
  const auto answer = fixture.driver.call("open_url", {{"url", "https://corvane.example/help"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure, "could not open the URL: no opener is installed");
}

// A runtime that is torn down before it ran the task: the call is answered
// all the same, once, and nothing is written.
TEST(AbandonedCommand, IsAnsweredWhenItsTaskIsDestroyedUnrun) {
  testing::TempHome home;
  const struct {
    std::string name;
    json arguments;
  } cases[] = {
      {"register_device", json::object()},
      {"set_tool_auth_mode", {{"tool", "shell_exec"}, {"mode", "disabled"}}},
      {"set_tool_enabled", {{"tool", "shell_exec"}, {"enabled", false}}},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<AppState>(test_config());
    auto idle = std::make_unique<boost::asio::io_context>();
    AppHandle app(state, std::make_shared<testing::RecordingShell>(),
                  platform::unavailable_platform(), idle->get_executor(), idle->get_executor());
    std::shared_ptr<test_support::PendingCall> call;
    {
      CommandDriver driver({app, std::make_shared<RecordingOpener>(), {}});
      call = driver.send(c.name, c.arguments);
      EXPECT_EQ(call->answers(), 0) << c.name;
      idle.reset();
    }
    const auto answer = call->wait();
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.failure,
              "command `" + c.name + "` was abandoned: the application is stopping");
    EXPECT_EQ(state->config(), test_config()) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".corvane"));
}

}  // namespace
}  // namespace corvane
