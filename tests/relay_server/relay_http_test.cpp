// The relay's HTTP face as hostile and careless clients meet it: a real
// server on a loopback port, spoken to with raw requests.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include "fixtures/test_pki.hpp"
#include "relay/account_store.hpp"
#include "relay/relay_context.hpp"
#include "relay/relay_server.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;

struct Reply {
  unsigned status = 0;
  std::string body;
  http::response<http::string_body> message;
};

class RelayHttp : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  virtual RelayOptions options() const { return {}; }
  void SetUp() override { start(options()); }
  void TearDown() override { stop(); }

  void start(RelayOptions options) {
    options.listen_port = 0;
    options.data_dir = home_.path() / "relay";
    auto store = AccountStore::open(options.data_dir);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(store.value());
    context_ = std::make_unique<RelayContext>(io_.get_executor(), options, *store_);
    context_->now = [this] { return clock_start_ + Clock::duration(clock_offset_.load()); };
    auto server = RelayServer::start(io_, *context_);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(server.value());
    port_ = server_->endpoint().port();
    thread_ = std::thread([this] { io_.run(); });
  }

  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Moves the relay's clock on; nothing else sees it move.
  void advance(Clock::duration by) { clock_offset_ += by.count(); }

  // Runs `work` on the relay's event thread and returns what it returned.
  template <class Work>
  auto on_relay(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  // Runs `work` on the relay's database thread, where the store is used.
  template <class Work>
  auto on_database(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    asio::post(context_->database, [&task] { task(); });
    return result.get();
  }

  void wait_online(const std::string& username) {
    auto account = on_database([&] { return store_->find_by_username(username); });
    ASSERT_TRUE(account && account.value()) << username;
    const std::int64_t id = account.value()->id;
    const bool online =
        testing::eventually([&] { return on_relay([&] { return context_->hub.online(id); }); });
    ASSERT_TRUE(online) << username;
  }

  tcp::socket connect() {
    tcp::socket socket(client_io_);
    socket.connect({asio::ip::make_address("127.0.0.1"), port_});
    return socket;
  }

  Reply send(http::verb verb, std::string target, std::string body = {},
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    tcp::socket socket = connect();
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, "localhost:8787");
    for (auto& [name, value] : headers) {
      // Host is ours; any other header may come more than once, as proxies send them.
      if (name == "Host") {
        request.set(name, value);
      } else {
        request.insert(name, value);
      }
    }
    request.body() = std::move(body);
    request.prepare_payload();
    http::write(socket, request);
    return read_reply(socket);
  }

  static Reply read_reply(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    beast::error_code error;
    http::read(socket, buffer, parser, error);
    if (error) return {};
    Reply reply;
    reply.message = parser.release();
    reply.status = reply.message.result_int();
    reply.body = reply.message.body();
    return reply;
  }

  Reply post_json(const std::string& target, const std::string& body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return send(http::verb::post, target, body, std::move(headers));
  }

  json register_device() {
    Reply reply = post_json("/auth/register", R"({"deviceId":"d-1"})");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse(reply.body);
  }

  // Rows in relay.db, counted by a connection of the test's own.
  std::int64_t stored_accounts() const {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::int64_t count = -1;
    const auto file = home_.path() / "relay" / "relay.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM accounts", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
  }

  const Clock::time_point clock_start_ = Clock::now();
  std::atomic<Clock::rep> clock_offset_{0};
  testing::TempHome home_;
  asio::io_context io_{1};
  asio::io_context client_io_;
  std::unique_ptr<AccountStore> store_;
  std::unique_ptr<RelayContext> context_;
  std::unique_ptr<RelayServer> server_;
  std::thread thread_;
  unsigned short port_ = 0;
};

