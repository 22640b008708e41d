#include "shell/qt_url_opener.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace corvane::shell {

Status QtUrlOpener::open_url(const std::string& url) {
  const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || address.scheme().isEmpty() || !QDesktopServices::openUrl(address)) {
    return Error{"could not open URL: " + url};
  }
  return success();
}

}  // namespace corvane::shell
