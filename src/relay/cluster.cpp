#include "relay/cluster.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/blocking.hpp"
#include "core/strict_json.hpp"
#include "relay/answer_text.hpp"
#include "relay/relay_context.hpp"
#include "relay/relay_log.hpp"

namespace corvane::relay {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kClaims = "corvane.claim.";
constexpr std::string_view kCalls = "corvane.call.";
constexpr std::string_view kInstances = "corvane.instance.";
constexpr std::string_view kSessionsEnded = "corvane.session.ended";
constexpr const char* kHolders = "holders";
// How often a forwarded call asks whether its holder still runs, and how long
// the holder has to say so.
constexpr auto kProbeEvery = std::chrono::seconds(1);
// A holder says it took a call when it is not answered at once (or comes in
// parts); a call that no holder took within this long was lost with the one
// it reached.
constexpr auto kTakenWithin = std::chrono::seconds(3);
constexpr auto kSayTakenAfter = std::chrono::milliseconds(100);
// A forwarded call waits this much longer than the holder's own time-out.
constexpr auto kForwardSlack = std::chrono::seconds(5);
// The largest part a message is cut into.
constexpr std::size_t kPartBytes = 1u << 20;
// Room left in each message for the subject, reply and headers.
constexpr std::size_t kHeaderRoom = 4096;
// How far a sealed message's time may be from this instance's clock.
constexpr auto kFreshness = std::chrono::milliseconds(30000);
// Calls remembered as run, against a replay within the freshness window.
constexpr std::size_t kMaxCallsSeen = 1000000;
// Parts of at most this many calls arrive at once; an older one is dropped.
constexpr std::size_t kMaxArriving = 64;
constexpr std::size_t kMaxAssembled = 80ull << 20;

CallResult ended(CallResult::Kind kind) {
  CallResult result;
  result.kind = kind;
  return result;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const char* outcome_word(CallResult::Kind kind) {
  switch (kind) {
    case CallResult::Kind::answered:
      return "answered";
    case CallResult::Kind::offline:
      return "offline";
    case CallResult::Kind::dropped:
    case CallResult::Kind::client_gone:
      return "dropped";
    case CallResult::Kind::timed_out:
      return "timed_out";
    case CallResult::Kind::queue_full:
      return "queue_full";
    case CallResult::Kind::stopping:
      return "stopping";
  }
  return "dropped";
}

std::optional<CallResult::Kind> outcome_kind(std::string_view word) {
  for (auto kind :
       {CallResult::Kind::answered, CallResult::Kind::offline, CallResult::Kind::dropped,
        CallResult::Kind::timed_out, CallResult::Kind::queue_full, CallResult::Kind::stopping}) {
    if (word == outcome_word(kind)) return kind;
  }
  return std::nullopt;
}

// "i/n" of a message that is part i (from 1) of n; a whole message is 1/1.
std::pair<std::size_t, std::size_t> part_of(const BrokerMessage& message) {
  const std::string_view part = message.header("Corvane-Part");
  const auto slash = part.find('/');
  if (part.empty() || slash == std::string_view::npos) return {1, 1};
  auto index = number<std::size_t>(part.substr(0, slash));
  auto count = number<std::size_t>(part.substr(slash + 1));
  if (!index || !count || *index == 0 || *index > *count) return {0, 0};
  return {*index, *count};
}

}  // namespace

struct Cluster::Held {
  std::unique_ptr<BrokerLink::Subscription> calls;
  std::int64_t claimed_at_ms = 0;
};

struct Cluster::Waiting {
  explicit Waiting(const asio::any_io_executor& executor) : wake(executor) {}
  asio::steady_timer wake;
  std::string holder;  // who took the call, once it said so
  std::optional<CallResult::Kind> kind;
  std::string data;
  std::size_t parts_seen = 0;
};

struct Cluster::Parts {
  std::size_t seen = 0;
  std::string data;
  std::uint64_t order = 0;
};

std::string Cluster::subject_token(std::string_view name) {
  std::string token;
  for (const char c : name.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    token.push_back(plain ? c : '_');
  }
  return token.empty() ? std::string("relay") : token;
}

// Every message between instances is sealed with the cluster key: whoever
// else reaches the broker can neither run a call on a computer, nor answer
// one, nor close a link. The seal covers the subject, the reply subject, the
// headers (by name) and the data; a message older than kFreshness is refused,
// and a call is run once.
std::string Cluster::seal(const std::string& subject, const std::string& reply,
                          const BrokerHeaders& headers, std::string_view data) const {
  BrokerHeaders sorted = headers;
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  auto field = [&text](std::string_view value) {
    text.append(std::to_string(value.size())).append(":").append(value);
  };
  field(subject);
  field(reply);
  for (const auto& [name, value] : sorted) {
    if (name == "Corvane-Sig") continue;
    field(name);
    field(value);
  }
  field(data);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0f]);
  }
  return out;
}

