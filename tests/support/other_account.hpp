#pragma once
// Running a process as another account than the test's (root's): the
// account's ids, the words that start a command as it, and handing it a folder.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct OtherAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  // setpriv runs the command in its own place (no process in between), so the
  // pid a test starts is the command's.
  std::vector<std::string> command_prefix;
};

// The account of that name, or nothing when there is none.
std::optional<OtherAccount> other_account(const std::string& name);

// Gives the folder and everything in it to the account.
bool give(const std::filesystem::path& folder, const OtherAccount& to);

}  // namespace corvane::testing
