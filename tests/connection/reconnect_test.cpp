// Failures, reconnection with the growing pause, and stopping the task.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "support/eventually.hpp"
#include "support/text_file.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using test_support::ConnectionRun;
using test_support::CoreFixture;
using test_support::fast_options;
using test_support::kWait;
using test_support::StderrCapture;
using test_support::test_config;
using test_support::TestService;
using test_support::tool_call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::lines_of;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kConnecting = "Corvane \u2014 Connecting\u2026";
constexpr const char* kConnected = "Corvane \u2014 Connected";
constexpr const char* kDisconnected = "Corvane \u2014 Disconnected";

std::string endpoint_of(const test_support::RefusingPort& refusing) {
  return "ws://127.0.0.1:" + std::to_string(refusing.port());
}

milliseconds between(std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from);
}

// The pauses a connection task takes between attempts, in order.
class PauseLog {
 public:
  void watch(connection::ConnectionOptions& options) {
    options.on_pause = [pauses = pauses_](milliseconds pause) {
      std::lock_guard lock(pauses->mutex);
      pauses->taken.push_back(pause);
    };
  }
  std::vector<milliseconds> pauses() const {
    std::lock_guard lock(pauses_->mutex);
    return pauses_->taken;
  }

 private:
  struct Pauses {
    std::mutex mutex;
    std::vector<milliseconds> taken;
  };
  std::shared_ptr<Pauses> pauses_ = std::make_shared<Pauses>();
};

// Ends the task either way the stop slot can: a signal, or the sender dropped.
enum class StopBy { signal, dropped_sender };

void stop(ConnectionRun& run, StopBy how) {
  if (how == StopBy::signal) {
    run.stop();
  } else {
    run.drop_sender();
  }
}

class StopTest : public ::testing::TestWithParam<StopBy> {};
INSTANTIATE_TEST_SUITE_P(BothWays, StopTest,
                         ::testing::Values(StopBy::signal, StopBy::dropped_sender));

TEST(Reconnect, UnreachableServiceAlternatesStatusesWithDoublingCappedPauses) {
  StderrCapture stderr_capture;
  CoreFixture core(test_config());
  const test_support::RefusingPort refusing;
  auto options = fast_options(endpoint_of(refusing));
  options.first_backoff = milliseconds(40);
  options.backoff_cap = milliseconds(160);
  PauseLog log;
  log.watch(options);
  ConnectionRun run(core.app, test_config(), options);
  ASSERT_TRUE(core.shell->wait_for_status_count(12));
  run.stop();
  ASSERT_TRUE(run.wait_ended());

  const auto statuses = core.shell->statuses();
  const auto tooltips = core.shell->tooltips();
  ASSERT_EQ(statuses.size(), tooltips.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].word, i % 2 == 0 ? "connecting" : "disconnected") << i;
    EXPECT_EQ(tooltips[i], i % 2 == 0 ? kConnecting : kDisconnected) << i;
  }
  // Pauses of 40, 80, 160, 160, 160 ms between attempts, and really taken.
  const std::vector<milliseconds> pauses = {milliseconds(40), milliseconds(80), milliseconds(160),
                                            milliseconds(160), milliseconds(160)};
  const auto taken = log.pauses();
  ASSERT_GE(taken.size(), pauses.size());
  EXPECT_EQ(std::vector<milliseconds>(taken.begin(), taken.begin() + 5), pauses);
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_GE(between(statuses[2 * i + 1].when, statuses[2 * i + 2].when), pauses[i]) << i;
  }
  const auto lines = lines_of(stderr_capture.text());
  EXPECT_GE(lines.size(), statuses.size() / 2);
  for (const auto& line : lines) EXPECT_THAT(line, StartsWith("[ws] connection failed: "));
}

