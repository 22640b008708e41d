#include "relay/device_hub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <optional>

#include "core/link_close.hpp"
#include "core/strict_json.hpp"

namespace corvane::relay {

namespace asio = boost::asio;

namespace {

// WebSocket close code for a server that is going down (RFC 6455).
constexpr std::uint16_t kCloseGoingAway = 1001;

std::string cancellation_text(std::uint64_t wire_id) {
  return dump_compact({{"jsonrpc", "2.0"},
                       {"method", "notifications/cancelled"},
                       {"params", {{"requestId", wire_id}, {"reason", "the client went away"}}}});
}

}  // namespace

struct DeviceHub::Call {
  explicit Call(const asio::any_io_executor& executor) : wake(executor) {}
  std::uint64_t wire_id = 0;
  nlohmann::json client_id;
  std::string text;  // the request as the computer receives it
  // Runs until the call's deadline; cancelled early when the call ends.
  asio::steady_timer wake;
  std::optional<CallResult> result;
};

struct DeviceHub::Account {
  DeviceLink* link = nullptr;
  std::deque<std::shared_ptr<Call>> waiting;
  std::unordered_map<std::uint64_t, std::shared_ptr<Call>> in_flight;
  std::uint64_t next_wire_id = 1;
};

DeviceHub::DeviceHub(asio::any_io_executor executor, HubLimits limits)
    : executor_(std::move(executor)), limits_(limits) {}

DeviceHub::~DeviceHub() = default;

DeviceHub::Account* DeviceHub::find(std::int64_t account_id) {
  auto it = accounts_.find(account_id);
  return it == accounts_.end() ? nullptr : it->second.get();
}

const DeviceHub::Account* DeviceHub::find(std::int64_t account_id) const {
  auto it = accounts_.find(account_id);
  return it == accounts_.end() ? nullptr : it->second.get();
}

bool DeviceHub::online(std::int64_t account_id) const {
  const Account* account = find(account_id);
  return account != nullptr && account->link != nullptr;
}

bool DeviceHub::awaiting_answers(std::int64_t account_id, const DeviceLink& link) const {
  const Account* account = find(account_id);
  return account != nullptr && account->link == &link && !account->in_flight.empty();
}

void DeviceHub::attach(std::int64_t account_id, DeviceLink& link) {
  if (stopping_) {
    link.close(kCloseGoingAway, "the relay is stopping");
    return;
  }
  auto& slot = accounts_[account_id];
  if (!slot) slot = std::make_unique<Account>();
  Account& account = *slot;
  DeviceLink* older = account.link;
  if (older == &link) return;
  // What was sent on the older link will not be answered on the new one.
  fail_all(account, CallResult::Kind::dropped, false);
  account.link = &link;
  if (older) older->close(kCloseReplaced, "replaced by a newer connection of the same computer");
  pump(account);
  if (router_) router_->link_attached(account_id);
}

void DeviceHub::replaced_elsewhere(std::int64_t account_id) {
  Account* account = find(account_id);
  if (!account || !account->link) return;
  DeviceLink* link = std::exchange(account->link, nullptr);
  fail_all(*account, CallResult::Kind::dropped, true);
  link->close(kCloseReplaced, "replaced by a newer connection of the same computer");
}

void DeviceHub::detach(std::int64_t account_id, DeviceLink& link) {
  Account* account = find(account_id);
  if (!account || account->link != &link) return;
  account->link = nullptr;
  fail_all(*account, CallResult::Kind::dropped, true);
  if (router_) router_->link_detached(account_id);
}

bool DeviceHub::deliver(std::int64_t account_id, DeviceLink& link, nlohmann::json message,
                        std::size_t wire_bytes, std::string text) {
  Account* account = find(account_id);
  if (!account || account->link != &link || !message.is_object()) return false;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return false;
  if (!message.contains("result") && !message.contains("error")) return false;  // not an answer
  const auto wire_id = id->get<std::uint64_t>();
  auto it = account->in_flight.find(wire_id);
  if (it == account->in_flight.end()) return false;  // its caller gave up already
  *id = it->second->client_id;
  finish(*account, wire_id,
         CallResult{CallResult::Kind::answered, std::move(message), wire_bytes, std::move(text)});
  return true;
}

std::uint64_t DeviceHub::next_wire_id(std::int64_t account_id) {
  auto& slot = accounts_[account_id];
  if (!slot) slot = std::make_unique<Account>();
  return slot->next_wire_id++;
}

asio::awaitable<CallResult> DeviceHub::call(std::int64_t account_id, nlohmann::json request,
                                            const std::shared_ptr<CallWatch>& watch) {
  OutgoingCall outgoing;
  outgoing.wire_id = next_wire_id(account_id);
  outgoing.client_id = std::move(request["id"]);
  request["id"] = outgoing.wire_id;
  outgoing.text = dump_compact(request);
  {
    auto awaited = co_await call(account_id, std::move(outgoing), watch);
    co_return awaited;
  }
}

asio::awaitable<CallResult> DeviceHub::call(std::int64_t account_id, OutgoingCall outgoing,
                                            const std::shared_ptr<CallWatch>& watch) {
  if (stopping_) co_return CallResult{CallResult::Kind::stopping, {}};
  if (watch && watch->gone()) co_return CallResult{CallResult::Kind::client_gone, {}};
  Account* account = find(account_id);
  if (!account || !account->link) {
    if (router_ == nullptr || outgoing.here_only)
      co_return CallResult{CallResult::Kind::offline, {}};
    auto elsewhere = co_await router_->call_elsewhere(account_id, std::move(outgoing), watch);
    co_return elsewhere;
  }
  if (account->waiting.size() + account->in_flight.size() >= limits_.queue_limit) {
    co_return CallResult{CallResult::Kind::queue_full, {}};
  }

  auto call = std::make_shared<Call>(executor_);
  call->wire_id = outgoing.wire_id;
  call->client_id = std::move(outgoing.client_id);
  call->text = std::move(outgoing.text);
  call->wake.expires_after(limits_.call_timeout);
  account->waiting.push_back(call);
  if (watch) {
    watch->on_leave_ = [this, account_id, weak = std::weak_ptr<Call>(call)] {
      if (auto still = weak.lock()) withdraw(account_id, still);
    };
  }
  pump(*account);

  if (!call->result) co_await call->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  if (watch) watch->on_leave_ = nullptr;
  if (call->result) co_return std::move(*call->result);

  // The deadline passed: forget the call wherever it waits. An answer that
  // comes later finds no caller and is dropped.
  if (Account* still = find(account_id)) {
    still->in_flight.erase(call->wire_id);
    std::erase(still->waiting, call);
    pump(*still);
  }
  co_return CallResult{CallResult::Kind::timed_out, {}};
}

void DeviceHub::withdraw(std::int64_t account_id, const std::shared_ptr<Call>& call) {
  if (call->result) return;
  if (Account* account = find(account_id)) {
    std::erase(account->waiting, call);
    if (account->in_flight.erase(call->wire_id) > 0) {
      // The computer may still be working on it: tell it nobody waits.
      if (account->link) account->link->send(cancellation_text(call->wire_id));
      pump(*account);
    }
  }
  call->result = CallResult{CallResult::Kind::client_gone, {}};
  call->wake.cancel();
}

void DeviceHub::stop() {
  stopping_ = true;
  for (auto& [id, account] : accounts_) {
    fail_all(*account, CallResult::Kind::stopping, true);
    if (DeviceLink* link = std::exchange(account->link, nullptr)) {
      link->close(kCloseGoingAway, "the relay is stopping");
    }
  }
}

void DeviceHub::pump(Account& account) {
  while (account.link && !account.waiting.empty() &&
         account.in_flight.size() < limits_.max_in_flight) {
    std::shared_ptr<Call> next = std::move(account.waiting.front());
    account.waiting.pop_front();
    // The text is needed only once: the link keeps its own copy until sent.
    account.link->send(std::move(next->text));
    account.in_flight.emplace(next->wire_id, std::move(next));
  }
}

void DeviceHub::finish(Account& account, std::uint64_t wire_id, CallResult result) {
  auto it = account.in_flight.find(wire_id);
  if (it == account.in_flight.end()) return;
  std::shared_ptr<Call> call = std::move(it->second);
  account.in_flight.erase(it);
  call->result = std::move(result);
  call->wake.cancel();
  pump(account);
}

void DeviceHub::fail_all(Account& account, CallResult::Kind kind, bool waiting_too) {
  auto fail = [kind](const std::shared_ptr<Call>& call) {
    call->result = CallResult{kind, {}};
    call->wake.cancel();
  };
  for (auto& [id, call] : account.in_flight) fail(call);
  account.in_flight.clear();
  if (waiting_too) {
    for (auto& call : account.waiting) fail(call);
    account.waiting.clear();
  }
}

}  // namespace corvane::relay
