// Faults inside the agent and oversized messages: an exception in a tool is
// that call's failure; any other fault or a read error ends the connection,
// which is then opened again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection/session.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_service.hpp"
#include "platform/display_source.hpp"
#include "support/eventually.hpp"
#include "support/text_file.hpp"

namespace corvane {
namespace {

using test_support::ConnectionRun;
using test_support::CoreFixture;
using test_support::eventually;
using test_support::fast_options;
using test_support::kWait;
using test_support::StderrCapture;
using test_support::test_config;
using test_support::TestService;
using test_support::tool_call;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::lines_of;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr const char* kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";

bool reconnected(const CoreFixture& core) {
  const auto words = core.shell->status_words();
  return words.size() >= 5 && words.back() == "connected";
}

class ThrowingDisplays final : public platform::DisplaySource {
 public:
  std::variant<std::vector<platform::DisplayInfo>, std::int32_t> list_displays() override {
    throw std::bad_alloc();
  }
  std::optional<platform::CapturedImage> capture(const platform::DisplayInfo&) override {
    throw std::bad_alloc();
  }
};

TEST(Faults, AnExceptionFromAToolIsThatCallsFailure) {
  StderrCapture stderr_capture;
  TestService service;
  auto platform = platform::unavailable_platform();
  platform.displays = std::make_shared<ThrowingDisplays>();
  CoreFixture core(test_config(), platform);
  ConnectionRun run(core.app, test_config(), fast_options(service.ws_endpoint()));
  ASSERT_TRUE(service.wait_for_sessions(1));

  for (const char* tool : {"screenshot", "get_screen_info"}) {
    EXPECT_EQ(service.request(0, tool_call(1, tool, nlohmann::json::object())),
              R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Error: internal error: )"
              R"(std::bad_alloc","type":"text"}],"isError":true}})")
        << tool;
  }
  EXPECT_THAT(service.request(0, kInitialize), HasSubstr(R"("id":1,"result")"));
  EXPECT_EQ(service.session_count(), 1u);
  EXPECT_EQ(stderr_capture.text(), "");
}

TEST(Faults, AnExceptionElsewhereInTheTaskIsLoggedAndTheConnectionOpenedAgain) {
  StderrCapture stderr_capture;
  TestService service;
  CoreFixture core(test_config());
  auto options = fast_options(service.ws_endpoint());
  options.on_connected =
      [opened = std::make_shared<std::atomic<int>>(0)](const connection::SessionState&) {
        if ((*opened)++ == 0) throw std::runtime_error("injected fault");
      };
  ConnectionRun run(core.app, test_config(), options);
  ASSERT_TRUE(service.wait_for_sessions(2));
  ASSERT_TRUE(eventually([&] { return reconnected(core); }, kWait));
  EXPECT_THAT(core.shell->status_words(),
              ElementsAre("connecting", "connected", "disconnected", "connecting", "connected"));
  EXPECT_THAT(service.request(1, kInitialize), HasSubstr(R"("id":1,"result")"));
  EXPECT_THAT(lines_of(stderr_capture.text()), ElementsAre("[ws] error: injected fault"));
}

TEST(Faults, AMessageOverTheLimitIsAReadErrorAndTheConnectionOpenedAgain) {
  StderrCapture stderr_capture;
  TestService service;
  CoreFixture core(test_config());
  ConnectionRun run(core.app, test_config(), fast_options(service.ws_endpoint()));
  ASSERT_TRUE(service.wait_for_sessions(1));

  service.send_text(0, std::string((std::size_t{64} << 20) + 1, ' '));
  ASSERT_TRUE(service.wait_for_sessions(2));
  EXPECT_THAT(service.request(1, kInitialize), HasSubstr(R"("id":1,"result")"));
  const auto lines = lines_of(stderr_capture.text());
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], StartsWith("[ws] error: "));
  EXPECT_THAT(lines[0], HasSubstr("limit"));
}

}  // namespace
}  // namespace corvane
