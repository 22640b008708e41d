#pragma once
// Calls the page's commands the way the desktop shell does: a name, a JSON
// value of arguments and a callback. Every call is checked to be answered
// exactly once.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_dispatcher.hpp"
#include "commands/url_opener.hpp"
#include "config/app_config.hpp"
#include "fixtures/harness.hpp"
#include "support/eventually.hpp"

namespace corvane::test_support {

// Records every address it is given; succeeds unless told to fail.
class RecordingOpener final : public commands::UrlOpener {
 public:
  Status open_url(const std::string& url) override;
  void fail_with(std::string text);
  std::vector<std::string> urls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::optional<std::string> failure_;
};

// What came back from one call.
struct Answer {
  bool answered = false;  // false: nothing within the wait
  bool ok = false;
  nlohmann::json value;  // when ok
  std::string failure;   // when not ok
  // Already answered when dispatch_command returned, and on that thread.
  bool answered_at_return = false;
  bool on_caller_thread = false;
};

// For failure messages: the value or the failure text.
void PrintTo(const Answer& answer, std::ostream* out);

// A call sent and not yet waited for.
class PendingCall {
 public:
  explicit PendingCall(std::string name) : name_(std::move(name)) {}
  void record(commands::CommandResult result);
  // Called on the caller's thread once dispatch_command has returned.
  void returned();
  // Waits for the first answer; every answer after it fails the test.
  Answer wait(std::chrono::milliseconds timeout = testing::kWait);
  int answers() const;
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int answers_ = 0;
  std::optional<commands::CommandResult> first_;
  std::thread::id answer_thread_;
  std::thread::id caller_;
  bool answered_at_return_ = false;
};

class CommandDriver {
 public:
  explicit CommandDriver(commands::CommandContext context);
  // Waits for every call sent, and checks that each one was answered once.
  ~CommandDriver();
  CommandDriver(const CommandDriver&) = delete;
  CommandDriver& operator=(const CommandDriver&) = delete;

  std::shared_ptr<PendingCall> send(const std::string& name,
                                    const nlohmann::json& arguments = nlohmann::json::object());
  Answer call(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object());

  commands::CommandContext& context() { return context_; }

 private:
  commands::CommandContext context_;
  std::vector<std::shared_ptr<PendingCall>> calls_;
};

// A core with a temporary HOME, a recording opener and a driver for its
// commands. Members are destroyed bottom up: the driver waits for its calls
// while the runtime still runs.
struct CommandFixture {
  explicit CommandFixture(std::optional<config::AppConfig> initial = std::nullopt,
                          commands::RegisterDeviceOptions registration = {});

  // Where the configuration file belongs under the temporary HOME.
  std::filesystem::path config_dir() const { return core.home.path() / ".corvane"; }
  std::filesystem::path config_file() const { return config_dir() / "app-config.json"; }

  CoreFixture core;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  CommandDriver driver;
};

}  // namespace corvane::test_support
