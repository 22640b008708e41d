#pragma once
// Points HOME at a fresh temporary directory for the life of the object.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace corvane::testing {

class TempHome {
 public:
  TempHome() {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace corvane::testing
