#include "support/test_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "connection/jsonrpc.hpp"
#include "connection/request_handler.hpp"

namespace corvane::testing {

TestApp::TestApp(std::optional<config::AppConfig> config, platform::Platform platform)
    : runtime_(std::make_unique<Runtime>()),
      state_(std::make_shared<AppState>(std::move(config))),
      shell_(std::make_shared<RecordingShell>()),
      app_(state_, shell_, std::move(platform), runtime_->executor(),
           runtime_->blocking_executor()) {}

std::optional<std::string> TestApp::request(const std::string& text) {
  auto parsed = connection::read_request(text);
  if (!parsed) return std::nullopt;
  // Like the connection: the configuration is copied for every request.
  config::AppConfig config = state_->config().value_or(config::AppConfig{});
  auto future = boost::asio::co_spawn(
      app_.executor(),
      [this, config, request = *parsed]() -> boost::asio::awaitable<std::string> {
        auto response = co_await connection::handle_request(app_, config, session_, request);
        co_return response.str();
      },
      boost::asio::use_future);
  return future.get();
}

std::string TestApp::request(const nlohmann::json& message) {
  return request(message.dump()).value_or("<unreadable>");
}

nlohmann::json TestApp::call_tool(const std::string& name, const nlohmann::json& arguments) {
  nlohmann::json message = {{"jsonrpc", "2.0"},
                            {"id", next_id_++},
                            {"method", "tools/call"},
                            {"params", {{"name", name}, {"arguments", arguments}}}};
  return nlohmann::json::parse(request(message)).at("result");
}

TestApp::ToolText TestApp::call(const std::string& name, const nlohmann::json& arguments) {
  auto result = call_tool(name, arguments);
  return {result.at("isError").get<bool>(),
          result.at("content").at(0).at("text").get<std::string>()};
}

void TestApp::set_mode(const std::string& name, config::ToolAuthMode mode) {
  state_->with_config([&](std::optional<config::AppConfig>& c) {
    if (c) c->tool_auth_modes[name] = mode;
  });
}

}  // namespace corvane::testing
