#pragma once
// The registration command's work: the exchange with the service, then the new
// configuration stored, saved and connected.

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "config/registration.hpp"
#include "connection/connection_loop.hpp"
#include "core/result.hpp"
#include "state/app_handle.hpp"

namespace corvane::commands {

struct RegisterDeviceOptions {
  config::RegistrationOptions registration;
  connection::ConnectionOptions connection;
};

// Puts the new configuration into the slot, saves it and starts a connection
// task in place of the running one. When the save fails the slot keeps the new
// configuration, the save's text is returned and nothing is started.
Result<config::AppConfig> complete_registration(const AppHandle& app, config::AppConfig config,
                                                connection::ConnectionOptions options = {});

// register_new_device followed by complete_registration.
boost::asio::awaitable<Result<config::AppConfig>> register_device(
    AppHandle app, RegisterDeviceOptions options = {});

}  // namespace corvane::commands
