#include "support/process_info.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/child_process.hpp"
#include "support/text_file.hpp"

namespace corvane::testing {

namespace {
std::string proc(pid_t pid) {
  return "/proc/" + std::to_string(pid);
}
}  // namespace

std::string command_line(pid_t pid) {
  std::string words = read_text(proc(pid) + "/cmdline");
  std::replace(words.begin(), words.end(), '\0', ' ');
  return words;
}

std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream lines(read_text(proc(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      const auto value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

bool has_thread(pid_t pid, const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc(pid) + "/task", error)) {
    if (read_text(task.path() / "comm") == name + "\n") return true;
  }
  return false;
}

std::vector<pid_t> descendants_of(pid_t pid) {
  std::vector<pid_t> found = children_of(pid);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (pid_t child : children_of(found[i])) found.push_back(child);
  }
  return found;
}

}  // namespace corvane::testing
