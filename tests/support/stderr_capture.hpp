#pragma once
// The process's standard error, sent to a scratch file for the life of the
// object, so a test can read the lines the code under test logged.

#include <string>

namespace corvane::testing {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string text() const;

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace corvane::testing
