#include "shell/page_bridge.hpp"

#include <QFile>
#include <QMetaObject>

#include <exception>
#include <utility>

namespace corvane::shell {
namespace {

using nlohmann::json;

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// window.corvane: invoke(command, args) -> Promise of the JSON result (a
// failure rejects with its text); listen(event, handler) -> Promise of an
// unlisten function; serviceUrl. Runs inside the function that also holds
// qwebchannel.js, so QWebChannel is a local name here.
constexpr const char* kApi = R"JS(
  const transport = window.qt && window.qt.webChannelTransport;
  const pending = new Map();
  const listeners = new Map();
  let lastCall = 0;

  const bridge = new Promise((resolve, reject) => {
    if (!transport) {
      reject("the desktop shell's channel is missing");
      return;
    }
    new QWebChannel(transport, (channel) => {
      const shell = channel.objects.bridge;
      shell.answered.connect((call, ok, text) => {
        const waiting = pending.get(call);
        if (!waiting) return;
        pending.delete(call);
        if (ok) {
          waiting.resolve(JSON.parse(text));
        } else {
          waiting.reject(text);
        }
      });
      shell.emitted.connect((name, text) => {
        const handlers = listeners.get(name);
        if (!handlers || handlers.size === 0) return;
        const payload = JSON.parse(text);
        for (const handler of [...handlers]) {
          try {
            handler(payload);
          } catch (error) {
            console.error(error);
          }
        }
      });
      resolve(shell);
    });
  });

  function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return bridge.then((shell) => new Promise((resolve, reject) => {
      const call = String(++lastCall);
      pending.set(call, { resolve, reject });
      shell.invoke(call, String(command), text === undefined ? "null" : text);
    }));
  }

  function listen(event, handler) {
    if (typeof handler !== "function") {
      return Promise.reject("listen: the handler is not a function");
    }
    return bridge.then(() => {
      const name = String(event);
      let handlers = listeners.get(name);
      if (!handlers) {
        handlers = new Set();
        listeners.set(name, handlers);
      }
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      return () => {
        handlers.delete(entry);
      };
    });
  }

  Object.defineProperty(window, "corvane", {
    value: Object.freeze({ invoke, listen, serviceUrl: SERVICE_URL }),
    enumerable: true,
  });
)JS";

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
  QFile channel_script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channel_script.open(QIODevice::ReadOnly);
  const std::string url_literal = compact(json(std::string(service_url)));
  return QStringLiteral("(function () {\n") + QString::fromUtf8(channel_script.readAll()) +
         QStringLiteral("\nconst SERVICE_URL = ") + QString::fromStdString(url_literal) +
         QStringLiteral(";\n") + QString::fromUtf8(kApi) + QStringLiteral("})();\n");
}

}  // namespace corvane::shell
