#pragma once
// The page of the running application, driven through the DevTools protocol
// that the web engine serves when QTWEBENGINE_REMOTE_DEBUGGING names a port.

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace corvane::testing {

class DevToolsPage {
 public:
  // Waits until the engine on `port` lists a page whose address starts with
  // `url_prefix`, and attaches to it; nullptr when none appears in time.
  static std::unique_ptr<DevToolsPage> attach(unsigned short port, const std::string& url_prefix,
                                              std::chrono::milliseconds timeout);
  ~DevToolsPage();
  DevToolsPage(const DevToolsPage&) = delete;
  DevToolsPage& operator=(const DevToolsPage&) = delete;

  // The value of a JavaScript expression (awaited when it is a promise).
  // Throws std::runtime_error on an exception in the page or no answer.
  nlohmann::json evaluate(const std::string& expression);

  // Waits until `condition` (a JavaScript expression) is true, watching the
  // document for changes; the condition's last value when the time is up.
  bool wait_for(const std::string& condition, std::chrono::milliseconds timeout);

  // Turns on the events of a DevTools domain ("Page", "Network"...).
  void enable(const std::string& domain);
  // The parameters of the next event named `method` (events that came
  // before are passed over), or nothing when the page says nothing for a
  // minute.
  std::optional<nlohmann::json> next_event(const std::string& method);

  // The centre of the first element that matches a CSS selector, in the
  // page's pixels.
  struct Point {
    int x;
    int y;
  };
  Point centre_of(const std::string& selector);

  class Socket;

 private:
  explicit DevToolsPage(std::unique_ptr<Socket> socket);
  nlohmann::json call(const std::string& method, const nlohmann::json& params);
  std::optional<nlohmann::json> read_message();

  std::unique_ptr<Socket> socket_;
  int last_id_ = 0;
  std::deque<nlohmann::json> events_;  // received while waiting for an answer
};

}  // namespace corvane::testing