bool Cluster::first_time(std::string_view seal) {
  const std::int64_t now = now_ms();
  while (!calls_seen_.empty() && (calls_seen_.front().first < now - 2 * kFreshness.count() ||
                                  calls_seen_.size() > kMaxCallsSeen)) {
    seen_seals_.erase(calls_seen_.front().second);
    calls_seen_.pop_front();
  }
  // A seal is an HMAC: its first 64 bits tell calls apart as well as all of it.
  std::uint64_t digest = 0;
  auto [end, error] = std::from_chars(
      seal.data(), seal.data() + std::min<std::size_t>(16, seal.size()), digest, 16);
  (void)end;
  if (error != std::errc()) return false;
  if (!seen_seals_.insert(digest).second) return false;
  calls_seen_.emplace_back(now, digest);
  return true;
}

Status Cluster::publish(const std::string& subject, const std::string& reply, BrokerHeaders headers,
                        std::string_view data) {
  headers.emplace_back("Corvane-At", std::to_string(now_ms()));
  headers.emplace_back("Corvane-Sig", seal(subject, reply, headers, data));
  return broker_.publish(subject, reply, headers, data);
}

bool Cluster::genuine(const BrokerMessage& message) const {
  const std::string_view given = message.header("Corvane-Sig");
  auto at = number<std::int64_t>(message.header("Corvane-At"));
  if (given.empty() || !at) return false;
  const std::string expected = seal(message.subject, message.reply, message.headers, message.data);
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return false;
  }
  const auto age = std::chrono::milliseconds(now_ms() - *at);
  return age < kFreshness && age > -kFreshness;
}

Cluster::Cluster(DeviceHub& hub, BrokerLink& broker, std::string instance, std::string key,
                 asio::any_io_executor events, asio::any_io_executor compute)
    : hub_(hub),
      broker_(broker),
      instance_(subject_token(instance)),
      key_(std::move(key)),
      own_prefix_(std::string(kInstances) + instance_ + "."),
      events_(std::move(events)),
      compute_(std::move(compute)) {}

Cluster::~Cluster() = default;

Status Cluster::start() {
  auto claims = broker_.subscribe(std::string(kClaims) + "*", {},
                                  [this](BrokerMessage message) { on_claim(message); });
  if (!claims) return Error{claims.error()};
  claims_ = std::move(claims.value());
  auto own =
      broker_.subscribe(own_prefix_ + ">", {}, [this](BrokerMessage message) { on_own(message); });
  if (!own) return Error{own.error()};
  own_ = std::move(own.value());
  auto sessions = broker_.subscribe(std::string(kSessionsEnded), {}, [this](BrokerMessage message) {
    if (message.header("Corvane-From") == instance_ || !on_session_ended_) return;
    if (!genuine(message)) return;
    on_session_ended_(std::move(message.data));
  });
  if (!sessions) return Error{sessions.error()};
  sessions_ = std::move(sessions.value());
  return success();
}

void Cluster::session_ended(const std::string& id) {
  Status sent = publish(std::string(kSessionsEnded), {}, {{"Corvane-From", instance_}}, id);
  if (!sent) log_line("the other instances did not hear of an ended session: " + sent.error());
}

asio::awaitable<Status> Cluster::send(std::string subject, std::string reply, BrokerHeaders headers,
                                      std::string_view data) {
  const std::size_t max = broker_.max_payload();
  std::size_t room = max > kHeaderRoom * 2 ? max - kHeaderRoom : data.size() + 1;
  // Small parts, with a turn for other work between them: sealing a part
  // costs the event thread about a millisecond a megabyte.
  room = std::min(room, kPartBytes);
  if (data.size() <= room) co_return publish(subject, reply, std::move(headers), data);
  const std::size_t count = (data.size() + room - 1) / room;
  headers.emplace_back("Corvane-Part", "");
  for (std::size_t i = 0; i < count; ++i) {
    headers.back().second = std::to_string(i + 1) + "/" + std::to_string(count);
    Status sent = publish(subject, reply, headers, data.substr(i * room, room));
    if (!sent) co_return sent;
    co_await asio::post(events_, asio::use_awaitable);
  }
  co_return success();
}

