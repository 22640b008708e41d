#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
  EXPECT_TRUE(options.allowed_origins.empty());
  EXPECT_EQ(options.max_connections, 4096u);
  EXPECT_EQ(options.max_connections_per_address, 64u);
  EXPECT_EQ(options.idle_timeout, std::chrono::seconds(60));
  EXPECT_EQ(options.header_timeout, std::chrono::seconds(10));
  EXPECT_EQ(options.transfer_timeout, std::chrono::seconds(20));
  EXPECT_EQ(options.min_transfer_rate, 8192u);
  EXPECT_EQ(options.body_budget, 256u << 20);
  EXPECT_EQ(options.drain_timeout, std::chrono::seconds(5));
  EXPECT_EQ(options.mcp_sessions_total, 100000u);
}

TEST(RelayOptions, LimitsAndTimeoutsTakeTheirRangeAndNothingElse) {
  const ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using Read = std::function<std::uint64_t(const RelayOptions&)>;
  const auto ms = [](milliseconds RelayOptions::*field) -> Read {
    return
        [field](const RelayOptions& o) { return static_cast<std::uint64_t>((o.*field).count()); };
  };
  struct Case {
    std::string option;
    Read read;
    std::vector<std::pair<std::string, std::uint64_t>> good;  // value, what it is read as
    std::vector<std::string> bad;
  } cases[] = {
      {"--max-connections",
       [](auto& o) { return o.max_connections; },
       {{"16", 16}, {"1000000", 1000000}, {"0100", 100}},
       {"15", "0", "1000001", "-16", "4k", "1e3"}},
      {"--max-connections-per-address",
       [](auto& o) { return o.max_connections_per_address; },
       {{"1", 1}, {"100000", 100000}},
       {"0", "100001", ""}},
      {"--idle-timeout",
       ms(&RelayOptions::idle_timeout),
       {{"1", 1000}, {"3600", 3600000}},
       {"0", "3601", "1.5", "60s"}},
      {"--header-timeout",
       ms(&RelayOptions::header_timeout),
       {{"1", 1000}, {"600", 600000}},
       {"0", "601"}},
      {"--transfer-timeout",
       ms(&RelayOptions::transfer_timeout),
       {{"1", 1000}, {"3600", 3600000}},
       {"0", "3601"}},
      {"--min-rate",
       [](auto& o) { return o.min_transfer_rate; },
       {{"1", 1}, {"1073741824", 1073741824}},
       {"0", "1073741825", "8KiB"}},
      {"--body-budget",
       [](auto& o) { return o.body_budget; },
       {{"1", 1u << 20}, {"65536", 65536ull << 20}},
       {"0", "65537", "256M"}},
      {"--drain-timeout",
       ms(&RelayOptions::drain_timeout),
       {{"1", 1000}, {"600", 600000}},
       {"0", "601"}},
      {"--mcp-sessions",
       [](auto& o) { return o.mcp_sessions_total; },
       {{"1", 1}, {"10000000", 10000000}},
       {"0", "10000001", "99999999999999999999999"}},
  };
  for (const auto& c : cases) {
    for (const auto& [value, read_as] : c.good) {
      EXPECT_EQ(c.read(must_parse({c.option, value})), read_as) << c.option << " " << value;
      EXPECT_EQ(c.read(must_parse({c.option + "=" + value})), read_as) << c.option << "=" << value;
    }
    for (const auto& value : c.bad) {
      auto parsed = parse_relay_options({c.option + "=" + value});
      const auto* error = std::get_if<std::string>(&parsed);
      ASSERT_NE(error, nullptr) << c.option << "=" << value;
      EXPECT_NE(error->find(c.option), std::string::npos) << *error;
      EXPECT_NE(error->find("\"" + value + "\""), std::string::npos) << *error;
    }
  }
}

