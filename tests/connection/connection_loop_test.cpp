// An open connection: the handshake, requests and their answers, pings,
// messages that are not requests, and the tool modes of each request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "support/eventually.hpp"

namespace corvane {
namespace {

using config::ToolAuthMode;
using nlohmann::json;
using test_support::ConnectionRun;
using test_support::CoreFixture;
using test_support::fast_options;
using test_support::StderrCapture;
using test_support::test_config;
using test_support::TestService;
using test_support::tool_call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
constexpr const char* kInitializeAnswer =
    R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},)"
    R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Corvane","version":"0.1.0"}}})";

config::AppConfig with_shell_mode(ToolAuthMode mode) {
  auto config = test_config();
  config.tool_auth_modes["shell_exec"] = mode;
  return config;
}

// The text item and the error flag of a tools/call answer.
struct ToolAnswer {
  std::string text;
  bool is_error = false;
};

ToolAnswer tool_answer(const std::string& response) {
  const json parsed = json::parse(response);
  const json& result = parsed.at("result");
  return {result.at("content").at(0).at("text").get<std::string>(),
          result.at("isError").get<bool>()};
}

class ConnectionLoopTest : public ::testing::Test {
 protected:
  // The slot and the task get the same configuration, as after start-up.
  void connect(config::AppConfig config = test_config()) {
    core_.state->set_config(config);
    run_ = std::make_unique<ConnectionRun>(core_.app, std::move(config),
                                           fast_options(service_.ws_endpoint()));
    ASSERT_TRUE(service_.wait_for_sessions(1));
  }

  TestService service_;
  CoreFixture core_{test_config()};
  std::unique_ptr<ConnectionRun> run_;
};

TEST_F(ConnectionLoopTest, HandshakeCarriesThePercentEncodedTokenOnly) {
  StderrCapture stderr_capture;
  struct Case {
    std::string token;
    std::string target;
  } cases[] = {
      {"AbC123xyz", "/ws?token=AbC123xyz"},
      {"a+b/c=d", "/ws?token=a%2Bb%2Fc%3Dd"},
      {"-._~", "/ws?token=-._~"},
      {"", "/ws?token="},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    ConnectionRun run(core_.app, test_config(c.token), fast_options(service_.ws_endpoint()));
    ASSERT_TRUE(service_.wait_for_sessions(++count)) << c.token;
    EXPECT_EQ(service_.handshake_targets().back(), c.target);
    run.stop();
    EXPECT_TRUE(run.wait_ended());
  }
  EXPECT_EQ(stderr_capture.text(), "");
}

TEST_F(ConnectionLoopTest, AnswersEachRequestInOrder) {
  connect(with_shell_mode(ToolAuthMode::pre_authorized));
  EXPECT_EQ(service_.request(0, kInitialize), kInitializeAnswer);

  const json list =
      json::parse(service_.request(0, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  EXPECT_EQ(list.at("id"), 2);
  EXPECT_FALSE(list.at("result").at("tools").empty());

  EXPECT_EQ(
      service_.request(0, R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})"),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: resources/list"}})");

  // A slow call followed at once by a quick one: answers come in request order.
  service_.send_text(0, tool_call(4, "shell_exec", {{"command", "sleep 0.3; echo slow"}}));
  service_.send_text(0, R"({"jsonrpc":"2.0","id":"five","method":"initialize"})");
  const json first = json::parse(service_.next_text(0).value_or("null"));
  const json second = json::parse(service_.next_text(0).value_or("null"));
  ASSERT_TRUE(first.is_object());
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(first.at("id"), 4);
  EXPECT_THAT(first.dump(), HasSubstr("slow"));
  EXPECT_EQ(second.at("id"), "five");
}

TEST_F(ConnectionLoopTest, PingIsAnsweredWithAPongOfTheSamePayload) {
  connect();
  const std::string payload("\x01\x00\xFF", 3);
  service_.send_ping(0, payload);
  ASSERT_TRUE(
      test_support::eventually([&] { return !service_.pongs(0).empty(); }, test_support::kWait));
  EXPECT_THAT(service_.pongs(0), ElementsAre(payload));
  EXPECT_EQ(service_.request(0, kInitialize), kInitializeAnswer);  // still serving
}

TEST_F(ConnectionLoopTest, UnreadableTextsAndBinaryMessagesAreDroppedSilently) {
  StderrCapture stderr_capture;
  connect();
  for (const char* text : {"not json", "[1,2]", R"({"jsonrpc":"2.0","id":1})",
                           R"({"jsonrpc":"2.0","method":"initialize"})", R"("initialize")"}) {
    service_.send_text(0, text);
  }
  service_.send_binary(0, R"({"jsonrpc":"2.0","id":9,"method":"initialize"})");
  // Had any of them been answered, that answer would come first.
  EXPECT_EQ(service_.request(0, kInitialize), kInitializeAnswer);
  EXPECT_EQ(service_.session_count(), 1u);
  EXPECT_EQ(stderr_capture.text(), "");
}

TEST_F(ConnectionLoopTest, ToolModeChangedInTheStateAppliesFromTheNextRequest) {
  connect(with_shell_mode(ToolAuthMode::disabled));
  const auto refused =
      tool_answer(service_.request(0, tool_call(1, "shell_exec", {{"command", "echo hi"}})));
  EXPECT_TRUE(refused.is_error);

  core_.state->set_config(with_shell_mode(ToolAuthMode::pre_authorized));
  const auto allowed =
      tool_answer(service_.request(0, tool_call(2, "shell_exec", {{"command", "echo hi"}})));
  EXPECT_FALSE(allowed.is_error) << allowed.text;
  EXPECT_THAT(allowed.text, HasSubstr("hi"));
}

TEST(ConnectionLoopWithoutStoredConfig, RequestsUseTheTaskConfiguration) {
  TestService service;
  CoreFixture core(std::nullopt);
  ConnectionRun run(core.app, with_shell_mode(ToolAuthMode::pre_authorized),
                    fast_options(service.ws_endpoint()));
  ASSERT_TRUE(service.wait_for_sessions(1));
  const auto answer =
      tool_answer(service.request(0, tool_call(1, "shell_exec", {{"command", "echo hi"}})));
  EXPECT_FALSE(answer.is_error) << answer.text;
}

}  // namespace
}  // namespace corvane
