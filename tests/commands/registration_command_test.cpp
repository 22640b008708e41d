// register_device through the dispatcher against the loopback service, and
// mode changes seen by the connection that registration started.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_driver.hpp"
#include "config/config_store.hpp"
#include "fixtures/test_service.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::CommandFixture;
using test_support::fast_options;
using test_support::TestService;
using ::testing::ElementsAre;

constexpr const char* kReply = R"({"token":"tok-new","username":"alice","plan":"pro"})";

commands::RegisterDeviceOptions options_for(const TestService& service) {
  return {{service.http_base(), ""}, fast_options(service.ws_endpoint())};
}

// The names that a tools/list answer offers.
std::vector<std::string> offered(const std::string& response) {
  const json parsed = json::parse(response);
  std::vector<std::string> names;
  for (const auto& tool : parsed.at("result").at("tools")) {
    names.push_back(tool.at("name").get<std::string>());
  }
  return names;
}

bool offers(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class RegistrationCommandTest : public ::testing::Test {
 protected:
  TestService service_;
  CommandFixture fixture_{std::nullopt, options_for(service_)};
};

TEST_F(RegistrationCommandTest, AnswersTheNewConfigSavesItAndConnects) {
  service_.set_http_reply({200, "", kReply});
  ASSERT_EQ(fixture_.driver.call("get_config").value, nullptr);

  const auto answer = fixture_.driver.call("register_device", {{"ignored", true}});
  ASSERT_TRUE(answer.ok) << answer.failure;
  EXPECT_FALSE(answer.on_caller_thread);
  const json& value = answer.value;
  EXPECT_EQ(value.at("username"), "alice");
  EXPECT_EQ(value.at("token"), "tok-new");
  EXPECT_EQ(value.at("plan"), "pro");
  EXPECT_EQ(value.at("tool_auth_modes"), json::object());
  EXPECT_EQ(value.at("enabled_tools"), json::array());
  EXPECT_EQ(value.size(), 6U);
  const auto requests = service_.http_requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].body,
            R"({"deviceId":")" + value.at("device_id").get<std::string>() + R"("})");

  // The page reads back the same object.
  EXPECT_EQ(fixture_.driver.call("get_config").value, value);

  // The file holds it, readable by the owner only.
  auto saved = config::load_config();
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved.value());
  EXPECT_EQ(json::parse(config::to_json_text(*saved.value(), -1)), value);
  struct stat st {};
  ASSERT_EQ(::stat(fixture_.config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);

  ASSERT_TRUE(service_.wait_for_sessions(1));
  EXPECT_THAT(service_.handshake_targets(), ElementsAre("/ws?token=tok-new"));
}

// How each failure is worded is the exchange's own business, tested below
// this layer; the command answers its text and changes nothing.
TEST_F(RegistrationCommandTest, AFailedExchangeAnswersItsTextAndChangesNothing) {
  service_.set_http_reply({503, "", kReply});
  const auto answer = fixture_.driver.call("register_device");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure, "HTTP status server error (503 Service Unavailable) for url (" +
                                service_.http_base() + "/auth/register)");
  EXPECT_EQ(service_.http_requests().size(), 1U);
  EXPECT_EQ(fixture_.driver.call("get_config").value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(fixture_.config_dir()));
  EXPECT_FALSE(fixture_.core.state->replace_stop_sender(std::nullopt));
}

TEST_F(RegistrationCommandTest, AFailedSaveAnswersTheSystemsTextAndStartsNothing) {
  std::ofstream(fixture_.config_dir()) << "in the way";
  service_.set_http_reply({200, "", kReply});
  const auto answer = fixture_.driver.call("register_device");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure, "File exists (os error 17)");
  // The new configuration is in memory all the same.
  const auto shown = fixture_.driver.call("get_config");
  ASSERT_TRUE(shown.ok);
  EXPECT_EQ(shown.value.at("token"), "tok-new");
  // Connections start only through the stop slot, which stays empty.
  EXPECT_FALSE(fixture_.core.state->replace_stop_sender(std::nullopt));
  EXPECT_EQ(service_.handshake_targets().size(), 0U);
}

// The connection that registration started reads the modes for every
// request: the next tools/list and tools/call follow each change, on the
// same WebSocket session.
TEST_F(RegistrationCommandTest, TheRunningConnectionFollowsEachModeChange) {
  service_.set_http_reply({200, "", kReply});
  ASSERT_TRUE(fixture_.driver.call("register_device").ok);
  ASSERT_TRUE(service_.wait_for_sessions(1));
  int id = 1;
  const auto list = [&] {
    return offered(service_.request(
        0, json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/list"}}.dump()));
  };
  const auto call_shell = [&] {
    const json response = json::parse(service_.request(
        0, test_support::tool_call(++id, "shell_exec", {{"command", "echo hello"}})));
    return response.at("result");
  };
  EXPECT_TRUE(offers(list(), "shell_exec"));

  ASSERT_TRUE(
      fixture_.driver.call("set_tool_auth_mode", {{"tool", "shell_exec"}, {"mode", "disabled"}})
          .ok);
  EXPECT_FALSE(offers(list(), "shell_exec"));
  const json refused = call_shell();
  EXPECT_TRUE(refused.at("isError").get<bool>()) << refused.dump();

  ASSERT_TRUE(
      fixture_.driver.call("set_tool_enabled", {{"tool", "shell_exec"}, {"enabled", true}}).ok);
  EXPECT_TRUE(offers(list(), "shell_exec"));
  const json ran = call_shell();
  EXPECT_FALSE(ran.at("isError").get<bool>()) << ran.dump();
  EXPECT_THAT(ran.dump(), ::testing::HasSubstr("hello"));

  EXPECT_TRUE(offers(list(), "mouse_move"));
  ASSERT_TRUE(fixture_.driver
                  .call("set_tool_auth_mode", {{"tool", "desktop_control"}, {"mode", "disabled"}})
                  .ok);
  EXPECT_FALSE(offers(list(), "mouse_move"));

  // Neither command touched the connection.
  EXPECT_EQ(service_.session_count(), 1U);
  EXPECT_FALSE(service_.wait_for_end(0, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace corvane