TEST_F(RelayHttp, RegistrationAcceptsOnlyADeviceIdString) {
  const json account = register_device();
  EXPECT_EQ(account["plan"], "free");
  const struct {
    const char* body;
  } refused[] = {
      {""},
      {"not json"},
      {"[]"},
      {R"({"deviceId":1})"},
      {R"({"device":"x"})"},
      {R"({"deviceId":""})"},
      {R"({"deviceId":"a","deviceId":"b"})"},
      {R"({"deviceId":"line\nbreak"})"},
  };
  for (const auto& c : refused) {
    Reply reply = post_json("/auth/register", c.body);
    EXPECT_EQ(reply.status, 400u) << c.body;
    EXPECT_TRUE(json::parse(reply.body).contains("error")) << reply.body;
  }
  Reply too_long = post_json("/auth/register", json{{"deviceId", std::string(129, 'x')}}.dump());
  EXPECT_EQ(too_long.status, 400u);
  EXPECT_EQ(send(http::verb::get, "/auth/register").status, 405u);
  // Nothing but the first registration was stored.
  EXPECT_EQ(stored_accounts(), 1);
}

TEST_F(RelayHttp, OversizedAndMalformedRequestsAreRefused) {
  const json account = register_device();
  const std::string endpoint = "/u/" + account["username"].get<std::string>() + "/mcp";
  // A declared body over the limit is refused before it is read.
  {
    tcp::socket socket = connect();
    asio::write(socket,
                asio::buffer("POST " + endpoint +
                             " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                             "Content-Length: 1000000000\r\n\r\n{"));
    EXPECT_EQ(read_reply(socket).status, 413u);
  }
  {
    tcp::socket socket = connect();
    // The relay may answer and close before it has read all of this.
    beast::error_code ignored;
    asio::write(socket,
                asio::buffer("GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " +
                             std::string(64 * 1024, 'a') + "\r\n\r\n"),
                ignored);
    EXPECT_EQ(read_reply(socket).status, 431u);
  }
  {
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer(std::string("\x16\x03\x01 not http at all\r\n\r\n")));
    EXPECT_EQ(read_reply(socket).status, 400u);  // said so, then closed
  }
  Reply deep = post_json(endpoint, std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_EQ(deep.status, 400u);
  EXPECT_EQ(json::parse(deep.body)["error"]["code"], -32700);
  // The relay is still there for everyone else.
  EXPECT_EQ(send(http::verb::get, "/healthz").status, 200u);
}

TEST_F(RelayHttp, McpEndpointRefusesWhatItCannotServe) {
  const json account = register_device();
  const std::string user = account["username"];
  const std::string endpoint = "/u/" + user + "/mcp";
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    std::string target;
    std::string body;
    Headers headers;
    unsigned status;
  } cases[] = {
      {"unknown user", "/u/aaaaaaaaaaaaaaaaaaaaaaaaaa/mcp", list, {}, 404},
      {"not a user name", "/u/..%2F/mcp", list, {}, 404},
      {"foreign origin", endpoint, list, {{"Origin", "https://evil.example"}}, 403},
      {"no session", endpoint, list, {}, 400},
      {"unknown session", endpoint, list, {{"Mcp-Session-Id", "0123456789abcdef"}}, 404},
      {"unknown protocol", endpoint, list, {{"MCP-Protocol-Version", "1999-01-01"}}, 400},
      {"not JSON-RPC", endpoint, R"({"hello":1})", {}, 400},
      {"id of the wrong type", endpoint, R"({"jsonrpc":"2.0","id":{},"method":"x"})", {}, 400},
      {"empty batch", endpoint, "[]", {}, 400},
      {"initialize in a batch",
       endpoint,
       R"([{"jsonrpc":"2.0","id":1,"method":"initialize"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
       {},
       400},
  };
  for (const auto& c : cases) {
    Reply reply = post_json(c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
  }
  EXPECT_EQ(send(http::verb::get, endpoint).status, 405u);
  Reply wrong_type = send(http::verb::post, endpoint, list, {{"Content-Type", "text/plain"}});
  EXPECT_EQ(wrong_type.status, 415u);
  // Another page on this machine is another site like any other.
  Reply loopback = post_json(endpoint, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                             {{"Origin", "http://127.0.0.1:6274"}});
  EXPECT_EQ(loopback.status, 403u);
}

TEST_F(RelayHttp, OfflineComputerIsReportedInsideANormalAnswer) {
  const json account = register_device();
  const std::string user = account["username"];
  for (const auto& [target, host] :
       {std::pair<std::string, std::string>{"/u/" + user + "/mcp", "localhost"},
        {"/mcp", user + ".localhost:8787"}}) {
    // The relay opens the session itself; the computer is needed for tools only.
    Reply opened =
        post_json(target, R"({"jsonrpc":"2.0","id":"x","method":"initialize"})", {{"Host", host}});
    ASSERT_EQ(opened.status, 200u) << target;
    EXPECT_EQ(json::parse(opened.body)["result"]["serverInfo"]["name"], "Corvane");
    const std::string session(opened.message["Mcp-Session-Id"]);
    ASSERT_FALSE(session.empty());
    Reply reply = post_json(target, R"({"jsonrpc":"2.0","id":"y","method":"tools/list"})",
                            {{"Host", host}, {"Mcp-Session-Id", session}});
    ASSERT_EQ(reply.status, 200u) << target;
    const json answer = json::parse(reply.body);
    EXPECT_EQ(answer["id"], "y");
    EXPECT_EQ(answer["error"]["code"], -32000);
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("offline"), std::string::npos);
  }
}

TEST_F(RelayHttp, WebSocketNeedsAKnownToken) {
  register_device();
  const std::vector<std::pair<std::string, std::string>> upgrade = {
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(send(http::verb::get, "/ws?token=wrong", {}, upgrade).status, 401u);
  EXPECT_EQ(send(http::verb::get, "/ws", {}, upgrade).status, 401u);
  EXPECT_EQ(send(http::verb::get, "/ws?token=x").status, 426u);  // no upgrade asked
}

TEST_F(RelayHttp, AccountLinkTradesTheTokenForACookie) {
  const json account = register_device();
  const std::string token = account["token"];
  Reply redirect = send(http::verb::get, "/account?token=" + token);
  ASSERT_EQ(redirect.status, 303u);
  EXPECT_EQ(redirect.message[http::field::location], "/account");
  EXPECT_EQ(redirect.message["Referrer-Policy"], "no-referrer");
  const std::string cookie(redirect.message[http::field::set_cookie]);
  EXPECT_EQ(cookie.find(token), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite"), std::string::npos);

  Reply page =
      send(http::verb::get, "/account", {}, {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find(account["username"].get<std::string>()), std::string::npos);
  EXPECT_NE(page.body.find("d-1"), std::string::npos);
  EXPECT_EQ(page.body.find(token), std::string::npos);

  EXPECT_EQ(send(http::verb::get, "/account?token=wrong").status, 401u);
  EXPECT_EQ(send(http::verb::get, "/account", {}, {{"Cookie", "corvane_account=guess"}}).status,
            401u);
  EXPECT_EQ(send(http::verb::get, "/account").status, 401u);
}

class LimitedRelayHttp : public RelayHttp {
 protected:
  RelayOptions options() const override {
    RelayOptions limited;
    limited.registrations_per_hour = 2;
    return limited;
  }
};

TEST_F(LimitedRelayHttp, RegistrationsPerAddressAreLimited) {
  EXPECT_EQ(post_json("/auth/register", R"({"deviceId":"a"})").status, 200u);
  EXPECT_EQ(post_json("/auth/register", R"({"deviceId":"b"})").status, 200u);
  Reply refused = post_json("/auth/register", R"({"deviceId":"c"})");
  EXPECT_EQ(refused.status, 429u);
  EXPECT_GE(std::stoi(std::string(refused.message[http::field::retry_after])), 1);
}

TEST_F(LimitedRelayHttp, ForwardedForIsIgnoredUnlessTrusted) {
  for (const char* forwarded : {"203.0.113.1", "203.0.113.2", "203.0.113.3"}) {
    EXPECT_EQ(
        post_json("/auth/register", R"({"deviceId":"a"})", {{"X-Forwarded-For", forwarded}}).status,
        forwarded == std::string("203.0.113.3") ? 429u : 200u)
        << forwarded;
  }
}

class ProxiedRelayHttp : public RelayHttp {
 protected:
  RelayOptions options() const override {
    RelayOptions proxied;
    proxied.registrations_per_hour = 2;
    proxied.trust_forwarded_for = true;
    return proxied;
  }
};

// Our proxy appends the address it saw; whatever stands before it came from the client.
TEST_F(ProxiedRelayHttp, ForgedForwardedEntriesDoNotDodgeTheLimit) {
  const struct {
    const char* forwarded;
    unsigned status;
  } cases[] = {
      {"203.0.113.7", 200},
      {"198.51.100.1, 203.0.113.7", 200},
      {"10.0.0.1,10.0.0.2, 203.0.113.7", 429},
      {"203.0.113.7 , 203.0.113.8", 200},  // another client, behind the same proxy
      {"192.0.2.9, 203.0.113.8", 200},
      {"203.0.113.7,203.0.113.8", 429},
  };
  for (const auto& c : cases) {
    Reply reply =
        post_json("/auth/register", R"({"deviceId":"a"})", {{"X-Forwarded-For", c.forwarded}});
    EXPECT_EQ(reply.status, c.status) << c.forwarded;
  }
}

// A proxy may add its line after the client's own instead of extending it.
TEST_F(ProxiedRelayHttp, AForgedLineBeforeTheProxysDoesNotDodgeTheLimit) {
  for (const char* forged : {"198.51.100.1", "198.51.100.2", "198.51.100.3"}) {
    Reply reply = post_json("/auth/register", R"({"deviceId":"a"})",
                            {{"X-Forwarded-For", forged}, {"X-Forwarded-For", "203.0.113.9"}});
    EXPECT_EQ(reply.status, forged == std::string("198.51.100.3") ? 429u : 200u) << forged;
  }
}

TEST_F(RelayHttp, ChunkedBodiesMeetTheRoutesLimit) {
  const auto chunked = [](const std::string& body, std::size_t piece) {
    std::string encoded;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::string part = body.substr(at, piece);
      char size[20];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      encoded.append(size).append(part).append("\r\n");
    }
    return encoded + "0\r\n\r\n";
  };
  const std::string padded_device =
      R"({"deviceId":"d-2","padding":")" + std::string(256 * 1024, 'p') + R"("})";
  const struct {
    const char* what;
    std::string body;
    unsigned status;
  } cases[] = {
      {"a registration in pieces", R"({"deviceId":"d-1"})", 200},
      // Far more than a registration needs, and far less than the MCP endpoint takes.
      {"a quarter MiB registration", padded_device, 413},
  };
  for (const auto& c : cases) {
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer("POST /auth/register HTTP/1.1\r\nHost: localhost\r\n"
                                     "Content-Type: application/json\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n" +
                                     chunked(c.body, 4096)));
    EXPECT_EQ(read_reply(socket).status, c.status) << c.what;
  }
  EXPECT_EQ(stored_accounts(), 1);
}

// The account's computer: a WebSocket client on loopback that answers every
// request with an empty result (and "initialize" with what a session needs).
class Computer {
 public:
  Computer(unsigned short port, const std::string& token) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.handshake("localhost", "/ws?token=" + token);
    ws_.text(true);
    thread_ = std::thread([this] { answer_all(); });
  }
  ~Computer() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    thread_.join();
  }
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

 private:
  void answer_all() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code error;
      ws_.read(buffer, error);
      if (error) return;
      const json request = json::parse(beast::buffers_to_string(buffer.data()));
      json result = json::object();
      if (request.value("method", "") == "initialize") {
        result = {{"protocolVersion", "2025-06-18"},
                  {"capabilities", json::object()},
                  {"serverInfo", {{"name", "test computer"}, {"version", "1"}}}};
      }
      ws_.write(
          asio::buffer(json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump()),
          error);
      if (error) return;
    }
  }

  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_{io_};
  std::thread thread_;
};

