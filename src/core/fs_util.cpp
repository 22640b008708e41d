#include "core/fs_util.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/os_error.hpp"

namespace corvane::fs {
namespace {

Error os_error(int error_number) {
  return Error{os_error_text(error_number)};
}

bool has_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string file_kind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Directories keep the system's own wording; other special files get ours.
Error not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return os_error(EISDIR);
  return Error{"not a regular file: the path names " + file_kind(mode)};
}

Status write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the close's own error matters after a write.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> parent_of(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  path = path.substr(0, end);
  if (path.empty() || path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::size_t cut = slash;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  return cut == 0 ? std::string("/") : std::string(path.substr(0, cut));
}

Status create_dir_all(std::string_view path, mode_t mode) {
  if (path.empty()) return success();
  if (has_nul(path)) return Error{kNulInPath};
  const std::string p(path);
  if (::mkdir(p.c_str(), mode) == 0) return success();
  int err = errno;
  if (err == ENOENT) {
    if (auto parent = parent_of(p)) {
      if (auto made = create_dir_all(*parent, mode); !made) return made;
      if (::mkdir(p.c_str(), mode) == 0) return success();
      err = errno;
    }
  }
  if (is_directory(p)) return success();
  return os_error(err);
}

Result<std::string> read_regular_file(std::string_view path, std::size_t max_bytes) {
  if (has_nul(path)) return Error{kNulInPath};
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);

  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  // The path may have been replaced since the check.
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  const auto too_large = [&](std::uint64_t size) {
    return Error{"the file is " + std::to_string(size) + " bytes, over the limit of " +
                 std::to_string(max_bytes) + " bytes"};
  };
  const auto reported = static_cast<std::uint64_t>(st.st_size);
  if (reported > max_bytes) return too_large(reported);

  // Some files report no size (those under /proc) or grow while being read:
  // read up to one byte past the limit to tell. One byte past the reported
  // size finds the end without zeroing a large buffer for a small file.
  std::string data;
  data.resize(reported > 0 ? static_cast<std::size_t>(reported) + 1 : 65536);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled > max_bytes) return too_large(filled);
      data.resize(std::min(data.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return too_large(filled);
  data.resize(filled);
  return data;
}

Status write_regular_file(std::string_view path, std::string_view bytes, mode_t mode) {
  if (has_nul(path)) return Error{kNulInPath};
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(st.st_mode);

  // Truncated only once it is known to be a regular file.
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  if (fd.get() < 0) return os_error(errno);
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  if (::ftruncate(fd.get(), 0) != 0) return os_error(errno);
  if (auto written = write_fully(fd.get(), bytes); !written) return written;
  if (fd.close() != 0) return os_error(errno);
  return success();
}

Status replace_file(std::string_view path, std::string_view bytes, mode_t new_mode) {
  if (has_nul(path)) return Error{kNulInPath};
  std::string target(path);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return os_error(errno);
    target = resolved;
    std::free(resolved);
  }
  mode_t mode = new_mode;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // A hidden name beside the file: the rename must not cross file systems.
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary =
      (slash == std::string::npos ? std::string() : directory) + "." + name + ".tmp-XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  const auto abandon = [&](int error_number) {
    ::unlink(temporary.c_str());
    return Status(os_error(error_number));
  };
  if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
  if (auto written = write_fully(fd.get(), bytes); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.close() != 0) return abandon(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno);

  // The rename itself is durable once the directory is flushed.
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return success();
}

}  // namespace corvane::fs
