#pragma once
// Small POSIX file helpers whose failures read like the system's own words.

#include <sys/types.h>
#include <cstddef>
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

// Reads a whole regular file of at most max_bytes. Anything else (a device, a
// FIFO, a socket) is refused before it is opened, and opening never waits or
// takes a controlling terminal, so no path can hang the caller.
Result<std::string> read_regular_file(std::string_view path, std::size_t max_bytes);

// Creates or truncates the file and writes all bytes in place; an existing
// device, FIFO or socket at the path is refused instead of written through.
Status write_regular_file(std::string_view path, std::string_view bytes, mode_t mode);

// Replaces the file's content all at once: the bytes go to a temporary file in
// the same directory, which is flushed to disk and renamed over the old one,
// so a crash leaves either the old content or the new. An existing file keeps
// its permissions; a new one gets `new_mode`. A symbolic link stays a link
// and its target is replaced.
Status replace_file(std::string_view path, std::string_view bytes, mode_t new_mode);

}  // namespace corvane::fs
