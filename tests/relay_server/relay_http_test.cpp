// The relay's HTTP face as hostile and careless clients meet it: a real
// server on a loopback port, spoken to with raw requests.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "relay/account_store.hpp"
#include "relay/relay_context.hpp"
#include "relay/relay_server.hpp"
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
    for (auto& [name, value] : headers) request.set(name, value);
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
  EXPECT_FALSE(store_->find_by_username("x").value());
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
    EXPECT_EQ(read_reply(socket).status, 0u);  // closed without an answer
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
  // A loopback origin is this machine's own client.
  Reply loopback = post_json(endpoint, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                             {{"Origin", "http://127.0.0.1:6274"}});
  EXPECT_EQ(loopback.status, 200u);
}

TEST_F(RelayHttp, OfflineComputerIsReportedInsideANormalAnswer) {
  const json account = register_device();
  const std::string user = account["username"];
  for (const auto& [target, host] :
       {std::pair<std::string, std::string>{"/u/" + user + "/mcp", "localhost"},
        {"/mcp", user + ".localhost:8787"}}) {
    Reply reply =
        post_json(target, R"({"jsonrpc":"2.0","id":"x","method":"initialize"})", {{"Host", host}});
    ASSERT_EQ(reply.status, 200u) << target;
    const json answer = json::parse(reply.body);
    EXPECT_EQ(answer["id"], "x");
    EXPECT_EQ(answer["error"]["code"], -32000);
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("offline"), std::string::npos);
    EXPECT_EQ(reply.message.count("Mcp-Session-Id"), 0u);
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

}  // namespace
}  // namespace corvane::relay
