// Starting connection tasks: the hand-over through the stop slot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "connection/connection_start.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"

namespace corvane {
namespace {

using test_support::CoreFixture;
using test_support::fast_options;
using test_support::test_config;
using test_support::TestService;
using ::testing::ElementsAre;

TEST(StartConnection, ReplacesTheRunningTaskWhichClosesItsConnection) {
  TestService service;
  CoreFixture core(test_config("first"));
  connection::start_connection(core.app, fast_options(service.ws_endpoint()));
  ASSERT_TRUE(core.shell->wait_connected());

  core.state->set_config(test_config("second"));
  connection::start_connection(core.app, fast_options(service.ws_endpoint()));
  ASSERT_TRUE(service.wait_for_sessions(2));
  EXPECT_THAT(service.handshake_targets(), ElementsAre("/ws?token=first", "/ws?token=second"));
  const auto ending = service.wait_for_end(0);
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->close_frame);
  EXPECT_THAT(service.request(1, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
              ::testing::HasSubstr(R"("id":1,"result")"));
}

TEST(StartConnection, WithoutAConfigurationStartsNothingButTakesTheStopSlot) {
  TestService service;
  CoreFixture core(std::nullopt);
  connection::start_connection(core.app, fast_options(service.ws_endpoint()));
  EXPECT_TRUE(core.state->replace_stop_sender(std::nullopt).has_value());
  EXPECT_TRUE(core.shell->statuses().empty());

  // A task, had one started, would have shown "connecting" and connected
  // first; the one started with a configuration is the only one there is.
  core.state->set_config(test_config("later"));
  connection::start_connection(core.app, fast_options(service.ws_endpoint()));
  ASSERT_TRUE(core.shell->wait_connected());
  EXPECT_THAT(service.handshake_targets(), ElementsAre("/ws?token=later"));
  EXPECT_THAT(core.shell->status_words(), ElementsAre("connecting", "connected"));
}

TEST(AutomaticConnection, WaitsThenClosesTheOldChannelAndConnectsWithItsOwnCopy) {
  TestService service;
  CoreFixture core(test_config("running"));
  connection::start_connection(core.app, fast_options(service.ws_endpoint()));
  ASSERT_TRUE(core.shell->wait_connected());

  const auto started = std::chrono::steady_clock::now();
  connection::start_automatic_connection(core.app, test_config("copy"),
                                         std::chrono::milliseconds(100),
                                         fast_options(service.ws_endpoint()));
  // The slot changes later; the task keeps the copy it was given.
  core.state->set_config(test_config("changed"));
  ASSERT_TRUE(service.wait_for_sessions(2));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_THAT(service.handshake_targets(), ElementsAre("/ws?token=running", "/ws?token=copy"));
  const auto ending = service.wait_for_end(0);
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->close_frame);
}

}  // namespace
}  // namespace corvane
