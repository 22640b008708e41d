// TLS towards the service: the certificate is checked against the trust
// anchors and the host name, for the WebSocket and for registration.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fixtures/harness.hpp"
#include "fixtures/test_pki.hpp"
#include "fixtures/test_service.hpp"
#include "support/eventually.hpp"

namespace corvane {
namespace {

using test_support::ConnectionRun;
using test_support::CoreFixture;
using test_support::fast_options;
using test_support::make_test_pki;
using test_support::StderrCapture;
using test_support::test_config;
using test_support::TestService;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TestService::Options tls_service(const test_support::TestPki& pki) {
  TestService::Options options;
  options.tls = pki.server;
  return options;
}

TEST(Tls, WssWithATrustedCertificateServesAndClosesCleanly) {
  const auto pki = make_test_pki({"localhost", "127.0.0.1"});
  TestService service(tls_service(pki));
  CoreFixture core(test_config());
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto options = fast_options(service.ws_endpoint(host));
    options.extra_trust_anchor_pem = pki.ca_pem;
    ConnectionRun run(core.app, test_config("a+b"), options);
    ASSERT_TRUE(service.wait_for_sessions(service.session_count() + 1)) << host;
    const auto session = service.session_count() - 1;
    EXPECT_EQ(service.handshake_targets().back(), "/ws?token=a%2Bb");
    EXPECT_THAT(service.request(session, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
                HasSubstr(R"("serverInfo":{"name":"Corvane")"));
    service.send_ping(session, "xyz");
    ASSERT_TRUE(test_support::eventually([&] { return !service.pongs(session).empty(); },
                                         test_support::kWait));
    EXPECT_EQ(service.pongs(session).front(), "xyz");

    run.stop();
    const auto ending = service.wait_for_end(session);
    ASSERT_TRUE(ending) << host;
    EXPECT_TRUE(ending->close_frame) << host;
    EXPECT_TRUE(run.wait_ended());
  }
}

TEST(Tls, UntrustedOrMismatchedCertificateIsAConnectionFailureAndRetried) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool trust_test_ca;
  } cases[] = {
      {"certificate for another host", {"other.example"}, true},
      {"certificate from an unknown CA", {"localhost"}, false},
  };
  for (const auto& c : cases) {
    StderrCapture stderr_capture;
    const auto pki = make_test_pki(c.names);
    TestService service(tls_service(pki));
    CoreFixture core(test_config());
    auto options = fast_options(service.ws_endpoint("localhost"));
    if (c.trust_test_ca) options.extra_trust_anchor_pem = pki.ca_pem;
    ConnectionRun run(core.app, test_config(), options);
    ASSERT_TRUE(core.shell->wait_for_status_count(4)) << c.what;  // two failed attempts
    run.stop();
    ASSERT_TRUE(run.wait_ended());

    EXPECT_EQ(service.session_count(), 0u) << c.what;
    EXPECT_TRUE(service.handshake_targets().empty()) << c.what;
    const auto log = stderr_capture.text();
    EXPECT_THAT(log, StartsWith("[ws] connection failed: ")) << c.what;
    EXPECT_THAT(log, HasSubstr("certificate verify failed")) << c.what;
  }
}

TEST(Tls, RegistrationOverHttpsChecksTheCertificate) {
  const auto pki = make_test_pki({"localhost"});
  TestService service(tls_service(pki));
  service.set_http_reply({200, "", R"({"token":"t","username":"u","plan":"p"})"});
  CoreFixture core;

  auto trusted =
      test_support::register_new_device_now(core.app, {service.http_base("localhost"), pki.ca_pem});
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted.value().token, "t");

  auto untrusted =
      test_support::register_new_device_now(core.app, {service.http_base("localhost"), ""});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(),
            "error sending request for url (" + service.http_base("localhost") + "/auth/register)");
  EXPECT_EQ(service.http_requests().size(), 1u);
}

}  // namespace
}  // namespace corvane
