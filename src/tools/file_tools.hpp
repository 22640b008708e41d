#pragma once
// read_file and write_file. The blocking parts run on the blocking pool.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>

#include "tools/tool_outcome.hpp"

namespace corvane::tools {

// The largest file read_file returns, and the most its text may take in the
// answer once escaped; both keep the answer well under the relay's 64 MiB
// message limit. Only regular files are read or written.
inline constexpr std::size_t kMaxReadBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxReadAnswerBytes = std::size_t{48} << 20;

// "~/rest" under the home directory; everything else unchanged.
std::string expand_path(const std::string& path);

boost::asio::awaitable<ToolOutcome> read_file(boost::asio::any_io_executor blocking_pool,
                                              std::string path);
boost::asio::awaitable<ToolOutcome> write_file(boost::asio::any_io_executor blocking_pool,
                                               std::string path, std::string content);

}  // namespace corvane::tools
