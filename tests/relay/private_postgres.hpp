#pragma once
// A private PostgreSQL cluster for one test (tests/support/private_postgres.sh):
// started by the constructor, stopped and removed by the destructor.

#include <string>

namespace corvane::relay::testing {

class PrivatePostgres {
 public:
  PrivatePostgres();
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  bool started() const { return !uri_.empty(); }
  // The relay role's URI for its own database ("relay").
  const std::string& uri() const { return uri_; }
  // A fresh, empty database of the relay role's, and its URI.
  std::string fresh_database(const std::string& name);
  // The server gone at once (as a crash would), and back on the same port.
  bool halt();
  bool resume();
  // One SQL command as the superuser; its output, or nothing on failure.
  std::string psql(const std::string& database, const std::string& sql);

 private:
  std::string dir_;
  std::string uri_;
};

}  // namespace corvane::relay::testing
