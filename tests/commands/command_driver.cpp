#include "command_driver.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace corvane::test_support {

Status RecordingOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(url);
  if (failure_) return Error{*failure_};
  return success();
}

void RecordingOpener::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<std::string> RecordingOpener::urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

void PrintTo(const Answer& answer, std::ostream* out) {
  if (!answer.answered) {
    *out << "(no answer)";
  } else if (answer.ok) {
    *out << "value " << answer.value.dump();
  } else {
    *out << "failure \"" << answer.failure << '"';
  }
}

void PendingCall::record(commands::CommandResult result) {
  std::lock_guard lock(mutex_);
  if (++answers_ == 1) {
    first_.emplace(std::move(result));
    answer_thread_ = std::this_thread::get_id();
  }
  changed_.notify_all();
}

void PendingCall::returned() {
  std::lock_guard lock(mutex_);
  caller_ = std::this_thread::get_id();
  answered_at_return_ = answers_ > 0;
}

int PendingCall::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

Answer PendingCall::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  Answer answer;
  answer.answered = changed_.wait_for(lock, timeout, [&] { return answers_ > 0; });
  EXPECT_TRUE(answer.answered) << "no answer to " << name_;
  if (!answer.answered) return answer;
  EXPECT_EQ(answers_, 1) << name_ << " answered more than once";
  answer.ok = first_->ok();
  if (answer.ok) {
    answer.value = first_->value();
  } else {
    answer.failure = first_->error();
  }
  answer.answered_at_return = answered_at_return_;
  answer.on_caller_thread = answer_thread_ == caller_;
  return answer;
}

CommandDriver::CommandDriver(commands::CommandContext context) : context_(std::move(context)) {}

CommandDriver::~CommandDriver() {
  for (const auto& call : calls_) call->wait();
}

std::shared_ptr<PendingCall> CommandDriver::send(const std::string& name,
                                                 const nlohmann::json& arguments) {
  auto call = std::make_shared<PendingCall>(name);
  calls_.push_back(call);
  commands::dispatch_command(context_, name, arguments, [call](commands::CommandResult result) {
    call->record(std::move(result));
  });
  call->returned();
  return call;
}

Answer CommandDriver::call(const std::string& name, const nlohmann::json& arguments) {
  return send(name, arguments)->wait();
}

CommandFixture::CommandFixture(std::optional<config::AppConfig> initial,
                               commands::RegisterDeviceOptions registration)
    : core(std::move(initial)),
      driver(commands::CommandContext{core.app, opener, std::move(registration)}) {}

}  // namespace corvane::test_support
