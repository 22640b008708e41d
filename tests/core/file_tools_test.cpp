// read_file and write_file through the request path, on a real file system.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_home.hpp"
#include "support/test_app.hpp"
#include "support/text_file.hpp"
#include "tools/file_tools.hpp"

namespace corvane {
namespace {

using config::ToolAuthMode;
using nlohmann::json;
namespace stdfs = std::filesystem;
using testing::read_text;

class FileTools : public ::testing::Test {
 protected:
  FileTools() { t.set_mode("write_file", ToolAuthMode::pre_authorized); }
  std::string home() const { return home_.path().string(); }
  testing::TempHome home_;
  testing::TestApp t;
};

TEST(ExpandPath, HomeRelativeOnly) {
  testing::TempHome home;
  ::setenv("HOME", "/Users/ann", 1);
  const std::pair<const char*, const char*> cases[] = {
      {"~/Documents/a.txt", "/Users/ann/Documents/a.txt"},
      {"~/", "/Users/ann/"},
      {"~//etc/hosts", "/etc/hosts"},
      {"~", "~"},
      {"~ann/a.txt", "~ann/a.txt"},
      {"/abs/path", "/abs/path"},
      {"rel/path", "rel/path"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tools::expand_path(in), out) << in;
}

TEST_F(FileTools, ReadsWholeFilesAndEmptyFiles) {
  std::ofstream(home_.path() / "a.txt") << "line 1\nline 2 \xC3\xA9\n";
  std::ofstream(home_.path() / "empty.txt");
  auto r = t.call("read_file", {{"path", "~/a.txt"}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "line 1\nline 2 \xC3\xA9\n");
  auto e = t.call("read_file", {{"path", home() + "/empty.txt"}});
  EXPECT_FALSE(e.is_error);
  EXPECT_EQ(e.text, "");
}

TEST_F(FileTools, ReadFailures) {
  std::ofstream(home_.path() / "bin.dat", std::ios::binary) << "ok\xFF";
  const std::pair<std::string, std::string> cases[] = {
      {"~/", "Error: read_file: Is a directory (os error 21)"},
      {"~/nope.txt", "Error: read_file: No such file or directory (os error 2)"},
      {"~/bin.dat", "Error: read_file: stream did not contain valid UTF-8"},
      {std::string("~/a\0b", 5), "Error: read_file: file name contained an unexpected NUL byte"},
      {"", "Error: read_file: No such file or directory (os error 2)"},
  };
  for (const auto& [path, text] : cases) {
    auto r = t.call("read_file", {{"path", path}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, text) << path;
  }
}

TEST_F(FileTools, WritesCreateDirectoriesAndCountBytes) {
  auto r = t.call("write_file", {{"path", "~/x/y/z.txt"}, {"content", "h\xC3\xA9llo"}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "Written 6 bytes to " + home() + "/x/y/z.txt");
  EXPECT_EQ(read_text(home_.path() / "x/y/z.txt"), "h\xC3\xA9llo");

  auto shorter =
      t.call("write_file", {{"path", "~/x/y/z.txt"}, {"content", "\xE6\x97\xA5\xE6\x9C\xAC"}});
  EXPECT_EQ(shorter.text, "Written 6 bytes to " + home() + "/x/y/z.txt");
  EXPECT_EQ(read_text(home_.path() / "x/y/z.txt"), "\xE6\x97\xA5\xE6\x9C\xAC");

  auto empty = t.call("write_file", {{"path", "~/x/y/z.txt"}, {"content", ""}});
  EXPECT_EQ(empty.text, "Written 0 bytes to " + home() + "/x/y/z.txt");
  EXPECT_EQ(stdfs::file_size(home_.path() / "x/y/z.txt"), 0u);

  auto crlf = t.call("write_file", {{"path", "~/crlf.txt"}, {"content", "a\r\nb\n"}});
  EXPECT_FALSE(crlf.is_error);
  EXPECT_EQ(read_text(home_.path() / "crlf.txt"), "a\r\nb\n");
}

TEST_F(FileTools, WriteFailures) {
  std::ofstream(home_.path() / "plain") << "x";
  stdfs::create_directories(home_.path() / "dir");
  const std::pair<std::string, std::string> cases[] = {
      {"~/plain/new.txt", "Error: create_dir: File exists (os error 17)"},
      {"~/dir", "Error: write_file: Is a directory (os error 21)"},
      {std::string("~/a\0b/c.txt", 11),
       "Error: create_dir: file name contained an unexpected NUL byte"},
      {std::string("~/dir/c\0.txt", 12),
       "Error: write_file: file name contained an unexpected NUL byte"},
      {"", "Error: write_file: No such file or directory (os error 2)"},
  };
  for (const auto& [path, text] : cases) {
    auto r = t.call("write_file", {{"path", path}, {"content", "x"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, text) << path;
  }
  EXPECT_EQ(read_text(home_.path() / "plain"), "x");
}

// What the tools answer to a user the file's mode shuts out. Run in a child
// that is not root (root reads every file): as the unprivileged "nobody" when
// the tests run as root, as CI does.
std::string answers_as_unprivileged_user() {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(2);
    }
    std::string text;
    {
      testing::TestApp t;
      t.set_mode("write_file", ToolAuthMode::pre_authorized);
      text = t.call("read_file", {{"path", "~/locked"}}).text + "\n" +
             t.call("write_file", {{"path", "~/locked"}, {"content", "y"}}).text;
    }
    const bool written = ::write(out[1], text.data(), text.size()) == ssize_t(text.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
  return text;
}

TEST(FilePermissions, AFileTheUserMayNotReadOrWriteIsRefused) {
  testing::TempHome home;
  // The home itself stays open to the child, so only the file's mode refuses it.
  stdfs::permissions(home.path(), stdfs::perms::owner_all | stdfs::perms::others_exec);
  std::ofstream(home.path() / "locked") << "x";
  stdfs::permissions(home.path() / "locked", stdfs::perms::none);
  EXPECT_EQ(answers_as_unprivileged_user(),
            "Error: read_file: Permission denied (os error 13)\n"
            "Error: write_file: Permission denied (os error 13)");
  EXPECT_EQ(read_text(home.path() / "locked"), "x");
}

// Devices, FIFOs and sockets would block the read for ever (a terminal, a FIFO
// without a writer) or never end (/dev/zero): refused before they are opened.
TEST_F(FileTools, SpecialFilesAreRefusedAtOnce) {
  const auto fifo = home_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string character_device = "not a regular file: the path names a character device";
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/ptmx", character_device},
      {"/dev/zero", character_device},
      {"/dev/tty", character_device},
      {fifo.string(), "not a regular file: the path names a FIFO"},
  };
  for (const auto& [path, description] : cases) {
    auto read = t.call("read_file", {{"path", path}});
    EXPECT_TRUE(read.is_error);
    EXPECT_EQ(read.text, "Error: read_file: " + description) << path;
    auto written = t.call("write_file", {{"path", path}, {"content", "x"}});
    EXPECT_TRUE(written.is_error);
    EXPECT_EQ(written.text, "Error: write_file: " + description) << path;
  }
  // A later request on the same session is still answered.
  std::ofstream(home_.path() / "after.txt") << "still here";
  EXPECT_EQ(t.call("read_file", {{"path", "~/after.txt"}}).text, "still here");
}

TEST_F(FileTools, ReadsAreLimitedInSizeAndInAnswerSize) {
  // Sparse: the size is what counts, not the blocks.
  const auto big = home_.path() / "big.txt";
  std::ofstream(big).close();
  stdfs::resize_file(big, tools::kMaxReadBytes + 1);
  EXPECT_EQ(t.call("read_file", {{"path", big.string()}}).text,
            "Error: read_file: the file is 16777217 bytes, over the limit of 16777216 bytes");

  stdfs::resize_file(big, tools::kMaxReadBytes);
  auto at_limit = t.call("read_file", {{"path", big.string()}});
  EXPECT_TRUE(at_limit.is_error);  // 16 MiB of NUL bytes: 96 MiB once escaped
  EXPECT_EQ(at_limit.text,
            "Error: read_file: the file's text takes 100663296 bytes once escaped for the answer, "
            "over the limit of 50331648 bytes");

  std::ofstream(home_.path() / "text.txt") << std::string(tools::kMaxReadBytes, 'a');
  auto text = t.call("read_file", {{"path", "~/text.txt"}});
  EXPECT_FALSE(text.is_error);
  EXPECT_EQ(text.text.size(), tools::kMaxReadBytes);
}

TEST_F(FileTools, FilesWithoutAReportedSizeAreReadWhole) {
  auto status = t.call("read_file", {{"path", "/proc/self/status"}});
  EXPECT_FALSE(status.is_error);
  EXPECT_NE(status.text.find("VmRSS:"), std::string::npos);
}

TEST_F(FileTools, SummariesNeverCarryContent) {
  t.call("write_file", {{"path", "~/s.txt"}, {"content", "top secret"}});
  auto events = t.shell().events_named("tool-called");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.at("summary"), "wrote ~/s.txt");
  EXPECT_EQ(events[0].payload.dump().find("top secret"), std::string::npos);
}

}  // namespace
}  // namespace corvane
