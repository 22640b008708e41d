#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/config_store.hpp"
#include "support/temp_home.hpp"
#include "support/text_file.hpp"

namespace corvane::config {
namespace {

using testing::TempHome;
namespace stdfs = std::filesystem;
using testing::read_text;

void write_text(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

constexpr const char* kFourFields =
    R"({"device_id":"d","username":"ann","token":"t0k","plan":"free"})";

AppConfig sample() {
  AppConfig c;
  c.device_id = "0b9f4c1e-6d7a-4b8e-9f00-1234567890ab";
  c.username = "ann";
  c.token = "secret+/=";
  c.plan = "pro";
  return c;
}

TEST(ConfigParse, AcceptsAndFillsDefaults) {
  auto parsed = parse_app_config(kFourFields);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().username, "ann");
  EXPECT_TRUE(parsed.value().tool_auth_modes.empty());
  EXPECT_TRUE(parsed.value().enabled_tools.empty());
}

TEST(ConfigParse, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  };
  const std::string base = R"("device_id":"d","username":"u","token":"t","plan":"p")";
  const Case cases[] = {
      {"all six keys",
       "{" + base + R"(,"tool_auth_modes":{"shell_exec":"pre_authorized"},"enabled_tools":["x"]})",
       true},
      {"unknown key ignored", "{" + base + R"(,"theme":"dark"})", true},
      {"trailing white space", "{" + base + "}\n  \t\r\n", true},
      {"leading white space", "  \n{" + base + "}", true},
      {"trailing text", "{" + base + "} x", false},
      {"second object", "{" + base + "}{}", false},
      {"missing plan", R"({"device_id":"d","username":"u","token":"t"})", false},
      {"plan is a number", R"({"device_id":"d","username":"u","token":"t","plan":3})", false},
      {"token is null", R"({"device_id":"d","username":"u","token":null,"plan":"p"})", false},
      {"duplicate token", "{" + base + R"(,"token":"again"})", false},
      {"duplicate modes map", "{" + base + R"(,"tool_auth_modes":{},"tool_auth_modes":{}})", false},
      {"capitalised mode", "{" + base + R"(,"tool_auth_modes":{"shell_exec":"Disabled"}})", false},
      {"unknown mode word", "{" + base + R"(,"tool_auth_modes":{"shell_exec":"always"}})", false},
      {"modes null", "{" + base + R"(,"tool_auth_modes":null})", false},
      {"modes array", "{" + base + R"(,"tool_auth_modes":[]})", false},
      {"enabled_tools null", "{" + base + R"(,"enabled_tools":null})", false},
      {"enabled_tools holds a number", "{" + base + R"(,"enabled_tools":[1]})", false},
      {"not an object", R"(["d","u","t","p"])", false},
      {"invalid UTF-8", "{" + base + ",\"x\":\"\xFF\"}", false},
      {"byte-order mark", "\xEF\xBB\xBF{" + base + "}", false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_app_config(c.text).ok(), c.loads) << c.what;
  }
}

TEST(ConfigAuthMode, StoredModeThenListThenDefault) {
  AppConfig c;
  EXPECT_EQ(c.auth_mode("shell_exec"), ToolAuthMode::require_enable);
  EXPECT_EQ(c.auth_mode("read_file"), ToolAuthMode::pre_authorized);
  EXPECT_EQ(c.auth_mode("Read_File"), ToolAuthMode::require_enable);
  EXPECT_EQ(c.auth_mode("list_files"), ToolAuthMode::pre_authorized);
  EXPECT_EQ(c.auth_mode("take_screenshot"), ToolAuthMode::pre_authorized);
  EXPECT_EQ(c.auth_mode("desktop_control"), ToolAuthMode::require_enable);
  EXPECT_EQ(c.auth_mode("no such tool"), ToolAuthMode::require_enable);
  c.enabled_tools = {"shell_exec"};
  EXPECT_EQ(c.auth_mode("shell_exec"), ToolAuthMode::pre_authorized);
  c.tool_auth_modes["shell_exec"] = ToolAuthMode::disabled;
  EXPECT_EQ(c.auth_mode("shell_exec"), ToolAuthMode::disabled);
}

TEST(ConfigStore, MissingFileIsNoConfiguration) {
  TempHome home;
  auto loaded = load_config();
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded.value().has_value());
  EXPECT_EQ(config_path(), (home.path() / ".corvane" / "app-config.json").string());
}