TEST(Reconnect, RefusedHandshakeIsLoggedWithoutTheTokenAndRetried) {
  StderrCapture stderr_capture;
  TestService service;
  service.refuse_handshakes(401);
  CoreFixture core(test_config());
  ConnectionRun run(core.app, test_config("s3cret+token"), fast_options(service.ws_endpoint()));
  ASSERT_TRUE(service.wait_for_handshakes(3));

  service.refuse_handshakes(0);
  ASSERT_TRUE(service.wait_for_sessions(1));
  ASSERT_TRUE(test_support::eventually(
      [&] {
        const auto words = core.shell->status_words();
        return !words.empty() && words.back() == "connected";
      },
      kWait));

  const auto words = core.shell->status_words();
  EXPECT_THAT(std::vector<std::string>(words.begin(), words.begin() + 4),
              ElementsAre("connecting", "disconnected", "connecting", "disconnected"));
  EXPECT_EQ(core.shell->tooltips().back(), kConnected);
  const auto log = stderr_capture.text();
  const auto lines = lines_of(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith("[ws] connection failed: "));
  EXPECT_THAT(lines[0], HasSubstr("401"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

// Plain ws:// to another host would carry the token in clear: refused before
// anything is resolved or sent, and retried like any failure.
TEST(Reconnect, ClearTextToAnotherHostIsRefusedBeforeConnecting) {
  StderrCapture stderr_capture;
  CoreFixture core(test_config());
  ConnectionRun run(core.app, test_config("s3cret"), fast_options("ws://example.invalid:8787"));
  ASSERT_TRUE(
      test_support::eventually([&] { return core.shell->status_words().size() >= 4; }, kWait));
  const auto words = core.shell->status_words();
  EXPECT_THAT(std::vector<std::string>(words.begin(), words.begin() + 4),
              ElementsAre("connecting", "disconnected", "connecting", "disconnected"));
  const auto lines = lines_of(stderr_capture.text());
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[ws] connection failed: refusing an unencrypted connection to example.invalid: the "
            "token would travel in clear text; only wss:// is allowed for a service that is not "
            "on this machine");
}

TEST(Reconnect, LostConnectionIsFollowedByAFreshSessionAndTheFirstPause) {
  TestService service;
  CoreFixture core(test_config());
  auto options = fast_options(service.ws_endpoint());
  options.first_backoff = milliseconds(10);
  options.backoff_cap = milliseconds(10000);
  PauseLog log;
  log.watch(options);
  // Refusals first, so that without a reset the next pause would be longer.
  service.refuse_handshakes(401);
  ConnectionRun run(core.app, test_config(), options);
  ASSERT_TRUE(service.wait_for_handshakes(6));
  service.refuse_handshakes(0);
  ASSERT_TRUE(service.wait_for_sessions(1));

  const std::string echo = tool_call(2, "shell_exec", {{"command", "echo hi"}});
  EXPECT_THAT(service.request(0, tool_call(1, "enable_tool", {{"tool", "shell_exec"}})),
              HasSubstr(R"("isError":false)"));
  EXPECT_THAT(service.request(0, echo), HasSubstr(R"("isError":false)"));

  const auto before_loss = core.shell->statuses().size();
  service.close(0);
  ASSERT_TRUE(service.wait_for_sessions(2));
  EXPECT_EQ(service.request(1, echo),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"Error: 'shell_exec' is not )"
            R"(enabled for this session. Ask the AI to call enable_tool first.","type":"text"}],)"
            R"("isError":true}})");

  const auto statuses = core.shell->statuses();
  ASSERT_GE(statuses.size(), before_loss + 3);
  EXPECT_EQ(statuses[before_loss].word, "disconnected");
  EXPECT_EQ(statuses[before_loss + 1].word, "connecting");
  EXPECT_EQ(statuses[before_loss + 2].word, "connected");
  // The refusals doubled the pause each time; the lost connection starts over.
  const auto taken = log.pauses();
  ASSERT_GE(taken.size(), 7U);
  EXPECT_EQ(std::vector<milliseconds>(taken.begin(), taken.begin() + 6),
            (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(40),
                                       milliseconds(80), milliseconds(160), milliseconds(320)}));
  EXPECT_EQ(taken.back(), milliseconds(10));
}

TEST(Reconnect, DroppedSocketIsReconnected) {
  TestService service;
  CoreFixture core(test_config());
  ConnectionRun run(core.app, test_config(), fast_options(service.ws_endpoint()));
  ASSERT_TRUE(service.wait_for_sessions(1));
  service.drop(0);
  ASSERT_TRUE(service.wait_for_sessions(2));
  EXPECT_THAT(service.request(1, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
              HasSubstr(R"("protocolVersion":"2024-11-05")"));
}

TEST_P(StopTest, WhileConnectedSendsACloseFrameWithoutStatusAndReportsDisconnected) {
  TestService service;
  CoreFixture core(test_config());
  ConnectionRun run(core.app, test_config(), fast_options(service.ws_endpoint()));
  ASSERT_TRUE(service.wait_for_sessions(1));
  ASSERT_TRUE(core.shell->wait_for_status_count(2));

  stop(run, GetParam());
  const auto ending = service.wait_for_end(0);
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->close_frame);
  EXPECT_EQ(ending->close_code, 0);
  ASSERT_TRUE(run.wait_ended());
  EXPECT_THAT(core.shell->status_words(), ElementsAre("connecting", "connected", "disconnected"));
  EXPECT_THAT(core.shell->tooltips(), ElementsAre(kConnecting, kConnected, kDisconnected));
  EXPECT_EQ(service.session_count(), 1u);
}

TEST_P(StopTest, WhilePausingEndsAtOnceWithoutAStatus) {
  CoreFixture core(test_config());
  const test_support::RefusingPort refusing;
  auto options = fast_options(endpoint_of(refusing));
  options.first_backoff = std::chrono::hours(1);
  ConnectionRun run(core.app, test_config(), options);
  ASSERT_TRUE(core.shell->wait_for_status_count(2));

  stop(run, GetParam());
  EXPECT_TRUE(run.wait_ended());  // well before the hour is up
  EXPECT_THAT(core.shell->status_words(), ElementsAre("connecting", "disconnected"));
}

}  // namespace
}  // namespace corvane