void Cluster::claim(std::int64_t account_id, const Held& held) {
  // A claim that cannot go out now goes out again when the broker is back.
  (void)publish(
      std::string(kClaims) + std::to_string(account_id), {},
      {{"Corvane-From", instance_}, {"Corvane-Linked-At", std::to_string(held.claimed_at_ms)}}, {});
}

void Cluster::link_attached(std::int64_t account_id) {
  auto held = std::make_unique<Held>();
  held->claimed_at_ms = now_ms();
  auto calls = broker_.subscribe(
      std::string(kCalls) + std::to_string(account_id), kHolders,
      [this, account_id](BrokerMessage message) { on_call(account_id, std::move(message)); });
  if (calls) {
    held->calls = std::move(calls.value());
  } else {
    log_line("cannot serve account " + std::to_string(account_id) +
             " for other instances: " + calls.error());
  }
  claim(account_id, *held);
  held_[account_id] = std::move(held);
}

void Cluster::link_detached(std::int64_t account_id) {
  held_.erase(account_id);
}

void Cluster::broker_up() {
  for (const auto& [account_id, held] : held_) claim(account_id, *held);
}

void Cluster::broker_down() {
  std::vector<std::uint64_t> numbers;
  for (const auto& [number, waiting] : waiting_) numbers.push_back(number);
  for (auto number : numbers) finish(number, CallResult::Kind::dropped);
}

void Cluster::stop() {
  stopping_ = true;
  std::vector<std::uint64_t> numbers;
  for (const auto& [number, waiting] : waiting_) numbers.push_back(number);
  for (auto number : numbers) finish(number, CallResult::Kind::stopping);
  held_.clear();
}

void Cluster::on_claim(const BrokerMessage& message) {
  const std::string_view from = message.header("Corvane-From");
  if (from.empty() || from == instance_ || !genuine(message)) return;
  auto account_id = number<std::int64_t>(std::string_view(message.subject).substr(kClaims.size()));
  auto at = number<std::int64_t>(message.header("Corvane-Linked-At"));
  if (!account_id || !at) return;
  auto held = held_.find(*account_id);
  if (held == held_.end()) return;
  // The newer link wins; on a tie, the larger name, so both sides agree.
  const auto ours = std::pair(held->second->claimed_at_ms, std::string_view(instance_));
  if (std::pair(*at, from) <= ours) return;
  log_line("account " + std::to_string(*account_id) + "'s computer is now linked to instance " +
           std::string(from) + ": closing its link here");
  held_.erase(held);
  hub_.replaced_elsewhere(*account_id);
}

void Cluster::finish(std::uint64_t number, CallResult::Kind kind) {
  auto it = waiting_.find(number);
  if (it == waiting_.end()) return;
  if (!it->second->kind) it->second->kind = kind;
  it->second->wake.cancel();
}

void Cluster::on_own(const BrokerMessage& message) {
  // The server's own "no responders" carries no seal; everything else must.
  if (!message.no_responders && !genuine(message)) return;
  const std::string_view rest = std::string_view(message.subject).substr(own_prefix_.size());
  if (rest == "alive") {
    if (!message.reply.empty()) (void)publish(message.reply, {}, {}, {});
    return;
  }
  if (rest == "cancel") {
    const std::string key = std::string(message.header("Corvane-From")) + ":" +
                            std::string(message.header("Corvane-Call"));
    if (auto served = served_.find(key); served != served_.end()) served->second->leave();
    return;
  }
  if (rest.starts_with("probe.")) {
    auto probe = number<std::uint64_t>(rest.substr(6));
    if (!probe) return;
    auto it = waiting_.find(*probe);
    if (it == waiting_.end()) return;
    finish(*probe, message.no_responders ? CallResult::Kind::offline : CallResult::Kind::answered);
    return;
  }
  const bool reply = rest.starts_with("reply.");
  const bool gone = rest.starts_with("gone.");
  if (!reply && !gone) return;
  auto call = number<std::uint64_t>(rest.substr(rest.find('.') + 1));
  if (!call) return;
  auto it = waiting_.find(*call);
  if (it == waiting_.end()) return;
  Waiting& waiting = *it->second;
  if (gone) {
    // Nobody answers for the holder any more: it died with the call.
    if (message.no_responders) finish(*call, CallResult::Kind::dropped);
    return;
  }
  if (message.no_responders) {
    finish(*call, CallResult::Kind::offline);  // no instance holds the computer
    return;
  }
  const std::string_view word = message.header("Corvane-Outcome");
  if (word == "taken") {
    waiting.holder = subject_token(message.header("Corvane-Holder"));
    return;
  }
  auto kind = outcome_kind(word);
  if (!kind) {
    finish(*call, CallResult::Kind::dropped);
    return;
  }
  auto [index, count] = part_of(message);
  if (index != waiting.parts_seen + 1 ||
      waiting.data.size() + message.data.size() > kMaxAssembled) {
    finish(*call, CallResult::Kind::dropped);
    return;
  }
  waiting.parts_seen = index;
  waiting.data.append(message.data);
  if (index == count) finish(*call, *kind);
}

