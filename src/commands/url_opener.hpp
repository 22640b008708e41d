#pragma once
// Opens an address with the user's default handler (a web address in the
// default browser). The desktop shell implements it; tests record the calls.

#include <string>

#include "core/result.hpp"

namespace corvane::commands {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the address over without waiting for the handler; the failure's
  // text when it could not be handed over.
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace corvane::commands
