#include "session_bus.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/text_file.hpp"

namespace corvane::testing {
namespace {

// Waits of the bus and the panel: each starts in well under a second.
constexpr std::chrono::seconds kStartWait{20};

}  // namespace

SessionBus::SessionBus(const std::filesystem::path& folder) {
  const std::filesystem::path config = folder / "session-bus.conf";
  const std::filesystem::path printed = folder / "session-bus-address";
  // Anyone on the bus may own any name and talk to anyone: it is the test's
  // alone, on a socket in its folder.
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
      << (folder / "session-bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                               "--nopidfile", "--print-address=1"},
      std::vector<std::string>{}, printed.string());
  if (!daemon_->started()) return;
  // The address is printed once the socket listens.
  std::string text;
  if (!eventually(
          [&] {
            text = read_text(printed);
            return text.find('\n') != std::string::npos || !daemon_->running();
          },
          kStartWait) ||
      text.find('\n') == std::string::npos) {
    return;
  }
  address_ = text.substr(0, text.find('\n'));
}

StatusNotifierPanel::StatusNotifierPanel(const std::string& program, const std::string& bus_address,
                                         const std::filesystem::path& folder)
    : program_(program),
      environment_{"DBUS_SESSION_BUS_ADDRESS=" + bus_address},
      output_(folder / "status-notifier-panel.txt") {
  watcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{program_, "serve"},
                                            environment_, output_.string());
  ready_ = watcher_->started() && eventually(
                                      [&] {
                                        const auto seen = lines();
                                        return !seen.empty() && seen.front() == "watching";
                                      },
                                      kStartWait);
}

std::vector<std::string> StatusNotifierPanel::lines() {
  std::vector<std::string> seen;
  std::istringstream text(read_text(output_));
  std::string line;
  // Only whole lines: the last one may still be on its way.
  while (std::getline(text, line) && !text.eof()) seen.push_back(line);
  return seen;
}

std::optional<StatusNotifierPanel::Item> StatusNotifierPanel::wait_for_item(
    std::chrono::milliseconds timeout) {
  std::optional<Item> item;
  eventually(
      [&] {
        const auto seen = lines();
        if (seen.size() < 2) return false;
        const auto blank = seen[1].find(' ');
        if (blank == std::string::npos) return false;
        item = Item{seen[1].substr(0, blank), seen[1].substr(blank + 1)};
        return true;
      },
      timeout);
  return item;
}

std::optional<std::string> StatusNotifierPanel::run(std::vector<std::string> words) {
  words.insert(words.begin(), program_);
  return run_tool(words, environment_, kStartWait);
}

std::optional<StatusNotifierPanel::Shown> StatusNotifierPanel::show(const Item& item) {
  const auto printed = run({"show", item.service, item.path});
  if (!printed) return std::nullopt;
  const auto shown = nlohmann::json::parse(*printed, nullptr, false);
  if (shown.is_discarded()) return std::nullopt;
  Shown result;
  result.tooltip_title = shown.at("tooltip").at("title").get<std::string>();
  result.tooltip_text = shown.at("tooltip").at("text").get<std::string>();
  result.menu = shown.at("menu").get<std::vector<std::string>>();
  return result;
}

bool StatusNotifierPanel::activate(const Item& item) {
  return run({"activate", item.service, item.path}).has_value();
}

bool StatusNotifierPanel::choose(const Item& item, const std::string& label) {
  return run({"choose", item.service, item.path, label}).has_value();
}

}  // namespace corvane::testing