void Cluster::on_call(std::int64_t account_id, BrokerMessage message) {
  if (message.reply.empty() || !genuine(message)) return;
  if (message.header("Corvane-Probe") == "linked") {
    (void)publish(message.reply, {}, {{"Corvane-Holder", instance_}}, {});
    return;
  }
  std::string from(message.header("Corvane-From"));
  std::string call(message.header("Corvane-Call"));
  const std::string key = from + ":" + call;
  auto [index, count] = part_of(message);
  if (index == 1 && !first_time(message.header("Corvane-Sig"))) return;  // run once only
  if (index == 1 && count > 1) say_taken(message.reply);  // before the other parts come
  std::string text;
  if (count == 1 && index == 1) {
    text = std::move(message.data);
  } else {
    auto found = arriving_.find(key);
    if (found == arriving_.end()) {
      if (index != 1) return;  // its beginning was dropped
      if (arriving_.size() >= kMaxArriving) {
        auto oldest = std::min_element(arriving_.begin(), arriving_.end(), [](auto& a, auto& b) {
          return a.second->order < b.second->order;
        });
        arriving_.erase(oldest);
      }
      found = arriving_.emplace(key, std::make_unique<Parts>()).first;
      found->second->order = next_call_++;
    }
    Parts& arriving = *found->second;
    if (index != arriving.seen + 1 || arriving.data.size() + message.data.size() > kMaxAssembled) {
      arriving_.erase(found);
      (void)publish(message.reply, {}, {{"Corvane-Outcome", "dropped"}}, {});
      return;
    }
    arriving.seen = index;
    arriving.data.append(message.data);
    if (index < count) return;
    text = std::move(arriving.data);
    arriving_.erase(found);
  }
  asio::co_spawn(events_,
                 serve(account_id, std::move(from), std::move(call), std::move(message.reply),
                       std::move(text), count > 1),
                 asio::detached);
}

void Cluster::say_taken(const std::string& reply) {
  (void)publish(reply, {}, {{"Corvane-Outcome", "taken"}, {"Corvane-Holder", instance_}}, {});
}

asio::awaitable<void> Cluster::serve(std::int64_t account_id, std::string from, std::string call,
                                     std::string reply, std::string text, bool taken_said) {
  const std::string key = from + ":" + call;
  // The answer to a quick call says that it was taken; a slower one says so
  // after a moment, so that the caller can watch this instance while it works
  // (and give up on a call that nobody took).
  asio::steady_timer taken(events_);
  if (!taken_said) {
    taken.expires_after(kSayTakenAfter);
    taken.async_wait([this, reply](const boost::system::error_code& error) {
      if (!error) say_taken(reply);
    });
  }
  auto watch = std::make_shared<CallWatch>();
  served_[key] = watch;
  OutgoingCall outgoing;
  outgoing.here_only = true;
  outgoing.wire_id = hub_.next_wire_id(account_id);
  // The caller wrote the request (its id first) and sealed it: only the id
  // changes, in place, without reading the whole text again. The caller puts
  // its own id back into the answer.
  CallResult result;
  if (replace_member(text, "id", std::to_string(outgoing.wire_id))) {
    outgoing.text = std::move(text);
    result = co_await hub_.call(account_id, std::move(outgoing), watch);
  } else {
    result.kind = CallResult::Kind::dropped;
  }
  taken.cancel();
  served_.erase(key);
  if (watch->gone()) co_return;  // the caller withdrew it
  std::string answer = std::move(result.text);
  if (result.kind == CallResult::Kind::answered && answer.empty()) {
    answer = dump_compact(result.response);
  }
  BrokerHeaders outcome = {{"Corvane-Outcome", outcome_word(result.kind)}};
  Status sent = co_await send(reply, std::string(), std::move(outcome), answer);
  if (!sent) log_line("cannot answer a call forwarded by instance " + from + ": " + sent.error());
}

