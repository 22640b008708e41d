// Creates accounts in a loop until it is killed, printing each one after
// create_account has returned: a printed account must survive the kill.
// Usage: relay_store_writer DATA_DIR
#include <cstdio>
#include <string>

#include <unistd.h>

#include "relay/account_store.hpp"

namespace {

bool write_all(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written <= 0) return false;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: relay_store_writer DATA_DIR\n", stderr);
    return 2;
  }
  auto store = corvane::relay::AccountStore::open(argv[1]);
  if (!store) {
    std::fprintf(stderr, "relay_store_writer: %s\n", store.error().c_str());
    return 1;
  }
  for (unsigned long n = 0;; ++n) {
    auto created = store.value()->create_account("device-" + std::to_string(n));
    if (!created) {
      std::fprintf(stderr, "relay_store_writer: %s\n", created.error().c_str());
      return 1;
    }
    // Unbuffered, one write per line: what the reader sees has been committed.
    if (!write_all("created " + created.value().account.username + " " + created.value().token +
                   "\n")) {
      return 1;
    }
  }
}
