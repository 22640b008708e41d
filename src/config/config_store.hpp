#pragma once
// The configuration file ~/.corvane/app-config.json.

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "core/result.hpp"

namespace corvane::config {

// Under the home directory, or under the working directory when there is none.
std::string config_path();

// No file: an empty result. A file that cannot be read or parsed: an error.
Result<std::optional<AppConfig>> load_config();

// Creates ~/.corvane (0700) when needed and writes the file (0600) in place.
Status save_config(const AppConfig& config);

}  // namespace corvane::config
