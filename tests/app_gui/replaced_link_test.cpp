// Two copies of the application with one account's token (the configuration
// copied to a second computer), against the real relay: the relay keeps the
// newer link and closes the older, whose copy must then leave the link to the
// newer one, and say so, instead of taking it back at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_session.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::DesktopSession;
using testing::eventually;
using testing::kGuiWait;

const std::string kAddress = "127.0.0.1:" + std::to_string(CORVANE_GUI_SERVICE_PORT);

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

std::vector<std::string> path_variable() {
  if (const char* path = std::getenv("PATH")) return {std::string("PATH=") + path};
  return {};
}

constexpr const char* kStatus = "document.getElementById('status-text').textContent";

TEST(ReplacedLinkTest, TheOlderCopyLeavesTheLinkToTheNewerAndSaysSo) {
  testing::TempHome home;  // the first computer's, and the relay's data
  const std::filesystem::path second_home = home.path() / "second-computer";
  const std::filesystem::path relay_log = home.path() / "relay-stderr.txt";
  ChildProcess relay({CORVANE_RELAY, "--listen", kAddress, "--public-url", "http://" + kAddress,
                      "--data-dir", (home.path() / "relay").string()},
                     path_variable(), "", relay_log.string());
  ASSERT_TRUE(eventually(
      [&] { return read_file(relay_log).find("listening on") != std::string::npos; }, kGuiWait))
      << read_file(relay_log);
  const auto relay_says = [&](const std::string& word) {
    return count_of(read_file(relay_log), word);
  };

  // The first computer registers from its page, as a person would, and connects.
  DesktopSession::Options options;
  options.devtools_port = CORVANE_GUI_DEVTOOLS_PORT;
  DesktopSession first(home.path(), options);
  ASSERT_TRUE(first.ready()) << "Xvfb or trayer did not come up";
  first.start_app(CORVANE_GUI_APP);
  ASSERT_TRUE(first.app_started()) << first.app_stderr();
  first.page().evaluate("document.getElementById('register-btn').click()");
  ASSERT_TRUE(first.page().wait_for(std::string(kStatus) + " === 'Connected'", kGuiWait))
      << first.page().evaluate(kStatus) << "\n"
      << read_file(relay_log);
  // The relay writes its line once the link is attached, which the app may
  // see first.
  ASSERT_TRUE(eventually([&] { return relay_says("computer connected") == 1; }, kGuiWait))
      << read_file(relay_log);

  // The second computer has the same configuration (no display: it runs
  // without window and tray) and connects too.
  std::filesystem::create_directories(second_home / ".corvane");
  std::filesystem::copy_file(home.path() / ".corvane/app-config.json",
                             second_home / ".corvane/app-config.json");
  std::vector<std::string> environment = path_variable();
  environment.push_back("HOME=" + second_home.string());
  ChildProcess second({CORVANE_GUI_APP}, environment, "",
                      (home.path() / "second-stderr.txt").string());
  ASSERT_TRUE(second.started());

  // The relay closes the first link for the second; the first page says why.
  EXPECT_TRUE(first.page().wait_for(std::string(kStatus) + " === 'Taken over by another computer'",
                                    kGuiWait))
      << first.page().evaluate(kStatus) << "\n"
      << read_file(relay_log);
  ASSERT_TRUE(eventually([&] { return relay_says("computer disconnected") == 1; }, kGuiWait))
      << read_file(relay_log);
  ASSERT_EQ(relay_says("computer connected"), 2u) << read_file(relay_log);

  // Several of the ordinary pauses between attempts later, the first copy
  // has not come back: the second still holds the link.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(relay_says("computer connected"), 2u) << read_file(relay_log);
  EXPECT_EQ(relay_says("computer disconnected"), 1u) << read_file(relay_log);
  EXPECT_EQ(first.page().evaluate(kStatus), "Taken over by another computer");
  EXPECT_TRUE(second.running());

  second.signal(SIGTERM);
  EXPECT_TRUE(testing::exited_with(second.wait(kGuiWait), 0));
  first.app().signal(SIGTERM);
  EXPECT_TRUE(testing::exited_with(first.app().wait(kGuiWait), 0));
}

}  // namespace
}  // namespace corvane