TEST(ConfigStore, SaveWritesExactLayoutAndPermissions) {
  TempHome home;
  AppConfig c = sample();
  c.tool_auth_modes["shell_exec"] = ToolAuthMode::pre_authorized;
  ASSERT_TRUE(save_config(c).ok());

  const auto dir = home.path() / ".corvane";
  EXPECT_EQ(read_text(dir / "app-config.json"),
            "{\n"
            "  \"device_id\": \"0b9f4c1e-6d7a-4b8e-9f00-1234567890ab\",\n"
            "  \"username\": \"ann\",\n"
            "  \"token\": \"secret+/=\",\n"
            "  \"plan\": \"pro\",\n"
            "  \"tool_auth_modes\": {\n"
            "    \"shell_exec\": \"pre_authorized\"\n"
            "  },\n"
            "  \"enabled_tools\": []\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "app-config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto loaded = load_config();
  ASSERT_TRUE(loaded.ok() && loaded.value());
  EXPECT_EQ(*loaded.value(), c);
}

TEST(ConfigStore, EmptyCollectionsAndDroppedUnknownKeys) {
  TempHome home;
  write_text(home.path() / ".corvane/app-config.json",
             R"({"device_id":"d","username":"u","token":"t","plan":"p","extra":1})");
  auto loaded = load_config();
  ASSERT_TRUE(loaded.ok() && loaded.value());
  ASSERT_TRUE(save_config(*loaded.value()).ok());
  const std::string text = read_text(home.path() / ".corvane/app-config.json");
  EXPECT_NE(text.find("\"tool_auth_modes\": {},\n  \"enabled_tools\": []\n}"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST(ConfigStore, ExistingPermissionsAreKept) {
  TempHome home;
  const auto dir = home.path() / ".corvane";
  write_text(dir / "app-config.json", kFourFields);
  stdfs::permissions(dir,
                     stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec);
  stdfs::permissions(dir / "app-config.json", stdfs::perms::owner_read | stdfs::perms::owner_write |
                                                  stdfs::perms::group_read);
  ASSERT_TRUE(save_config(sample()).ok());
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ::stat((dir / "app-config.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ConfigStore, BrokenFileIsAnErrorAndStaysOnDisk) {
  TempHome home;
  const auto file = home.path() / ".corvane/app-config.json";
  write_text(file, "{not json");
  EXPECT_FALSE(load_config().ok());
  EXPECT_EQ(read_text(file), "{not json");
}

TEST(ConfigStore, UnreadablePathIsAnError) {
  TempHome home;
  stdfs::create_directories(home.path() / ".corvane/app-config.json");  // a directory
  auto loaded = load_config();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

TEST(ConfigStore, SaveFailsWhenDirectoryIsAFile) {
  TempHome home;
  write_text(home.path() / ".corvane", "keep me");
  auto saved = save_config(sample());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "File exists (os error 17)");
  EXPECT_EQ(read_text(home.path() / ".corvane"), "keep me");
}

// The old content survives a process that dies in the middle of a save: the
// file size limit kills the child with SIGXFSZ halfway through its write.
TEST(ConfigStore, SaveInterruptedWhileWritingKeepsTheOldFile) {
  TempHome home;
  ASSERT_TRUE(save_config(sample()).ok());
  const auto file = home.path() / ".corvane/app-config.json";
  const std::string before = read_text(file);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    AppConfig bigger = sample();
    bigger.token = std::string(4096, 't');
    (void)save_config(bigger);
    ::_exit(0);  // not reached when the write is cut off
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not interrupted";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  EXPECT_EQ(read_text(file), before);
  auto loaded = load_config();
  ASSERT_TRUE(loaded.ok() && loaded.value()) << (loaded.ok() ? "" : loaded.error());
  EXPECT_EQ(*loaded.value(), sample());

  // The next save replaces it; the half-written temporary file is not read.
  AppConfig changed = sample();
  changed.plan = "team";
  ASSERT_TRUE(save_config(changed).ok());
  EXPECT_EQ(*load_config().value(), changed);
}

TEST(ConfigStore, SaveLeavesNoTemporaryFileAndKeepsASymbolicLink) {
  TempHome home;
  const auto dir = home.path() / ".corvane";
  const auto real = home.path() / "dotfiles/corvane.json";
  write_text(real, kFourFields);
  stdfs::create_directories(dir);
  stdfs::create_symlink(real, dir / "app-config.json");

  ASSERT_TRUE(save_config(sample()).ok());
  EXPECT_TRUE(stdfs::is_symlink(dir / "app-config.json"));
  EXPECT_EQ(*load_config().value(), sample());
  EXPECT_NE(read_text(real).find("secret+/="), std::string::npos);
  const auto entries = [](const stdfs::path& p) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(p)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  EXPECT_EQ(entries(dir), std::vector<std::string>{"app-config.json"});
  EXPECT_EQ(entries(real.parent_path()), std::vector<std::string>{"corvane.json"});
}

TEST(ConfigStore, AFifoInPlaceOfTheFileDoesNotHangTheStart) {
  TempHome home;
  const auto dir = home.path() / ".corvane";
  stdfs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "app-config.json").c_str(), 0600), 0);
  auto loaded = load_config();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "not a regular file: the path names a FIFO");
}

}  // namespace
}  // namespace corvane::config
