#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relay/relay_options.hpp"

namespace corvane::relay {
namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

RelayOptions must_parse(const std::vector<std::string>& args) {
  auto parsed = parse_relay_options(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    ADD_FAILURE() << "refused: " << *error;
    return {};
  }
  if (std::holds_alternative<HelpRequested>(parsed)) {
    ADD_FAILURE() << "asked for help";
    return {};
  }
  return std::get<RelayOptions>(parsed);
}

TEST(RelayOptions, DefaultsWithoutArguments) {
  const ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
  const RelayOptions options = must_parse({});
  EXPECT_EQ(options.listen_host, "127.0.0.1");
  EXPECT_EQ(options.listen_port, 8787);
  EXPECT_EQ(options.public_url.origin(), "http://localhost:8787");
  EXPECT_EQ(options.data_dir, "/xdg/data/corvane-relay");
  EXPECT_TRUE(options.tls_cert.empty());
  EXPECT_TRUE(options.tls_key.empty());
  EXPECT_EQ(options.call_timeout, std::chrono::seconds(300));
  EXPECT_EQ(options.queue_limit, 64u);
  EXPECT_EQ(options.registrations_per_hour, 20u);
  EXPECT_FALSE(options.trust_forwarded_for);
}

TEST(RelayOptions, DataDirFallsBackToHomeWhenXdgIsUnsetOrRelative) {
  const ScopedEnv home("HOME", "/home/someone");
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    const ScopedEnv unset("XDG_DATA_HOME", xdg);
    EXPECT_EQ(must_parse({}).data_dir, "/home/someone/.local/share/corvane-relay");
  }
  const ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  const ScopedEnv no_home("HOME", nullptr);
  auto parsed = parse_relay_options({});
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_NE(std::get<std::string>(parsed).find("--data-dir"), std::string::npos);
  EXPECT_EQ(must_parse({"--data-dir", "/srv/relay"}).data_dir, "/srv/relay");
}

TEST(RelayOptions, EachOptionInBothSpellings) {
  const ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const RelayOptions&)> check;
  } cases[] = {
      {{"--listen", "0.0.0.0:80"},
       [](auto& o) { return o.listen_host == "0.0.0.0" && o.listen_port == 80; }},
      {{"--listen=[::1]:9000"},
       [](auto& o) { return o.listen_host == "::1" && o.listen_port == 9000; }},
      {{"--listen", "[::]:8787"}, [](auto& o) { return o.listen_host == "::"; }},
      {{"--listen=127.0.0.1:0"}, [](auto& o) { return o.listen_port == 0; }},
      {{"--public-url", "https://Relay.Example.com/"},
       [](auto& o) { return o.public_url.origin() == "https://relay.example.com"; }},
      {{"--public-url=http://relay.lan:8080"},
       [](auto& o) { return o.public_url.origin() == "http://relay.lan:8080"; }},
      {{"--data-dir", "/var/lib/relay"}, [](auto& o) { return o.data_dir == "/var/lib/relay"; }},
      {{"--data-dir=rel/dir"}, [](auto& o) { return o.data_dir == "rel/dir"; }},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem"},
       [](auto& o) { return o.tls_cert == "c.pem" && o.tls_key == "k.pem"; }},
      {{"--tls-key=k.pem", "--tls-cert=c.pem"},
       [](auto& o) { return o.tls_cert == "c.pem" && o.tls_key == "k.pem"; }},
      {{"--call-timeout", "1"}, [](auto& o) { return o.call_timeout.count() == 1; }},
      {{"--call-timeout=86400"}, [](auto& o) { return o.call_timeout.count() == 86400; }},
      {{"--queue-limit", "1"}, [](auto& o) { return o.queue_limit == 1; }},
      {{"--queue-limit=100000"}, [](auto& o) { return o.queue_limit == 100000; }},
      {{"--registrations-per-hour", "0"}, [](auto& o) { return o.registrations_per_hour == 0; }},
      {{"--registrations-per-hour=500"}, [](auto& o) { return o.registrations_per_hour == 500; }},
      {{"--trust-forwarded-for"}, [](auto& o) { return o.trust_forwarded_for; }},
      {{"--ping-timeout", "2"}, [](auto& o) { return o.device_idle_timeout.count() == 2; }},
      // A later value wins.
      {{"--queue-limit=5", "--queue-limit", "7"}, [](auto& o) { return o.queue_limit == 7; }},
      // A value may itself start with dashes.
      {{"--data-dir", "--odd"}, [](auto& o) { return o.data_dir == "--odd"; }},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_TRUE(c.check(must_parse(c.args))) << joined;
  }
}

