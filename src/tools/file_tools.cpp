#include "tools/file_tools.hpp"

#include "core/blocking.hpp"
#include "core/fs_util.hpp"
#include "core/json_escape.hpp"
#include "core/utf8.hpp"

namespace corvane::tools {
namespace {

constexpr const char* kBackgroundFailed = "background task failed";

// The outcome of one blocking file job: nothing, or the error's description.
using JobError = std::optional<std::string>;

}  // namespace

std::string expand_path(const std::string& path) {
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    if (auto home = fs::home_dir()) {
      std::string rest = path.substr(2);
      if (!rest.empty() && rest.front() == '/') return rest;  // "~//x" names "/x"
      if (home->empty() || home->back() != '/') *home += '/';
      return *home + rest;
    }
  }
  return path;
}

boost::asio::awaitable<ToolOutcome> read_file(boost::asio::any_io_executor blocking_pool,
                                              std::string path) {
  const std::string expanded = expand_path(path);
  auto read = [expanded]() -> ToolOutcome {
    auto bytes = fs::read_regular_file(expanded, kMaxReadBytes);
    if (!bytes) return ToolOutcome::failure(bytes.error());
    if (!utf8::is_valid(bytes.value())) {
      return ToolOutcome::failure("stream did not contain valid UTF-8");
    }
    // Control characters grow sixfold when escaped for the answer.
    if (const std::size_t escaped = json_text::escaped_size(bytes.value());
        escaped > kMaxReadAnswerBytes) {
      return ToolOutcome::failure("the file's text takes " + std::to_string(escaped) +
                                  " bytes once escaped for the answer, over the limit of " +
                                  std::to_string(kMaxReadAnswerBytes) + " bytes");
    }
    return ToolOutcome::success(std::move(bytes).value());
  };
  auto job = co_await run_blocking(blocking_pool, read);
  if (!job) co_return ToolOutcome::failure(std::string("read_file: ") + kBackgroundFailed);
  ToolOutcome outcome = std::move(job).value();
  if (!outcome.ok) outcome.text = "read_file: " + outcome.text;
  co_return outcome;
}

boost::asio::awaitable<ToolOutcome> write_file(boost::asio::any_io_executor blocking_pool,
                                               std::string path, std::string content) {
  const std::string expanded = expand_path(path);
  // A bare file name has an empty parent, "/" and "" have none: nothing to create.
  const std::string parent = fs::parent_of(expanded).value_or("");
  if (!parent.empty()) {
    auto create = [parent]() -> JobError {
      auto status = fs::create_dir_all(parent, 0777);
      if (!status) return status.error();
      return std::nullopt;
    };
    auto made = co_await run_blocking(blocking_pool, create);
    if (!made) co_return ToolOutcome::failure(std::string("create_dir: ") + kBackgroundFailed);
    if (made.value()) co_return ToolOutcome::failure("create_dir: " + *made.value());
  }
  const std::size_t length = content.size();
  auto write = [expanded, content = std::move(content)]() -> JobError {
    auto status = fs::write_regular_file(expanded, content, 0666);
    if (!status) return status.error();
    return std::nullopt;
  };
  auto written = co_await run_blocking(blocking_pool, std::move(write));
  if (!written) co_return ToolOutcome::failure(std::string("write_file: ") + kBackgroundFailed);
  if (written.value()) co_return ToolOutcome::failure("write_file: " + *written.value());
  co_return ToolOutcome::success("Written " + std::to_string(length) + " bytes to " + expanded);
}

}  // namespace corvane::tools
