// The hub between MCP clients and computers: ids remapped so that clients
// cannot collide, answers back to the caller that asked, bounded queues, and
// every call ended when its computer goes.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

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
  std::shared_ptr<std::optional<CallResult>> start(json request, std::int64_t account = kAccount) {
    auto slot = std::make_shared<std::optional<CallResult>>();
    asio::co_spawn(io_, hub_.call(account, std::move(request)),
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
                 json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}.dump());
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
  const std::string junk[] = {
      "not json",
      "[1,2]",
      R"({"jsonrpc":"2.0","id":"1","result":{}})",  // the client's id, not the hub's
      R"({"jsonrpc":"2.0","id":999,"result":{}})",
      R"({"jsonrpc":"2.0","id":-1,"result":{}})",
      std::string(100000, '[') + std::string(100000, ']'),  // deeper than any parser should go
  };
  for (const auto& text : junk) hub_.deliver(kAccount, link, text);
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
  ASSERT_EQ(older.close_reasons.size(), 1u);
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