TEST(RelayOptions, ErrorsAreOneLineNamingTheOptionAndTheValue) {
  const ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"--listen", "8787"}, {"--listen", "\"8787\""}},
      {{"--listen=localhost:8787"}, {"--listen", "localhost:8787"}},
      {{"--listen", "::1:8787"}, {"--listen", "::1:8787", "brackets"}},
      {{"--listen", "[::1]"}, {"--listen", "[::1]"}},
      {{"--listen", "[nope]:80"}, {"--listen", "[nope]:80"}},
      {{"--listen", "127.0.0.1:65536"}, {"--listen", "65536"}},
      {{"--listen", "127.0.0.1:"}, {"--listen"}},
      {{"--public-url", "https://example.com/path"}, {"--public-url", "https://example.com/path"}},
      {{"--public-url=ftp://x"}, {"--public-url", "ftp://x"}},
      {{"--call-timeout", "0"}, {"--call-timeout", "\"0\""}},
      {{"--call-timeout", "86401"}, {"--call-timeout", "86401"}},
      {{"--ping-timeout", "1"}, {"--ping-timeout", "\"1\""}},
      {{"--call-timeout", "1.5"}, {"--call-timeout", "1.5"}},
      {{"--call-timeout", "-3"}, {"--call-timeout", "-3"}},
      {{"--call-timeout", " 3"}, {"--call-timeout"}},
      {{"--queue-limit", "0"}, {"--queue-limit", "\"0\""}},
      {{"--queue-limit=100001"}, {"--queue-limit", "100001"}},
      {{"--queue-limit", "99999999999999999999999"}, {"--queue-limit", "99999999999999999999999"}},
      {{"--registrations-per-hour", "-1"}, {"--registrations-per-hour", "-1"}},
      {{"--registrations-per-hour", "ten"}, {"--registrations-per-hour", "ten"}},
      {{"--data-dir="}, {"--data-dir", "empty"}},
      {{"--data-dir"}, {"--data-dir", "needs a value"}},
      {{"--tls-cert", "c.pem"}, {"--tls-cert", "--tls-key"}},
      {{"--tls-key=k.pem"}, {"--tls-cert", "--tls-key"}},
      {{"--trust-forwarded-for=yes"}, {"--trust-forwarded-for"}},
      {{"--help=me"}, {"--help"}},
      {{"--verbose"}, {"--verbose", "unknown"}},
      {{"-h"}, {"-h"}},
      {{"serve"}, {"serve"}},
      {{"--listen", "a\nb:1"}, {"--listen", "a\\x0ab:1"}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    auto parsed = parse_relay_options(c.args);
    const auto* error = std::get_if<std::string>(&parsed);
    ASSERT_NE(error, nullptr) << joined;
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    for (const auto& word : c.mentions) {
      EXPECT_NE(error->find(word), std::string::npos) << joined << "-> " << *error;
    }
  }
}

TEST(RelayOptions, HelpListsEveryOptionWithItsDefault) {
  const ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
  auto parsed = parse_relay_options({"--queue-limit=3", "--help"});
  ASSERT_TRUE(std::holds_alternative<HelpRequested>(parsed));
  const std::string& text = std::get<HelpRequested>(parsed).text;
  for (const char* word :
       {"--listen", "127.0.0.1:8787", "[::1]", "--public-url", "http://localhost:8787",
        "--data-dir", "XDG_DATA_HOME", ".local/share/corvane-relay", "--tls-cert", "--tls-key",
        "--call-timeout", "300", "--queue-limit", "64", "--registrations-per-hour", "20",
        "--trust-forwarded-for", "X-Forwarded-For", "--help"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace corvane::relay
