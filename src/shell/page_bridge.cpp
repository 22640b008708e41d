#include "shell/page_bridge.hpp"

#include <QFile>
#include <QMetaObject>

#include <exception>
#include <stdexcept>
#include <utility>

namespace corvane::shell {
namespace {

using nlohmann::json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A script compiled into the binary; without it the page could not run at all.
QString resource_text(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("the page's script " + path.toStdString() + " is missing");
  }
  return QString::fromUtf8(file.readAll());
}

}  // namespace

void PageBridge::set_context(commands::CommandContext context) {
  context_ = std::move(context);
}

void PageBridge::send_event(std::string name, std::string payload_json) {
  QMetaObject::invokeMethod(
      this,
      [this, name = QString::fromStdString(name), payload = QString::fromStdString(payload_json)] {
        Q_EMIT emitted(name, payload);
      },
      Qt::QueuedConnection);
}

void PageBridge::send_batch(const QString& name, const QString& payloads_json) {
  Q_EMIT emittedBatch(name, payloads_json);
}

void PageBridge::answer(const QString& call, bool ok, std::string text) {
  // Asynchronous commands answer from a runtime thread: the signal goes out
  // on the UI thread, and always after invoke() has returned.
  QMetaObject::invokeMethod(
      this,
      [this, call, ok, result = QString::fromStdString(text)] {
        Q_EMIT answered(call, ok, result);
      },
      Qt::QueuedConnection);
}

void PageBridge::invoke(const QString& call, const QString& command, const QString& arguments) {
  const std::string name = command.toStdString();
  if (!context_) {
    answer(call, false, "the application is not ready for " + name);
    return;
  }
  json parsed;
  try {
    parsed = json::parse(arguments.toStdString());
  } catch (const std::exception&) {
    answer(call, false, "the arguments of " + name + " are not JSON");
    return;
  }
  try {
    commands::dispatch_command(*context_, name, parsed,
                               [this, call](commands::CommandResult result) {
                                 if (result) {
                                   answer(call, true, compact(result.value()));
                                 } else {
                                   answer(call, false, result.error());
                                 }
                               });
  } catch (const std::exception& e) {
    answer(call, false, name + " failed: " + e.what());
  }
}

QString bootstrap_script(std::string_view service_url) {
  const std::string url_literal = compact(json(std::string(service_url)));
  return QStringLiteral("(function () {\n") +
         resource_text(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
         QStringLiteral("\nconst SERVICE_URL = ") + QString::fromStdString(url_literal) +
         QStringLiteral(";\n") + resource_text(QStringLiteral(":/shell/bridge.js")) +
         QStringLiteral("})();\n");
}

}  // namespace corvane::shell
