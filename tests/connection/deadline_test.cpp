// Time limits on a connection: opening steps that never finish, a service
// that goes silent, a response write that cannot proceed, and stops that
// arrive while any of them is pending.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/harness.hpp"
#include "fixtures/silent_listener.hpp"
#include "fixtures/test_service.hpp"
#include "support/eventually.hpp"
#include "support/text_file.hpp"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using test_support::ConnectionRun;
using test_support::CoreFixture;
using test_support::eventually;
using test_support::fast_options;
using test_support::kWait;
using test_support::SilentListener;
using test_support::StderrCapture;
using test_support::test_config;
using test_support::TestService;
using test_support::tool_call;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::lines_of;
using ::testing::Not;

// The first `count` status words, once there are that many.
std::vector<std::string> first_statuses(const CoreFixture& core, std::size_t count) {
  if (!core.shell->wait_for_status_count(count)) return core.shell->status_words();
  const auto words = core.shell->status_words();
  return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count)};
}

bool tool_was_called(const CoreFixture& core) {
  for (const auto& [name, payload] : core.shell->events()) {
    if (name == "tool-called") return true;
  }
  return false;
}

TEST(OpeningDeadline, AStepThatNeverEndsFailsByItsDeadlineAndAStopEndsItAtOnce) {
  const struct Case {
    const char* step;
    SilentListener::Queue queue;
    const char* scheme;
  } cases[] = {
      {"TCP connect", SilentListener::Queue::full, "ws"},
      {"TLS handshake", SilentListener::Queue::open, "wss"},
      {"WebSocket handshake", SilentListener::Queue::open, "ws"},
  };
  for (const auto& c : cases) {
    SilentListener listener(c.queue);
    const std::string endpoint =
        std::string(c.scheme) + "://127.0.0.1:" + std::to_string(listener.port());
    {
      StderrCapture stderr_capture;
      CoreFixture core(test_config());
      auto options = fast_options(endpoint);
      options.step_timeout = milliseconds(200);
      ConnectionRun run(core.app, test_config(), options);
      EXPECT_THAT(first_statuses(core, 4),
                  ElementsAre("connecting", "disconnected", "connecting", "disconnected"))
          << c.step;
      run.stop();
      ASSERT_TRUE(run.wait_ended()) << c.step;
      const auto lines = lines_of(stderr_capture.text());
      EXPECT_FALSE(lines.empty()) << c.step;
      EXPECT_THAT(lines, Each(std::string("[ws] connection failed: ") + c.step +
                              " timed out after 200 ms"));
    }
    {
      CoreFixture core(test_config());
      auto options = fast_options(endpoint);
      options.step_timeout = std::chrono::hours(1);
      const unsigned queued_before = listener.queued();
      ConnectionRun run(core.app, test_config(), options);
      ASSERT_TRUE(core.shell->wait_for_status_count(1)) << c.step;
      if (c.queue == SilentListener::Queue::open) {
        // Connected: the handshake is under way.
        ASSERT_TRUE(eventually([&] { return listener.queued() > queued_before; }, kWait));
      }
      run.stop();
      EXPECT_TRUE(run.wait_ended()) << c.step;  // long before the hour is up
      EXPECT_THAT(core.shell->status_words(), ElementsAre("connecting", "disconnected")) << c.step;
    }
  }
}

TEST(KeepAlive, AServiceThatStopsAnsweringPingsIsLeftAndReconnected) {
  const std::string kept_alive_too_long =
      "[ws] connection failed: keep-alive timed out: nothing heard from the service for 600 ms";
  StderrCapture stderr_capture;
  TestService service;
  service.deaf_sessions(true);
  CoreFixture core(test_config());
  auto options = fast_options(service.ws_endpoint());
  options.idle_timeout = milliseconds(600);
  ConnectionRun run(core.app, test_config(), options);
  ASSERT_TRUE(service.wait_for_sessions(1));
  service.deaf_sessions(false);

  // Left for the keep-alive's reason, and served on the next session. A
  // machine slow enough to miss a ping of the answering session as well may
  // add more such lines, never another kind.
  ASSERT_TRUE(service.wait_for_sessions(2));
  EXPECT_THAT(first_statuses(core, 5),
              ElementsAre("connecting", "connected", "disconnected", "connecting", "connected"));
  EXPECT_THAT(service.request(1, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
              HasSubstr(R"("id":1,"result")"));
  const auto lines = lines_of(stderr_capture.text());
  EXPECT_THAT(lines, Not(IsEmpty()));
  EXPECT_THAT(lines, Each(kept_alive_too_long));
}

// A service that stops reading while a large answer is being written to it.
class StuckWrite : public ::testing::Test {
 protected:
  void start(connection::ConnectionOptions options) {
    const std::string path = (core_.home.path() / "large.txt").string();
    std::ofstream(path) << std::string(16 << 20, 'a');  // beyond what the socket buffers hold
    service_.deaf_sessions(true);
    run_ = std::make_unique<ConnectionRun>(core_.app, test_config(), std::move(options));
    ASSERT_TRUE(service_.wait_for_sessions(1));
    service_.deaf_sessions(false);
    service_.send_text(0, tool_call(1, "read_file", {{"path", path}}));
    // The answer is written right after the call is reported.
    ASSERT_TRUE(eventually([&] { return tool_was_called(core_); }, kWait));
  }

  TestService service_;
  CoreFixture core_{test_config()};
  std::unique_ptr<ConnectionRun> run_;
};

TEST_F(StuckWrite, FailsByTheWriteDeadlineAndReconnects) {
  StderrCapture stderr_capture;
  auto options = fast_options(service_.ws_endpoint());
  options.write_timeout = milliseconds(300);
  start(options);
  ASSERT_TRUE(service_.wait_for_sessions(2));
  EXPECT_THAT(first_statuses(core_, 5),
              ElementsAre("connecting", "connected", "disconnected", "connecting", "connected"));
  EXPECT_THAT(lines_of(stderr_capture.text()),
              ElementsAre("[ws] connection failed: writing a response timed out after 300 ms"));
}

TEST_F(StuckWrite, AStopEndsTheTaskWithinTheCloseDeadline) {
  auto options = fast_options(service_.ws_endpoint());
  options.write_timeout = std::chrono::hours(1);
  options.close_timeout = milliseconds(300);
  start(options);
  run_->stop();
  EXPECT_TRUE(run_->wait_ended());
  EXPECT_THAT(core_.shell->status_words(), ElementsAre("connecting", "connected", "disconnected"));
  EXPECT_EQ(service_.session_count(), 1u);
}

}  // namespace
}  // namespace corvane
