// The hub between MCP clients and computers: ids remapped so that clients
// cannot collide, answers back to the caller that asked, bounded queues, and
// every call ended when its computer goes.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

#include "core/link_close.hpp"
#include "relay/device_hub.hpp"
#include "relay_server/fake_link.hpp"

namespace corvane::relay {
namespace {

namespace asio = boost::asio;
using testing::FakeLink;
using Kind = CallResult::Kind;
using nlohmann::json;

constexpr std::int64_t kAccount = 7;

class Hub : public ::testing::Test {
 protected:
  explicit Hub(HubLimits limits = {}) : hub_(io_.get_executor(), limits) {}

  // Starts a call; its result appears in the returned slot once it ends.
  std::shared_ptr<std::optional<CallResult>> start(json request, std::int64_t account = kAccount,
                                                   std::shared_ptr<CallWatch> watch = nullptr) {
    auto slot = std::make_shared<std::optional<CallResult>>();
    asio::co_spawn(io_, hub_.call(account, std::move(request), watch),
                   [slot](std::exception_ptr error, CallResult result) {
                     if (error) std::rethrow_exception(error);
                     *slot = std::move(result);
                   });
    settle();
    return slot;
  }

  void settle() {
    io_.restart();
    io_.poll();
  }

  static json request(json id, std::string method = "tools/list") {
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", std::move(method)}};
  }

  // The id the computer saw in the n-th message sent on the link.
  static json wire_id(const FakeLink& link, std::size_t n) {
    return json::parse(link.sent.at(n))["id"];
  }

