#pragma once
// The computers that are online, and the calls waiting for them.
//
// Each account has at most one live link to its computer. Calls from any
// number of MCP clients are queued per account, sent with ids of the hub's
// own (so that two clients' ids never collide), and each answer goes back to
// the call that asked. The computer answers one request at a time, so only a
// few calls are in flight on the link; the rest wait in the hub, up to a bound.
// Everything here runs on the relay's one event thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "relay/device_link.hpp"

namespace corvane::relay {

// How one call ended. For `answered`, `response` is the computer's JSON-RPC
// response with the caller's own id put back.
struct CallResult {
  enum class Kind { answered, offline, dropped, timed_out, queue_full, client_gone, stopping };
  Kind kind = Kind::offline;
  nlohmann::json response;
  std::size_t wire_bytes = 0;  // the answer's size as the computer sent it
  std::string text{};          // the answer as the computer sent it, when known
};

struct HubLimits {
  std::chrono::steady_clock::duration call_timeout = std::chrono::minutes(5);
  std::size_t queue_limit = 64;   // calls per account, in flight included
  std::size_t max_in_flight = 4;  // sent to the computer and not yet answered
};

// Held by whoever waits for a call's answer on behalf of a client. When the
// client goes away, `leave()` withdraws the call: from the queue if it still
// waits, with a cancellation to the computer if it was sent.
class CallWatch {
 public:
  void leave() {
    gone_ = true;
    if (auto withdraw = std::exchange(on_leave_, nullptr)) withdraw();
  }
  bool gone() const { return gone_; }

 private:
  friend class DeviceHub;
  friend class Cluster;
  bool gone_ = false;
  std::function<void()> on_leave_;
};

// A request ready for the wire: `text` already carries `wire_id` as its id.
struct OutgoingCall {
  std::uint64_t wire_id = 0;
  nlohmann::json client_id;
  std::string text;
  bool here_only = false;  // a call another instance forwarded: never forwarded again
};

// Where calls go whose computer is not linked to this relay, and who learns
// of the links this relay holds: the cluster, when there is one.
class CallRouter {
 public:
  virtual ~CallRouter() = default;
  virtual void link_attached(std::int64_t account_id) = 0;
  virtual void link_detached(std::int64_t account_id) = 0;
  virtual boost::asio::awaitable<CallResult> call_elsewhere(
      std::int64_t account_id, OutgoingCall outgoing, const std::shared_ptr<CallWatch>& watch) = 0;
};

class DeviceHub {
 public:
  DeviceHub(boost::asio::any_io_executor executor, HubLimits limits);
  ~DeviceHub();
  DeviceHub(const DeviceHub&) = delete;
  DeviceHub& operator=(const DeviceHub&) = delete;

  // A computer's link is up. An older link of the same account is closed, and
  // the calls sent on it fail; calls still waiting go out on the new link.
  void attach(std::int64_t account_id, DeviceLink& link);
  // The link ended: its calls in flight fail as dropped, and so do the waiting
  // ones, since nobody is there to answer them. A link that was already
  // replaced changes nothing.
  void detach(std::int64_t account_id, DeviceLink& link);
  // A message the computer sent on `link` (`wire_bytes` long as text, which
  // may come along); true when it answered a call.
  bool deliver(std::int64_t account_id, DeviceLink& link, nlohmann::json message,
               std::size_t wire_bytes = 0, std::string text = {});
  // Whether `link` has calls in flight: anything it sends otherwise is unasked for.
  bool awaiting_answers(std::int64_t account_id, const DeviceLink& link) const;

  bool online(std::int64_t account_id) const;

  // The id the next call of this account carries on the wire.
  std::uint64_t next_wire_id(std::int64_t account_id);
  // Sends the call to the account's computer and waits for the answer, the
  // end of the link, the call time-out, the client leaving (`watch`) or the
  // relay stopping.
  boost::asio::awaitable<CallResult> call(std::int64_t account_id, OutgoingCall outgoing,
                                          const std::shared_ptr<CallWatch>& watch = nullptr);
  // The same for a request object whose id is replaced here (small requests).
  boost::asio::awaitable<CallResult> call(std::int64_t account_id, nlohmann::json request,
                                          const std::shared_ptr<CallWatch>& watch = nullptr);

  void set_router(CallRouter* router) { router_ = router; }
  // The account's computer is linked to another instance now: the link here
  // is closed as replaced, and its calls fail as dropped.
  void replaced_elsewhere(std::int64_t account_id);

  // The relay stops: every call ends as `stopping`, every link is closed
  // with "going away", and new calls are refused the same way.
  void stop();

  const HubLimits& limits() const { return limits_; }

 private:
  struct Call;
  struct Account;
  Account* find(std::int64_t account_id);
  const Account* find(std::int64_t account_id) const;
  void pump(Account& account);
  void fail_all(Account& account, CallResult::Kind kind, bool waiting_too);
  void finish(Account& account, std::uint64_t wire_id, CallResult result);
  void withdraw(std::int64_t account_id, const std::shared_ptr<Call>& call);

  boost::asio::any_io_executor executor_;
  HubLimits limits_;
  bool stopping_ = false;
  CallRouter* router_ = nullptr;
  std::unordered_map<std::int64_t, std::unique_ptr<Account>> accounts_;
};

}  // namespace corvane::relay
