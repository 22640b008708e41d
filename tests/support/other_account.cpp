#include "support/other_account.hpp"

#include <pwd.h>
#include <unistd.h>

namespace corvane::testing {

std::optional<OtherAccount> other_account(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  OtherAccount account;
  account.uid = entry->pw_uid;
  account.gid = entry->pw_gid;
  account.command_prefix = {"setpriv", "--reuid=" + std::to_string(entry->pw_uid),
                            "--regid=" + std::to_string(entry->pw_gid), "--init-groups", "--"};
  return account;
}

bool give(const std::filesystem::path& folder, const OtherAccount& to) {
  if (::chown(folder.c_str(), to.uid, to.gid) != 0) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (::lchown(entry.path().c_str(), to.uid, to.gid) != 0) return false;
  }
  return !error;
}

}  // namespace corvane::testing
