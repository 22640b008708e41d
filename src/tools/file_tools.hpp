#pragma once
// read_file and write_file. The blocking parts run on the blocking pool.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>

#include "tools/tool_outcome.hpp"

namespace corvane::tools {

// "~/rest" under the home directory; everything else unchanged.
std::string expand_path(const std::string& path);

boost::asio::awaitable<ToolOutcome> read_file(boost::asio::any_io_executor blocking_pool,
                                              std::string path);
boost::asio::awaitable<ToolOutcome> write_file(boost::asio::any_io_executor blocking_pool,
                                               std::string path, std::string content);

}  // namespace corvane::tools
