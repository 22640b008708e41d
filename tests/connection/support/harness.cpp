#include "support/harness.hpp"

#include <boost/asio/co_spawn.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "platform/platform.hpp"
#include "support/eventually.hpp"

namespace corvane::test_support {

void RecordingShell::emit(const std::string& event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, payload);
  if (event == "connection-status" && payload.is_string()) {
    statuses_.push_back(Status{payload.get<std::string>(), std::chrono::steady_clock::now()});
  }
}

void RecordingShell::set_tray_tooltip(const std::string& text) {
  std::lock_guard lock(mutex_);
  tooltips_.push_back(text);
}

std::vector<std::pair<std::string, nlohmann::json>> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingShell::Status> RecordingShell::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::vector<std::string> RecordingShell::status_words() const {
  std::vector<std::string> words;
  for (const auto& status : statuses()) words.push_back(status.word);
  return words;
}

std::vector<std::string> RecordingShell::tooltips() const {
  std::lock_guard lock(mutex_);
  return tooltips_;
}

bool RecordingShell::wait_for_status_count(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  return eventually([&] { return statuses().size() >= count; }, timeout);
}

ScopedHome::ScopedHome() {
  if (const char* home = std::getenv("HOME")) previous_ = home;
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::setenv("HOME", path_.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (previous_) {
    ::setenv("HOME", previous_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

StderrCapture::StderrCapture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-stderr-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = pattern;
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ConnectionRun::ConnectionRun(const AppHandle& app, config::AppConfig config,
                             connection::ConnectionOptions options) {
  auto [sender, receiver] = make_stop_channel(app.executor());
  sender_.emplace(std::move(sender));
  boost::asio::co_spawn(
      app.executor(),
      connection::run_connection(app, std::move(config), std::move(receiver), std::move(options)),
      [ended = ended_](std::exception_ptr) { *ended = true; });
}

bool ConnectionRun::wait_ended(std::chrono::milliseconds timeout) const {
  return eventually([&] { return ended(); }, timeout);
}

unsigned short unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  sockaddr* generic = static_cast<sockaddr*>(static_cast<void*>(&address));
  if (fd < 0 || ::bind(fd, generic, sizeof(address)) != 0 ||
      ::getsockname(fd, generic, &length) != 0) {
    throw std::runtime_error("no loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string tool_call(int id, const std::string& tool, const nlohmann::json& arguments) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

config::AppConfig test_config(std::string token) {
  config::AppConfig config;
  config.device_id = "0b7e6c1e-8f3a-4c2d-9a51-3d2f1e0c4b6a";
  config.username = "tester";
  config.token = std::move(token);
  config.plan = "free";
  return config;
}

connection::ConnectionOptions fast_options(std::string endpoint) {
  connection::ConnectionOptions options;
  options.endpoint = std::move(endpoint);
  options.first_backoff = std::chrono::milliseconds(20);
  options.backoff_cap = std::chrono::milliseconds(80);
  options.close_timeout = std::chrono::milliseconds(2000);
  return options;
}

namespace {

// Results have no empty state, so they travel through a promise rather than
// co_spawn's own completion value.
Result<config::AppConfig> wait_for(const AppHandle& app,
                                   boost::asio::awaitable<Result<config::AppConfig>> work) {
  auto promise = std::make_shared<std::promise<Result<config::AppConfig>>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(
      app.executor(),
      [work = std::move(work), promise]() mutable -> boost::asio::awaitable<void> {
        promise->set_value(co_await std::move(work));
      },
      [promise](std::exception_ptr error) {
        if (error) promise->set_exception(error);
      });
  return future.get();
}

}  // namespace

Result<config::AppConfig> register_new_device_now(const AppHandle& app,
                                                  config::RegistrationOptions options) {
  return wait_for(app, config::register_new_device(std::move(options)));
}

Result<config::AppConfig> register_device_now(const AppHandle& app, RegisterDeviceOptions options) {
  return wait_for(app, register_device(app, std::move(options)));
}

CoreFixture::CoreFixture(std::optional<config::AppConfig> initial)
    : state(std::make_shared<AppState>(std::move(initial))),
      app(state, shell, platform::unavailable_platform(), runtime.executor(),
          runtime.blocking_executor()) {}

CoreFixture::~CoreFixture() {
  state->replace_stop_sender(std::nullopt);
}

}  // namespace corvane::test_support
