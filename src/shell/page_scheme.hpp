#pragma once
// Serves the page compiled into the binary at corvane://app/ and nothing else.

#include <QWebEngineUrlSchemeHandler>

namespace corvane::shell {

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// The address of the page's entry file.
QUrl page_url();

}  // namespace corvane::shell
