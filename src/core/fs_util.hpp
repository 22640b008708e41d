#pragma once
// Small POSIX file helpers whose failures read like the system's own words.

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::fs {

inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

// The user's home: HOME when set and not empty, else the account database.
std::optional<std::string> home_dir();

// The parent of a path, as text: "" for a bare name, nothing for "" and "/".
std::optional<std::string> parent_of(std::string_view path);

// Creates a directory and its missing ancestors with the given mode; an
// existing directory is fine, any other existing entry is "File exists".
Status create_dir_all(std::string_view path, mode_t mode);

// Reads a whole file.
Result<std::string> read_all(std::string_view path);

// Creates or truncates the file and writes all bytes in place.
Status write_all(std::string_view path, std::string_view bytes, mode_t mode);

}  // namespace corvane::fs
