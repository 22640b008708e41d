#pragma once
// open_url through the desktop's default handler (xdg-open and friends).

#include "commands/url_opener.hpp"

namespace corvane::shell {

class QtUrlOpener final : public commands::UrlOpener {
 public:
  // Called on the UI thread (open_url answers at once).
  Status open_url(const std::string& url) override;
};

}  // namespace corvane::shell
