#pragma once
// The running application as the core sees it: the shared state, the shell's
// events and tray, the platform back-ends and the runtime's executors. Cheap
// to copy and safe to hand between threads.

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

#include "state/app_state.hpp"
#include "state/desktop_shell.hpp"
#include "platform/platform.hpp"

namespace corvane {

class AppHandle {
 public:
  AppHandle(std::shared_ptr<AppState> state, std::shared_ptr<DesktopShell> shell,
            platform::Platform platform, boost::asio::any_io_executor executor,
            boost::asio::any_io_executor blocking_executor)
      : context_(std::make_shared<Context>(Context{std::move(state), std::move(shell),
                                                   std::move(platform), std::move(executor),
                                                   std::move(blocking_executor)})) {}

  AppState& state() const { return *context_->state; }
  platform::Platform& platform() const { return context_->platform; }
  const boost::asio::any_io_executor& executor() const { return context_->executor; }
  const boost::asio::any_io_executor& blocking_executor() const {
    return context_->blocking_executor;
  }

  // Side paths: a failure to deliver is ignored.
  void emit(const std::string& event, const nlohmann::json& payload) const noexcept;
  void set_tray_tooltip(const std::string& text) const noexcept;

 private:
  struct Context {
    std::shared_ptr<AppState> state;
    std::shared_ptr<DesktopShell> shell;
    platform::Platform platform;
    boost::asio::any_io_executor executor;
    boost::asio::any_io_executor blocking_executor;
  };
  std::shared_ptr<Context> context_;
};

}  // namespace corvane
