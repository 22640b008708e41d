#include "relay/private_postgres.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/child_process.hpp"

namespace corvane::relay::testing {
namespace {

std::vector<std::string> environment() {
  return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "TMPDIR=/tmp", "LC_ALL=C.UTF-8"};
}

std::optional<std::string> script(std::vector<std::string> args) {
  args.insert(args.begin(), CORVANE_PRIVATE_POSTGRES);
  return corvane::testing::run_tool(args, environment(), std::chrono::seconds(60));
}

}  // namespace

PrivatePostgres::PrivatePostgres() {
  const auto out = script({"start"});
  if (!out) {
    ADD_FAILURE() << "private PostgreSQL did not start";
    return;
  }
  const auto newline = out->find('\n');
  dir_ = out->substr(0, newline);
  uri_ = out->substr(newline + 1);
  while (!uri_.empty() && uri_.back() == '\n') uri_.pop_back();
}

PrivatePostgres::~PrivatePostgres() {
  if (!dir_.empty()) (void)script({"stop", dir_});
}

std::string PrivatePostgres::fresh_database(const std::string& name) {
  (void)psql("postgres", "CREATE DATABASE " + name + " OWNER relay");
  return uri_.substr(0, uri_.rfind('/') + 1) + name;
}

bool PrivatePostgres::halt() {
  return script({"halt", dir_}).has_value();
}

bool PrivatePostgres::resume() {
  return script({"resume", dir_}).has_value();
}

std::string PrivatePostgres::psql(const std::string& database, const std::string& sql) {
  auto out = script({"psql", dir_, "-At", "-d", database, "-c", sql});
  if (!out) ADD_FAILURE() << "psql failed: " << sql;
  return out.value_or("");
}

}  // namespace corvane::relay::testing
