// POST /auth/register as a browser page and the app each send it, through the
// route itself (the HTTP session around it is tested in tests/relay_server).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "relay/account_store.hpp"
#include "relay/relay_context.hpp"
#include "relay/site_routes.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"

namespace corvane::relay {
namespace {

struct Registration {
  std::optional<std::string> origin;
  std::optional<std::string> content_type;
  std::string client = "127.0.0.1";
};

boost::asio::awaitable<HttpResponse> register_one(RelayContext& relay, const HttpRequest& request,
                                                  const std::string& client) {
  auto refusal = co_await check_register_header(relay, request, client);
  if (refusal) co_return std::move(*refusal);
  auto answer = co_await handle_register(relay, request, client);
  co_return answer;
}

class Register : public ::testing::Test {
 protected:
  void start(RelayOptions options) {
    auto opened = AccountStore::open(dir_.path());
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(opened.value());
    relay_.emplace(io_.get_executor(), std::move(options), *store_);
    relay_->now = [] { return std::chrono::steady_clock::time_point() + std::chrono::hours(1000); };
  }

  HttpResponse post(const Registration& sent) {
    HttpRequest request{http::verb::post, "/auth/register", 11};
    request.set(http::field::host, "localhost:8787");
    if (sent.origin) request.set(http::field::origin, *sent.origin);
    if (sent.content_type) request.set(http::field::content_type, *sent.content_type);
    request.body() = R"({"deviceId":"d-)" + std::to_string(++devices_) + R"("})";
    request.prepare_payload();
    const testing::StderrCapture quiet;  // registrations are logged
    // As the HTTP session does: the header's checks first, then the body.
    std::optional<HttpResponse> answer;
    boost::asio::co_spawn(io_, register_one(*relay_, request, sent.client),
                          [&](std::exception_ptr error, HttpResponse response) {
                            if (error) std::rethrow_exception(error);
                            answer = std::move(response);
                          });
    io_.restart();
    while (!answer) io_.run_one();  // the store answers from its own thread
    return std::move(*answer);
  }

  testing::TempDir dir_;
  boost::asio::io_context io_;
  std::unique_ptr<AccountStore> store_;
  std::optional<RelayContext> relay_;
  int devices_ = 0;
};

std::string error_of(const HttpResponse& response) {
  const auto body = nlohmann::json::parse(response.body(), nullptr, false);
  return body.is_object() && body.contains("error") && body["error"].is_string()
             ? body["error"].get<std::string>()
             : "";
}

TEST_F(Register, OnlyJsonAndOnlyFromTheRelaysOwnPages) {
  RelayOptions options;
  options.registrations_per_hour = 0;
  options.allowed_origins = {"https://app.example.net"};
  start(std::move(options));
  ASSERT_TRUE(relay_);

  constexpr const char* kJson = "application/json";
  struct Case {
    const char* what;
    Registration sent;
    unsigned status;
    std::string error;
  } cases[] = {
      {"the app: JSON, no Origin", {std::nullopt, kJson}, 200, ""},
      {"JSON with a charset", {std::nullopt, "Application/JSON; charset=utf-8"}, 200, ""},
      {"the relay's own page", {"http://localhost:8787", kJson}, 200, ""},
      {"an origin given on the command line", {"https://app.example.net", kJson}, 200, ""},
      {"another page on loopback",
       {"http://localhost:3000", kJson},
       403,
       "this Origin may not register"},
      {"a form on another site",
       {"https://evil.example", "text/plain"},
       403,
       "this Origin may not register"},
      {"a sandboxed page", {"null", kJson}, 403, "this Origin may not register"},
      {"text/plain", {std::nullopt, "text/plain"}, 415, "Content-Type must be application/json"},
      {"JSON hidden in a parameter",
       {std::nullopt, "text/plain; x=application/json"},
       415,
       "Content-Type must be application/json"},
      {"a lookalike type",
       {std::nullopt, "application/jsonx"},
       415,
       "Content-Type must be application/json"},
      {"a form's type",
       {"http://localhost:8787", "application/x-www-form-urlencoded"},
       415,
       "Content-Type must be application/json"},
      {"no type", {std::nullopt, std::nullopt}, 415, "Content-Type must be application/json"},
  };
  for (const auto& c : cases) {
    const HttpResponse response = post(c.sent);
    EXPECT_EQ(response.result_int(), c.status) << c.what << ": " << response.body();
    if (c.status == 200) {
      const auto body = nlohmann::json::parse(response.body(), nullptr, false);
      ASSERT_TRUE(body.is_object()) << c.what;
      auto found = store_->find_by_token(body.value("token", ""));
      EXPECT_TRUE(found && found.value().has_value()) << c.what;
    } else {
      EXPECT_EQ(error_of(response), c.error) << c.what << ": " << response.body();
      EXPECT_EQ(response.body().find("token"), std::string::npos) << c.what;
    }
  }
}

TEST_F(Register, TheLimitCountsAnIpv6NetworkAsOneClient) {
  RelayOptions options;
  options.registrations_per_hour = 1;
  start(std::move(options));
  ASSERT_TRUE(relay_);
  struct Case {
    std::string client;
    unsigned status;
  } cases[] = {
      {"2001:db8:1:2::1", 200},    {"2001:db8:1:2:8000::7", 429},  // the same /64
      {"2001:db8:1:3::1", 200},    {"203.0.113.9", 200},
      {"::ffff:203.0.113.9", 429},  // the same IPv4 client
      {"203.0.113.10", 200},
  };
  for (const auto& c : cases) {
    Registration sent{std::nullopt, "application/json", c.client};
    EXPECT_EQ(post(sent).result_int(), c.status) << c.client;
  }
}

}  // namespace
}  // namespace corvane::relay