asio::awaitable<bool> Cluster::linked_elsewhere(std::int64_t account_id) {
  if (stopping_ || !broker_.connected()) co_return false;
  const std::uint64_t number = next_call_++;
  auto waiting = std::make_shared<Waiting>(events_);
  waiting_[number] = waiting;
  Status sent =
      publish(std::string(kCalls) + std::to_string(account_id),
              own_prefix_ + "probe." + std::to_string(number), {{"Corvane-Probe", "linked"}}, {});
  if (sent) {
    waiting->wake.expires_after(std::chrono::seconds(1));
    co_await waiting->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  waiting_.erase(number);
  co_return waiting->kind == CallResult::Kind::answered;
}

asio::awaitable<CallResult> Cluster::call_elsewhere(std::int64_t account_id, OutgoingCall outgoing,
                                                    const std::shared_ptr<CallWatch>& watch) {
  if (stopping_) co_return ended(CallResult::Kind::stopping);
  if (!broker_.connected()) co_return ended(CallResult::Kind::offline);
  const std::uint64_t number = next_call_++;
  auto waiting = std::make_shared<Waiting>(events_);
  waiting_[number] = waiting;
  const std::string reply = own_prefix_ + "reply." + std::to_string(number);
  BrokerHeaders headers = {{"Corvane-From", instance_}, {"Corvane-Call", std::to_string(number)}};
  Status sent = co_await send(std::string(kCalls) + std::to_string(account_id), reply,
                              std::move(headers), outgoing.text);
  std::string().swap(outgoing.text);
  if (!sent) {
    waiting_.erase(number);
    co_return ended(CallResult::Kind::offline);
  }
  if (watch) {
    watch->on_leave_ = [this, number] {
      auto it = waiting_.find(number);
      if (it == waiting_.end()) return;
      if (!it->second->holder.empty()) {
        (void)publish(std::string(kInstances) + it->second->holder + ".cancel", {},
                      {{"Corvane-From", instance_}, {"Corvane-Call", std::to_string(number)}}, {});
      }
      finish(number, CallResult::Kind::client_gone);
    };
  }

  const auto deadline =
      std::chrono::steady_clock::now() + hub_.limits().call_timeout + kForwardSlack;
  const auto sent_at = std::chrono::steady_clock::now();
  while (!waiting->kind && std::chrono::steady_clock::now() < deadline) {
    waiting->wake.expires_after(std::min<std::chrono::steady_clock::duration>(
        kProbeEvery, deadline - std::chrono::steady_clock::now()));
    co_await waiting->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!waiting->kind && waiting->holder.empty() &&
        std::chrono::steady_clock::now() - sent_at >= kTakenWithin) {
      // The holder got it and died before it could say so.
      finish(number, CallResult::Kind::dropped);
    } else if (!waiting->kind && !waiting->holder.empty()) {
      // Is the holder still there? Its silence comes back as "no responders".
      (void)publish(std::string(kInstances) + waiting->holder + ".alive",
                    own_prefix_ + "gone." + std::to_string(number), {}, {});
    }
  }
  if (watch) watch->on_leave_ = nullptr;
  waiting_.erase(number);
  if (!waiting->kind) co_return ended(CallResult::Kind::timed_out);
  if (*waiting->kind != CallResult::Kind::answered) co_return ended(*waiting->kind);

  CallResult result = ended(CallResult::Kind::answered);
  result.wire_bytes = waiting->data.size();
  StrictParse parsed;
  if (waiting->data.size() < kOffloadBytes) {
    parsed = parse_strict(waiting->data, {"jsonrpc", "id", "result", "error"});
  } else {
    auto parse = [&data = waiting->data] {
      return parse_strict(data, {"jsonrpc", "id", "result", "error"});
    };
    auto done = co_await run_blocking(compute_, parse);
    if (done) parsed = std::move(done.value());
  }
  if (!parsed.value || !parsed.value->is_object()) co_return ended(CallResult::Kind::dropped);
  result.response = std::move(*parsed.value);
  result.response["id"] = outgoing.client_id;
  result.text = std::move(waiting->data);
  co_return result;
}

}  // namespace corvane::relay
