#pragma once
// Several relays as one, over NATS. The instance that holds a computer's link
// claims its account (corvane.claim.<id>) and serves its calls
// (corvane.call.<id>, one holder at a time); any other instance forwards a
// call there and answers its client. A claim newer than an instance's own
// link replaces that link, so the newest connection serves, as on one relay.
//
// Per instance, corvane.instance.<name>.> carries the replies to the calls it
// forwarded (reply.<n>), its answers about the holder's life (gone.<n>), the
// probes of others (alive) and their withdrawals (cancel). A call forwarded to
// a holder that dies fails within a few seconds: the holder is probed while
// the call waits. Payloads larger than the server takes go in parts.
// Everything here runs on the relay's event thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "relay/broker_link.hpp"
#include "relay/device_hub.hpp"

namespace corvane::relay {

class Cluster final : public CallRouter {
 public:
  // `key` is the cluster's secret, which seals every message between instances.
  Cluster(DeviceHub& hub, BrokerLink& broker, std::string instance, std::string key,
          boost::asio::any_io_executor events, boost::asio::any_io_executor compute);
  ~Cluster() override;
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Subscribes to claims and to this instance's own subjects.
  Status start();
  // The broker came back: claims are made again, since others may have missed them.
  void broker_up();
  // The broker went: calls waiting on other instances fail as dropped.
  void broker_down();
  // The relay stops: waiting calls end as `stopping`.
  void stop();

  void link_attached(std::int64_t account_id) override;
  void link_detached(std::int64_t account_id) override;
  boost::asio::awaitable<CallResult> call_elsewhere(
      std::int64_t account_id, OutgoingCall outgoing,
      const std::shared_ptr<CallWatch>& watch) override;

  // Whether another instance holds the account's computer (asked on the
  // broker, answered within a second; false when the broker is away).
  boost::asio::awaitable<bool> linked_elsewhere(std::int64_t account_id);

  const std::string& instance() const { return instance_; }
  // Sessions: one ended here is announced; one ended elsewhere reaches `on_ended`.
  void session_ended(const std::string& id);
  void on_session_ended(std::function<void(std::string)> handler) {
    on_session_ended_ = std::move(handler);
  }
  // A subject-safe form of an instance name.
  static std::string subject_token(std::string_view name);

 private:
  struct Held;
  struct Waiting;
  struct Parts;

  void claim(std::int64_t account_id, const Held& held);
  void on_claim(const BrokerMessage& message);
  void on_own(const BrokerMessage& message);
  void on_call(std::int64_t account_id, BrokerMessage message);
  boost::asio::awaitable<void> serve(std::int64_t account_id, std::string from, std::string call,
                                     std::string reply, std::string text, bool taken_said);
  void say_taken(const std::string& reply);
  // In parts when it is large; `data` must outlive the sending.
  boost::asio::awaitable<Status> send(std::string subject, std::string reply, BrokerHeaders headers,
                                      std::string_view data);
  Status publish(const std::string& subject, const std::string& reply, BrokerHeaders headers,
                 std::string_view data);
  std::string seal(const std::string& subject, const std::string& reply,
                   const BrokerHeaders& headers, std::string_view data) const;
  bool genuine(const BrokerMessage& message) const;
  bool first_time(std::string_view seal);
  void finish(std::uint64_t number, CallResult::Kind kind);

  DeviceHub& hub_;
  BrokerLink& broker_;
  std::string instance_;
  std::string key_;
  std::string own_prefix_;  // corvane.instance.<name>.
  boost::asio::any_io_executor events_;
  boost::asio::any_io_executor compute_;
  bool stopping_ = false;
  std::unique_ptr<BrokerLink::Subscription> claims_;
  std::unique_ptr<BrokerLink::Subscription> own_;
  std::unique_ptr<BrokerLink::Subscription> sessions_;
  std::function<void(std::string)> on_session_ended_;
  std::unordered_map<std::int64_t, std::unique_ptr<Held>> held_;
  std::uint64_t next_call_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Waiting>> waiting_;
  // Calls served here for other instances, by "<instance>:<call>".
  std::unordered_map<std::string, std::shared_ptr<CallWatch>> served_;
  // The calls run lately by their seal's first 64 bits (oldest first), and the same as a set.
  std::deque<std::pair<std::int64_t, std::uint64_t>> calls_seen_;
  std::unordered_set<std::uint64_t> seen_seals_;
  // Calls arriving in parts, by the same key.
  std::unordered_map<std::string, std::unique_ptr<Parts>> arriving_;
};

}  // namespace corvane::relay
