#pragma once
// The relay's connection to its cluster's NATS server. It connects in the
// background and reconnects for as long as the relay runs; while it is down,
// publishing fails at once and subscriptions wait to be made again. Messages
// and changes of state are handed to the relay's event thread: the library's
// own threads never touch the relay.

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace corvane::relay {

using BrokerHeaders = std::vector<std::pair<std::string, std::string>>;

struct BrokerMessage {
  std::string subject;
  std::string reply;
  BrokerHeaders headers;
  std::string data;
  // The server's answer to a message sent with a reply subject that nobody
  // subscribes to.
  bool no_responders = false;

  std::string_view header(std::string_view name) const;
};

class BrokerLink {
 public:
  using Handler = std::function<void(BrokerMessage)>;
  using StatusHandler = std::function<void(bool connected)>;

  // Starts connecting to `url` (nats://host:port) under `name`; fails only for
  // an address the library cannot use.
  static Result<std::unique_ptr<BrokerLink>> open(const std::string& url, const std::string& name,
                                                  boost::asio::any_io_executor events,
                                                  StatusHandler on_status);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  bool connected() const;
  // The largest message the server takes (0 while never connected).
  std::size_t max_payload() const;

  Status publish(const std::string& subject, const std::string& reply, const BrokerHeaders& headers,
                 std::string_view data);

  // Delivers each message on `subject` (with `queue`, to one member of the
  // group only) to `handler` on the event thread until the handle goes.
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };
  Result<std::unique_ptr<Subscription>> subscribe(const std::string& subject,
                                                  const std::string& queue, Handler handler);

  struct Impl;

 private:
  explicit BrokerLink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::relay
