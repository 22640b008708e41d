#include "commands/register_device.hpp"

#include <utility>

#include "config/config_store.hpp"
#include "connection/connection_start.hpp"

namespace corvane::commands {

Result<config::AppConfig> complete_registration(const AppHandle& app, config::AppConfig config,
                                                connection::ConnectionOptions options) {
  app.state().set_config(config);  // the previous record goes, tool modes and all
  if (auto saved = config::save_config(config); !saved) return Error{saved.error()};
  connection::start_connection(app, std::move(options));
  return config;
}

boost::asio::awaitable<Result<config::AppConfig>> register_device(AppHandle app,
                                                                  RegisterDeviceOptions options) {
  // Named first: g++ 12 destroys the temporaries of a co_await expression twice.
  auto exchange = config::register_new_device(std::move(options.registration));
  auto registered = co_await std::move(exchange);
  if (!registered) co_return Error{registered.error()};
  co_return complete_registration(app, std::move(registered).value(),
                                  std::move(options.connection));
}

}  // namespace corvane::commands
