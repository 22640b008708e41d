// Preloaded into the store writer to stand in for the disk. Whenever a file
// directly in $CORVANE_DURABLE_WATCH is flushed with fsync or fdatasync, a copy
// of it as it is at that moment goes to $CORVANE_DURABLE_COPIES; a flush of the
// watched directory itself records which names it holds (in ".entries"). After
// a kill, the copies are what a power cut would have left: nothing that was
// written without a flush survives it.
//
// Built without sanitizers: it is preloaded ahead of the program's own
// libraries, and only the sanitizer runtime may come first.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Flush = int (*)(int);

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Opens `copies`/`name`.tmp for writing, to be renamed over `copies`/`name` when
// complete: a kill in between leaves the previous copy.
int open_temporary(const char* copies, const char* name, char* temporary, char* final_path) {
  snprintf(final_path, PATH_MAX, "%s/%s", copies, name);
  snprintf(temporary, PATH_MAX, "%s/%s.tmp", copies, name);
  return ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void copy_file(int fd, const char* copies, const char* name) {
  char temporary[PATH_MAX];
  char final_path[PATH_MAX];
  const int out = open_temporary(copies, name, temporary, final_path);
  if (out < 0) return;
  char chunk[65536];
  bool ok = true;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = write_all(out, chunk, static_cast<size_t>(n));
    if (!ok) break;
    at += n;
  }
  ::close(out);
  if (ok) ::rename(temporary, final_path);
}

void record_entries(const char* dir, const char* copies) {
  DIR* listing = ::opendir(dir);
  if (listing == nullptr) return;
  char temporary[PATH_MAX];
  char final_path[PATH_MAX];
  const int out = open_temporary(copies, ".entries", temporary, final_path);
  bool ok = out >= 0;
  while (ok) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    ok = write_all(out, entry->d_name, strlen(entry->d_name)) && write_all(out, "\n", 1);
  }
  ::closedir(listing);
  if (out >= 0) ::close(out);
  if (ok) ::rename(temporary, final_path);
}

// After a flush that succeeded: what `fd` names, if watched, is now on the "disk".
void flushed(int fd) {
  const char* watch = getenv("CORVANE_DURABLE_WATCH");
  const char* copies = getenv("CORVANE_DURABLE_COPIES");
  if (watch == nullptr || copies == nullptr) return;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  const size_t watch_length = strlen(watch);
  if (strncmp(path, watch, watch_length) != 0) return;
  if (path[watch_length] == '\0') {
    record_entries(watch, copies);
    return;
  }
  const char* name = path + watch_length + 1;
  if (path[watch_length] != '/' || strchr(name, '/') != nullptr) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) copy_file(fd, copies, name);
}

Flush next(const char* name) {
  return reinterpret_cast<Flush>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const Flush real = next("fsync");
  const int result = real(fd);
  const int saved = errno;
  if (result == 0) flushed(fd);
  errno = saved;
  return result;
}

extern "C" int fdatasync(int fd) {
  static const Flush real = next("fdatasync");
  const int result = real(fd);
  const int saved = errno;
  if (result == 0) flushed(fd);
  errno = saved;
  return result;
}
