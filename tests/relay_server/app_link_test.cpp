// The app's own registration client and connection loop against the relay,
// both over TLS with a test CA, and an MCP client on the other side: one
// whole round through the system in one process, on loopback.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <fstream>
#include <thread>

#include "core/tls_client.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/test_pki.hpp"
#include "platform/sim/sim_displays.hpp"
#include "relay/account_store.hpp"
#include "relay/relay_context.hpp"
#include "relay/relay_server.hpp"
#include "support/test_app.hpp"

namespace corvane::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

class AppLink : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = test_support::make_test_pki({"localhost"});
    RelayOptions options;
    options.listen_port = 0;
    options.data_dir = home_.path() / "relay";
    options.tls_cert = home_.path() / "cert.pem";
    options.tls_key = home_.path() / "key.pem";
    write_file(options.tls_cert, pki_.server.certificate_pem);
    write_file(options.tls_key, pki_.server.private_key_pem);
    auto store = AccountStore::open(options.data_dir);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(store.value());
    context_ = std::make_unique<RelayContext>(io_.get_executor(), options, *store_);
    auto server = RelayServer::start(io_, *context_);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(server.value());
    origin_ = "https://localhost:" + std::to_string(server_->endpoint().port());
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // One HTTPS request with a fresh connection, as a careful MCP client would send it.
  http::response<http::string_body> post(const std::string& target, const json& body,
                                         const std::string& session = {}) {
    asio::io_context io;
    asio::ssl::context tls = tls::client_context(pki_.ca_pem);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    tls::expect_peer(stream, "localhost");
    asio::ip::tcp::resolver resolver(io);
    beast::get_lowest_layer(stream).connect(
        resolver.resolve("localhost", std::to_string(server_->endpoint().port())));
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "localhost");
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "application/json, text/event-stream");
    if (!session.empty()) request.set("Mcp-Session-Id", session);
    request.body() = body.dump();
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  testing::TempHome home_;
  test_support::TestPki pki_;
  asio::io_context io_{1};
  std::unique_ptr<AccountStore> store_;
  std::unique_ptr<RelayContext> context_;
  std::unique_ptr<RelayServer> server_;
  std::thread thread_;
  std::string origin_;
};

TEST_F(AppLink, RegisteredAppAnswersAnMcpClientThroughTheRelay) {
  platform::Platform desktop = platform::unavailable_platform();
  desktop.displays =
      std::make_shared<platform::sim::SimDisplays>(platform::sim::two_display_layout());
  testing::TestApp app(std::nullopt, desktop);

  auto registered = test_support::register_new_device_now(app.app(), {origin_, pki_.ca_pem});
  ASSERT_TRUE(registered) << registered.error();
  const config::AppConfig config = registered.value();
  EXPECT_EQ(config.plan, "free");

  auto options =
      test_support::fast_options("wss://localhost:" + std::to_string(server_->endpoint().port()));
  options.extra_trust_anchor_pem = pki_.ca_pem;
  test_support::ConnectionRun link(app.app(), config, options);
  ASSERT_TRUE(app.shell().wait_connected());

  const std::string endpoint = "/u/" + config.username + "/mcp";
  auto init =
      post(endpoint,
           {{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", json::object()}});
  ASSERT_EQ(init.result_int(), 200u) << init.body();
  EXPECT_EQ(json::parse(init.body())["result"]["serverInfo"]["name"], "Corvane");
  const std::string session(init["Mcp-Session-Id"]);
  ASSERT_FALSE(session.empty());

  const auto file = home_.path() / "note.txt";
  write_file(file, "hello through the relay");
  auto read = post(endpoint,
                   {{"jsonrpc", "2.0"},
                    {"id", "r"},
                    {"method", "tools/call"},
                    {"params", {{"name", "read_file"}, {"arguments", {{"path", file.string()}}}}}},
                   session);
  ASSERT_EQ(read.result_int(), 200u);
  const json read_answer = json::parse(read.body());
  EXPECT_EQ(read_answer["id"], "r");
  EXPECT_EQ(read_answer["result"]["content"][0]["text"], "hello through the relay");

  auto shot = post(endpoint,
                   {{"jsonrpc", "2.0"},
                    {"id", 9},
                    {"method", "tools/call"},
                    {"params", {{"name", "screenshot"}, {"arguments", json::object()}}}},
                   session);
  ASSERT_EQ(shot.result_int(), 200u);
  const json image = json::parse(shot.body())["result"]["content"][0];
  EXPECT_EQ(image["type"], "image");
  EXPECT_EQ(image["mimeType"], "image/png");
  EXPECT_TRUE(image["data"].get<std::string>().starts_with("iVBORw0KGgo"));  // the PNG signature

  // The computer goes: the next call is told so (offline, or dropped when the
  // relay had not yet seen the link close), not left hanging.
  link.stop();
  ASSERT_TRUE(link.wait_ended());
  auto offline = post(endpoint, {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}}, session);
  ASSERT_EQ(offline.result_int(), 200u);
  EXPECT_EQ(json::parse(offline.body())["error"]["code"], -32000);
}

}  // namespace
}  // namespace corvane::relay