class McpSessionsOverHttp : public RelayHttp {
 protected:
  static constexpr auto kIdleExpiry = std::chrono::hours(1);

  RelayOptions options() const override {
    RelayOptions small;
    small.mcp_session_idle_expiry = kIdleExpiry;
    small.mcp_sessions_per_account = 2;
    return small;
  }

  // A registered account with its computer online; `endpoint` is its MCP address.
  struct Online {
    std::string endpoint;
    std::unique_ptr<Computer> computer;
  };
  Online online_account() {
    const json account = register_device();
    const std::string user = account["username"];
    Online online{"/u/" + user + "/mcp",
                  std::make_unique<Computer>(port_, account["token"].get<std::string>())};
    wait_online(user);
    return online;
  }

  // A new session; empty when none was issued.
  std::string initialize(const std::string& endpoint) {
    Reply reply = post_json(endpoint, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return std::string(reply.message["Mcp-Session-Id"]);
  }

  // 200 while the session lives, 404 after.
  unsigned use(const std::string& endpoint, const std::string& session) {
    return post_json(endpoint, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
                     {{"Mcp-Session-Id", session}})
        .status;
  }

  unsigned end(const std::string& endpoint, const std::string& session) {
    return send(http::verb::delete_, endpoint, {}, {{"Mcp-Session-Id", session}}).status;
  }
};

TEST_F(McpSessionsOverHttp, IdleSessionsExpireOnTimeAndUseKeepsThemAlive) {
  const Online x = online_account();
  const std::string first = initialize(x.endpoint);
  ASSERT_FALSE(first.empty());
  for (int step = 0; step < 3; ++step) {
    advance(kIdleExpiry - std::chrono::minutes(1));
    EXPECT_EQ(use(x.endpoint, first), 200u) << "step " << step;
  }
  // Another request sweeps just before `first` runs out; the next use comes
  // after its time, before the following sweep.
  advance(kIdleExpiry - std::chrono::seconds(30));
  const std::string second = initialize(x.endpoint);
  advance(std::chrono::seconds(31));
  EXPECT_EQ(use(x.endpoint, first), 404u);
  EXPECT_EQ(use(x.endpoint, second), 200u);
  advance(kIdleExpiry);
  EXPECT_EQ(use(x.endpoint, second), 404u);
}

TEST_F(McpSessionsOverHttp, EachAccountKeepsItsMostRecentlyUsedSessions) {
  const Online x = online_account();
  const Online y = online_account();
  const std::string x1 = initialize(x.endpoint);
  const std::string x2 = initialize(x.endpoint);
  const std::string y1 = initialize(y.endpoint);
  EXPECT_EQ(use(x.endpoint, x1), 200u);  // x2 is now the least recently used
  const std::string x3 = initialize(x.endpoint);
  EXPECT_EQ(use(x.endpoint, x2), 404u);
  EXPECT_EQ(use(x.endpoint, x1), 200u);
  EXPECT_EQ(use(x.endpoint, x3), 200u);
  EXPECT_EQ(use(y.endpoint, y1), 200u);  // another account's count is its own
  // A session is its account's alone: not usable or ended through another endpoint.
  EXPECT_EQ(use(y.endpoint, x1), 404u);
  EXPECT_EQ(end(y.endpoint, x1), 404u);
  EXPECT_EQ(use(x.endpoint, x1), 200u);
  EXPECT_EQ(end(x.endpoint, x1), 204u);
  EXPECT_EQ(use(x.endpoint, x1), 404u);
  EXPECT_EQ(end(x.endpoint, x1), 404u);
}

// The sessions of all accounts together are bounded too: when the relay holds
// its most, a new account's client is told to come back later, while an
// account at its own bound still trades its oldest session for a new one.
class McpSessionsAtTheTotal : public McpSessionsOverHttp {
 protected:
  RelayOptions options() const override {
    RelayOptions small = McpSessionsOverHttp::options();
    small.mcp_sessions_total = 2;
    return small;
  }
};

TEST_F(McpSessionsAtTheTotal, ANewAccountWaitsAndAFullOneReplacesItsOldest) {
  const Online x = online_account();
  const Online y = online_account();
  const std::string x1 = initialize(x.endpoint);
  const std::string x2 = initialize(x.endpoint);
  Reply refused = post_json(y.endpoint, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  EXPECT_EQ(refused.status, 503u) << refused.body;
  EXPECT_FALSE(refused.message["Retry-After"].empty());
  EXPECT_EQ(refused.message.count("Mcp-Session-Id"), 0u);

  const std::string x3 = initialize(x.endpoint);
  EXPECT_FALSE(x3.empty());
  EXPECT_EQ(use(x.endpoint, x1), 404u);
  EXPECT_EQ(end(x.endpoint, x2), 204u);
  EXPECT_FALSE(initialize(y.endpoint).empty());
}

class AccountViewClock : public RelayHttp {
 protected:
  static constexpr auto kLifetime = std::chrono::minutes(5);
  RelayOptions options() const override {
    RelayOptions short_views;
    short_views.account_view_lifetime = kLifetime;
    return short_views;
  }
};

TEST_F(AccountViewClock, AViewLastsItsLifetime) {
  const json account = register_device();
  Reply redirect = send(http::verb::get, "/account?token=" + account["token"].get<std::string>());
  ASSERT_EQ(redirect.status, 303u);
  const std::string cookie(redirect.message[http::field::set_cookie]);
  EXPECT_NE(cookie.find("; Max-Age=300;"), std::string::npos) << cookie;
  const auto view = [&] {
    return send(http::verb::get, "/account", {}, {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  };
  advance(kLifetime - std::chrono::seconds(1));
  EXPECT_EQ(view().status, 200u);
  advance(std::chrono::seconds(1));
  Reply expired = view();
  EXPECT_EQ(expired.status, 401u);
  EXPECT_NE(expired.body.find("expired"), std::string::npos);
}

// Every wait on a client has its deadline: a client that stalls is cut off
// instead of holding its connection and its memory.
class StalledClients : public RelayHttp {
 protected:
  static constexpr auto kDeadline = std::chrono::milliseconds(200);

  RelayOptions options() const override {
    RelayOptions quick;
    quick.idle_timeout = kDeadline;
    quick.header_timeout = kDeadline;
    quick.transfer_timeout = kDeadline;
    quick.min_transfer_rate = 1u << 30;  // the deadline alone, whatever the size
    quick.tls_handshake_timeout = kDeadline;
    return quick;
  }

  // Whether the relay ended the connection (a FIN or a reset) before the
  // client's patience ran out. Reads nothing; writes `feed` while it can.
  static bool cut_off(tcp::socket& socket, const std::function<std::string()>& feed = {}) {
    socket.native_non_blocking(true);
    const auto give_up = Clock::now() + testing::kWait;
    std::string pending;
    while (Clock::now() < give_up) {
      if (feed && pending.empty()) pending = feed();
      pollfd p{socket.native_handle(), static_cast<short>(POLLRDHUP | (feed ? POLLOUT : 0)), 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) < 0 && errno != EINTR)
        return false;
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
      if (p.revents & POLLOUT) {
        const ssize_t sent = ::send(p.fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return true;  // reset
        if (sent > 0) pending.erase(0, static_cast<std::size_t>(sent));
      }
    }
    return false;
  }
};

TEST_F(StalledClients, HalfAHeaderIsCutOffAtTheReadDeadline) {
  tcp::socket socket = connect();
  asio::write(socket, asio::buffer(std::string("GET /healthz HTTP/1.1\r\nHost: local")));
  EXPECT_TRUE(cut_off(socket));
}

TEST_F(StalledClients, AClientThatReadsNoAnswersIsCutOffAtTheWriteDeadline) {
  tcp::socket socket(client_io_);
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect({asio::ip::make_address("127.0.0.1"), port_});
  // Requests keep coming, so the relay is never waiting to read; the help
  // pages it answers pile up unread.
  std::string requests;
  for (int i = 0; i < 256; ++i) requests += "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  EXPECT_TRUE(cut_off(socket, [&] { return requests; }));
}

class StalledTlsClients : public StalledClients {
 protected:
  void SetUp() override {
    const auto pki = test_support::make_test_pki({"localhost"});
    std::ofstream(home_.path() / "cert.pem") << pki.server.certificate_pem;
    std::ofstream(home_.path() / "key.pem") << pki.server.private_key_pem;
    StalledClients::SetUp();
  }
  RelayOptions options() const override {
    RelayOptions tls = StalledClients::options();
    tls.tls_cert = home_.path() / "cert.pem";
    tls.tls_key = home_.path() / "key.pem";
    return tls;
  }
};

TEST_F(StalledTlsClients, AClientThatNeverStartsTlsIsCutOffAtTheHandshakeDeadline) {
  tcp::socket socket = connect();
  EXPECT_TRUE(cut_off(socket));
}

}  // namespace
}  // namespace corvane::relay
