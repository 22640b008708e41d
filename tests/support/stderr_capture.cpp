#include "support/stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/text_file.hpp"

namespace corvane::testing {

StderrCapture::StderrCapture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-stderr-XXXXXX").string();
  // Appending, like a terminal or a log file: each write lands whole at the end.
  const int fd = ::mkostemp(pattern.data(), O_APPEND | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkostemp failed");
  path_ = pattern;
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  return read_text(path_);
}

}  // namespace corvane::testing