TEST(RelayOptions, AllowedOriginsAreRepeatableAndNormalized) {
  const ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
  using Origins = std::vector<std::string>;
  struct Case {
    std::vector<std::string> args;
    Origins origins;
  } cases[] = {
      {{"--allow-origin", "http://localhost:3000"}, {"http://localhost:3000"}},
      {{"--allow-origin=HTTPS://App.Example.NET:443/"}, {"https://app.example.net"}},
      {{"--allow-origin", "http://localhost:3000", "--allow-origin=https://127.0.0.1:8443"},
       {"http://localhost:3000", "https://127.0.0.1:8443"}},
      // The same origin twice is kept once.
      {{"--allow-origin", "http://a.example", "--allow-origin", "HTTP://A.example:80"},
       {"http://a.example"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_parse(c.args).allowed_origins, c.origins) << c.args[0];
  }
  for (const char* bad : {"", "null", "localhost:3000", "ftp://a.example", "http://a.example/app",
                          "http://u@a.example", "http://a.example:0", "http://a_b.example"}) {
    auto parsed = parse_relay_options({"--allow-origin", bad});
    const auto* error = std::get_if<std::string>(&parsed);
    ASSERT_NE(error, nullptr) << bad;
    EXPECT_NE(error->find("--allow-origin"), std::string::npos) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
  }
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

TEST(RelayOptions, DatabaseTakesAConnectionUriAndNeverRepeatsIt) {
  EXPECT_TRUE(must_parse({}).database.empty());
  const std::string uri = "postgresql://relay:s3cret@127.0.0.1:5432/relay?sslmode=disable";
  EXPECT_EQ(must_parse({"--database", uri}).database, uri);
  EXPECT_EQ(must_parse({"--database=postgres://relay@db/relay"}).database,
            "postgres://relay@db/relay");
  for (const std::string& bad :
       {std::string("mysql://relay:s3cret@db/relay"), std::string("/var/lib/relay.db"),
        std::string("postgresql://relay:s3cret%zz@db/relay"),
        std::string("postgresql://relay:s3cret@db/relay?nosuch=1")}) {
    auto parsed = parse_relay_options({"--database", bad});
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << bad;
    const std::string& error = std::get<std::string>(parsed);
    EXPECT_NE(error.find("--database"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
  // Without a home the data directory has no default, and needs none.
  const ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  const ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(must_parse({"--database", uri}).database, uri);
}

TEST(RelayOptions, AClusterNeedsABrokerAddressAndAKey) {
  const RelayOptions joined =
      must_parse({"--broker", "nats://10.0.0.5:4222", "--instance", "east-1", "--cluster-key-file",
                  "/etc/corvane-relay/cluster.key"});
  EXPECT_EQ(joined.broker_url, "nats://10.0.0.5:4222");
  EXPECT_EQ(joined.instance, "east-1");
  EXPECT_EQ(joined.cluster_key_file, "/etc/corvane-relay/cluster.key");
  EXPECT_TRUE(must_parse({}).broker_url.empty());

  const std::vector<std::vector<std::string>> refused = {
      {"--broker", "nats://127.0.0.1:4222"},  // no key to sign sessions with
      {"--broker", "http://127.0.0.1:4222", "--cluster-key-file", "k"},
      {"--broker", "127.0.0.1:4222", "--cluster-key-file", "k"},
  };
  for (const auto& args : refused) {
    auto parsed = parse_relay_options(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << args[1];
    EXPECT_NE(std::get<std::string>(parsed).find("--"), std::string::npos);
  }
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
  for (const char* word : {"--listen",
                           "127.0.0.1:8787",
                           "[::1]",
                           "--public-url",
                           "http://localhost:8787",
                           "--data-dir",
                           "XDG_DATA_HOME",
                           ".local/share/corvane-relay",
                           "--tls-cert",
                           "--tls-key",
                           "--call-timeout",
                           "300",
                           "--queue-limit",
                           "64",
                           "--registrations-per-hour",
                           "20",
                           "--trust-forwarded-for",
                           "X-Forwarded-For",
                           "--allow-origin",
                           "repeatable",
                           "--max-connections",
                           "4096",
                           "--max-connections-per-address",
                           "--idle-timeout",
                           "--header-timeout",
                           "--transfer-timeout",
                           "--min-rate",
                           "8192",
                           "--body-budget",
                           "256",
                           "--drain-timeout",
                           "--mcp-sessions",
                           "100000",
                           "--database",
                           "postgresql://",
                           "--help"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace corvane::relay
