#include "shell/page_scheme.hpp"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>

#include "shell/engine_settings.hpp"

namespace corvane::shell {
namespace {

struct PageFile {
  const char* path;
  const char* resource;
  const char* mime_type;
};

// Module scripts are refused unless served with a JavaScript type.
constexpr PageFile kFiles[] = {
    {"/", ":/page/index.html", "text/html"},
    {"/index.html", ":/page/index.html", "text/html"},
    {"/main.js", ":/page/main.js", "text/javascript"},
};

}  // namespace

QUrl page_url() {
  return QUrl(QStringLiteral("%1://%2/index.html")
                  .arg(QLatin1String(kPageScheme), QLatin1String(kPageHost)));
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kPageHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = url.path();
  for (const PageFile& file : kFiles) {
    if (path != QLatin1String(file.path)) continue;
    QFile resource(QString::fromLatin1(file.resource));
    if (!resource.open(QIODevice::ReadOnly)) break;
    auto* body = new QBuffer(job);
    body->setData(resource.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(file.mime_type, body);
    return;
  }
  job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

}  // namespace corvane::shell
