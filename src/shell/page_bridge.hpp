#pragma once
// The one object the page can reach: commands in, answers and events out.
// The page sees it only through window.corvane, built by the bootstrap script.

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_dispatcher.hpp"

namespace corvane::shell {

class PageBridge final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Commands are refused until the context is set.
  void set_context(commands::CommandContext context);

  // Sends an event to the page; payload_json is the payload's JSON text. Safe
  // from any thread: the signal goes out on the bridge's (UI) thread.
  void send_event(std::string name, std::string payload_json);
  // UI thread only: several events of one name at once; payloads_json is the
  // JSON array of their payloads, oldest first.
  void send_batch(const QString& name, const QString& payloads_json);

  // From the page: runs `command` with the JSON object `arguments` and answers
  // through answered() with the same call id.
  Q_INVOKABLE void invoke(const QString& call, const QString& command, const QString& arguments);

 Q_SIGNALS:
  // ok: `result` is the command's JSON result; otherwise its failure text.
  void answered(const QString& call, bool ok, const QString& result);
  // An event of the core with its payload as JSON text (JSON objects sent as
  // values would reach the page empty).
  void emitted(const QString& event, const QString& payload);
  // Events of one name in one delivery: a JSON array of payloads, oldest first.
  void emittedBatch(const QString& event, const QString& payloads);

 private:
  void answer(const QString& call, bool ok, std::string text);

  std::optional<commands::CommandContext> context_;
};

// The script that runs before the page's own: qwebchannel.js and the small
// window.corvane API on top of it (bridge.js), in one function so that
// nothing else leaks into the page's global scope.
QString bootstrap_script(std::string_view service_url);

}  // namespace corvane::shell
