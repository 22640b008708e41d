#pragma once
// Registering this computer with the service: one POST that trades a new
// device identifier for the account name, the credential and the plan.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "config/app_config.hpp"
#include "core/result.hpp"

namespace corvane::config {

struct RegistrationOptions {
  // The service's base URL; empty means the one this build names.
  std::string base_url;
  // A CA certificate (PEM) trusted besides the system store; empty in production.
  std::string extra_trust_anchor_pem;
};

// A random version-4 UUID in canonical lower-case form (36 characters).
std::string new_device_id();

// One registration exchange; touches no shared state and writes no file. The
// new configuration has empty tool modes. Failure texts name the request URL
// but never a credential.
boost::asio::awaitable<Result<AppConfig>> register_new_device(RegistrationOptions options = {});

}  // namespace corvane::config