  void answer(FakeLink& link, const json& id, json result, std::int64_t account = kAccount) {
    hub_.deliver(account, link,
                 json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
    settle();
  }

  asio::io_context io_;
  DeviceHub hub_;
};

TEST_F(Hub, OfflineComputerAnswersAtOnce) {
  auto result = start(request(1));
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->kind, Kind::offline);
}

TEST_F(Hub, ClientsWithTheSameIdEachGetTheirOwnAnswer) {
  FakeLink link;
  hub_.attach(kAccount, link);
  auto first = start(request("same"));
  auto second = start(request("same"));
  ASSERT_EQ(link.sent.size(), 2u);
  const json first_wire = wire_id(link, 0);
  const json second_wire = wire_id(link, 1);
  EXPECT_NE(first_wire, second_wire);
  EXPECT_EQ(json::parse(link.sent[0])["method"], "tools/list");

  answer(link, second_wire, {{"who", "second"}});  // out of order on purpose
  answer(link, first_wire, {{"who", "first"}});
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ((*first)->response,
            (json{{"jsonrpc", "2.0"}, {"id", "same"}, {"result", {{"who", "first"}}}}));
  EXPECT_EQ((*second)->response["result"]["who"], "second");
  EXPECT_EQ((*second)->response["id"], "same");
}

TEST_F(Hub, AnswersThatMatchNoCallAreIgnored) {
  FakeLink link;
  hub_.attach(kAccount, link);
  auto call = start(request(1));
  const json wire = wire_id(link, 0);
  const json junk[] = {
      json::parse("[1,2]"),
      json::parse(R"({"jsonrpc":"2.0","id":"1","result":{}})"),  // the client's id, not the hub's
      json::parse(R"({"jsonrpc":"2.0","id":999,"result":{}})"),
      json::parse(R"({"jsonrpc":"2.0","id":-1,"result":{}})"),
      {{"jsonrpc", "2.0"}, {"id", wire}, {"method", "ping"}},  // a request, not an answer
  };
  for (const auto& message : junk) EXPECT_FALSE(hub_.deliver(kAccount, link, message));
  FakeLink stranger;
  answer(stranger, wire, {{"from", "another link"}});
  settle();
  EXPECT_FALSE(call->has_value());
  answer(link, wire, {{"from", "the computer"}});
  ASSERT_TRUE(call->has_value());
  EXPECT_EQ((*call)->response["result"]["from"], "the computer");
}

TEST_F(Hub, AccountsNeverSeeEachOthersCalls) {
  FakeLink mine, theirs;
  hub_.attach(kAccount, mine);
  hub_.attach(kAccount + 1, theirs);
  auto call = start(request(1), kAccount + 1);
  EXPECT_TRUE(mine.sent.empty());
  ASSERT_EQ(theirs.sent.size(), 1u);
  answer(mine, wire_id(theirs, 0), {}, kAccount);  // same wire id, wrong account
  EXPECT_FALSE(call->has_value());
}

TEST_F(Hub, ComputerThatGoesFailsEveryCallAtOnce) {
  FakeLink link;
  hub_.attach(kAccount, link);
  std::vector<std::shared_ptr<std::optional<CallResult>>> calls;
  for (int i = 0; i < 6; ++i) calls.push_back(start(request(i)));  // 4 in flight, 2 waiting
  EXPECT_EQ(link.sent.size(), 4u);
  hub_.detach(kAccount, link);
  settle();
  for (const auto& call : calls) {
    ASSERT_TRUE(call->has_value());
    EXPECT_EQ((*call)->kind, Kind::dropped);
  }
  EXPECT_FALSE(hub_.online(kAccount));
}

TEST_F(Hub, NewerLinkReplacesTheOlder) {
  FakeLink older, newer;
  hub_.attach(kAccount, older);
  std::vector<std::shared_ptr<std::optional<CallResult>>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(start(request(i)));
  hub_.attach(kAccount, newer);
  settle();
  ASSERT_EQ(older.close_codes, std::vector<std::uint16_t>{kCloseReplaced});
  // Sent on the older link: they cannot be answered on the new one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*calls[i])->kind, Kind::dropped);
  // Still waiting: they go out on the newer link.
  ASSERT_EQ(newer.sent.size(), 1u);
  EXPECT_EQ(json::parse(newer.sent[0])["method"], "tools/list");
  answer(newer, wire_id(newer, 0), {{"ok", true}});
  ASSERT_TRUE(calls[4]->has_value());
  EXPECT_EQ((*calls[4])->kind, Kind::answered);
  // The older link ending later changes nothing.
  hub_.detach(kAccount, older);
  EXPECT_TRUE(hub_.online(kAccount));
}

// A client that leaves takes its call with it: a waiting call frees its place
// in the queue at once, and a call already sent is cancelled at the computer,
// so abandoned calls never hold the queue against later clients.
TEST_F(Hub, CallsOfAClientThatLeftAreWithdrawn) {
  FakeLink link;
  hub_.attach(kAccount, link);
  std::vector<std::shared_ptr<CallWatch>> watches;
  std::vector<std::shared_ptr<std::optional<CallResult>>> calls;
  for (int i = 0; i < 6; ++i) {  // 4 in flight, 2 waiting
    watches.push_back(std::make_shared<CallWatch>());
    calls.push_back(start(request(i), kAccount, watches.back()));
  }
  ASSERT_EQ(link.sent.size(), 4u);
  const json first_wire = wire_id(link, 0);

  watches[5]->leave();  // waiting: just gone
  settle();
  ASSERT_TRUE(calls[5]->has_value());
  EXPECT_EQ((*calls[5])->kind, Kind::client_gone);
  EXPECT_EQ(link.sent.size(), 4u);

  watches[0]->leave();  // in flight: the computer is told, and the next call goes out
  settle();
  ASSERT_TRUE(calls[0]->has_value());
  EXPECT_EQ((*calls[0])->kind, Kind::client_gone);
  ASSERT_EQ(link.sent.size(), 6u);
  const json cancel = json::parse(link.sent[4]);
  EXPECT_EQ(cancel["method"], "notifications/cancelled");
  EXPECT_EQ(cancel["params"]["requestId"], first_wire);
  EXPECT_FALSE(cancel.contains("id"));
  EXPECT_EQ(json::parse(link.sent[5])["method"], "tools/list");

  // A late answer to the withdrawn call wakes nobody; the others still finish.
  answer(link, first_wire, {});
  answer(link, wire_id(link, 1), {{"n", 1}});
  ASSERT_TRUE(calls[1]->has_value());
  EXPECT_EQ((*calls[1])->response["id"], 1);
  // Leaving after the answer changes nothing.
  watches[1]->leave();
  EXPECT_EQ((*calls[1])->kind, Kind::answered);
}

TEST_F(Hub, StoppingEndsEveryCallAndClosesEveryLink) {
  FakeLink link, other;
  hub_.attach(kAccount, link);
  hub_.attach(kAccount + 1, other);
  std::vector<std::shared_ptr<std::optional<CallResult>>> calls;
  for (int i = 0; i < 6; ++i) calls.push_back(start(request(i)));
  hub_.stop();
  settle();
  for (const auto& call : calls) {
    ASSERT_TRUE(call->has_value());
    EXPECT_EQ((*call)->kind, Kind::stopping);
  }
  EXPECT_EQ(link.close_codes, std::vector<std::uint16_t>{1001});
  EXPECT_EQ(other.close_codes, std::vector<std::uint16_t>{1001});
  auto late = start(request(9));
  ASSERT_TRUE(late->has_value());
  EXPECT_EQ((*late)->kind, Kind::stopping);
  FakeLink newcomer;
  hub_.attach(kAccount, newcomer);
  EXPECT_EQ(newcomer.close_codes, std::vector<std::uint16_t>{1001});
}

class BoundedHub : public Hub {
 protected:
  BoundedHub() : Hub(HubLimits{std::chrono::milliseconds(50), 3, 2}) {}
};

TEST_F(BoundedHub, CallsBeyondTheQueueAreRefusedAndTheRestGoOutInOrder) {
  FakeLink link;
  hub_.attach(kAccount, link);
  auto a = start(request("a"));
  auto b = start(request("b"));
  auto c = start(request("c"));
  auto refused = start(request("d"));
  ASSERT_TRUE(refused->has_value());
  EXPECT_EQ((*refused)->kind, Kind::queue_full);
  ASSERT_EQ(link.sent.size(), 2u);  // two in flight, one waiting
  answer(link, wire_id(link, 0), {});
  ASSERT_EQ(link.sent.size(), 3u);
  EXPECT_LT(wire_id(link, 1).get<std::uint64_t>(), wire_id(link, 2).get<std::uint64_t>());
  EXPECT_EQ((*a)->response["id"], "a");
}

TEST_F(BoundedHub, UnansweredCallTimesOutAndItsLateAnswerIsDropped) {
  FakeLink link;
  hub_.attach(kAccount, link);
  auto call = start(request(1));
  io_.restart();
  io_.run_for(std::chrono::seconds(5));  // returns once the deadline has ended the call
  ASSERT_TRUE(call->has_value());
  EXPECT_EQ((*call)->kind, Kind::timed_out);
  answer(link, wire_id(link, 0), {});  // nothing left to wake
  auto next = start(request(2));
  answer(link, wire_id(link, 1), {{"n", 2}});
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ((*next)->response["result"]["n"], 2);
}

}  // namespace
}  // namespace corvane::relay
