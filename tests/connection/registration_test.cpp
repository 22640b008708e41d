// Registration: the exchange with the service and the steps that follow it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "config/config_store.hpp"
#include "config/registration.hpp"
#include "connection/connection_start.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::CoreFixture;
using test_support::fast_options;
using test_support::HttpReply;
using test_support::test_config;
using test_support::TestService;
using ::testing::ElementsAre;

const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

constexpr const char* kReply = R"({"token":"tok-new","username":"alice","plan":"pro"})";

TEST(NewDeviceId, IsARandomCanonicalVersion4Uuid) {
  const auto first = config::new_device_id();
  const auto second = config::new_device_id();
  EXPECT_TRUE(std::regex_match(first, kUuidV4)) << first;
  EXPECT_TRUE(std::regex_match(second, kUuidV4)) << second;
  EXPECT_NE(first, second);
}

TEST(RegisterNewDevice, AcceptedRepliesBuildAConfigWithEmptyModes) {
  TestService service;
  CoreFixture core;
  const HttpReply replies[] = {
      {200, "", R"({"plan":"pro","extra":[1,{"x":null}],"username":"alice","token":"tok-new"})"},
      {201, "", kReply},
      {302, "", kReply},
  };
  for (const auto& reply : replies) {
    service.set_http_reply(reply);
    auto result = test_support::register_new_device_now(core.app, {service.http_base(), ""});
    ASSERT_TRUE(result) << reply.status << ": " << result.error();
    const auto& config = result.value();
    EXPECT_EQ(config.token, "tok-new");
    EXPECT_EQ(config.username, "alice");
    EXPECT_EQ(config.plan, "pro");
    EXPECT_TRUE(config.tool_auth_modes.empty());
    EXPECT_TRUE(config.enabled_tools.empty());

    const auto request = service.http_requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/auth/register");
    EXPECT_EQ(request.content_type, "application/json");
    EXPECT_EQ(request.body, R"({"deviceId":")" + config.device_id + R"("})");
    EXPECT_TRUE(std::regex_match(config.device_id, kUuidV4));
  }
}

// Every way the exchange fails, worded as the HTTP client words it: the
// service's status, an answer that does not decode, nothing listening, an
// address that cannot be used, clear text to another machine.
TEST(RegisterNewDevice, FailuresReadAsTheHttpClientWordsThem) {
  TestService service;
  const test_support::RefusingPort refusing;
  CoreFixture core;
  const std::string base = service.http_base();
  const std::string url = base + "/auth/register";
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port());
  struct Case {
    std::string base;
    HttpReply reply;
    std::string error;
  } cases[] = {
      {base, {404, "", "{}"}, "HTTP status client error (404 Not Found) for url (" + url + ")"},
      {base,
       {503, "", kReply},
       "HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
      {base,
       {400, "Token Wanted", "{}"},
       "HTTP status client error (400 Token Wanted) for url (" + url + ")"},
      {base, {200, "", R"({"token":"t","username":"u"})"}, "error decoding response body"},
      {base, {200, "", R"({"token":"t","username":"u","plan":7})"}, "error decoding response body"},
      {base,
       {200, "", R"({"token":"t","token":"t2","username":"u","plan":"p"})"},
       "error decoding response body"},
      {base, {200, "", R"(["token","username","plan"])"}, "error decoding response body"},
      {base, {200, "", "not json"}, "error decoding response body"},
      {refused, {}, "error sending request for url (" + refused + "/auth/register)"},
      {"not a url", {}, "builder error"},
      {"ftp://127.0.0.1", {}, "builder error"},
      {"http://", {}, "builder error"},
      {"http://example.invalid",
       {},
       "refusing an unencrypted connection to example.invalid: the token would travel in "
       "clear text; only https:// is allowed for a service that is not on this machine"},
  };
  for (const auto& c : cases) {
    service.set_http_reply(c.reply);
    auto result = test_support::register_new_device_now(core.app, {c.base, ""});
    ASSERT_FALSE(result) << c.base << " " << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(result.error(), c.error) << c.base;
  }
}

class RegisterDeviceTest : public ::testing::Test {
 protected:
  commands::RegisterDeviceOptions options() {
    commands::RegisterDeviceOptions options;
    options.registration.base_url = service_.http_base();
    options.connection = fast_options(service_.ws_endpoint());
    return options;
  }

  TestService service_;
  CoreFixture core_{std::nullopt};
};

TEST_F(RegisterDeviceTest, StoresSavesAndConnectsWithTheNewToken) {
  service_.set_http_reply({200, "", kReply});
  auto result = test_support::register_device_now(core_.app, options());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(core_.state->config(), result.value());
  auto saved = config::load_config();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved.value(), result.value());
  ASSERT_TRUE(service_.wait_for_sessions(1));
  EXPECT_THAT(service_.handshake_targets(), ElementsAre("/ws?token=tok-new"));
}

TEST_F(RegisterDeviceTest, WhileConnectedReplacesTheConnectionAndTheModes) {
  auto old_config = test_config("tok-old");
  old_config.tool_auth_modes["shell_exec"] = config::ToolAuthMode::pre_authorized;
  core_.state->set_config(old_config);
  connection::start_connection(core_.app, fast_options(service_.ws_endpoint()));
  ASSERT_TRUE(core_.shell->wait_connected());

  service_.set_http_reply({200, "", kReply});
  auto result = test_support::register_device_now(core_.app, options());
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(result.value().device_id, old_config.device_id);
  EXPECT_TRUE(core_.state->config()->tool_auth_modes.empty());

  ASSERT_TRUE(service_.wait_for_sessions(2));
  EXPECT_THAT(service_.handshake_targets(), ElementsAre("/ws?token=tok-old", "/ws?token=tok-new"));
  const auto ending = service_.wait_for_end(0);
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->close_frame);
}

TEST_F(RegisterDeviceTest, FailedExchangeLeavesStateAndFileAlone) {
  const auto old_config = test_config("tok-old");
  core_.state->set_config(old_config);
  ASSERT_TRUE(config::save_config(old_config));
  service_.set_http_reply({503, "", kReply});

  auto result = test_support::register_device_now(core_.app, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(core_.state->config(), old_config);
  EXPECT_EQ(config::load_config().value(), old_config);
  EXPECT_FALSE(core_.state->replace_stop_sender(std::nullopt).has_value());
}

TEST_F(RegisterDeviceTest, FailedSaveKeepsTheNewConfigInMemoryAndStartsNothing) {
  std::ofstream(core_.home.path() / ".corvane") << "a file where the directory should be";

  service_.set_http_reply({200, "", kReply});
  auto result = test_support::register_device_now(core_.app, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File exists (os error 17)");
  ASSERT_TRUE(core_.state->config());
  EXPECT_EQ(core_.state->config()->token, "tok-new");
  // A connection is only ever started through the stop slot, which stays empty.
  EXPECT_FALSE(core_.state->replace_stop_sender(std::nullopt).has_value());
  EXPECT_EQ(service_.handshake_targets().size(), 0U);
}

}  // namespace
}  // namespace corvane
