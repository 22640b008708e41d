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
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "relay/device_link.hpp"

namespace corvane::relay {

// How one call ended. For `answered`, `response` is the computer's JSON-RPC
// response with the caller's own id put back.
struct CallResult {
  enum class Kind { answered, offline, dropped, timed_out, queue_full };
  Kind kind = Kind::offline;
  nlohmann::json response;
};

struct HubLimits {
  std::chrono::steady_clock::duration call_timeout = std::chrono::minutes(5);
  std::size_t queue_limit = 64;   // calls per account, in flight included
  std::size_t max_in_flight = 4;  // sent to the computer and not yet answered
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
  // A text message the computer sent on `link`.
  void deliver(std::int64_t account_id, DeviceLink& link, std::string_view text);

  bool online(std::int64_t account_id) const;

  // Sends `request` (a JSON-RPC request object; its id is replaced by the
  // hub's own) to the account's computer and waits for the answer, the end of
  // the link or the call time-out.
  boost::asio::awaitable<CallResult> call(std::int64_t account_id, nlohmann::json request);

  const HubLimits& limits() const { return limits_; }

 private:
  struct Call;
  struct Account;
  Account* find(std::int64_t account_id);
  void pump(Account& account);
  void fail_all(Account& account, CallResult::Kind kind, bool waiting_too);
  void finish(Account& account, std::uint64_t wire_id, CallResult result);

  boost::asio::any_io_executor executor_;
  HubLimits limits_;
  std::unordered_map<std::int64_t, std::unique_ptr<Account>> accounts_;
};

}  // namespace corvane::relay
